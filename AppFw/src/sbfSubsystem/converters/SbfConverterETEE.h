#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>

#include "sbfSubsystem/converters/SbfConverterBase.h"

// Closes every output epoch with "::" (GPS time of day) and "||", after the messages made from
// the block that ends the epoch. On epochs aligned with the IMU solution period it first waits,
// at most half a period, for the IMU's "DT" of that epoch.
class SbfConverterETEE : public SbfConverter {
  public:
    SbfConverterETEE();
    void subscribe(std::shared_ptr<Poco::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<Poco::NotificationCenter> sbfCenter) override;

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
    std::shared_ptr<Poco::NotificationCenter> _dtCentre;
};
