#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "loggers/DebugLogger.h"
#include "notification/NotificationCenter.h"
#include "sbfSubsystem/NavigationStatus.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "sbfSubsystem/converters/SbfRawRecords.h"

// The inputs of a raw-record converter ("rX", "rD"): MeasEpoch, PVTCartesian and ChannelStatus of
// one epoch. The derived converter reads MeasEpoch and PVTCartesian into its record and publishes
// (`convertMeasEpochBlock`, `convertPvtCartesianBlock`, `publishZekMessage`).
template <class Derived>
class SbfRawRecordConverter : public SbfConverter {
  public:
    using SignalKey = rawrec::SignalKey;
    using SignalKeyHash = rawrec::SignalKeyHash;
    using SignalKeyComparator = rawrec::SignalKeyComparator;
    using SatelliteSystem = rawrec::SatelliteSystem;

    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override {
        fetchZekCenter();
        subscribeObserver<SbfNotificationMeasEpoch, Derived>("MeasEpoch", sbfCenter, _logger);
        subscribeObserver<SbfNotificationPvtCartesian, Derived>("PvtCartesian", sbfCenter, _logger);
        subscribeObserver<SbfNotificationChannelStatus, Derived>("ChannelStatus", sbfCenter, _logger);
    }
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override {
        unsubscribeObserver<SbfNotificationMeasEpoch, Derived>("MeasEpoch", sbfCenter, _logger);
        unsubscribeObserver<SbfNotificationPvtCartesian, Derived>("PvtCartesian", sbfCenter, _logger);
        unsubscribeObserver<SbfNotificationChannelStatus, Derived>("ChannelStatus", sbfCenter, _logger);
    }

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationMeasEpoch>& notification) {
        _timestamp = notification->timestamp;
        afterBlock(self().convertMeasEpochBlock(blockView(*notification)), kMeasEpoch, *notification->block,
                   "SbfNotificationMeasEpoch");
    }
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
        _timestamp = notification->timestamp;
        const bool accepted = self().convertPvtCartesianBlock(blockView(*notification));
        if (accepted)
            _solutionMode = rawrec::solutionModeWithFlags(_solutionMode, notification->flags);
        afterBlock(accepted, kPvt, *notification->block, "SbfNotificationPvtCartesian");
    }
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification) {
        _timestamp = notification->timestamp;
        _engineSatellites = notification->satelliteFlags;
        if (notification->flags & 0x02)
            _navigationStatus.internalStatus = notification->satelliteValues;
        else
            _navigationStatus.internalStatus.clear();
        afterBlock(convertChannelStatusBlock(blockView(*notification)), kChannelStatus, *notification->block,
                   "SbfNotificationChannelStatus");
    }

    // False for a refused block (its tables are then empty).
    bool convertChannelStatusBlock(const sbf::BlockView& block) {
        return _channelStatus.convertChannelStatusBlock(block, _solutionMode, _engineSatellites, _navigationStatus);
    }
    void resetBuffers() { _observations.clear(); }

    std::uint8_t solutionMode() const { return _solutionMode; }
    const rawrec::ChannelStatusIntake& channelStatus() const { return _channelStatus; }

  protected:
    // `recordFcn`: the channel-status intake records GLONASS frequency numbers.
    SbfRawRecordConverter(const char* className, bool recordFcn)
        : _logger(DebugLogger::getInstance().getLogger(className)),
          _className(className),
          _blockWhere(std::string(className) + "::convertSbfBlock"),
          _channelStatus(_logger, _blockLines, className, recordFcn) {}

    Poco::Logger& _logger;
    const char* _className;
    const std::string _blockWhere;  // "<class>::convertSbfBlock", built once for the log lines
    NavigationStatus _navigationStatus;
    rawrec::ObservationTable _observations;
    std::uint8_t _solutionMode = 0;
    std::unordered_map<std::uint8_t, bool> _engineSatellites;
    rawrec::ChannelStatusIntake _channelStatus;
    // Signals of one satellite while a record is built, kept so their room is reused.
    std::vector<std::pair<SignalKey, const rawrec::Observation*>> _satSignals;

  private:
    enum Input { kMeasEpoch, kPvt, kChannelStatus };
    Derived& self() { return static_cast<Derived&>(*this); }

    // A refused block ends here: it tags no epoch, so it neither completes one nor publishes
    // measurements under its time.
    void afterBlock(bool accepted, Input input, const std::vector<std::uint8_t>& block, const char* notificationName) {
        if (!accepted)
            return;
        if (_tags.tagAndMatch(input, block))
            self().publishZekMessage();
        else
            SbfEpochTags<3>::logMismatch(_logger, _className, notificationName);
    }

    SbfEpochTags<3> _tags;
};
