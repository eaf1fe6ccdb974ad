#include "Progress.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include <rapidjson/document.h>

#include "PackageShape.h"
#include "platform/AppendFile.h"
#include "platform/BoundedJson.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "platform/StartFile.h"
#include "platform/UpdateRecord.h"

namespace quor {

namespace {

// The installer writes one short line; what stands beyond it is never read.
constexpr std::size_t kFwtoolStatusLimit = 4096;

std::atomic<int> g_writerLock{-1};
std::atomic<int> g_stopSignal{0};

// The log names the packages, devices and steps of an update: the owner's alone. Made afresh beside
// its name and renamed into place, so that nothing standing there (a link, a FIFO, a file linked
// elsewhere) is opened, emptied or given our mode; a folder there is set aside. A device node is
// left alone: no log then.
// The temporaries beside the log that runs killed before their rename left ("<log>.XXXXXX", files of
// ours): only the run that holds the update lock makes one, and it has not made its own yet. The
// count removed.
std::size_t removeLeftoverLogs(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path log(path);
    const std::string prefix = log.filename().string() + ".";
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(log.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0 ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](unsigned char c) { return std::isalnum(c) != 0; })) {
            continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::unlink(it->path().c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

int openFreshLog(const std::string& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            error = path + " is a device node";
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            const platform::SetAside aside = platform::setAside(path, "is a folder");
            if (!aside.moved) {
                error = aside.line;
                return -1;
            }
        }
    }
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (::fchmod(fd, 0600) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return -1;
    }
    return fd;
}

}  // namespace

FileReporter::FileReporter(const std::string& path) {
    const std::size_t leftovers = removeLeftoverLogs(path);
    _fd = openFreshLog(path, _error);
    if (_fd < 0) {
        platform::writeAll(STDERR_FILENO, "quor_update: cannot make its log " + path + " (" + _error +
                                              "): its lines follow here\n");
    }
    if (leftovers > 0) {
        report("Removed " + std::to_string(leftovers) + " temporary log(s) that killed runs left beside " +
               path);
    }
}

FileReporter::~FileReporter() {
    if (_fd >= 0)
        ::close(_fd);
}

void FileReporter::report(const std::string& line) {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %X", &local);
    // One record a line, whatever the text holds (a version or a name from a package, a program's
    // output): control characters are escaped, so that no text can start a line of its own. A
    // program's output comes a line at a time, its own line feed kept.
    const bool feed = !line.empty() && line.back() == '\n';
    const std::string text =
        shown(std::string_view(line).substr(0, line.size() - (feed ? 1 : 0)), std::string::npos);
    // A failed write costs that line only.
    platform::writeAll(_fd >= 0 ? _fd : STDERR_FILENO,
                       std::string(stamp, n) + " | " + text + (feed ? "\n\n" : "\n"));
}

std::string progressLine(std::uint32_t received, std::uint32_t size, const std::string& module,
                         const std::string& state) {
    return platform::updateRecordLine(state, size, received, module);
}

ProgressFile::ProgressFile(std::string path, AbstractReporter* reporter)
    : _path(std::move(path)), _reporter(reporter) {}

bool ProgressFile::write(std::uint32_t received, std::uint32_t size, const std::string& module,
                         const std::string& state) {
    std::lock_guard<std::mutex> lock(_mutex);
    _highest = std::min(std::max(_highest, received), size);
    return writeLocked(size, module, state);
}

bool ProgressFile::endWith(const std::string& module) {
    std::lock_guard<std::mutex> lock(_mutex);
    return !_state.empty() && writeLocked(_size, module, _state);
}

bool ProgressFile::count(std::uint32_t received, std::uint32_t size, const std::string& state) {
    std::lock_guard<std::mutex> lock(_mutex);
    _highest = std::min(std::max(_highest, received), size);
    const std::string module = _module;
    return writeLocked(size, module, state);
}

bool ProgressFile::writeLocked(std::uint32_t size, const std::string& module, const std::string& state) {
    _size = size;
    _state = state;
    _module = module;
    if (state == "done") {
        // Before the record: a "done" whose run is stopped before its reboot must be seen as this
        // boot's. Without the marker a start takes it for one that had its reboot.
        const std::string marker = platform::rooted(platform::kUpdateDoneMarker);
        std::string why;
        int fd = -1;
        bool made = false;
        if (!platform::ownFolder(why).empty()) {
            fd = platform::openFreshFile(marker, 0600);
            made = fd >= 0 || errno == EEXIST;  // this boot's from an earlier "done"
            why = made ? "" : std::strerror(errno);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        if (!made && _reporter != nullptr) {
            _reporter->report("Unable to make " + marker + ": " + why);
        }
    }
    const std::string line = progressLine(_highest, size, module, state);
    if (platform::writeFileDurably(_path, line)) {
        if (!_failure.empty() && _reporter != nullptr) {
            _reporter->report("The progress file is written again");
        }
        _failure.clear();
        return true;
    }
    const std::string why = std::strerror(errno);
    if (_failure.empty() && _reporter != nullptr) {
        _reporter->report("Unable to write the progress file " + _path + ": " + why);
    }
    _failure = why;
    return false;
}

std::string ProgressFile::stale() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _failure;
}

double timeScale() {
    static const double scale = [] {
        const char* text = std::getenv("QUOR_UPDATE_TIME_SCALE");
        if (text == nullptr || *text == '\0') {
            return 1.0;
        }
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        return (end != text && value >= 0.0 && value <= 1000.0) ? value : 1.0;
    }();
    return scale;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds budget) {
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(static_cast<double>(budget.count()) * timeScale()));
}

void sleepScaled(std::chrono::milliseconds budget) {
    std::this_thread::sleep_for(scaled(budget));
}

int LaunchApp(const std::vector<std::string>& argv, const std::string& display, AbstractReporter& reporter,
              bool logOutput) {
    return LaunchStatus(argv, display, reporter, logOutput) != 0 ? 1 : 0;
}

int LaunchWriter(const std::vector<std::string>& argv, const std::string& display,
                 AbstractReporter& reporter) {
    if (stopSignal() != 0) {
        reporter.report("not started, the run stops: " + display);
        return 1;
    }
    return LaunchStatus(argv, display, reporter, true, writerLock()) != 0 ? 1 : 0;
}

void setWriterLock(int fd) {
    g_writerLock = fd;
}

int writerLock() {
    return g_writerLock.load();
}

void requestStop(int signal) {
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signal);
}

int stopSignal() {
    return g_stopSignal.load();
}

void clearStopForTesting() {
    g_stopSignal = 0;
}

void sleepUnlessStopped(std::chrono::milliseconds budget) {
    const auto until = std::chrono::steady_clock::now() + scaled(budget);
    while (stopSignal() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(10), until - std::chrono::steady_clock::now()));
    }
}

int LaunchStatus(const std::vector<std::string>& argv, const std::string& display, AbstractReporter& reporter,
                 bool logOutput, int handedFd) {
    if (argv.empty() || argv.front().empty()) {
        return -1;
    }
    // Pieces as a 4096-byte line reader hands them: up to a line feed or 4095 bytes.
    std::string pending;
    auto flushLines = [&](bool all) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t feed = pending.find('\n', start);
            const std::size_t limit = start + 4095;
            if (feed != std::string::npos && feed < limit) {
                reporter.report(pending.substr(start, feed + 1 - start));
                start = feed + 1;
            } else if (pending.size() >= limit) {
                reporter.report(pending.substr(start, 4095));
                start = limit;
            } else {
                break;
            }
        }
        pending.erase(0, start);
        if (all && !pending.empty()) {
            reporter.report(pending);
            pending.clear();
        }
    };
    platform::OutputSink sink;
    if (logOutput) {
        sink = [&](std::string_view piece) {
            pending.append(piece);
            flushLines(false);
        };
    }
    const int status = platform::commandRunner().runProgramOutput(argv, sink, handedFd);
    flushLines(true);
    if (status != 0) {
        reporter.report("LaunchApp: " + display + " error");
    }
    return status;
}

std::uint32_t fwtoolCount(const std::string& firstLine) {
    std::string text = firstLine;
    std::replace(text.begin(), text.end(), '\'', '"');
    rapidjson::Document doc;
    if (!platform::parseJson(doc, text, kFwtoolStatusLimit).empty() || !doc.IsObject()) {
        return 0;
    }
    auto member = doc.FindMember("received");
    if (member == doc.MemberEnd() || !member->value.IsInt64()) {
        return 0;
    }
    return static_cast<std::uint32_t>(member->value.GetInt64());
}

std::string fwtoolStatusPath() {
    std::error_code ec;
    const auto folder = std::filesystem::temp_directory_path(ec);
    return ((ec ? std::filesystem::path("/tmp") : folder) / "fwtool_status.txt").string();
}

void monitorFwtoolStatus(StatusMonitor monitor) {
    const std::string statusPath = fwtoolStatusPath();
    while (!monitor.stop.load()) {
        std::uint32_t count = 0;
        // The temporary folder is everyone's: whatever stands at the installer's path in place
        // of its file (a FIFO, a link, a folder) counts as no status and never holds the monitor.
        std::string head;
        if (platform::readRegularFileHead(statusPath, head, kFwtoolStatusLimit, O_NOFOLLOW)) {
            count = fwtoolCount(head.substr(0, head.find('\n')));
        }
        // The installer's count may span the whole package: the file caps it at the total.
        const std::uint64_t sum = static_cast<std::uint64_t>(monitor.received.load()) + count;
        monitor.progress.count(static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, monitor.total)),
                               monitor.total, "upgrading");
        // Sleep in slices so that a stop is seen at once.
        const auto until = std::chrono::steady_clock::now() + scaled(std::chrono::milliseconds(500));
        while (!monitor.stop.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

namespace {

class SystemBoardActions : public BoardActions {
  public:
    std::string remountReadOnly(const std::string& source, const std::string& target,
                                const std::string& fileSystem) override {
        if (::mount(source.c_str(), target.c_str(), fileSystem.c_str(), MS_REMOUNT | MS_RDONLY, nullptr) !=
            0) {
            return std::strerror(errno);
        }
        return {};
    }
};

std::atomic<BoardActions*> g_boardActions{nullptr};

}  // namespace

BoardActions& boardActions() {
    static SystemBoardActions system;
    BoardActions* actions = g_boardActions.load();
    return actions != nullptr ? *actions : system;
}

void setBoardActions(BoardActions* actions) {
    g_boardActions.store(actions);
}

int finishAndReboot(int waitSeconds, AbstractReporter& reporter, const std::function<void()>& beforeReboot) {
    sleepScaled(std::chrono::seconds(waitSeconds));
    platform::commandRunner().runProgram({"pkill", "-9", "nginx"});
    const std::string error = boardActions().remountReadOnly(
        platform::rooted("/dev/mmcblk0_application2"), platform::rooted("/home/root/application"), "ext4");
    if (!error.empty()) {
        reporter.report("mount remount,ro returns " + error);
    }
    if (beforeReboot) {
        beforeReboot();
    }
    return platform::commandRunner().runProgram({"reboot"});
}

}  // namespace quor
