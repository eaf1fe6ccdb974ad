/*
 * Declares the RTCM 2 decoder and the client interface that receives its results. Bytes enter
 * through `putData`, the three state methods turn them into frames, and the client is called from
 * within `stateDecoding`, first with a message record if the type is decoded and then with the
 * status. The message decoders share `_words`, `_header` and `_masks`, the last of which carries
 * over from one frame to later ones.
 */
#pragma once

#include <cstdint>

#include "correctionsSubsystem/DecoderUtils.h"
#include "correctionsSubsystem/NavDecoder.h"
#include "correctionsSubsystem/rtcm2/Rtcm2Messages.h"

class RTCM_Decoder_Client;

// Diagnostic dump of every header and parity failure on standard output; off at start.
extern bool bDispRtcmDec;

// RTCM 2 decoder kernel (RTCM 10402.3): 30-bit words six bits per byte, GPS parity, a two-word
// header, up to 31 data words. Decodes the L-band correction service's message types; every frame
// ends with a status record to the client.
class RTCM_Decoder : public NAV_Decoder_Kernel {
  public:
    // Must hold the longest data part: 31 words of five bytes plus one for the bit offset, 156
    // bytes.
    static constexpr int kBufferSize = 175;
    // Two header words and up to 31 data words.
    static constexpr int kMaxWords = 33;
    // System codes 0 to 6; code 7 fits the three-bit field but has no slot, so decoders must
    // reject it before indexing.
    static constexpr int kSystemCodes = 7;

    struct RTCM_DEC_SETTINGS {
        // When on, a gap in the sequence numbers is counted and lowers the quality.
        bool sequenceCheck = true;
        // When off, frames with health 6 are treated like those with health 7: status only, no
        // message.
        bool acceptHealth6 = true;
    };
    // Shared by every decoder of the process.
    static RTCM_DEC_SETTINGS Set;

    struct RTCM_DEC_STATUS {
        RTCM_HEADER header;
        // Bits of the first byte, 0 to 5, that belong to the preceding word.
        std::uint8_t wordOffset = 0;
        std::int16_t sequenceErrors = 0;
        std::int16_t framesReceived = 0;
        std::int64_t headerTime = 0;  // seconds since 1970
        float quality = 0.0f;         // per cent
    };

    RTCM_Decoder();
    RTCM_Decoder(TimeCounter* timeCounter, RTCM_Decoder_Client* client);
    RTCM_Decoder(const RTCM_Decoder&) = delete;
    RTCM_Decoder& operator=(const RTCM_Decoder&) = delete;

    // Replaces both pointers, restarts decoding and resets the shared `Set`.
    void initDecoder(TimeCounter* timeCounter, RTCM_Decoder_Client* client);
    void init();
    // Test mode suppresses the message callbacks and the diagnostic prints; parity, counters and
    // status updates go on.
    void setTestMode(bool on) { _testMode = on; }
    static void setSettings(const RTCM_DEC_SETTINGS& settings) { Set = settings; }
    static void initSet() { Set = RTCM_DEC_SETTINGS(); }

    void reset(tRcvPort port) override;
    // Free space in the buffer, not the number of bytes held.
    int getDataSize() const override;
    int putData(const unsigned char* data, int length, tRcvPort port) override;
    int stateSynchro() override;
    int stateCollecting() override;
    int stateDecoding() override;

    // Synchronisation steps.
    bool findPreamble();
    bool getSynchro();
    void decode_Header(const int* words);

    // Feeds one good or bad result into the running average and returns it in per cent.
    float updateQuality(bool good);
    // Sets `ok` when the frame holds at least `n` data words.
    void CheckLength(int n, bool& ok) const { ok = _header.length >= n; }
    static unsigned char swapBits(unsigned char byte);
    // One 30-bit word from the five bytes at `start` (six when offset is not 0), with the stored
    // D29*/D30* in bits 31 and 30.
    int glueWord(int offset, int start) const;
    int extractArray(const int* words, signed char* out, int layout, int count) const;

    const RTCM_DEC_STATUS& status() const { return _status; }
    const RTCM_HEADER& header() const { return _header; }
    // The mask as transmitted, without the shift applied to delivered records. `systemCode` must
    // be 0 to 6.
    std::uint64_t mask(int systemCode) const { return _masks[systemCode]; }
    float quality() const { return _quality; }

  private:
    void decodeMessage();
    void decode38or48(bool second);
    void decode39();
    void decode44();
    void decode50();
    void decode51();
    void decode52();
    void decode53();
    void decode54();
    void decode55();
    void decode56();
    void decode57();
    void decode58();

    TimeCounter* _timeCounter = nullptr;
    // Not owned, and it must outlive its use here. With null, frames are still checked and counted
    // but no message is decoded.
    RTCM_Decoder_Client* _client = nullptr;
    CycleBuffer _buffer{kBufferSize};
    // Header words at 0 and 1, data words from 2 on. Words from a longer earlier frame may remain
    // behind the current one, so reads must be bounded by `_header.length`.
    int _words[kMaxWords] = {};
    // Header of the frame in progress; `_status.header` takes it over when the frame is finished.
    RTCM_HEADER _header;
    RTCM_DEC_STATUS _status;
    int _lastBits = 0;  // D29* in bit 1, D30* in bit 0
    int _lastSeq = 10;  // 10: none seen yet
    LeakyFilter _filter;
    float _quality = 0.0f;
    // Satellite masks of the latest clock messages, slot 0 from type 51, slot 1 from type 39 and
    // slots 2 to 6 from type 57. Type 52 needs them to know how many values it carries.
    std::uint64_t _masks[kSystemCodes] = {};
    // Port of the latest `putData` call, passed on with every result.
    tRcvPort _port = RCV_PORT_DEFAULT;
    bool _testMode = false;
};

// Receiver of RTCM 2 results; every operation does nothing unless overridden.
class RTCM_Decoder_Client {
  public:
    virtual ~RTCM_Decoder_Client() = default;
    virtual void reset() {}
    virtual void updatePhase(const RTCM_RTK_PHASE*, tRcvPort) {}
    virtual void updateRange(const RTCM_RTK_RANGE*, tRcvPort) {}
    virtual void updateDelPhase(const RTCM_RTK_DEL_PHASE*, tRcvPort) {}
    virtual void updateDelRange(const RTCM_RTK_DEL_RANGE*, tRcvPort) {}
    virtual void updateExtRefCoord(const MSG_EXTREF_PARAMS*, tRcvPort) {}
    virtual void updateTextMessage(RTCM_HEADER&, const MSG_SPEC_MESSAGE*, tRcvPort) {}
    virtual void updateRefCoord(RTCM_HEADER&, const MSG_REF_PARAMS*, tRcvPort) {}
    virtual void updateAntDef(RTCM_HEADER&, const MSG_ANT_TYPE*, tRcvPort) {}
    virtual void updateArpPar(RTCM_HEADER&, const MSG_ARP_PAR*, tRcvPort) {}
    virtual void updateIonCor(RTCM_HEADER&, int, const MSG_IONO_COR*, tRcvPort) {}
    virtual void updateDifCor(int, RTCM_HEADER&, int, const MSG_DIF_COR*, tRcvPort) {}
    virtual void updateDifCor2(int, unsigned char, RTCM_HEADER&, int, const MSG_DIF_COR*, tRcvPort) {}
    virtual void updateVirtCor(RTCM_HEADER&, const MSG_TS_COR*, tRcvPort) {}
    virtual void updateFKPCor(RTCM_HEADER&, const MSG_FKP_COR*, tRcvPort) {}
    virtual void updateGNSSoffset(RTCM_HEADER&, const MSG_GNSS_OFFSET*, tRcvPort) {}
    // The pointer leads to the decoder's own record, which later frames change; copy what must be
    // kept.
    virtual void updateStatus(const RTCM_Decoder::RTCM_DEC_STATUS*, tRcvPort) {}
    virtual void updateRcvDesc(const char*, int, tRcvPort) {}
    // The records of these message callbacks are locals of the decoder and end with the call, so a
    // client must copy what it keeps.
    virtual void update_Message_38(const MSG_VEPOS_GLN38&, tRcvPort) {}
    virtual void update_Message_39(const MSG_VEPOS_GLN39&, tRcvPort) {}
    virtual void update_Message_44(const MSG_VEPOS_GPS44&, tRcvPort) {}
    virtual void update_Message_48(const MSG_VEPOS_GLN48&, tRcvPort) {}
    virtual void update_Message_49(const MSG_VEPOS_49&, tRcvPort) {}
    virtual void update_Message_50(const MSG_VEPOS_GPS50&, tRcvPort) {}
    virtual void update_Message_51(const MSG_VEPOS_GPS51&, tRcvPort) {}
    virtual void update_Message_52(const MSG_VEPOS_52&, tRcvPort) {}
    virtual void update_Message_53(const MSG_VEPOS_53&, tRcvPort) {}
    virtual void update_Message_54(const MSG_VEPOS_54&, tRcvPort) {}
    virtual void update_Message_55(const MSG_VEPOS_55&, tRcvPort) {}
    virtual void update_Message_56(const MSG_VEPOS_56&, tRcvPort) {}
    virtual void update_Message_57(const MSG_VEPOS_57&, tRcvPort) {}
    virtual void update_Message_58(const MSG_VEPOS_58&, tRcvPort) {}
};
