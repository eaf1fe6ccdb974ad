#include "Sequence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "BoardFiles.h"
#include "FirmwareImages.h"
#include "ItbPackage.h"
#include "PackageCheck.h"
#include "PackageShape.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "platform/UpdateLock.h"
#include "utils/string_utils.h"

namespace quor {
namespace {

using std::chrono::milliseconds;

const std::map<std::string, std::string>& moduleNames() {
    static const std::map<std::string, std::string> names{
        {"info.mosaic_firmware", "GNSS firmware"},
        {"info.radio_fw_Satel_TR9", "Radio modem firmware"},
        {"info.radio_fw_Satel_TR4+", "Radio modem firmware"},
        {"info.imu_fw", "IMU firmware"},
        {"info.mcu328_fw", "MCU firmware"},
        {"info.mcu_fw", "MCU firmware"},
        {"info.mosaic_antdb", "Antenna database"},
        {"info.uboot", "Bootloader"},
        {"base", "Application firmware"},
    };
    return names;
}

// The board's revision is a short line; nothing beyond this is read.
constexpr std::size_t kBoardRevisionLimit = 4096;

// The first line of /proc/pcb_rev as stoi reads it; 1 when that fails.
int boardRevision(AbstractReporter& reporter) {
    std::string text;
    platform::readRegularFileHead(platform::rooted("/proc/pcb_rev"), text, kBoardRevisionLimit);
    const std::string line = text.substr(0, text.find('\n'));
    try {
        return std::stoi(line);
    } catch (const std::exception& e) {
        reporter.report(std::string("Cannot get board revision, ") + e.what());
        return 1;
    }
}

// Copies the package into the private folder and maps the copy from the descriptor it was written
// through: what is checked and installed is then a file only we can write, and the very bytes that
// were copied (no second open of a name). Empty with `error` set when the folder cannot hold it, or
// with `refusal` set when the file's first bytes already refuse it (a tail beyond its tree is never
// copied). `original` is the file that was copied.
std::string privateCopy(const std::string& package, PrivateFolder& folder, std::string& error,
                        std::string& refusal, struct stat& original) {
    if (!folder.ok()) {
        error = "no private folder";
        return {};
    }
    const int in = platform::openRegularFile(package, O_NOFOLLOW);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0) {
        error = in < 0 ? platform::openRefusal(errno) : std::strerror(errno);
        if (in >= 0)
            ::close(in);
        return {};
    }
    original = st;
    char head[40];
    const ssize_t headLength = ::pread(in, head, sizeof head, 0);
    refusal =
        packageTailFault(std::string_view(head, headLength > 0 ? static_cast<std::size_t>(headLength) : 0u),
                         static_cast<std::uint64_t>(st.st_size));
    if (!refusal.empty()) {
        ::close(in);
        return {};
    }
    struct statvfs space {};
    if (::statvfs(folder.path().c_str(), &space) == 0 &&
        static_cast<unsigned long long>(space.f_bavail) * space.f_frsize <
            static_cast<unsigned long long>(st.st_size)) {
        ::close(in);
        error = "the package (" + std::to_string(st.st_size) + " bytes) does not fit into " + folder.path();
        return {};
    }
    const std::string copy = folder.path() + "/package.itb";
    const int out = platform::openFreshFile(copy, 0600, O_RDWR);
    if (out < 0) {
        error = std::strerror(errno);
        ::close(in);
        return {};
    }
    // In pieces: a package can be large beside the board's memory. The size it had when it was
    // opened, not what a writer adds meanwhile.
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (off_t left = st.st_size; left > 0 && ok;) {
        const ssize_t n =
            ::read(in, buffer.data(), static_cast<std::size_t>(std::min<off_t>(left, buffer.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            if (n == 0)
                errno = EIO;  // cut short while it was copied
            break;
        }
        left -= n;
        for (ssize_t done = 0; done < n && ok;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                ok = false;
            else
                done += w;
        }
    }
    const int failure = errno;
    ::close(in);
    if (!ok) {
        error = std::strerror(failure);
        ::close(out);
        ::unlink(copy.c_str());
        return {};
    }
    if (mapPackageFrom(copy, out) == nullptr) {
        error = std::string("cannot map its copy: ") + std::strerror(errno);
        ::unlink(copy.c_str());
        return {};
    }
    return copy;
}

// A run as one object, so that an unexpected error can finish what the steps began.
class Run {
  public:
    Run(const UpdateSettings& settings, std::shared_ptr<AbstractReporter> reporter)
        : _s(settings),
          _reporter(std::move(reporter)),
          _log(*_reporter),
          _progress(settings.progressPath, _reporter.get()) {}
    ~Run() { stopMonitor(); }

    int execute();

  private:
    int steps();
    int unexpected(const std::string& what);
    // True once a signal asked the run to stop: then the run's end is written (the receiver
    // resumed when it was stopped) and the run only reports its end. Called between steps, so that
    // a writer that runs has ended.
    bool stopped();
    // Has the monitor bring the receiver back; false (said in the log) when that could not be asked.
    bool resumeReceiver();
    // What the run has done last, for its end when a signal stops it.
    void did(std::string what) { _last = std::move(what); }
    void upgrading(const std::string& module) {
        _progress.write(_received.load(), _total, module, "upgrading");
    }
    bool has(const std::string& key) const { return !getItbParts(_package, key).empty(); }
    ItbPart first(const std::string& key) const { return getItbParts(_package, key).front(); }
    // True when everything counted: "done" and the finish; the run then only reports its end.
    bool finishIfComplete();
    // Counts under `module`, and under whatever step the sequence names next.
    void startMonitor(const std::string& module);
    void stopMonitor();
    // The finish, the reboot said in the progress file just before it is called: a run killed
    // before that point is still the web back end's to conclude.
    void reboot();
    int end();

    const UpdateSettings& _s;
    // The private copy of the package that is checked and installed, and the file it was made of.
    PrivateFolder _folder;
    std::string _package;
    struct stat _original {};
    std::shared_ptr<AbstractReporter> _reporter;
    AbstractReporter& _log;
    ProgressFile _progress;
    PackageVerdict _verdict;
    std::uint32_t _total = 0;
    std::atomic<std::uint32_t> _received{0};
    std::atomic<bool> _stop{false};
    std::thread _monitor;
    int _error = 0;
    int _applicationResult = 0;
    bool _progressStarted = false;  // from the first progress write on, a failure writes "failed"
    bool _receiverStopped = false;  // from the stop of the receiver on, only a reboot brings it back
    bool _applicationBegan = false;
    bool _rebootAsked = false;
    bool _stopped = false;
    std::string _last = "its start";
};

const char* signalName(int sig) {
    switch (sig) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

bool Run::resumeReceiver() {
    if (LaunchApp({"kestrin", "--resume", "brandel"}, "kestrin --resume brandel", _log, false) != 0) {
        _log.report("error calling kestrin --resume brandel");
        return false;
    }
    return true;
}

bool Run::stopped() {
    const int sig = stopSignal();
    if (sig == 0 || _rebootAsked) {
        return false;
    }
    if (_stopped) {
        return true;
    }
    _stopped = true;
    stopMonitor();
    const std::string why = "stopped by a signal after " + _last;
    _log.report(std::string(signalName(sig)) + ": " + why);
    const bool complete = _error == 0 && _received.load() == _total;
    _error |= kBitUnexpected;
    if (!_progressStarted && !_receiverStopped) {
        return true;
    }
    // Nothing of ours writes any more: the receiver comes back on what it runs now (a resume of one
    // that was never suspended changes nothing).
    const bool resumed = resumeReceiver();
    _progress.write(_received.load(), _total,
                    std::string(resumed ? kEndResumed : platform::kEndUnresumed) + ": " + why +
                        (resumed ? "" : " (kestrin --resume brandel failed)"),
                    complete ? "done" : "failed");
    return true;
}

bool Run::finishIfComplete() {
    if (_received.load() != _total) {
        return false;
    }
    stopMonitor();
    if (stopped()) {
        return true;
    }
    _progress.write(_received.load(), _received.load(), "", "done");
    reboot();
    return true;
}

void Run::reboot() {
    // Said once a signal can no longer turn the run into a resume: whoever reads the log then
    // knows the reboot comes.
    _rebootAsked = true;
    _log.report("Rebooting");
    finishAndReboot(3, _log, [this] { _progress.endWith(kEndRebooting); });
}

void Run::startMonitor(const std::string& module) {
    // A status file of an earlier run must not move this one.
    std::error_code ec;
    std::filesystem::remove(fwtoolStatusPath(), ec);
    upgrading(module);
    _stop = false;
    _monitor = std::thread(monitorFwtoolStatus, StatusMonitor{_progress, _received, _total, _stop});
}

void Run::stopMonitor() {
    _stop = true;
    if (_monitor.joinable()) {
        _monitor.join();
    }
}

int Run::execute() {
    int status = 0;
    try {
        status = steps();
    } catch (const std::exception& e) {
        status = unexpected(e.what());
    } catch (...) {
        status = unexpected("unknown error");
    }
    // The web back end shows the file, not this log: an end it does not hold must not pass for a
    // success.
    const std::string stale = _progress.stale();
    if (!stale.empty()) {
        status |= kBitUnexpected;
        _log.report("The progress file does not hold the end of this run (" + stale + "): ending with " +
                    std::to_string(status));
    }
    return status;
}

int Run::unexpected(const std::string& what) {
    std::fprintf(stderr, "Fatal error: %s\n", what.c_str());
    _log.report("Fatal error: " + what);
    try {
        stopMonitor();
        _error |= kBitUnexpected;
        if (_rebootAsked) {
            return _error;
        }
        if (_progressStarted) {
            _progress.write(_total, _total, "", "failed");
        }
        // Only a reboot brings the receiver back; a begun application step may have left the
        // partition half written, so that one is not rebooted into.
        if (_receiverStopped && !_applicationBegan) {
            reboot();
        }
    } catch (...) {
    }
    return _error;
}

int Run::steps() {
    // 4: the package must exist, and be the maker's before anything is stopped or written.
    struct stat st {};
    if (::stat(_s.packagePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        _log.report("file not exists!");
        return 255;
    }
    if (stopped()) {
        return end();
    }
    std::string copyError, refusal;
    _package = privateCopy(_s.packagePath, _folder, copyError, refusal, _original);
    if (!refusal.empty()) {
        _log.report("package refused: " + refusal);
        _progress.write(0, 0, std::string(kEndRefused) + ": " + refusal, "failed");
        return kBitUnexpected;
    }
    if (_package.empty()) {
        _log.report("package refused: cannot copy it into the updater's folder: " + copyError);
        // Said as its end: nothing was stopped, and no one is to resume or conclude anything.
        _progress.write(0, 0,
                        std::string(kEndRefused) + ": cannot copy it into the updater's folder: " + copyError,
                        "failed");
        return kBitUnexpected;
    }
    const auto parts = getItbParts(_package, "");
    for (const auto& part : parts) {
        _total += part.size;
    }
    _verdict = verifyPackage(_package, _s.publicKeyPath);
    if (!_verdict.accepted) {
        _log.report("package refused: " + _verdict.reason);
        _progress.write(0, _total, std::string(kEndRefused) + ": " + _verdict.reason, "failed");
        return kBitUnexpected;
    }
    did("the package's check");

    // 5-6
    _received = _total != 0 ? parts.front().size : 0;
    _progressStarted = true;
    upgrading("");

    // 7
    const ManifestVersions versions = readManifestVersions(first(kManifestKey));
    // The package's own words: one short line each.
    if (!versions.mosaicVersion.empty()) {
        _log.report("New mosaic version : " + shown(versions.mosaicVersion));
    }
    if (!versions.mcuVersion.empty()) {
        _log.report("New mcu version : " + shown(versions.mcuVersion));
    }

    // 8-9
    const int revision = boardRevision(_log);
    std::string currentMcu;
    auto& runner = platform::commandRunner();
    if (revision > 1) {
        const std::string shown = "/home/root/application/sbin/tarrow";
        const std::string tarrow = platform::rooted(shown);
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(tarrow, ec))) {
            const platform::CommandResult version = runner.captureProgram({tarrow, "--mcu_ver"});
            const auto blank = version.output.find_last_of(' ');
            if (version.status == 0 && blank != std::string::npos) {
                currentMcu = vccommon::trim(version.output.substr(blank + 1));
            }
            _log.report("Current mcu version : " + currentMcu);
            _log.report("Launch " + shown + " to set pwr LED blinking");
            runner.runProgramOutput({tarrow, "--pwr", "3"}, nullptr);
        } else {
            _log.report("There is no " + shown + " to start LED blinking or get mcu version");
        }
    }

    // 10
    if (stopped()) {
        return end();
    }
    _log.report("Stop brandel");
    _receiverStopped = true;
    if (LaunchApp({"kestrin", "--suspend", "brandel"}, "kestrin --suspend brandel", _log, false) != 0) {
        _log.report("error calling kestrin --suspend brandel");
    }
    sleepUnlessStopped(milliseconds(2000));
    // killall ends with 1 when no Brandel was left; any other failure (not found, not started, a
    // stand-in's shell that could not run) may leave the receiver running, and nothing is
    // installed under it.
    const int killed = LaunchStatus({"killall", "-9", "Brandel"}, "killall -9 Brandel", _log);
    if (killed != 0 && killed != 1) {
        _log.report("killall -9 Brandel could not be run: the receiver may still run, nothing is installed");
        _error |= kBitUnexpected;
        _progress.write(_received.load(), _total, "", "failed");
        if (resumeReceiver()) {
            _progress.endWith(kEndResumed);
        }
        return end();
    }
    did("the receiver's stop");

    // 11
    if (stopped()) {
        return end();
    }
    if (has("info.mosaic_firmware")) {
        const ItbPart image = first("info.mosaic_firmware");
        upgrading(moduleName("info.mosaic_firmware"));
        _log.report("Start update mosaic_firmware");
        const std::int64_t result =
            updateMosaic(image.data, image.size, _s.module, versions.mosaicVersion, _log);
        if (result < 0) {
            _log.report("Update mosaic_firmware error");
            _error |= kBitGnss;
        } else {
            _received += static_cast<std::uint32_t>(result);
            _log.report("Update mosaic_firmware is done");
        }
        upgrading(moduleName("info.mosaic_firmware"));
        did(moduleName("info.mosaic_firmware"));
    }

    // 12
    if (stopped()) {
        return end();
    }
    RadioUpdateArgs radio{_s.radioDevice,   _package,   _reporter, _total,
                          _received.load(), &_progress, revision,  ""};
    const std::int64_t radioResult = updateRadio(std::move(radio));
    if (radioResult == -1) {
        _error |= kBitRadio;
        _log.report("updateRadio error: no update radio in itb or no modem in receiver");
    } else {
        _received = static_cast<std::uint32_t>(radioResult);
        _log.report("updateRadio done");
    }
    did("the radio step");
    if (finishIfComplete()) {
        return end();
    }

    // 13
    if (stopped()) {
        return end();
    }
    if (has("info.imu_fw")) {
        const ItbPart image = first("info.imu_fw");
        upgrading(moduleName("info.imu_fw"));
        _log.report("Start update IMU");
        const std::int64_t result = updateImu(image.data, image.size, _s.imuDevice, _reporter);
        if (result == -1) {
            _error |= kBitImu;
            _log.report("update IMU error");
        } else if (result == 0) {
            _error |= kBitImu;
            _log.report("unable to get IMU from itb");
        } else {
            _received += static_cast<std::uint32_t>(result);
            _log.report("update IMU done");
        }
        did(moduleName("info.imu_fw"));
    }

    // 14
    if (stopped()) {
        return end();
    }
    if (revision > 1 &&
        (currentMcu.empty() || versions.mcuVersion.empty() || currentMcu != versions.mcuVersion)) {
        const bool atmega328 = revision > 3;
        const std::string key = atmega328 ? "info.mcu328_fw" : "info.mcu_fw";
        if (has(key)) {
            const ItbPart image = first(key);
            upgrading(moduleName(key));
            _log.report("Start update MCU");
            const std::int64_t result =
                updateMCU(image.data, image.size, atmega328 ? "m328pb" : "m168pb", _log);
            if (result == -1) {
                _error |= kBitMcu;
                _log.report("update MCU error");
            } else if (result == 0) {
                _log.report("unable to get MCU from itb");
            } else {
                _received += static_cast<std::uint32_t>(result);
                _log.report("update MCU done");
            }
            did(moduleName(key));
        }
    }

    // 15
    if (finishIfComplete()) {
        return end();
    }

    // 16
    if (stopped()) {
        return end();
    }
    if (has("info.mosaic_antdb")) {
        const ItbPart image = first("info.mosaic_antdb");
        upgrading(moduleName("info.mosaic_antdb"));
        _log.report("Start update mosaic_antdb");
        const std::int64_t result = updateMosaic(image.data, image.size, _s.module, "", _log);
        if (result < 0) {
            _error |= kBitAntennaDb;
            _log.report("Update mosaic_antdb error");
        } else {
            _received += static_cast<std::uint32_t>(result);
            _log.report("Update mosaic_antdb is done");
        }
        did(moduleName("info.mosaic_antdb"));
    }

    // 17
    if (finishIfComplete()) {
        return end();
    }

    // 18-19
    if (stopped()) {
        return end();
    }
    // The installer's count is told under the step that runs: the boot loader's first, if any.
    startMonitor(moduleName(has("info.uboot") ? "info.uboot" : "base"));
    if (has("info.uboot")) {
        const ItbPart image = first("info.uboot");
        upgrading(moduleName("info.uboot"));
        _log.report("Start update of u-boot");
        if (updateUboot(image.data, image.size, _log) != 0) {
            _error |= kBitUboot;
            _log.report("update of u-boot error");
        } else {
            _log.report("update of u-boot done");
            _received += image.size;
        }
        did(moduleName("info.uboot"));
    }

    // 20
    if (finishIfComplete()) {
        return end();
    }

    // 21
    if (stopped()) {
        return end();
    }
    if (has("base")) {
        upgrading(moduleName("base"));
        _log.report("Start updateFirmware");
        _applicationBegan = true;
        _applicationResult = updateApplication(_package, _verdict.identity, _log);
        // The package itself goes as its copy went: handed over, it takes no more room. Only the
        // file that was copied: one put at its name since, or written over it (the next update's),
        // is not ours.
        struct stat now {};
        if (::lstat(_s.packagePath.c_str(), &now) == 0 &&
            (now.st_dev != _original.st_dev || now.st_ino != _original.st_ino ||
             now.st_size != _original.st_size || now.st_mtim.tv_sec != _original.st_mtim.tv_sec ||
             now.st_mtim.tv_nsec != _original.st_mtim.tv_nsec)) {
            _log.report("'" + _s.packagePath + "' was replaced since it was copied: left alone");
        } else if (::unlink(_s.packagePath.c_str()) != 0 && errno != ENOENT) {
            _log.report("Unable to remove: '" + _s.packagePath + "' " + std::strerror(errno));
        }
        if (_applicationResult != 0) {
            _error |= kBitApplication;
            _log.report("updateFirmware error");
        } else {
            _received = _total;
        }
        stopMonitor();
        _log.report("updateFirmware done");
        _progress.write(_total, _total, moduleName("base"), _applicationResult != 0 ? "failed" : "done");
        did(moduleName("base"));
    } else {
        stopMonitor();
        _applicationResult = 0;
    }

    // 22-24
    _log.report("End return code:" + std::to_string(_error));
    if (_error != 0) {
        _progress.write(_total, _total, "", "failed");
    } else if (!has("base")) {
        _progress.write(_total, _total, "", "done");
    }
    if (_applicationResult != 0) {
        // Brandel was suspended and killed for the installation: without a reboot only the
        // monitor can bring the receiver back.
        _log.report("Application not installed: resume brandel");
        if (resumeReceiver()) {
            _progress.endWith(kEndResumed);
        }
        _log.report("Error occured, not rebooting");
    } else if (!stopped()) {
        reboot();
    }
    return _error;
}

int Run::end() {
    _log.report("End return code:" + std::to_string(_error));
    return _error;
}

}  // namespace

std::string moduleName(const std::string& key) {
    auto it = moduleNames().find(key);
    return it != moduleNames().end() ? it->second : std::string();
}

int runUpdate(const UpdateSettings& settings, const std::shared_ptr<AbstractReporter>& reporter) {
    // A killed run leaves its copy of the package behind (on the board in RAM).
    const std::vector<std::string> left = removeLeftoverFolders();
    if (!left.empty()) {
        std::string names;
        for (std::size_t i = 0; i < left.size() && i < 8; ++i)
            names += " " + left[i];
        reporter->report("Removed " + std::to_string(left.size()) +
                         " folder(s) that killed runs left:" + names);
    }
    Run run(settings, reporter);
    return run.execute();
}

int runAlone(const std::function<int()>& run, std::ostream& refusals) {
    int handed = -1;
    if (const char* text = std::getenv(platform::kUpdateLockFdVariable); text != nullptr) {
        handed = text == std::to_string(platform::kHandedFd) ? platform::kHandedFd : -1;
        // The installers it starts are handed nothing.
        ::unsetenv(platform::kUpdateLockFdVariable);
    }
    platform::UpdateLock lock =
        handed >= 0 ? platform::UpdateLock::adopt(handed) : platform::UpdateLock::take();
    if (!lock.note().empty()) {
        refusals << "quor_update: " << lock.note() << std::endl;
    }
    if (!lock.held()) {
        refusals << "quor_update: not started: " << lock.why() << "; nothing was done" << std::endl;
        return lock.state() == platform::UpdateLock::State::busy ? kAnotherUpdateRuns : kBitUnexpected;
    }
    // Every program that writes firmware gets this hold too: the lock is free only once none writes.
    setWriterLock(lock.fd());
    const int status = run();
    setWriterLock(-1);
    return status;
}

}  // namespace quor
