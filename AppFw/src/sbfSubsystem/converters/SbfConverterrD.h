#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NotificationCenter.h>

#include "sbfSubsystem/NavigationStatus.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "sbfSubsystem/converters/SbfRawRecords.h"
#include "zekMessages/RawZekMsgs.h"

// MeasEpoch, PVTCartesian and ChannelStatus of one epoch -> "rD", in consecutive messages when
// the epoch does not fit one.
class SbfConverterrD : public SbfConverter {
  public:
    using SignalKey = rawrec::SignalKey;
    using SignalKeyHash = rawrec::SignalKeyHash;
    using SignalKeyComparator = rawrec::SignalKeyComparator;
    using SatelliteSystem = rawrec::SatelliteSystem;

    // What one rD can carry: a 6-bit satellite count and L of at most 4090.
    static constexpr std::size_t kMaxSatellites = 63;
    static constexpr std::size_t kMaxLength = 4090;

    SbfConverterrD();
    void subscribe(std::shared_ptr<Poco::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<Poco::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationMeasEpoch>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification);

    // False for a refused block (nothing of it is used).
    bool convertMeasEpochBlock(const sbf::BlockView& block);
    bool convertPvtCartesianBlock(const sbf::BlockView& block);
    bool convertChannelStatusBlock(const sbf::BlockView& block);
    void publishZekMessage();

    // The records of the current epoch, one per message.
    void rDgenerateRawMeasData();
    TOLK::rDDataType::SlotRec packDatarD(bool isReference, const SignalKey& key, SatelliteSystem system,
                                         double referencePseudorange) const;
    void resetBuffers() { _observations.clear(); }

    // Frames of the last publication.
    const std::vector<std::string>& frames() const { return _frames; }
    std::uint8_t solutionMode() const { return _solutionMode; }
    std::uint16_t sequence() const { return _sequence; }

  private:
    enum Input { kMeasEpoch, kPvt, kChannelStatus };
    void afterBlock(bool accepted, Input input, const std::vector<std::uint8_t>& block, const char* notificationName);

    Poco::Logger& _logger;
    NavigationStatus _navigationStatus;
    std::uint16_t _maxLockTime = 1023;
    std::uint16_t _weekNumber = 0;
    std::uint32_t _towMs = 0;
    std::uint32_t _refoffs = 0;
    std::uint16_t _sequence = 0;
    rawrec::ObservationTable _observations;
    std::vector<TOLK::rDDataType::rDRawMeas> _records;
    std::vector<std::string> _frames;
    TOLK::rDZekMsgType _rDMsg;
    SbfEpochTags<3> _tags;
    std::uint8_t _solutionMode = 0;
    std::unordered_map<std::uint8_t, bool> _engineSatellites;
    rawrec::ChannelStatusIntake _channelStatus;
    std::vector<std::pair<SignalKey, const rawrec::Observation*>> _satSignals;
};
