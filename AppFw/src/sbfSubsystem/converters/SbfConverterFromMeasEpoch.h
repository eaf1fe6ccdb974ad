#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sbfSubsystem/converters/MeasEpochConvertedData.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "util/StretchedLine.h"
#include "zekMessages/RawZekMsgs.h"

// MeasEpoch (4027 revision 1) -> the per-satellite observation arrays, "TT", in their fixed order.
class SbfConverterFromMeasEpoch : public SbfConverter {
  public:
    // A signal of one satellite: (satellite index as in "SI", SBF signal number).
    struct SignalKey {
        std::uint8_t sat = 0;
        std::uint8_t signal = 0;
        bool operator==(const SignalKey&) const = default;
    };
    struct SignalKeyHash {
        std::size_t operator()(const SignalKey& k) const { return (std::size_t{k.sat} << 8) | k.signal; }
    };
    struct SignalKeyComparator {
        bool operator()(const SignalKey& a, const SignalKey& b) const {
            return a.sat != b.sat ? a.sat < b.sat : a.signal < b.signal;
        }
    };

    // Array families of the routing table.
    enum class Family { CA, OneFull, OnePartial, TwoFull, TwoPartial, Three, SecondaryOnly, Ignored };
    struct Route {
        Family family;
        double freqMHz;
    };
    // The row of an SBF signal number; k is the GLONASS frequency channel.
    static Route route(int signal, int k);

    // Carrier phase in 1/1024 cycle for "pc", "p1", "p2": modulo 2^32, NaN -> 0xFFFFFFFF.
    static std::uint32_t phaseIn1024th(double cycles);

    // Constellation of a satellite index, for the primary signal an "rS" record is relative to.
    enum class SatelliteSystem : std::uint8_t { GPS, GLONASS, Galileo, SBAS, QZSS, BeiDou, NavIC };
    static int mapSatelliteSystemToSignalType(SatelliteSystem system);
    // Slot number and signal identifier of an "rS" record (0 for a pair without one).
    static std::uint8_t getSlotID(SignalKey key);
    static std::uint8_t getSignalID(SignalKey key);
    // "rS" frames of the last accepted block: one, or consecutive parts when the satellites or
    // their records do not fit one header.
    static constexpr std::size_t kRsMaxSatellites = 31;
    static constexpr std::size_t kRsMaxExtraRecords = 255;
    std::size_t rawMeasFrameCount() const { return _rsFrameCount; }
    const std::string& rawMeasFrame(std::size_t i) const { return _rsFrames.at(i); }

    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    SbfConverterFromMeasEpoch();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationMeasEpoch>& notification);

    // The record of the last accepted block (null before the first).
    std::shared_ptr<const TOLK::MeasEpochConvertedData> convertedData() const { return _convertedData; }
    std::uint32_t maxLockTime() const { return _maxLockTime; }
    // The monotonic clock behind lock times beyond 65534 s.
    void setClockForTesting(SteadyClock clock) { _now = std::move(clock); }

  private:
    // One decoded observation (type-1 or type-2 sub-block).
    struct Obs {
        double pr;       // s, NaN when not available
        double phase;    // cycles, NaN when not available
        double doppler;  // 0.0001 Hz, SBF sign reversed; 2147483647.0 when not available
        double cn0;      // dB-Hz; 255.0 (type-1) or NaN (type-2) when not available
        unsigned lock;   // raw lock time of the sub-block
        bool lockAvailable;
        std::uint8_t obsInfo;
        int signal;
        bool type1;
    };

    void refuseBlock();
    void routeObservation(std::size_t i, const Obs& o, double freqMHz, Family family);
    void updateTimeContainer(unsigned int& maxLock, unsigned int lockTime);
    void publishZekMsgToNotificationCenter();
    // Builds the "rS" frames from the secondary-signal tables of the current block.
    void generateRawMeasData();
    TOLK::rSDataType::RawData packDataAdvance(SignalKey key, SatelliteSystem system) const;
    void frameRawMeasPart();
    // Empties the "rS" record, keeping its satellites' record buffers for the next ones.
    void releaseRsSatellites();
    void resetBuffers();

    // Element operations.
    void generateDatacp(int i, double phase, double freqMHz);
    void generateData1p(int i, double phase, double freqMHz);
    void generateData2p(int i, double phase, double freqMHz);
    void generateData1P(int i, double freqMHz, SignalKey key);
    void generateData2P(int i, double freqMHz, SignalKey key);
    void generateData1R(int i);
    void generateData2R(int i);
    void generateData1r(int i);
    void generateData2r(int i);
    void generateDataFC(unsigned char i, unsigned short lockTime, unsigned char obsInfo);
    void generateDataFC(unsigned char i, unsigned char lockTime, unsigned char obsInfo);
    static unsigned short getLockTime(unsigned short lockTime);
    static unsigned short getLockTime(unsigned char lockTime);
    static bool checkPhaseDataFC(unsigned short lockTime, unsigned char obsInfo);
    static bool checkPhaseDataFC(unsigned char lockTime, unsigned char obsInfo);

    // Shared forms of the family-1 and family-2 operations.
    std::int32_t shortRelativePhase(int i, double phase, double freqMHz, const char* name);
    void relativePhase(int i, double freqMHz, SignalKey key, TOLK::MeasEpochConvertedData::Msg<float>& out,
                       StretchedLine& missingPhase, StretchedLine& missingSatellite);
    void codeDifference(int i, const TOLK::MeasEpochConvertedData::Msg<double>& r,
                        TOLK::MeasEpochConvertedData::Msg<float>& out, const char* name);
    void shortCodeDifference(int i, const TOLK::MeasEpochConvertedData::Msg<double>& r,
                             TOLK::MeasEpochConvertedData::Msg<std::int16_t>& out, const char* name);

    Poco::Logger& _logger;
    // What a signal of an epoch lacks for "1P" and "2P": said once a stretch of such epochs.
    std::array<StretchedLine, 4> _epochLines{
        StretchedLine{"1P Carrier phase data not found for the given key.", Poco::Message::PRIO_ERROR},
        StretchedLine{"No matching satellite found for 1P data generation.", Poco::Message::PRIO_WARNING},
        StretchedLine{"2P Carrier phase data not found for the given key.", Poco::Message::PRIO_ERROR},
        StretchedLine{"No matching satellite found for 2P data generation.", Poco::Message::PRIO_WARNING}};
    std::shared_ptr<TOLK::MeasEpochConvertedData> _convertedData;
    TOLK::TTZekMsg _ttMsg;
    TOLK::rSZekMsgType _rsMsg;
    std::vector<std::string> _rsFrames;  // kept between blocks so their buffers are reused
    std::size_t _rsFrameCount = 0;
    std::vector<SignalKey> _secondaryKeys;
    std::vector<std::vector<TOLK::rSDataType::RawData>> _spareRsRecords;
    std::uint32_t _maxLockTime = 0;
    double _phaseScale = 1099511627776.0;  // 2^40
    bool _lockClockStarted = false;
    // The signals of the current epoch, in the order first seen. A signal's slot is found through
    // an index over every (satellite, signal) pair that is never cleared: an entry belongs to this
    // epoch when its stamp is the epoch's, so starting the next epoch costs one increment.
    struct SignalValues {
        SignalKey key;
        bool primary = false;
        bool secondary = false;
        double primaryPseudorange = 0;
        double pseudorange = 0;
        double phase = 0;
        double cn0 = 0;
        double doppler = 0;
        unsigned int lockTime = 0;
        double carrierPhase = 0;
    };
    struct Stamped {
        std::uint32_t stamp = 0;
        std::uint16_t slot = 0;
    };
    static constexpr std::size_t kSignalNumbers = 64;  // 5 bits, or 32 + the 5-bit extension
    SignalValues& signalSlot(SignalKey key);
    const SignalValues* findSignal(SignalKey key) const;
    // The first primary signal stored for a satellite this epoch.
    const SignalValues* primaryOfSatellite(std::uint8_t sat) const;
    std::vector<SignalValues> _signals;
    std::vector<Stamped> _signalIndex = std::vector<Stamped>(256 * kSignalNumbers);
    std::array<Stamped, 256> _primaryIndex{};
    std::uint32_t _epochStamp = 1;
    std::size_t _primaryCount = 0;
    bool _lockClipActive = false;
    std::chrono::steady_clock::time_point _lockClipStart{};
    SteadyClock _now;
};
