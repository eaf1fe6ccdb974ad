#include "Progress.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"

namespace quor {

namespace {

// The installer writes one short line; what stands beyond it is never read.
constexpr std::size_t kFwtoolStatusLimit = 4096;

// The log names the packages, devices and steps of an update: the owner's alone, also when an
// earlier run left the file with a wider mode.
std::ofstream openPrivateLog(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    return std::ofstream(path, std::ios::out | std::ios::trunc);
}

}  // namespace

FileReporter::FileReporter(const std::string& path) : _out(openPrivateLog(path)) {}

void FileReporter::report(const std::string& line) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_out) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %X", &local);
    _out.write(stamp, static_cast<std::streamsize>(n));
    _out << " | " << line << '\n';
    _out.flush();
}

std::string progressLine(std::uint32_t received, std::uint32_t size, const std::string& module,
                         const std::string& state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("state");
    writer.String(state.c_str(), static_cast<rapidjson::SizeType>(state.size()));
    writer.Key("size");
    writer.Uint(size);
    writer.Key("received");
    writer.Uint(received);
    writer.Key("module");
    writer.String(module.c_str(), static_cast<rapidjson::SizeType>(module.size()));
    writer.EndObject();
    std::string line(buffer.GetString(), buffer.GetSize());
    line += '\n';
    return line;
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

bool ProgressFile::writeLocked(std::uint32_t size, const std::string& module, const std::string& state) {
    _size = size;
    _state = state;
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
    if (argv.empty() || argv.front().empty()) {
        return 1;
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
    const int status = platform::commandRunner().runProgramOutput(argv, sink);
    flushLines(true);
    if (status != 0) {
        reporter.report("LaunchApp: " + display + " error");
        return 1;
    }
    return 0;
}

std::uint32_t fwtoolCount(const std::string& firstLine) {
    std::string text = firstLine;
    std::replace(text.begin(), text.end(), '\'', '"');
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) {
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
        monitor.progress.write(static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, monitor.total)),
                               monitor.total, "Application firmware", "upgrading");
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
