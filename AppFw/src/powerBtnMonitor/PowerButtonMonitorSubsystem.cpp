/*
 * Waits on a thread of its own for gesture codes from the power button device and carries out the
 * action for each. powerButtonMonitor reads one code at a time and passes it to handleOperation,
 * which acts through the functions in _seams, the configuration and the system actions. Waits go
 * through waitReadable, which also watches a pipe, so uninitialize can end them at any moment.
 * Codes without an action and short reads go through dropped, which logs the first of a stretch
 * and counts the rest. startMonitor must create the pipe before the thread runs, and uninitialize
 * may close it only after the join.
 */
#include "powerBtnMonitor/PowerButtonMonitorSubsystem.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "osActions/OsActions.h"
#include "platform/CommandRunner.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace {

// getSubsystem throws a NotFoundException when no such subsystem is registered, so this may run
// only once the application has added it.
zeklog::LoggingSubsystem& loggingSubsystem() {
    return Poco::Util::Application::instance().getSubsystem<zeklog::LoggingSubsystem>();
}

// Returns the first registered subsystem that implements the interface, found by a cast, so the
// concrete class need not be known here. It throws instead of returning null, which lets callers
// use the reference unchecked.
MosaicControllerIF& moduleController() {
    for (auto& subsystem : Poco::Util::Application::instance().subsystems())
        if (auto* m = dynamic_cast<MosaicControllerIF*>(subsystem.get()))
            return *m;
    throw Poco::NotFoundException("The subsystem has not been registered", "MosaicControllerIF");
}

}  // namespace

PowerButtonMonitorSubsystem::PowerButtonMonitorSubsystem() : PowerButtonMonitorSubsystem(Seams{}) {}

// The thread is not started here, so handleOperation can also be called directly on an object that
// never monitors a device.
PowerButtonMonitorSubsystem::PowerButtonMonitorSubsystem(Seams seams)
    : _config(ConfigUtil::getInstance()),
      _logger(DebugLogger::getInstance().getLogger("PowerButtonMonitorSubsystem")),
      _seams(std::move(seams)) {
    _thread.setName("PowerButtonMonitorSubsystem");
    bindDefaults();
}

PowerButtonMonitorSubsystem::~PowerButtonMonitorSubsystem() {
    uninitialize();
}

// Fills only the functions the caller left empty, so a test can replace one or all of them. The
// lambdas look the subsystems up when they are called, not now, so this object may be built before
// those subsystems are registered.
void PowerButtonMonitorSubsystem::bindDefaults() {
    if (!_seams.loggerActivity)
        _seams.loggerActivity = [] { return loggingSubsystem().isThereZekLoggerActivity(); };
    if (!_seams.startLogging)
        _seams.startLogging = [] { return loggingSubsystem().PowerButtonStartLogging(); };
    if (!_seams.disableMessages)
        _seams.disableMessages = [] { return loggingSubsystem().DisableMessages(); };
    if (!_seams.updateLoggers)
        _seams.updateLoggers = [] { return zeklog::LoggingSubsystem::updateZekLoggers(); };
    if (!_seams.resetModule)
        _seams.resetModule = [](const std::string& level) { return moduleController().resetMosaic(level); };
}

const char* PowerButtonMonitorSubsystem::name() const {
    return "PowerButtonMonitorSubsystem";
}

void PowerButtonMonitorSubsystem::initialize(Poco::Util::Application&) {
    startMonitor();
}

void PowerButtonMonitorSubsystem::startMonitor() {
    // A second start while the thread runs would overwrite the pipe that thread is waiting on.
    if (_thread.isRunning())
        return;
    // Close-on-exec keeps the pipe out of programs started from this process, and non-blocking
    // keeps the write in uninitialize from ever waiting.
    if (pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        _logger.error(fmt::format("PowerButtonMonitorSubsystem: no wake-up pipe: {}", std::strerror(errno)));
        return;
    }
    // Cleared before the start, because uninitialize leaves it true and a restarted monitor would
    // otherwise end at its first wait.
    _stop = false;
    _thread.start(*this);
}

void PowerButtonMonitorSubsystem::uninitialize() {
    // A negative descriptor means not started or already stopped. This makes the destructor's call
    // harmless after an explicit uninitialize.
    if (_wake[1] < 0)
        return;
    _stop = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(_wake[1], &byte, 1);
    // The join comes before the closes: the monitor still polls the read end, and a closed
    // descriptor number could be handed out again for something else.
    _thread.join();
    close(_wake[0]);
    close(_wake[1]);
    _wake[0] = _wake[1] = -1;
}

void PowerButtonMonitorSubsystem::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    _logger.information("Run PowerButtonMonitorSubsystem");
    powerButtonMonitor();
}

// Returns true on data, on a timeout and on an interrupted poll alike, so the caller must check
// the device itself. A negative fd leaves only the pipe to wait on, which makes this a pause that
// a stop can cut short; a timeout of -1 waits without limit.
bool PowerButtonMonitorSubsystem::waitReadable(int fd, int timeoutMs) {
    pollfd fds[2] = {{_wake[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
    if (n < 0 && errno != EINTR)
        return false;
    // The wake-up byte is not read out, so the pipe stays readable and each later wait also
    // returns false at once.
    return !_stop && !(fds[0].revents & POLLIN);
}

void PowerButtonMonitorSubsystem::powerButtonMonitor() {
    const std::string path = platform::rooted(_seams.devicePath);
    // The driver's character device, or the FIFO a stand-in puts there; never a file read as
    // gestures. Non-blocking, so that a FIFO without a writer does not hold the open.
    int fd = platform::openDevice(path, O_RDONLY | O_NONBLOCK, true);
    if (fd < 0) {
        _logger.information("Can't open /dev/power_button\n");
        // Without a device the thread idles here until it is stopped. The loop is needed because
        // an interrupted poll returns true.
        while (waitReadable(-1, -1)) {
        }
        return;
    }
    try {
        while (true) {
            quietDropped();
            pollfd device{fd, POLLIN, 0};
            // While a stretch is open, its count is said once none came for its merge time.
            const bool counting = _unsupported.stretch.open() || _shortReads.stretch.open();
            if (!waitReadable(fd, counting ? static_cast<int>(LogStretch::kMerge.count()) : -1))
                break;
            // The wait may have ended by its timeout or a signal. Asking again without waiting
            // makes sure that a read follows only when the device reported something; a hang-up
            // counts too and shows below as a read of 0 bytes.
            if (poll(&device, 1, 0) <= 0 || device.revents == 0)
                continue;
            std::uint32_t code = 0;
            const ssize_t got = read(fd, &code, sizeof code);
            if (got == static_cast<ssize_t>(sizeof code)) {
                _logger.information(fmt::format("--operation : {}", code));
                handleOperation(code);
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // The bytes of a short read are not kept to be joined with the next one: after 2
            // bytes, the next read starts a new code.
            if (got > 0) {
                dropped(_shortReads,
                        fmt::format("PowerButtonMonitorSubsystem: short read of {} bytes dropped", got));
                continue;
            }
            // Ready without data: the device hung up. Open it again after a pause instead of spinning.
            _logger.warning("PowerButtonMonitorSubsystem: /dev/power_button hung up; opening it again");
            close(fd);
            // Marks the descriptor as closed, so that a stop during the pause does not make the
            // end of the method close it a second time.
            fd = -1;
            if (!waitReadable(-1, _seams.reopenDelayMs))
                break;
            // On Linux a newly opened FIFO reports no hang-up until a writer has come and gone, so
            // the loop goes back to a quiet wait.
            fd = platform::openDevice(path, O_RDONLY | O_NONBLOCK, true);
            if (fd < 0) {
                _logger.information("Can't open /dev/power_button\n");
                while (waitReadable(-1, -1)) {
                }
                return;
            }
        }
    } catch (const Poco::Exception& e) {
        _logger.error("Error: " + e.displayText());
    } catch (const std::exception& e) {
        _logger.error(std::string("Error: ") + e.what());
    }
    // Reached after a stop and after an exception. The handlers sit outside the loop, so an action
    // that throws ends the monitoring, but the counts and the descriptor are still dealt with.
    quietDropped();
    if (fd >= 0)
        close(fd);
}

// The count of the stretch before is logged ahead of the line that opens a new one, which keeps
// the log in order. The event is counted whatever the log level is.
void PowerButtonMonitorSubsystem::dropped(Dropped& kind, const std::string& line) {
    std::uint64_t before = 0;
    const bool begins = kind.stretch.occurEvent(before);
    sayCount(kind, before);
    if (begins && _logger.error())
        _logger.error(line);
}

// Called on each turn of the loop, so that a count is logged even when no further event of its
// kind arrives.
void PowerButtonMonitorSubsystem::quietDropped() {
    for (Dropped* kind : {&_unsupported, &_shortReads})
        sayCount(*kind, kind->stretch.quiet());
}

void PowerButtonMonitorSubsystem::sayCount(const Dropped& kind, std::uint64_t n) {
    // One alone was said in full by its own line.
    if (n > 1 && _logger.notice())
        _logger.notice(fmt::format("{} {} since the first was logged", n, kind.what));
}

// Runs the action on the calling thread and returns when it is done, so codes that arrive
// meanwhile wait in the device. The two known gestures without an action share one stretch with
// the unknown codes: a 1 followed closely by a 7 logs the text of the 1 only.
void PowerButtonMonitorSubsystem::handleOperation(std::uint32_t code) {
    switch (code) {
        case PRESS_1_SEC:
            dropped(_unsupported, "Not supported: PRESS_1_SEC");
            break;
        case PRESS_AND_HOLD_60_SECS:
            dropped(_unsupported, "Not supported: PRESS_AND_HOLD_60_SECS");
            break;
        case PRESS_AND_HOLD_3_TO_10_SECS:
            _logger.warning("PRESS AND HOLD 3 TO 10 SECS - SHUT DOWN");
            // Logged before the call, while the system is still up to record it.
            _logger.critical(
                "\n\nSYSTEM SHUTDOWN INITIATED BY BRANDEL - Shutting down the system using Power Button!!!! "
                "Not an Error!!!\n");
            zek::os::performSystemShutdown();
            break;
        case PRESS_3_TIMES_IN_2_SECS:
            toggleRecording();
            break;
        case PRESS_AND_HOLD_15_TO_20_SECS:
            resetParameters();
            break;
        case PRESS_AND_HOLD_30_TO_35_SECS:
            factoryReset();
            break;
        default:
            dropped(_unsupported, "Not supported/Unknown operation: " + std::to_string(code));
            break;
    }
}

// With par.button.rot on, the gesture flips par.log.rot.mode and has the loggers updated, whether
// or not something records. With it off, the gesture stops a running recording or starts one. A
// setting that can't be read ends the gesture without any change.
void PowerButtonMonitorSubsystem::toggleRecording() {
    const bool active = _seams.loggerActivity();
    _logger.warning("PRESS 3 TIMES IN A ROW WITHIN 2 SECS - START/STOP RECORDING");
    bool rotate = false;
    if (_config.getBool("par.button.rot", rotate) != 0) {
        _logger.error("Failed to get par.button.rot");
        return;
    }
    if (rotate) {
        bool mode = false;
        if (_config.getBool("par.log.rot.mode", mode) != 0) {
            _logger.error("Failed to get par.log.rot.mode");
            return;
        }
        // The loggers are updated only after the new mode is stored; when storing fails, they are
        // left as they are.
        if (_config.setBool("par.log.rot.mode", !mode, true) != 0) {
            _logger.error("Failed to set par.log.rot.mode");
            return;
        }
        if (_seams.updateLoggers() != 0)
            _logger.error("Failed to update ZEK Logger");
        return;
    }
    if (active) {
        if (_seams.disableMessages() != 0)
            _logger.error("Failed to disable ZEK Logger");
    } else {
        _seams.startLogging();
    }
}

void PowerButtonMonitorSubsystem::resetParameters() {
    _logger.warning("PRESS AND HOLD 15 TO 20 SECS - RESET RECEIVER PARAMS");
    zek::os::systemActions().setShutdownLed();
    // Unlike in factoryReset, no failure here stops the sequence: each one is logged and the
    // reboot still follows.
    if (_config.RemoveConfigFiles() != 0)
        _logger.error("Failed to remove config file.");
    if (_seams.resetModule("Config") != 0)
        _logger.error("PowerButtonMonitorSubsystem: the GNSS module reset failed");
    _logger.critical(
        "\n\nSYSTEM REBOOT INITIATED BY BRANDEL - Reset Parameters by Power Button press & hold for "
        "15-20s.\n");
    zek::os::performSystemReboot(false);
}

void PowerButtonMonitorSubsystem::factoryReset() {
    _logger.warning("PRESS AND HOLD 30 TO 35 SECS - FACTORY RESET");
    zek::os::systemActions().setShutdownLed();
    // The erase first: when it fails nothing else is removed and nothing reboots, so the receiver
    // never comes up as if reset to factory settings when it was not.
    // One argument vector: nothing of the line reaches a shell.
    const platform::CommandResult erase =
        platform::commandRunner().captureProgram({platform::rooted("/etc/config_erase_all.sh"), "erase"});
    if (erase.status != 0) {
        _logger.error(
            fmt::format("Failed to erase all configs with 'config_erase_all.sh': ret_code: {}; result: {}",
                        erase.status, erase.output));
        _logger.error(
            "Full Factory Reset not done: the erase failed; nothing else is removed and the receiver "
            "does not reboot");
        return;
    }
    // From here the erase has succeeded, so a failing step is only logged and the remaining ones
    // still run.
    if (_config.RemoveConfigFiles() != 0)
        _logger.error("Failed to remove config file.");
    if (_config.RemovePersistConfigFile() != 0)
        _logger.error("Failed to remove persistent config file.");
    if (_seams.resetModule("all") != 0)
        _logger.error("PowerButtonMonitorSubsystem: the GNSS module reset failed");
    // The closing message claims a reboot, so it is logged only when the reboot could be started.
    if (zek::os::performSystemReboot(false) != 0) {
        _logger.error("Full Factory Reset done, but the reboot could not be started");
        return;
    }
    _logger.critical(
        "\n\nSYSTEM REBOOT INITIATED BY BRANDEL - Full Factory Reset by Power Button press & hold for "
        "30-35s.\n");
}
