#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <set>

#include "sbfSubsystem/converters/SbfConverterBase.h"

// Closes every output epoch with "::" (GPS time of day) and "||", after the messages made from
// the block that ends the epoch: the greatest kind due then, or, when that one does not come, the
// first block of the next epoch (and from then on the greatest kind that does come). On epochs aligned with
// the IMU solution period it first waits, at most half a period, for the IMU's "DT" of that epoch.
class SbfConverterETEE : public SbfConverter {
  public:
    SbfConverterETEE();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotification>& notification);
    void handleDtMessage(const Poco::AutoPtr<ZekNotification<173>>& notification);
    void publishZekMessage();

  private:
    Poco::Logger& _logger;
    TOLK::EpochTimeZekMsg _etMsg;
    TOLK::EpochEndZekMsg _eeMsg;
    int _msPerDay = 86400000;
    int _imuSolutionPeriodMs = 0;
    std::atomic<std::int64_t> _lastDtTime{-1};
    std::condition_variable _dtCondition;
    // The centre the DT observer was added to, so that it is removed from the same one.
    std::shared_ptr<zek::NotificationCenter> _dtCentre;
    // The epoch whose blocks are arriving, the kind expected to close it, and the kinds that
    // were due but did not come.
    std::int64_t _openEpoch = 0;
    util::notification::TYPE _closingType = util::notification::NO_TYPE;
    bool _closed = false;
    std::set<util::notification::TYPE> _absent;
};
