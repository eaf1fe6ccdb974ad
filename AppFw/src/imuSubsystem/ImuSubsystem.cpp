/*
 * Switches the IMU path on and off and keeps the antenna offsets that the GNSS intake works with.
 * initialize() subscribes to reinit notifications and loads the offsets; start(), called directly
 * or through setMode(), sends the module its output commands and brings up driver, intake and
 * diagnostic timer, and stop() takes them down again. The `_running` flag ties these calls
 * together: it turns a second start() into a logged no-op and lets setMode() start the path on
 * demand. The free functions at the end find threads by name under /proc and change their
 * scheduling, which start() uses once the driver is initialized.
 */
#include "imuSubsystem/ImuSubsystem.h"

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include <Poco/Logger.h>
#include <Poco/NObserver.h>
#include <Poco/Util/Application.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "platform/DurableFile.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"
#include "zekLoggerSubsystem/loggers/StreamLoggers.h"

namespace {

// A read that leaves the variable untouched yields false, so a missing key counts as disabled.
bool readEnabled() {
    bool enabled = false;
    ConfigUtil::getInstance().getBool("imu_config.enabled", enabled);
    return enabled;
}

// Starting value for both the constructor and reinitialize(), so the first comparison of offsets
// runs against the same defaults.
AntennaParams noAntenna() {
    AntennaParams p;
    p.name = "None";
    return p;
}

// Needs the running application: Poco's getSubsystem throws NotFoundException when no
// MosaicControllerIF is registered. The replies are collected because sendMsg wants a place for
// them, and are then dropped.
void sendToModule(const std::string& command) {
    auto& mosaic = Poco::Util::Application::instance().getSubsystem<MosaicControllerIF>();
    std::vector<std::string> replies;
    mosaic.sendMsg(command, replies, false);
}

// Exact comparison, with no tolerance: the smallest change in a configured offset counts as new.
// The name is left out of it.
bool sameOffsets(const AntennaParams& a, const AntennaParams& b) {
    return a.markerOffset.north == b.markerOffset.north && a.markerOffset.east == b.markerOffset.east &&
           a.markerOffset.up == b.markerOffset.up && a.arpOffset.north == b.arpOffset.north &&
           a.arpOffset.east == b.arpOffset.east && a.arpOffset.up == b.arpOffset.up;
}

}  // namespace

// `_driver` is declared before `_sbfHandler`, so it exists when the handler is built on it and is
// destroyed after it; keep that order in the header. The timer first fires 30 s after its start,
// then every 30 s.
ImuSubsystem::ImuSubsystem()
    : _config(ConfigUtil::getInstance()),
      _driver(readEnabled()),
      _sbfHandler(_driver),
      _logger(DebugLogger::getInstance().getLogger("ImuSubsystem")),
      _antennaParams(noAntenna()),
      _diagnosticTimer(30000, 30000) {}

// The threads only: the application's subsystem list is being torn down, so the module is not
// looked up here (uninitialize has sent the stop commands).
ImuSubsystem::~ImuSubsystem() {
    _driver.stop();
    _sbfHandler.stop();
    _diagnosticTimer.stop();
}

const char* ImuSubsystem::name() const {
    return "ImuSubsystem";
}

void ImuSubsystem::initialize(Poco::Util::Application&) {
    _logger.debug("Imu_subsystem::initialize");
    // The centre is fetched only while the pointer is empty, so a repeated initialize() neither
    // looks it up nor subscribes again.
    if (!_systemCenter && _config.getNotificationCenter(eMsgType::SYSTEM, _systemCenter) == 0 &&
        _systemCenter) {
        // Poco observers compare by target object and method, so a temporary one is enough for
        // hasObserver() here and for removeObserver() in uninitialize().
        Poco::NObserver<ImuSubsystem, SysReinitNotification> observer(*this, &ImuSubsystem::reInit);
        if (!_systemCenter->hasObserver(observer)) {
            _systemCenter->addObserver(observer);
        }
    }
    reinitialize();
}

void ImuSubsystem::uninitialize() {
    _logger.debug("Imu_subsystem::uninitialize");
    stop();
    if (_systemCenter) {
        _systemCenter->removeObserver(
            Poco::NObserver<ImuSubsystem, SysReinitNotification>(*this, &ImuSubsystem::reInit));
        // With the pointer empty again, a later initialize() subscribes anew.
        _systemCenter.reset();
    }
}

void ImuSubsystem::reInit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    const std::string& text = notification->getKey();
    // An empty key stands for a general reinit and passes. "par.ref.ant.arpoffs.de" passes through
    // its prefix, while "imu_config.enabled" returns here.
    if (!text.empty() && text.rfind("par.ref.ant.") != 0) {
        return;
    }
    _logger.debug("reInit():" + text);
    reinitialize();
}

void ImuSubsystem::reinitialize() {
    // Values are gathered in a local copy, so `_antennaParams` still holds the previous offsets
    // for the comparison below.
    AntennaParams candidate = noAntenna();
    // ARP offset from the marker, then the phase centre's offset from the ARP.
    double* const targets[6] = {&candidate.markerOffset.east, &candidate.markerOffset.north,
                                &candidate.markerOffset.up,   &candidate.arpOffset.east,
                                &candidate.arpOffset.north,   &candidate.arpOffset.up};
    // Paired with targets by index, both in the order east, north, up: index 4 reads
    // currentantennaoffset.dn into arpOffset.north. A change to one table needs the same change in
    // the other.
    static const char* const kKeys[6] = {"par.ref.ant.arpoffs.de",
                                         "par.ref.ant.arpoffs.dn",
                                         "par.ref.ant.arpoffs.du",
                                         "par.ref.ant.currentantennaoffset.de",
                                         "par.ref.ant.currentantennaoffset.dn",
                                         "par.ref.ant.currentantennaoffset.du"};
    for (int i = 0; i < 6; ++i) {
        if (_config.getDouble(kKeys[i], *targets[i]) != 0) {
            _logger.error(
                "ImuSubsystem::reinitialize: cannot read the antenna parameters from the configuration");
            // Ending at the first failed read gives one error message per pass instead of up to
            // six.
            break;
        }
    }
    // Notifications that change no offset end here, without disturbing the intake. At the first
    // call this also holds for offsets equal to the defaults.
    if (sameOffsets(candidate, _antennaParams)) {
        return;
    }
    _antennaParams = candidate;
    _sbfHandler.setAntennaParams(candidate);
}

void ImuSubsystem::start() {
    _logger.debug("Imu_subsystem::start");
    if (_running) {
        _logger.warning("Imu_subsystem::start - already running. Ignoring start request.");
        return;
    }
    _running = true;
    // The port is set to put out SBF first, then the stream puts three blocks on it every 100 ms.
    // stop() undoes both settings, so the port and stream names must match there.
    sendToModule("setDataInOut,IPS5,,SBF");
    sendToModule("setSBFOutput,Stream10,IPS5,PVTCartesian+VelCovCartesian+PosCovCartesian,msec100");
    _driver.initialize();
    // Without a module there is no GNSS data to take in: the driver still runs, but neither the
    // intake nor the diagnostic timer starts.
    bool present = false;
    _config.getBool("mosaic_config.mosaic_present", present);
    if (present) {
        _sbfHandler.start();
        bool diagnostics = false;
        if (_config.getBool("imu_config.diagnosticsEnabled", diagnostics) != 0) {
            _logger.error("Imu_subsystem::start - cannot read imu_config.diagnosticsEnabled");
        }
        if (diagnostics) {
            _diagnosticTimer.start(
                Poco::TimerCallback<ImuSubsystem>(*this, &ImuSubsystem::onDiagnosticTimerCallback));
        }
    }
    // Threads are looked up by name at this moment, so one not yet created and named is reported
    // on stderr and keeps its scheduling. Real-time policies need the matching Linux privilege.
    set_threads_to_priority({"XMDR", "XMDT", "XMUE"}, 10, SCHED_RR);
}

// Does not look at `_running`: uninitialize() comes through here even if start() never ran, and
// the module then gets the stop commands too.
void ImuSubsystem::stop() {
    _logger.debug("Imu_subsystem::stop");
    _driver.stop();
    _running = false;
    _sbfHandler.stop();
    _diagnosticTimer.stop();
    sendToModule("setDataInOut,IPS5,,");
    sendToModule("setSBFOutput,Stream10,IPS5,none,off");
}

void ImuSubsystem::setEnable(bool enable) {
    _logger.debug(std::string("Imu_subsystem::setEnable - bEnable: ") + (enable ? "1" : "0"));
    // The result is unused, but the lookup throws if no LoggingSubsystem is registered, which
    // leaves the driver's state unchanged.
    Poco::Util::Application::instance().getSubsystem<zeklog::LoggingSubsystem>();
    if (auto* log = zeklog::ImuMessageLogger::_imuMessageLoggerIF.load()) {
        log->enable(enable);
    }
    _driver.setEnable(enable);
}

void ImuSubsystem::setMode(ImuDriver::enumMode mode) {
    _logger.debug("Imu_subsystem::setMode - mode: " + std::to_string(static_cast<int>(mode)));
    Poco::Util::Application::instance().getSubsystem<zeklog::LoggingSubsystem>();
    if (auto* log = zeklog::ImuMessageLogger::_imuMessageLoggerIF.load()) {
        log->enable(false);
        // Off leaves the log disabled and `_running` set, so the next mode goes straight to the
        // driver without another start().
        if (mode == ImuDriver::Off) {
            _driver.setMode(mode);
            return;
        }
        log->enable(true);  // the IMU log starts a new file for the new mode
    }
    _driver.setMode(mode);
    if (mode != ImuDriver::Off && !_running) {
        start();
    }
}

ImuSensorReader::ImuInfo ImuSubsystem::getIMUInfo() const {
    return _driver.getIMUInfo();
}

ImuSensorReader::ImuDebugInfo ImuSubsystem::getIMUDebugInfo(ImuSensorReader::ImuDataSource source) const {
    return _driver.getIMUDebugInfo(source);
}

void ImuSubsystem::setImuDebugMode(bool on) {
    _driver.setImuDebugMode(on);
}

bool ImuSubsystem::imuFound() const {
    return _driver.imuFound();
}

void ImuSubsystem::onDiagnosticTimerCallback(Poco::Timer&) {
    static std::atomic<bool> named{false};
    // exchange() returns the old value, so only the first callback in the process names its
    // thread.
    if (!named.exchange(true)) {
        DebugLogger::setAndLogThreadName("ImuSensorRdrTmr", __FILE__, __LINE__);
    }
    _logger.debug("ImuSubsystem::onDiagnosticTimerCallback()");
    _driver.onLogDiagnosticData();
}

// Compares with /proc/<pid>/task/<tid>/comm and returns the first match, or -1. Linux keeps at
// most 15 characters of a thread name, so a longer argument finds nothing.
int find_thread_id(const std::string& name) {
    const std::string folder = "/proc/" + std::to_string(::getpid()) + "/task/";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return -1;
    }
    while (dirent* entry = ::readdir(dir)) {
        // "." and ".." are no threads ("../comm" is the process's own name).
        std::string line;
        // A thread may end between the directory read and this one; its file then cannot be read
        // and the entry is skipped.
        if (entry->d_name[0] == '.' ||
            !platform::readRegularFileHead(folder + entry->d_name + "/comm", line, 256)) {
            continue;
        }
        // Cuts the newline the kernel appends: "XMDR\n" has it at 4 and shrinks to "XMDR". Without
        // a newline find() gives npos and min() keeps the full length.
        line.resize(std::min(line.find('\n'), line.size()));
        if (line != name) {
            continue;
        }
        // Copied before closedir(), which invalidates the entry.
        const std::string tid = entry->d_name;
        ::closedir(dir);
        std::cout << "Found thread " << name << " with TID " << tid << "\n";
        try {
            return std::stoi(tid);
        } catch (const std::exception& e) {
            std::cout << "Error converting TID to integer: " << e.what() << "\n";
            return -1;
        }
    }
    ::closedir(dir);
    return -1;
}

bool set_thread_to_priority(int tid, int priority, int policy) {
    // The cast turns negative values into huge ones, so one comparison leaves just 0 to 2:
    // SCHED_OTHER, SCHED_FIFO and SCHED_RR.
    if (static_cast<unsigned>(policy) > 2) {
        std::cerr << "Invalid scheduling policy\n";
        return false;
    }
    if (policy == SCHED_OTHER && priority != 0) {
        std::cerr << "SCHED_OTHER requires priority 0\n";
        return false;
    }
    if (policy != SCHED_OTHER && (priority < 1 || priority > 99)) {
        std::cerr << "Invalid priority for real-time policy. Must be between 1 and 99.\n";
        return false;
    }
    sched_param param{};
    param.sched_priority = priority;
    // On Linux this acts on the single thread with that TID, not on the whole process; 0 would
    // mean the calling thread.
    if (::sched_setscheduler(tid, policy, &param) != 0) {
        std::cerr << "sched_setscheduler failed: " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

bool set_thread_to_priority(const std::string& name, int priority, int policy) {
    const int tid = find_thread_id(name);
    if (tid == -1) {
        std::cerr << "Thread not found: " << name << "\n";
        return false;
    }
    return set_thread_to_priority(tid, priority, policy);
}

// A name that is not found or cannot be changed is reported and the loop goes on, so the remaining
// threads still get their priority.
void set_threads_to_priority(const std::vector<std::string>& names, int priority, int policy) {
    for (const std::string& name : names) {
        const int tid = find_thread_id(name);
        if (tid == -1) {
            std::cerr << "Thread not found: " << name << "\n";
            continue;
        }
        if (set_thread_to_priority(tid, priority, policy)) {
            std::cout << "Thread " << name << " set to priority " << priority << "\n";
        } else {
            std::cerr << "Failed to set priority of thread " << name << "\n";
        }
    }
}
