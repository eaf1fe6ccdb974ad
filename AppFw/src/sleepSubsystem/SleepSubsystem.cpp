/*
 * Decides whether and how long the receiver sleeps, programs the MCU with the wake-up count and
 * shuts the system down. sleep() and sleepUntil() either go straight to executeSleep() or leave
 * one pending request, which start() and onTimeSet() try again. executeSleep() reduces the given
 * time and the clients' wishes to one delay and ends in mcuSleep(), mcuSleepFor() or a cancelled
 * sleep. The recursive _lock is held throughout, so client callbacks run under it and may call
 * back into the subsystem from the same thread.
 */
#include "sleepSubsystem/SleepSubsystem.h"

#include <iostream>

#include <Poco/DateTimeFormat.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "jobProgrammingSubsystem/SessionMode.h"
#include "loggers/DebugLogger.h"
#include "mcu/DeviceStatus.h"
#include "osActions/OsActions.h"
#include "util/GpsClock.h"
#include "util/TimeConversion.h"

namespace {

using TimeStatus = MCU::DeviceStatus::TimeStatus;

const char* yes(bool b) { return b ? "true" : "false"; }

std::string formatted(SleepSubsystem::WakeTime t) {
    return utils::time::formatTimePoint(t, Poco::DateTimeFormat::SORTABLE_FORMAT);
}

}  // namespace

SleepSetting::SleepSetting(const std::string& key) : _key(key), _config(&ConfigUtil::getInstance()) {
    _config->getUInt(_key, _value);
}

SleepSubsystem::SleepSubsystem() : _logger(DebugLogger::getInstance().getLogger("SleepSubsystem")) {
    _timeChangeNotifier =
        std::make_unique<TimeChangeNotifier>([this](std::chrono::nanoseconds jump) { onTimeSet(jump); });
    _logger.trace("SleepSubsystem constructor called");
}

SleepSubsystem::~SleepSubsystem() {
    // The notifier is declared before several members that onTimeSet() uses, so by default it
    // would be destroyed after them. Resetting it here makes it go first.
    _timeChangeNotifier.reset();
}

const char* SleepSubsystem::name() const { return "SleepSubsystem"; }

void SleepSubsystem::initialize(Poco::Util::Application&) {
    _logger.trace("SleepSubsystem::initialize() called");
    std::lock_guard<std::recursive_mutex> lock(_lock);
    _initialized = true;
    // A clock that was set before this point is found by asking; onTimeSet() covers one that is
    // set later.
    _systemTimeValid = _timeChangeNotifier->isSystemTimeSet();
    _logger.debug(fmt::format("SleepSubsystem::initialize() - system time valid: {}", yes(_systemTimeValid)));
    // A wake-up left from the last sleep is cancelled and the job clock restarts.
    auto& mcu = MCU::DeviceStatus::getDeviceStatus();
    mcu.setJobTimer(0, TimeStatus::Time);
    mcu.setJobTimer(0, TimeStatus::WakeupTimer);
    _timeCorrections.initialize();
    _logger.debug("SleepSubsystem::initialize() - MCU clock and wakeup time reset");
}

void SleepSubsystem::uninitialize() {
    _logger.trace("SleepSubsystem::uninitialize() called");
    std::lock_guard<std::recursive_mutex> lock(_lock);
    _logger.debug(fmt::format("SleepSubsystem::uninitialize() - clearing {} registered clients", _clients.size()));
    // Clients may still hold their ids after this; unregistering such an id logs a warning and
    // returns false.
    _clients.clear();
    _timeCorrections.deinitialize();
    _initialized = false;
}

void SleepSubsystem::start() {
    _logger.trace("SleepSubsystem::start() called");
    std::lock_guard<std::recursive_mutex> lock(_lock);
    _startCalled = true;
    _logger.debug(fmt::format("SleepSubsystem::start() - checking for deferred sleep requests: {}",
                              yes(_deferredSleepRequest)));
    checkForDeferredSleepRequest();
}

// The size of the jump does not matter, since being told of a time set is enough to make the clock
// valid. If start() or initialize() has yet to run, a pending request stays pending.
void SleepSubsystem::onTimeSet(std::chrono::nanoseconds) {
    _logger.trace("SleepSubsystem::onTimeSet() called");
    std::lock_guard<std::recursive_mutex> lock(_lock);
    _systemTimeValid = true;
    _logger.debug("SleepSubsystem::onTimeSet() - system time now valid");
    _logger.debug(fmt::format("SleepSubsystem::onTimeSet() - checking for deferred sleep requests: {}",
                              yes(_deferredSleepRequest)));
    checkForDeferredSleepRequest();
}

// The callback returns the seconds until its client needs the receiver, or nullopt for no wish.
// Ids count up from 0 and are not reused after an unregister, so a stale id cannot remove another
// client; SleepClient relies on them being non-negative.
int SleepSubsystem::registerSleepClient(Callback callback) {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    const int id = _nextClientId++;
    _clients.push_back(ClientInfo{id, std::move(callback)});
    _logger.debug(fmt::format("SleepSubsystem::registerSleepClient() - registered client with ID: {}", id));
    return id;
}

bool SleepSubsystem::unregisterSleepClient(int id) {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    _logger.trace(fmt::format("SleepSubsystem::unregisterSleepClient() - trying to unregister client with ID: {}", id));
    for (auto it = _clients.begin(); it != _clients.end(); ++it) {
        if (it->id == id) {
            _clients.erase(it);
            _logger.debug(
                fmt::format("SleepSubsystem::unregisterSleepClient() - successfully unregistered client with ID: {}", id));
            return true;
        }
    }
    _logger.warning(fmt::format("SleepSubsystem::unregisterSleepClient() - client with ID: {} not found", id));
    return false;
}

// Reads the flags without locking; the callers in this file already hold _lock.
bool SleepSubsystem::readyForSleepOperations() {
    const bool ready = _initialized && _systemTimeValid && _startCalled;
    if (_logger.trace()) {
        _logger.trace(fmt::format("SleepSubsystem::readyForSleepOperations() - initialized: {}, systemTimeValid: {}, "
                                  "startCalled: {}, ready: {}",
                                  yes(_initialized), yes(_systemTimeValid), yes(_startCalled), yes(ready)));
    }
    return ready;
}

void SleepSubsystem::sleep() {
    _logger.trace("SleepSubsystem::sleep() called");
    std::lock_guard<std::recursive_mutex> lock(_lock);
    // With the scheduler not ON the readiness test is skipped, so this sleep goes ahead even
    // before start() or a valid clock. sleepUntil() has no such exception, because it needs the
    // clock to work out a delay.
    if (static_cast<SchedulerMode>(SessModeReadOnly()) != SchedulerMode::ON) {
        _logger.debug("SleepSubsystem::sleep() - JobProgramming is OFF, executing immediate sleep");
    } else if (!readyForSleepOperations()) {
        _logger.debug("SleepSubsystem::sleep() - system not ready, deferring sleep request");
        // _deferredWakeupTime is left alone: a time kept from an earlier sleepUntil() still
        // applies to the pending request.
        _deferredSleepRequest = true;
        return;
    } else {
        _logger.debug("SleepSubsystem::sleep() - executing immediate sleep");
    }
    executeSleep(std::nullopt);
}

void SleepSubsystem::sleepUntil(WakeTime wake) {
    _logger.trace(fmt::format("SleepSubsystem::sleepUntil() called with wakeup time: {}", formatted(wake)));
    std::lock_guard<std::recursive_mutex> lock(_lock);
    if (readyForSleepOperations()) {
        _logger.debug("SleepSubsystem::sleepUntil() - executing sleep with wakeup time");
        executeSleep(wake);
        return;
    }
    _logger.debug("SleepSubsystem::sleepUntil() - system not ready, deferring sleep request");
    // There is one slot for a pending request, so the latest call replaces an earlier wake-up
    // time, even a sooner one.
    _deferredSleepRequest = true;
    _deferredWakeupTime = wake;
}

void SleepSubsystem::checkForDeferredSleepRequest() {
    if (!_deferredSleepRequest) {
        return;
    }
    _logger.debug("SleepSubsystem::checkForDeferredSleepRequest() - found deferred sleep request");
    if (!readyForSleepOperations()) {
        _logger.debug("SleepSubsystem::checkForDeferredSleepRequest() - system not ready yet, keeping request deferred");
        return;
    }
    _logger.debug("SleepSubsystem::checkForDeferredSleepRequest() - system ready, executing deferred sleep request");
    if (!_deferredWakeupTime) {
        _logger.debug("SleepSubsystem::checkForDeferredSleepRequest() - executing without wakeup time");
    } else {
        _logger.debug(fmt::format("SleepSubsystem::checkForDeferredSleepRequest() - executing with wakeup time: {}",
                                  formatted(*_deferredWakeupTime)));
    }
    const auto wake = _deferredWakeupTime;
    executeSleep(wake);
    // Cleared after executeSleep() returns, whatever it decided: a request cancelled as too short
    // is not tried again at the next start() or time set.
    _deferredSleepRequest = false;
    _deferredWakeupTime.reset();
    _logger.debug("SleepSubsystem::checkForDeferredSleepRequest() - cleared deferred sleep request");
}

// The shortest delay wins, then the pre-wake-up offset comes off and the minimum is checked. With
// an offset of 60 and a minimum of 30, a time 500 s ahead and clients asking for 400 and 700 give
// 400, then 340, and the MCU is set for 340 s.
void SleepSubsystem::executeSleep(std::optional<WakeTime> wake) {
    std::lock_guard<std::recursive_mutex> lock(_lock);
    std::optional<unsigned> candidate;
    if (wake) {
        _logger.trace(fmt::format("SleepSubsystem::executeSleep() - with wakeup time: {}", formatted(*wake)));
        const auto duration = static_cast<std::int32_t>(wake->time_since_epoch().count()) -
                              static_cast<std::int32_t>(util::gpsclock::now().time_since_epoch().count());
        // A wake-up time that is now or past sets no candidate. The clients then decide alone, and
        // without a wish from them the sleep is indefinite.
        if (duration > 0) {
            candidate = static_cast<unsigned>(duration);
            _logger.debug(fmt::format("SleepSubsystem::executeSleep() - calculated wakeup duration: {} seconds", duration));
        }
    } else {
        _logger.trace("SleepSubsystem::executeSleep() - entering immediate sleep mode");
    }
    for (const auto& client : _clients) {
        _logger.debug(fmt::format("SleepSubsystem::executeSleep() - checking with client ID: {}", client.id));
        const std::optional<unsigned> v = client.callback();
        if (!v) {
            continue;
        }
        _logger.debug(fmt::format("SleepSubsystem::executeSleep() - client ID: {} requested wakeup delay: {} seconds",
                                  client.id, *v));
        // A client that returns 0 prevents the sleep, because no minimum lies below 0.
        if (!candidate || *v < *candidate) {
            candidate = *v;
            _logger.debug(fmt::format("SleepSubsystem::executeSleep() - using client wakeup duration: {} seconds", *v));
        }
    }
    if (!candidate) {
        _logger.debug("SleepSubsystem::executeSleep() - entering indefinite sleep mode");
        mcuSleep();
        return;
    }
    const unsigned offset = _preWakeUpOffset;
    // The test keeps the unsigned subtraction from wrapping. A delay equal to the offset or
    // shorter is used as it is.
    if (offset < *candidate) {
        *candidate -= offset;
        _logger.debug(fmt::format("SleepSubsystem::executeSleep() - adjusted for boot time: {} seconds (offset: {})",
                                  *candidate, offset));
    }
    const unsigned minimum = _minSleepDuration;
    // The delay must exceed the minimum; an equal one falls through to the cancel message and the
    // receiver stays on.
    if (minimum < *candidate) {
        _logger.debug(fmt::format("SleepSubsystem::executeSleep() - entering sleep with wakeup after {} seconds",
                                  *candidate));
        mcuSleepFor(*candidate);
        return;
    }
    _logger.debug(fmt::format("SleepSubsystem::executeSleep() - wakeup time too short ({} seconds), minimum is {} "
                              "seconds. Canceling sleep.",
                              *candidate, minimum));
}

void SleepSubsystem::mcuSleep() {
    _logger.trace("SleepSubsystem::mcuSleep() - entering indefinite sleep mode");
    auto& mcu = MCU::DeviceStatus::getDeviceStatus();
    // The clock restarts: no measurement may span it.
    _timeCorrections.DisableCorrectionsUpdate();
    // The answers are not checked: no wake-up is wanted here, so a refused write does not hold up
    // the shutdown, unlike in mcuSleepFor().
    mcu.setJobTimer(0, TimeStatus::Time);
    mcu.setJobTimer(0, TimeStatus::WakeupTimer);
    _logger.debug("SleepSubsystem::mcuSleep() - MCU programmed for indefinite sleep");
    _logger.critical("\n\n SYSTEM SHUTDOWN INITIATED BY BRANDEL - MCU SLEEP!\n");
    zek::os::performSystemShutdown();
}

// Measuring stops before the job clock is zeroed, or an update in between would count the whole
// session as drift. The clock is reset first and the wake-up count, corrected for drift, written
// second; if the reset is refused the count is not sent. The shutdown follows only when both were
// taken.
void SleepSubsystem::mcuSleepFor(unsigned seconds) {
    _logger.trace(fmt::format("SleepSubsystem::mcuSleepFor() - setting wakeup time: {} seconds", seconds));
    auto& mcu = MCU::DeviceStatus::getDeviceStatus();
    _timeCorrections.DisableCorrectionsUpdate();
    // Without its clock reset and wake-up count the MCU would never wake the board: stay on.
    if (!mcu.setJobTimer(0, TimeStatus::Time) ||
        !mcu.setJobTimer(_timeCorrections.getCorrectedSleepTime(seconds), TimeStatus::WakeupTimer)) {
        _logger.error("SleepSubsystem::mcuSleepFor() - the MCU did not take the wake-up time; sleep cancelled, the "
                      "receiver stays on");
        return;
    }
    // Logs the seconds asked for; the count given to the MCU may differ by the drift correction.
    _logger.debug(fmt::format("SleepSubsystem::mcuSleepFor() - MCU programmed with wakeup time: {} seconds", seconds));
    _logger.critical("\n\n SYSTEM SHUTDOWN INITIATED BY BRANDEL - MCU SLEEP WITH WAKE UP TIMER!\n");
    zek::os::performSystemShutdown();
}

SleepClient::~SleepClient() {
    if (_id < 0) {
        return;
    }
    // The subsystem is looked up again, so a _subsystem pointer that has gone stale is not used. A
    // failed lookup is caught and printed, since an exception leaving a destructor would end the
    // program.
    try {
        Poco::Util::Application::instance().getSubsystem<SleepSubsystem>().unregisterSleepClient(_id);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
}

// The constructor already calls this. _id has room for one registration, so unregister() must come
// before another call.
void SleepClient::registerWithSubsystem(SleepSubsystem::Callback callback) {
    _id = _subsystem->registerSleepClient(std::move(callback));
}

void SleepClient::unregister() {
    if (_id >= 0) {
        _subsystem->unregisterSleepClient(_id);
        _id = -1;
    }
}
