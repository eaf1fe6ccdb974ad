#include "sbfSubsystem/converters/SbfConverterETEE.h"

#include <chrono>

#include "config/ConfigUtil.h"
#include "notification/KindObserver.h"
#include "loggers/DebugLogger.h"
#include "platform/Clock.h"
#include "util/EpochUtil.h"

SbfConverterETEE::SbfConverterETEE() : _logger(DebugLogger::getInstance().getLogger("SbfConverterEE")) {}

void SbfConverterETEE::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeObserver<SbfNotification, SbfConverterETEE>("SbfNotification", sbfCenter, _logger);
    if (_zekNotifCenter && !_dtCentre) {
        _dtCentre = _zekNotifCenter;
        _dtCentre->addObserver(
            KindObserver<SbfConverterETEE, ZekNotification<173>>(*this, &SbfConverterETEE::handleDtMessage));
    }
    int period = 0;
    ConfigUtil::getInstance().getInt("imu_config.solutionPeriodmSec", period);
    // A missing, zero or negative period means no IMU alignment (and no division by it).
    _imuSolutionPeriodMs = period > 0 ? period : 0;
}

void SbfConverterETEE::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeObserver<SbfNotification, SbfConverterETEE>("SbfNotification", sbfCenter, _logger);
    if (_dtCentre) {
        _dtCentre->removeObserver(
            KindObserver<SbfConverterETEE, ZekNotification<173>>(*this, &SbfConverterETEE::handleDtMessage));
        _dtCentre.reset();
    }
}

void SbfConverterETEE::convertSbfBlock(const Poco::AutoPtr<SbfNotification>& notification) {
    const auto id = blockView(*notification).id();
    if (!id)
        return;
    const auto type = util::notification::TypeUtils::toType(*id);
    if (type == 0)
        return;
    EpochUtil& epochs = EpochUtil::getInstance();
    // Navigation and other blocks keep times of their own: only the epoch outputs tell epochs apart.
    if (!epochs.isRegistered(type))
        return;
    const std::int64_t t = notification->timestamp.epochMicroseconds();
    if (t != _openEpoch) {
        // A block of a later epoch: the last one's closing kind never came. Close it late, and
        // close the next ones on the kinds that do come, so a missing kind costs one epoch's delay.
        if (t < _openEpoch)
            return;
        if (_closingType != 0 && !_closed) {
            _absent.insert(_closingType);
            _timestamp = Poco::Timestamp(_openEpoch);
            publishZekMessage();
        }
        _openEpoch = t;
        _closed = false;
        _closingType = epochs.closingType(type, t, _absent);
    }
    // A kind that comes again closes epochs again from the next one on.
    _absent.erase(type);
    if (_closed || type != _closingType)
        return;
    _closed = true;
    _timestamp = notification->timestamp;
    publishZekMessage();
}

void SbfConverterETEE::handleDtMessage(const Poco::AutoPtr<ZekNotification<173>>& notification) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lastDtTime.exchange(notification->getTimestamp().epochMicroseconds());
    }
    _dtCondition.notify_all();
}

void SbfConverterETEE::publishZekMessage() {
    const std::int64_t t = _timestamp.epochMicroseconds();
    const std::int64_t ms = t / 1000;
    if (_imuSolutionPeriodMs > 0 && ms % _imuSolutionPeriodMs == 0 && _lastDtTime.load() < t) {
        std::unique_lock<std::mutex> lock(_mutex);
        // The platform clock decides when the wait is over, so that tests can hold it still.
        platform::Clock& clock = platform::clock();
        const auto deadline = clock.now() + std::chrono::milliseconds(_imuSolutionPeriodMs / 2);
        while (_lastDtTime.load() < t) {
            const auto left = deadline - clock.now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            _dtCondition.wait_for(lock, left);
        }
    }
    _etMsg.data.time = static_cast<std::uint32_t>(ms % _msPerDay);
    _etMsg.generateZekMessage();
    _eeMsg.generateZekMessage();
    if (!_zekNotifCenter) {
        _logger.critical("SbfConverterETEE::convertSbfBlock - _zekNotifCenter is not available");
        return;
    }
    postZek<183>(_etMsg.zekMsg, _logger, "");
    postZek<181>(_eeMsg.zekMsg, _logger, "");
}
