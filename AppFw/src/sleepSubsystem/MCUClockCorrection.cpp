/*
 * Estimates how far the MCU job clock drifts from receiver time and adjusts sleep counts to match.
 * The first epoch notification opens a measuring session and zeroes the MCU clock; later ones,
 * about once an hour, pass the epoch to a worker, which stores the elapsed time and the
 * difference. getCorrectedSleepTime() turns the active and reference sessions into one interval,
 * the seconds in which the clock drifts by one. Notification handler, worker and callers share the
 * session state under _lock.
 */
#include "sleepSubsystem/MCUClockCorrection.h"

#include <cstdlib>
#include <iostream>

#include <Poco/Format.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mcu/DeviceStatus.h"

namespace {

using TimeStatus = MCU::DeviceStatus::TimeStatus;

// Below this many seconds per second of drift (10 %) a measurement is taken for a fault.
constexpr int kMinCorrectionInterval = 10;

}  // namespace

TimeCorrectionValues::TimeCorrectionValues(const std::string& session)
    : duration("par.board.clock.corr." + session + ".duration"),
      delta("par.board.clock.corr." + session + ".delta"),
      started("par.board.clock.corr." + session + ".started") {}

TimeCorrections::TimeCorrections()
    : _logger(DebugLogger::getInstance().getLogger("TimeCorrections")),
      _epochs(*this, &TimeCorrections::updateCorrectionsSchedule, _logger, "TimeCorrections") {}

TimeCorrections::~TimeCorrections() {
    _logger.trace("TimeCorrections destructor");
    if (_initialized) {
        deinitialize();
    }
    _updater.reset();
}

// Returns 0 on success and when already running, -1 when the subscription fails; the worker is
// then taken down again, so a later call can start afresh.
int TimeCorrections::initialize() {
    _logger.trace("TimeCorrections::initialize()");
    std::lock_guard<std::mutex> lock(_lock);
    if (_initialized) {
        _logger.debug("TimeCorrections::initialize(): Already initialized");
        return 0;
    }
    _updater = std::make_unique<DeferredProcedureCall<unsigned>>("MCUCorrectionsUpdate",
                                                                 [this](const unsigned& now) { UpdateCorrection(now); });
    _updater->start();
    if (_epochs.subscribe() == 0) {
        _initialized = true;
        return 0;
    }
    _logger.debug("TimeCorrections::initialize(): Failed to subscribe to notifications");
    _updater->stop();
    _updater.reset();
    return -1;
}

void TimeCorrections::deinitialize() {
    _logger.trace("TimeCorrections::deinitialize()");
    if (!_initialized) {
        _logger.debug("Not initialized, nothing to do");
        return;
    }
    // Observer first, so no handler runs afterwards; the running update holds the lock to its end.
    _epochs.unsubscribe();
    _updater->stop();
    _updater.reset();
    _initialized = false;
}

void TimeCorrections::updateCorrectionsSchedule(const Poco::AutoPtr<ZekNotification<181>>& notification) {
    const auto micros = notification->getTimestamp().epochMicroseconds();
    if (micros == 0) {
        return;
    }
    const auto now = static_cast<unsigned>(micros / 1000000);
    std::lock_guard<std::mutex> lock(_lock);
    if (!_serviceReady) {
        clockRelatedInit(now);
        return;
    }
    if (_logger.trace()) {
        _logger.trace("TimeCorrections::updateCorrectionsSchedule()");
    }
    // Signed 64-bit, so receiver time stepping back shows as a negative value. With _lastUpdate at
    // 10000, an epoch of 13600 gives 3600 and is due, 13599 is not, and 9990 gives -10 and is
    // posted at once.
    const std::int64_t since = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(_lastUpdate);
    if ((since >= kUpdateSpacing || since < 0) && !_updatesDisabled && _updater) {
        _updater->post(now);
    }
}

// Expects _lock held. Receiver time and the MCU clock must start counting together, since the
// drift is the difference between the two counts. Setting _lastUpdate too puts the first
// measurement an hour later.
void TimeCorrections::restartActiveSession(unsigned now) {
    _sessionStart = _lastUpdate = now;
    _active.duration.set(0);
    _active.delta.set(0);
    _active.started.set(now);
    MCU::DeviceStatus::getDeviceStatus().setJobTimer(0, TimeStatus::Time);
}

void TimeCorrections::clockRelatedInit(unsigned now) {
    // The active session still holds the result stored before this start, so it must be rated and,
    // if better, copied before restartActiveSession() wipes it. On equal ratings the reference
    // stays.
    if (getCorrectionsRating(_reference, now) < getCorrectionsRating(_active, now)) {
        _logger.debug("TimeCorrections::initialize(): Replace reference session");
        _reference.delta.set(_active.delta);
        _reference.duration.set(_active.duration);
        _reference.started.set(_active.started);
    }
    restartActiveSession(now);
    _serviceReady = true;
}

int TimeCorrections::getCorrectionsRating(const TimeCorrectionValues& values, unsigned now) {
    const unsigned duration = values.duration;
    const unsigned started = values.started;
    // Long sessions rate high and lose value with age: 7200 s measured in a session begun 604800 s
    // ago rate 7200 - 604800 / 168 = 3600. For an old, short session the unsigned difference wraps
    // and the cast makes it negative.
    const int rating = static_cast<int>(duration - (now - started) / kRatingAgeDivisor);
    DebugLogger::getInstance().getLogger("TimeCorrections").debug(
        Poco::format("TimeCorrections::getCorrectionsRating(). Rating = %d", rating));
    return rating;
}

void TimeCorrections::UpdateCorrection(unsigned now) {
    _logger.trace("TimeCorrections::UpdateCorrection()");
    std::lock_guard<std::mutex> lock(_lock);
    if (now < _sessionStart) {
        // The receiver's time went back past the session's start: a duration would wrap.
        _logger.warning(fmt::format("TimeCorrections::UpdateCorrection(): epoch {} is before the session start {}; "
                                    "the session starts again",
                                    now, _sessionStart));
        restartActiveSession(now);
        return;
    }
    const auto timer = MCU::DeviceStatus::getDeviceStatus().getJobTimer();
    // The unsigned cast turns negative codes away too. Returning before _lastUpdate changes keeps
    // the last measurement and lets the next epoch try again.
    if (static_cast<unsigned>(timer.status) > 2) {
        _logger.warning("TimeCorrections::UpdateCorrection(): the MCU job clock could not be read; no measurement");
        return;
    }
    const unsigned duration = now - _sessionStart;
    // Positive when the MCU clock is slow: 3600 s elapsed against a count of 3564 give 36.
    const int delta = static_cast<int>(duration) - static_cast<int>(timer.time);
    _active.duration.set(duration);
    _active.delta.set(delta);
    _lastUpdate = now;
    // Due once an hour of the receiver's time, which a module replaying a log as fast as it is
    // taken runs through in a second: updates less than a minute apart are said once, and their
    // count with the next one said.
    std::uint64_t before = 0;
    if (_updateLines.occurEvent(before)) {
        // Each line in one write, so that other output does not tear it.
        if (before > 1)
            std::cout << fmt::format("update time: {} more updates within a minute of each other\n",
                                     before - 1);
        std::cout << fmt::format("update time. Duration{} delta {}\n", duration, delta);
    }
}

void TimeCorrections::DisableCorrectionsUpdate() {
    _logger.trace("TimeCorrections::DisableCorrectionsUpdate()");
    std::lock_guard<std::mutex> lock(_lock);
    // Nothing in this class clears the flag; measurements already stored still serve for
    // corrections.
    _updatesDisabled = true;
}

// Expects _lock held, as std::mutex cannot be locked twice by one thread. Returns the seconds per
// second of drift, negative for a fast clock, 0 for no usable value. Active 3600 s with delta 36
// and reference 7200 s with delta 48 give (2 * 3600 + 7200) / (2 * 36 + 48) = 120.
int TimeCorrections::doGetCorrection() {
    _logger.trace("TimeCorrections::getCorrection()");
    if (!_serviceReady) {
        _logger.debug("TimeCorrections::getCorrection(): Corrections service isn't ready");
        return 0;
    }
    const int activeDelta = _active.delta;
    const int referenceDelta = _reference.delta;
    const int weightedDelta = kActiveWeight * activeDelta + referenceDelta;
    const int weightedDuration = kActiveWeight * static_cast<int>(static_cast<unsigned>(_active.duration)) +
                                 static_cast<int>(static_cast<unsigned>(_reference.duration));
    // The second test guards the division: deltas 5 and -10 weigh up to 2 * 5 - 10 = 0.
    if (activeDelta + referenceDelta == 0 || weightedDelta == 0) {
        _logger.debug("TimeCorrections::getCorrection(): Delta is zero");
        return 0;
    }
    const int interval = weightedDuration / weightedDelta;
    _logger.debug(Poco::format("TimeCorrections::getCorrection(): weighted delta = %d, weighted duration = %d, "
                               "calulated correction interval = %d",
                               weightedDelta, weightedDuration, interval));
    return interval;
}

int TimeCorrections::getCorrection() {
    std::lock_guard<std::mutex> lock(_lock);
    return doGetCorrection();
}

unsigned TimeCorrections::getCorrectedSleepTime(unsigned seconds) {
    _logger.trace("TimeCorrections::getCorrectedSleepTime()");
    std::lock_guard<std::mutex> lock(_lock);
    const int interval = doGetCorrection();
    if (std::abs(interval) < kMinCorrectionInterval) {
        if (interval != 0) {
            _logger.warning(fmt::format("TimeCorrections::getCorrectedSleepTime(): a drift of one second in {} "
                                        "is not believable; the sleep is not corrected",
                                        interval));
        }
        return seconds;
    }
    // At an interval of 100 a slow clock gets 1000 - 10 = 990 counts for 1000 s; at -100 a fast
    // one gets 1010. The division truncates, so a sleep shorter than the interval is unchanged.
    const long long corrected =
        static_cast<long long>(seconds) - static_cast<long long>(seconds) / static_cast<long long>(interval);
    // A count of 0 would mean no wake-up at all.
    return corrected < 1 ? (seconds == 0 ? 0u : 1u) : static_cast<unsigned>(corrected);
}
