#include "sbfSubsystem/converters/SbfConverterETEE.h"

#include <chrono>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/KindObserver.h"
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
    // The dispatch thread has ended: markers still held go now rather than never.
    releaseHeld();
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
    const std::int64_t at = notification->getTimestamp().epochMicroseconds();
    std::lock_guard<std::mutex> lock(_mutex);
    _lastDtTime.exchange(at);
    // The markers that waited for it are due: the dispatch thread is woken once for them (it
    // takes this lock only briefly, never while it waits).
    if (_held && !_wakeAsked && at >= _heldAt.epochMicroseconds()) {
        _wakeAsked = true;
        _wake();
    }
}

void SbfConverterETEE::attachDispatch(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(_mutex);
    _wake = std::move(wake);
}

void SbfConverterETEE::publishZekMessage() {
    const std::int64_t t = _timestamp.epochMicroseconds();
    // Markers of an earlier epoch still held go first.
    releaseHeld();
    if (_imuSolutionPeriodMs > 0 && (t / 1000) % _imuSolutionPeriodMs == 0 && _lastDtTime.load() < t) {
        std::lock_guard<std::mutex> lock(_mutex);
        // Looked at again under the lock, which the DT handler takes: a DT that comes after this
        // finds the markers held and wakes the dispatch thread for them.
        if (_wake && _lastDtTime.load() < t) {
            // The platform clock decides when the wait is over, so that tests can hold it still.
            _heldUntil = platform::clock().now() + std::chrono::milliseconds(_imuSolutionPeriodMs / 2);
            _heldAt = _timestamp;
            _held = true;
            _wakeAsked = false;
            _holding.store(true, std::memory_order_release);
            return;
        }
    }
    postMarkers(_timestamp);
}

void SbfConverterETEE::beforeBlock(const SbfNotification& block) {
    if (!_holding.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A block of a later time begins what the markers must close first; one of theirs waits
        // for them only while they wait.
        if (!_held ||
            (block.timestamp <= _heldAt && heldForLocked() > std::chrono::steady_clock::duration::zero()))
            return;
    }
    releaseHeld();
}

long SbfConverterETEE::releaseDue() {
    if (!_holding.load(std::memory_order_acquire))
        return -1;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_held)
            return -1;
        const auto left = heldForLocked();
        if (left > std::chrono::steady_clock::duration::zero())
            // Rounded up, so that the dispatch thread does not wake just before the time.
            return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    releaseHeld();
    return -1;
}

std::chrono::steady_clock::duration SbfConverterETEE::heldForLocked() const {
    if (_lastDtTime.load() >= _heldAt.epochMicroseconds())
        return std::chrono::steady_clock::duration::zero();
    return _heldUntil - platform::clock().now();
}

void SbfConverterETEE::releaseHeld() {
    if (!_holding.load(std::memory_order_acquire))
        return;
    Poco::Timestamp at;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_held)
            return;
        at = _heldAt;
        _held = false;
        _holding.store(false, std::memory_order_release);
    }
    // Outside the lock: the DT handler never waits for the posting.
    postMarkers(at);
}

void SbfConverterETEE::postMarkers(const Poco::Timestamp& at) {
    _timestamp = at;
    _etMsg.data.time = static_cast<std::uint32_t>((at.epochMicroseconds() / 1000) % _msPerDay);
    _etMsg.generateZekMessage();
    _eeMsg.generateZekMessage();
    if (!_zekNotifCenter) {
        _logger.critical("SbfConverterETEE::convertSbfBlock - _zekNotifCenter is not available");
        return;
    }
    postZek<183>(_etMsg.zekMsg, _logger, "");
    postZek<181>(_eeMsg.zekMsg, _logger, "");
}
