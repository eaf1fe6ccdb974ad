#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "correctionsSubsystem/DecoderUtils.h"
#include "correctionsSubsystem/NavDecoder.h"
#include "ephemeris/Crc24q.h"
#include "ephemeris/SvManager.h"
#include "util/BitFields.h"

class RTCM3_Decoder_Client;

// Diagnostic text of the RTCM 3 decoders on standard output; off by default.
extern bool bDispRtcm3;

// Receiver of ephemerides carried in RTCM 3 streams; the kernel only keeps the pointer.
class RTCM3_Decoder_Eph_Client {
  public:
    virtual ~RTCM3_Decoder_Eph_Client() = default;
};

// GLONASS code-phase biases of a base station.
struct RTCM3_GLN_BIAS {
    static constexpr double kAbsent = -655.36;
    std::int16_t refId = 0;
    std::uint8_t indicator = 0;
    std::uint8_t mask = 0;  // bit 0 L1 C/A, bit 1 L1 P, bit 2 L2 C/A, bit 3 L2 P
    double l1ca = kAbsent, l1p = kAbsent, l2ca = kAbsent, l2p = kAbsent;  // m
    std::uint8_t source = 0;  // 1 receiver descriptor, 3 bias message
};

// RTCM 3 decoder kernel: finds frames (preamble, 10-bit length, CRC-24Q), then decodes the
// correction messages and reports them to its client. Every message is read with the payload's
// length as the reader's bound: a count inside a message that does not fit its payload ends that
// message's decoding and is counted in decodeErrors().
class RTCM3_Decoder : public NAV_Decoder_Kernel {
  public:
    static constexpr int kRingSize = 1048;
    static constexpr int kFrameWords = 262;
    static constexpr int kMaxSsrSats = 64;
    static constexpr int kMaxBiases = 32;
    static constexpr float kInvalid = -10000.0f;

    struct DEC_SETTINGS {
        std::int32_t clientValue1 = 2;
        float qzssL2cPhaseShift = -0.25f;
        std::int32_t clientValue2 = 0;
    };

    struct DEC_STATUS {
        std::int16_t length = 0;
        std::int16_t messageType = 0;
        std::int16_t refId = 0;
        std::uint8_t seq = 0;  // the reserved header bits
        std::int16_t crcErrors = 0;
        std::int16_t frameCount = 0;
        std::int64_t time = 0;  // seconds since 1970
        float quality = 0.0f;   // per cent
    };

    // Header fields every SSR record carries.
    struct SSR_HEADER {
        std::uint32_t epochTime = 0;
        std::uint8_t updateInterval = 0;  // index
        std::uint8_t multipleMessage = 0;
        std::uint8_t iodSsr = 0;
        std::uint16_t providerId = 0;
        std::uint8_t solutionId = 0;
    };

    struct SSR_ORBIT_SAT {
        std::int8_t sat = 0;
        std::uint16_t iod = 0;
        std::uint32_t iodcrc = 0;
        double radial = 0, along = 0, cross = 0;           // m
        double dotRadial = 0, dotAlong = 0, dotCross = 0;  // m/s
    };
    struct SSR_ORBIT_CORR : SSR_HEADER {
        std::uint8_t datum = 0;
        std::uint8_t numSat = 0;
        SSR_ORBIT_SAT sat[kMaxSsrSats];
    };

    struct SSR_CLOCK_SAT {
        std::int8_t sat = 0;
        double c0 = 0, c1 = 0, c2 = 0;  // m, m/s, m/s2
    };
    struct SSR_CLOCK_CORR : SSR_HEADER {
        std::uint8_t numSat = 0;
        std::uint8_t runningCount = 0;
        std::int32_t messageNumber = 0;
        SSR_CLOCK_SAT sat[kMaxSsrSats];
    };

    struct SSR_HIGH_CLOCK_SAT {
        std::int8_t sat = 0;
        double highRateClock = 0;  // m
    };
    struct SSR_HIGH_CLOCK_CORR : SSR_HEADER {
        std::uint8_t numSat = 0;
        std::uint8_t runningCount = 0;
        std::int32_t messageNumber = 0;
        SSR_HIGH_CLOCK_SAT sat[kMaxSsrSats];
    };

    struct SSR_COMBINED_SAT {
        std::int8_t sat = 0;
        std::uint16_t iod = 0;
        std::uint32_t iodcrc = 0;
        double radial = 0, along = 0, cross = 0;
        double dotRadial = 0, dotAlong = 0, dotCross = 0;
        double c0 = 0, c1 = 0, c2 = 0;
    };
    struct SSR_COMBINED_CORR : SSR_HEADER {
        std::uint8_t datum = 0;
        std::uint8_t numSat = 0;
        std::uint8_t runningCount = 0;
        std::int32_t messageNumber = 0;
        SSR_COMBINED_SAT sat[kMaxSsrSats];
    };

    struct SSR_CODE_BIAS_ITEM {
        std::uint8_t signal = 0;  // signal and tracking mode identifier
        double bias = 0;          // m
    };
    struct SSR_CODE_BIAS_SAT {
        std::uint8_t sat = 0;
        std::uint8_t numBiases = 0;
        SSR_CODE_BIAS_ITEM bias[kMaxBiases];
    };
    struct SSR_CODE_BIAS : SSR_HEADER {
        std::uint8_t numSat = 0;
        std::uint8_t networkFlag = 0;
        std::uint8_t networkId = 0;
        SSR_CODE_BIAS_SAT sat[kMaxSsrSats];
    };

    struct SSR_URA_SAT {
        std::uint8_t sat = 0;
        double ura = 0;  // mm
    };
    struct SSR_URA : SSR_HEADER {
        std::uint8_t numSat = 0;
        SSR_URA_SAT sat[kMaxSsrSats];
    };

    struct SSR_PHASE_BIAS_ITEM {
        std::uint8_t signal = 0;
        std::uint8_t integerIndicator = 0;
        std::uint8_t wideLaneIndicator = 0;
        std::uint8_t discontinuity = 0;
        double bias = 0;  // m
    };
    struct SSR_PHASE_BIAS_SAT {
        std::uint8_t sat = 0;
        std::uint8_t numBiases = 0;
        double yawAngle = 0;  // semicircles
        double yawRate = 0;   // semicircles/s
        SSR_PHASE_BIAS_ITEM bias[kMaxBiases];
    };
    struct SSR_PHASE_BIAS : SSR_HEADER {
        std::uint8_t dispersiveConsistency = 0;
        std::uint8_t mwConsistency = 0;
        std::uint8_t numSat = 0;
        std::uint8_t networkFlag = 0;
        std::uint8_t networkId = 0;
        std::uint8_t runningCount = 0;
        std::int32_t messageNumber = 0;
        SSR_PHASE_BIAS_SAT sat[kMaxSsrSats];
    };

    static constexpr int kMaxIonoLayers = 4;
    static constexpr int kMaxIonoCoeffs = 291;
    struct SSR_IONO_LAYER {
        double height = 0;  // m
        std::uint8_t degree = 0;
        std::uint8_t order = 0;
        std::int16_t coeff[kMaxIonoCoeffs] = {};  // cosine then sine terms, 0.005 TECU
    };
    struct SSR_IONO : SSR_HEADER {
        double quality = 0;  // TECU
        std::uint8_t numLayers = 0;
        SSR_IONO_LAYER layer[kMaxIonoLayers];
    };

    // The maker's phase-centre-variation table.
    struct VELCOR_PCV {
        std::uint8_t system = 0;     // tSvType, 255 for unknown codes
        std::uint8_t frequency = 0;  // tPCVFrequencyId
        std::uint8_t satellite = 0;
        std::uint8_t range = 0;
        std::uint8_t step = 0;
        std::int32_t values[18] = {};
    };

    // Galileo HAS message header.
    struct HAS_MT1_HEADER {
        std::uint8_t flags = 0;  // mask, orbit, clock full set, clock subset, code bias, phase bias (bit 5 down)
        std::uint8_t maskId = 0;
        std::uint8_t iodSetId = 0;
        std::uint32_t timeOfHour = 0;
    };

    // Observations of one message in the legacy form: per satellite the first signal carries the
    // pseudorange (reduced by whole light-milliseconds when the message has them), later signals
    // the difference to it, and every phase is phase range minus that first pseudorange.
    static constexpr int kMaxRawSats = 31;
    static constexpr int kMaxRawSigs = 64;
    struct RawSatellite {
        std::uint8_t svNumber = 0;
        std::int32_t system = -1;  // tSvType
        std::int8_t glnChannel = 0;
        std::uint8_t msAmbiguity = 0;  // whole light-ms (GLONASS: units of 2 light-ms) removed
        std::int32_t firstSignal = 0;
        std::uint32_t signalCount = 0;
    };
    struct RawSignal {
        std::uint8_t signalId = 0;  // MSM signal id
        std::int32_t band = 0;
        std::int32_t satIndex = 0;
        std::uint8_t valid = 0;  // bit 0 pseudorange, bit 1 phase
        double pseudorange = -163.84;  // m
        double phase = -262.144;       // m
        float phaseShift = 0.0f;       // cycles
        std::uint8_t lockIndicator = 0;
        std::uint8_t cnr = 0;  // 0.25 dB-Hz, 0 when absent
    };
    struct RawData {
        std::int32_t time = 0;  // ms: time of week, GLONASS time of day, BeiDou time of week + 14 s
        std::int16_t refId = 0;
        std::uint8_t satCount = 0;
        // bit 0 multiple message, 1 GLONASS, 2-4 smoothing interval, 5 smoothing, 6 whole ms and
        // CNR present, 7 MSM
        std::uint8_t flags = 0;
        RawSatellite sats[kMaxRawSats];
        RawSignal sigs[kMaxRawSigs];
    };
    // One receiver signal slot chosen for an MSM satellite.
    struct SlotData {
        std::int32_t sigIndex = -1;
        std::int32_t cellIndex = -1;
        std::int32_t band = 0;
        float phaseShift = 0.0f;
    };
    struct cellElm {
        std::uint8_t sat = 0;
        std::uint8_t sig = 0;
    };

    struct REFPOS {
        std::int16_t refId = 0;
        std::int16_t physRefId = 0;
        std::uint8_t itrfYear = 0;
        // bit 0 GLONASS, 1 GPS, 2 Galileo, 3 antenna height, 4 non-physical reference station
        std::uint8_t flags = 0;
        double x = 0, y = 0, z = 0;  // m, ECEF
        double height = 0;           // m
        std::uint8_t indicatorBits = 0;  // the 2-bit fields ahead of X, Y and Z
    };
    struct ANT_DESC {
        std::int16_t refId = 0;
        std::uint8_t descLength = 0;
        std::uint8_t serialLength = 0;
        std::uint8_t hasSerial = 0;
        std::uint8_t setupId = 0;
        char descriptor[32] = {};
        char serial[32] = {};
    };

    // Working records and mask states. Each kernel has its own, so kernels on different threads
    // never share them.
    struct SsrRecords;

    RTCM3_Decoder(TimeCounter* timeCounter, RTCM3_Decoder_Client* client);
    ~RTCM3_Decoder() override;
    RTCM3_Decoder(const RTCM3_Decoder&) = delete;
    RTCM3_Decoder& operator=(const RTCM3_Decoder&) = delete;

    void reset(tRcvPort port) override;
    int getDataSize() const override;
    int putData(const unsigned char* data, int length, tRcvPort port) override;
    int stateSynchro() override;
    int stateCollecting() override;
    int stateDecoding() override;

    void init();
    void setSettings(const DEC_SETTINGS& settings);
    void setTestMode(bool on) { _testMode = on; }
    void setEphClient(RTCM3_Decoder_Eph_Client* client) { _ephClient = client; }
    RTCM3_Decoder_Eph_Client* ephClient() const { return _ephClient; }
    void printHeader() const;

    // Observation messages: legacy 1001-1004 and 1009-1012, MSM 1071-1137, GLONASS biases 1230.
    int decode_Obs(int messageNumber);
    int decode_MSM(int messageNumber);
    int decode_GlnBias();
    static int getSigList(int system, unsigned presentMask, const unsigned char* signalIds, int signalCount,
                          SlotData* slots);
    static int getSigIndex(const cellElm* cells, int count, int sat, int sig);
    static int findSignal(const unsigned char* list, int count, unsigned char id);
    static int checkSigCode(const unsigned char* list, int count, unsigned presentMask, int id);

    // Station, antenna and receiver descriptors: 1005/1006, 1007/1008, 1032, 1033.
    int decode_AntRefPoint(bool withHeight);
    int decode_AntDesc(bool withSerial);
    int decode_RefPhysPos();
    int decode_RcvAntDesc();
    float updateQuality(bool good);
    bool checkPPPSource(unsigned short) const { return true; }

    int setRefIdForSSR_ServIce1(int messageNumber) const;
    int setRefIdForSSR_ServIce2(int messageNumber) const;
    int setRefIdForSSR_ServIce3(int messageNumber) const;
    int setRefIdForCSSR();

    // SSR decoders; each returns 1.
    int decode_SSR_ORBIT(int messageNumber);
    int decode_SSR_CLOCK(int messageNumber);
    int decode_SSR_CODE_BIAS(int messageNumber);
    int decode_SSR_COMBINED(int messageNumber);
    int decode_SSR_URA(int messageNumber);
    int decode_SSR_HIGH_CLOCK(int messageNumber);
    int decode_SSR_PHASE_BIAS(int messageNumber);
    int decode_SSR_IONO();

    // Compact SSR (4073) records.
    static constexpr int kCssrSats = 64;
    static constexpr int kStecSats = 40;
    static constexpr int kGridPoints = 64;
    struct CSSR_BIAS {
        std::uint32_t epochTime = 0;
        std::uint8_t updateInterval = 0;
        std::uint8_t multipleMessage = 0;
        std::uint8_t zero = 0;
        std::uint8_t networkFlag = 0;
        std::int32_t numSat = 0;
        std::uint8_t networkId = 0;
        std::uint64_t networkMask = 0;
        float codeBias[kCssrSats][16] = {};
        float phaseBias[kCssrSats][16] = {};
        SV_ID sv[kCssrSats];
        std::uint8_t numSignals[kCssrSats] = {};
        std::uint8_t signal[kCssrSats][16] = {};
        std::uint8_t discontinuity[kCssrSats][16] = {};
    };
    struct CSSR_STEC {
        std::uint32_t epochTime = 0;
        std::uint8_t updateInterval = 0;
        std::uint8_t multipleMessage = 0;
        std::uint8_t iodSsr = 0;
        std::uint16_t providerId = 0;
        std::uint8_t solutionId = 0;
        std::uint8_t stecType = 0;
        std::int32_t networkId = 0;
        std::uint64_t networkMask = 0;
        std::uint8_t residualFlag = 0;
        std::int32_t numGridPoints = 0;
        std::int32_t numSat = 0;
        SV_ID sv[kStecSats];
        float quality[kStecSats] = {};
        float residual[kGridPoints][kStecSats] = {};  // TECU
        double poly[kStecSats][6] = {};               // C00, C01, C10, C11, C02, C20
    };
    struct CSSR_GRID {
        std::uint32_t epochTime = 0;
        std::uint8_t updateInterval = 0;
        std::uint8_t multipleMessage = 0;
        std::uint8_t iodSsr = 0;
        std::uint16_t providerId = 0;
        std::uint8_t solutionId = 0;
        std::int32_t networkId = 0;
        std::int32_t numSat = 0;
        std::uint64_t networkMask = 0;
        std::int32_t subtype = 0;
        std::uint8_t tropoType = 0;  // troposphere type (9) or availability (12)
        std::int32_t numGridPoints = 0;
        float tropoQuality = 0;
        float tropoOffset = 0;
        float t00 = 0, t01 = 0, t10 = 0, t11 = 0;
        std::int32_t wet[kGridPoints] = {};  // wet delay or troposphere residual, raw
        std::int32_t hydro[kGridPoints] = {};
        float stec[kGridPoints][kStecSats] = {};
        SV_ID sv[kGridPoints][kCssrSats];
    };
    struct CSSR_COMBINED_SAT {
        SV_ID sv;
        std::uint16_t iode = 0;
        double radial = 0, along = 0, cross = 0, c0 = 0;
    };
    struct CSSR_COMBINED {
        std::uint32_t epochTime = 0;
        std::uint8_t updateInterval = 0;
        std::uint8_t multipleMessage = 0;
        std::uint8_t datum = 1;
        std::uint8_t iodSsr = 0;
        std::uint16_t providerId = 0;
        std::uint8_t solutionId = 0;
        std::uint8_t networkFlag = 0;
        std::uint8_t clockFlag = 0;
        std::uint8_t orbitFlag = 0;
        std::int32_t networkId = 0;
        std::int32_t numSat = 0;
        std::uint64_t networkMask = 0;
        CSSR_COMBINED_SAT sat[kCssrSats];
    };

    int decode_CSSR(int messageNumber);
    int decode_CSSR_HEAD(unsigned char subtype, unsigned* epoch, unsigned char* interval, unsigned char* mmi,
                         unsigned char* iodSsr, unsigned char* numGnss);
    std::uint32_t convert_cssr_time(int time, tSvType system) const;
    int svmask2sat(const unsigned long long* masks, SV_ID* out) const;
    int svmask2nsat(unsigned long long mask, unsigned n) const;
    static int getSvType(int gnssId);
    static int getCssrSvType(int gnssId);
    static float decode_cssr_quality_stec(unsigned cls, unsigned value);
    static float decode_cssr_quality_trop(unsigned cls, unsigned value);

    // BeiDou PPP-B2b (4077).
    struct B2b_MASK {
        std::uint8_t valid = 0;
        std::uint32_t time = 0;  // seconds of the GPS day
        std::uint8_t iodSsr = 0;
        std::uint8_t iodp = 0;
        std::uint64_t mask[4] = {};  // BeiDou, GPS, Galileo, GLONASS; first bit highest
    };
    static constexpr int GNSS_NUM_PRN[4] = {63, 37, 37, 37};
    int decode_B2b();
    int readOrbitData(unsigned blocks, SSR_ORBIT_CORR& rec);
    int readClockData(const SV_ID* sats, unsigned count, SSR_CLOCK_CORR& rec);
    SV_ID satSlot2svId(unsigned slot) const;
    int idx2sys(unsigned index) const;
    int B2b_mask2sat(const B2b_MASK& mask, int skip, SV_ID* out, unsigned max) const;
    const B2b_MASK& b2bMask() const;

    // Galileo HAS (4081).
    int decode_HAS();
    // A restored HAS message too long for a 4081 frame (20 pages and more): decoded and reported as
    // a 4081 would be. The caller holds the front end's feed lock.
    static constexpr int kHasMaxBytes = 32 * 53;
    int decodeHasMessage(const unsigned char* message, int length);
    int decode_HAS_MASK(const HAS_MT1_HEADER& header);
    int decode_HAS_ORBIT(const HAS_MT1_HEADER& header);
    int decode_HAS_CLOCK(const HAS_MT1_HEADER& header);
    int decode_HAS_CLOCK_SUBSET(const HAS_MT1_HEADER& header);
    int decode_HAS_CODE_BIASES(const HAS_MT1_HEADER& header);
    int decode_HAS_PHASE_BIASES(const HAS_MT1_HEADER& header);
    int HAS_svmask2sat(unsigned long long mask, unsigned gnssId, SV_ID* out) const;

    // The maker's message 4091: subtype 111 carries a whole RTCM 3 frame, decoded like any frame.
    int decode_Velcor();
    int decode_VelcorNestrel();
    int decode_VelcorPcv();
    void char2long(int count);
    void ringClean();
    void ringErase(int n);
    // Takes the header fields of the candidate whose 6 first bytes these are.
    void takeHeader(const unsigned char* bytes);
    // Whether the candidate of frameLength bytes at ring slot `at`, behind the running CRC `before`,
    // carries its own CRC.
    bool candidateMatches(int at, std::uint32_t before, int frameLength);
    // After the candidate at the ring's head failed: rejects candidates until one matches (DECODING,
    // its header taken), one waits for bytes (WAIT_INPUT) or none is left (SYNCHRO).
    int rejectCandidates();
    double decodeCoord(char& flags);

    const DEC_STATUS& status() const { return _status; }
    const DEC_SETTINGS& settings() const { return _settings; }
    float quality() const { return _quality; }
    int frameLength() const { return _frameLength; }
    std::int16_t payloadLength() const { return _length; }
    std::int16_t messageNumber() const { return _messageType; }
    std::int16_t refId() const { return _refId; }
    // Messages whose counts claimed more bits than their payload held.
    std::uint32_t decodeErrors() const { return _decodeErrors; }
    // SSR messages refused for another layout (also counted in decodeErrors()), and unfinished
    // SSR sets dropped by a message of another set.
    std::uint32_t ssrRefused() const { return _ssrRefused; }
    std::uint32_t ssrSetsDropped() const { return _ssrSetsDropped; }
    const unsigned char* frameBytes() const { return _frameBytes; }

  protected:
    // Compact SSR steps.
    bool cssrAccepted(unsigned hourly, unsigned iodSsr, bool checkHour);
    std::uint32_t cssrFullTime(unsigned hourly) const;
    std::uint64_t decode_net_sv_mask(unsigned n);
    int decode_CSSR_MASK();
    int decode_CSSR_ORBIT();
    int decode_CSSR_CLOCK();
    int decode_CSSR_BIAS(unsigned char subtype);
    int decode_CSSR_URA();
    int decode_CSSR_STEC();
    int decode_CSSR_GRID();
    int decode_CSSR_COMBINED();
    int decode_CSSR_ATMOSPHERIC();
    void fill_and_update_code_bias(const CSSR_BIAS& bias);
    void fill_and_update_phase_bias(const CSSR_BIAS& bias);
    void fill_and_update_combine_cssr(CSSR_COMBINED& combined);

    bool diagnostics() const { return bDispRtcm3 && !_testMode; }
    // An observation message that ran past its payload: counted, and when its header was read the
    // multiple-message flag still goes out, so that the base epoch closes.
    void obsOverrun(int stationId, bool headerRead, bool multiple);
    // Reads the station id and starts a fresh observation record; returns the id.
    int beginObservations();
    double readCoordinate();
    int readText(char* out);

    // Starts the reader at bit 36 (behind the message number), bounded by the payload.
    void startReader();
    // Ends a message's decoding: false (and one more decode error) when a read ran past the payload.
    bool readerOk();
    // Ends an SSR message's decoding: false (a decode error, logged once a minute per message
    // number) when a read overran, payload was left unread or a satellite is not of its system.
    bool ssrAccepted(int messageNumber, bool allSatellitesRead, bool satellitesInRange);
    void ssrSetDropped(int messageNumber);
    int decode_HAS_body();
    // Quality, status record and the client's status report after a message.
    void finishMessage();

    TimeCounter* _timeCounter;
    RTCM3_Decoder_Client* _client;
    RTCM3_Decoder_Eph_Client* _ephClient = nullptr;
    CycleBuffer _ring{kRingSize};
    // Running CRC-24Q of the stream after each byte that the ring holds, slot by slot, so that a
    // candidate frame is checked without copying it (putData, ringErase and ringClean keep it in
    // step with the ring, slot for slot). The value before the head is kept apart: its slot is
    // free space that the next putData may fill.
    std::uint32_t _runningCrc[kRingSize] = {};
    std::uint32_t _crcBeforeHead = 0;
    std::uint32_t _crcAtTail = 0;
    Crc24qZeroStep _zeroStep;
    unsigned _lastLength = 0;
    LeakyFilter _filter;
    BitReader _reader;
    DEC_SETTINGS _settings;
    std::int16_t _length = 0;
    std::int16_t _messageType = 0;
    std::int16_t _refId = 0;
    std::uint8_t _reserved = 0;
    std::int16_t _badFrames = 0;
    std::int16_t _goodFrames = 0;
    DEC_STATUS _status;
    float _quality = 0.0f;
    int _frameLength = 0;
    unsigned char _frameBytes[kRingSize] = {};
    std::uint32_t _frameWords[kFrameWords] = {};
    std::uint32_t _hasWords[(36 + kHasMaxBytes * 8) / 32 + 2] = {};
    tRcvPort _port = RCV_PORT_DEFAULT;
    bool _testMode = false;
    std::uint32_t _decodeErrors = 0;
    std::uint32_t _ssrRefused = 0;
    std::uint32_t _ssrSetsDropped = 0;
    std::map<int, std::chrono::steady_clock::time_point> _ssrRefusedLogged;
    // Dropped sets are counted each and reported at most once a minute.
    std::chrono::steady_clock::time_point _ssrSetDropLogged{};
    bool _ssrSetDropReported = false;
    RawData _rawData;

    std::unique_ptr<SsrRecords> _ssr;
};

// Receiver of decoded RTCM 3 data; every operation does nothing unless overridden.
// Records are valid only during the call.
class RTCM3_Decoder_Client {
  public:
    virtual ~RTCM3_Decoder_Client() = default;
    virtual void reset(tRcvPort) {}
    virtual void updateSettings(const RTCM3_Decoder::DEC_SETTINGS&) {}
    virtual void updateStatus(const RTCM3_Decoder::DEC_STATUS&, tRcvPort) {}
    virtual void updateRefPos(const RTCM3_Decoder::REFPOS&, tRcvPort) {}
    virtual void updateRtkData(const RTCM3_Decoder::RawData&, tRcvPort) {}
    virtual void updateMultiFlag(int /*stationId*/, bool /*multiple*/, tRcvPort) {}
    virtual void updatePhysRefPos(const RTCM3_Decoder::REFPOS&, tRcvPort) {}
    virtual void updateAntDesc(const RTCM3_Decoder::ANT_DESC&, tRcvPort) {}
    virtual void updateRcvDesc(const char*, int, tRcvPort) {}
    virtual void updateRcvDescAndBias(const char* /*receiverType*/, int /*stationId*/, tRcvPort) {}
    virtual void updateGlnBias(const RTCM3_GLN_BIAS&, int, tRcvPort) {}
    virtual void update_SSR_ORBIT(const RTCM3_Decoder::SSR_ORBIT_CORR&, int) {}
    virtual void update_SSR_CLOCK(const RTCM3_Decoder::SSR_CLOCK_CORR&, int) {}
    virtual void update_SSR_CODE_BIAS(const RTCM3_Decoder::SSR_CODE_BIAS&, int) {}
    virtual void update_SSR_COMBINED(const RTCM3_Decoder::SSR_COMBINED_CORR&, int) {}
    virtual void update_SSR_URA(const RTCM3_Decoder::SSR_URA&, int) {}
    virtual void update_SSR_HIGH_CLOCK(const RTCM3_Decoder::SSR_HIGH_CLOCK_CORR&, int) {}
    virtual void update_SSR_PHASE_BIAS(const RTCM3_Decoder::SSR_PHASE_BIAS&, int) {}
    virtual void update_SSR_IONO(const RTCM3_Decoder::SSR_IONO&) {}
    virtual void update_VelcorPcv(const RTCM3_Decoder::VELCOR_PCV&) {}
    virtual void update_CSSR_TROPO(const RTCM3_Decoder::CSSR_GRID&) {}
    virtual void update_CSSR_IONO(const RTCM3_Decoder::CSSR_STEC&) {}
    virtual void update_CSSR_COMBINED(const RTCM3_Decoder::CSSR_COMBINED&, int) {}
};
