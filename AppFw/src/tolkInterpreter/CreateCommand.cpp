#include "tolkInterpreter/CreateCommand.h"

// std::regex trips a false warning of this compiler inside its own headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mcu/DeviceStatus.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/TechdumpFiles.h"
#include "tolkInterpreter/TolkPathBase.h"
#include "util/DiskReserve.h"
#include "util/SharedLogStretch.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace tolk::remote {

std::mutex create_command::_mutex;

namespace {

const char* const kModuleConfigFile = "/home/root/log/gnss_param.txt";
const char* const kModuleConfigSide = "/home/root/log/.gnss_param.txt.part";
const char* const kTechdumpScript = "/home/root/application/sbin/techdump.sh";
const char* const kTechdumpResult = techdump::kResultFile;
const char* const kTechdumpStatus = techdump::kStatusFile;
// The dump's room: the script keeps no archive that leaves less than this free, and a dump that
// did is removed once the script has ended.
const char* const kReserveVariable = "ZEK_DISK_RESERVE_MB";
const char* const kNoRoomStatus = "Techdump failed: not enough room on the disk.";
// Where the script leaves its archives ("techdump..."), and how many of them stay.
const char* const kTechdumpFolder = "/home/root/log";
constexpr std::size_t kTechdumpsKept = 3;

const std::regex& messagePattern() {
    static const std::regex re(R"(/msg/(def[24]?)/(rvs|nmea|rtcm3)/(([1-9])?[a-zA-Z0-9]{1,3})$)",
                               std::regex::ECMAScript);
    return re;
}

const std::regex& createTextPattern() {
    static const std::regex re(R"(create(,([a-zA-Z0-9_\-.+#;^~=\[\]$*!?]{1,32})?(:[ab])?|,/log/:[ab])?$)",
                               std::regex::ECMAScript);
    return re;
}

bool onlyAtStart(const std::string& text, const std::string& part) {
    return text.rfind(part) == 0;
}

Poco::Logger& commandLogger();

// The module's configuration lines, or false when the module did not answer.
bool readModuleConfig(std::vector<std::string>& lines) {
    return print::TolkPathBase::SendMosaicCommand("lcf, Current", lines) == 0;
}

// Written whole beside its place and renamed over it: a full disk leaves the old file, never an
// empty or a cut one, and a link planted at the place is replaced, not followed.
bool writeLines(const std::vector<std::string>& lines) {
    const std::string path = platform::rooted(kModuleConfigFile);
    const std::string side = platform::rooted(kModuleConfigSide);
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    platform::ReplaceOptions options;
    options.side = side;
    // Readable as it always was: set on the new file itself, never through its name.
    options.mode = 0644;
    const platform::FileWrite wrote = platform::replaceFile(path, text, options);
    for (const std::string& line : wrote.setAside) {
        commandLogger().error("create: " + line);
    }
    if (!wrote.done) {
        commandLogger().error("create: cannot write " + std::string(kModuleConfigFile) + ": " + wrote.error);
        return false;
    }
    return true;
}

// The last line of the result file; false when it is not a regular file of ours (a link or
// another user's file would let the reply show something else).
bool readResultLastLine(std::string& line) {
    std::string text;
    if (!techdump::readOwnFile(platform::rooted(kTechdumpResult), text, commandLogger())) {
        return false;
    }
    // A file that holds no line answers with its own name.
    std::string last;
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    line = techdump::lastLine(text, last) ? last : kTechdumpResult;
    return true;
}

// Each dump is a copy of the logs and nothing else removes it: the newest few stay, the older
// ones go. Three, so that a dump that a client has just been told of is still there when the
// next two are made. Plain files only: a folder or a link of such a name is left alone.
void keepNewestTechdumps(const std::string& folder) {
    namespace fs = std::filesystem;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::error_code ec;
    // By the order they were written, as the clock may have stepped between two dumps: each dump
    // gets its place once its script has ended, so one without a place is the newest. Dumps of
    // an earlier version, and where the file system keeps no places, go by their stamps.
    struct Dump {
        std::uint64_t place;
        fs::file_time_type time;
        fs::path path;
        bool operator<(const Dump& o) const {
            return std::tie(place, time, path) < std::tie(o.place, o.time, o.path);
        }
    };
    std::vector<Dump> dumps;
    std::uint64_t next = 1;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry;
        if (it->path().filename().string().rfind("techdump", 0) != 0 ||
            !fs::is_regular_file(it->symlink_status(entry))) {
            continue;
        }
        const auto time = fs::last_write_time(it->path(), entry);
        if (!entry) {
            const auto place = zeklog::fileSequence(it->path().string());
            dumps.push_back({place.value_or(0), time, it->path()});
            if (place)
                next = std::max(next, *place + 1);
        }
    }
    for (auto& dump : dumps) {
        if (dump.place == 0 && zeklog::markSequence(dump.path.string(), next)) {
            dump.place = next;
        }
    }
    if (dumps.size() <= kTechdumpsKept) {
        return;
    }
    std::sort(dumps.begin(), dumps.end());
    for (std::size_t i = 0; i + kTechdumpsKept < dumps.size(); ++i) {
        fs::remove(dumps[i].path, ec);
    }
}

Poco::Logger& commandLogger() {
    return DebugLogger::getInstance().getLogger("TOLKCommand");
}

// Lines that any terminal's user causes at will, said once a stretch.
SharedLogStretch& noRoomLines() {
    static SharedLogStretch& stretch = *new SharedLogStretch("technical dumps refused for want of room");
    return stretch;
}

// A dump that landed although the disk then keeps less than the reserve (a script that does not
// know it, or something else took the room meanwhile) goes again, and its status says why.
void dropDumpBeyondReserve(const std::string& folder) {
    const std::uint64_t reserve = util::diskReserveBytes(commandLogger());
    const auto left = util::freeBytes(folder);
    std::string name;
    if (reserve == 0 || !left || *left >= reserve || !readResultLastLine(name) ||
        name.rfind("techdump", 0) != 0 || name.find('/') != std::string::npos) {
        return;
    }
    const std::string dump = folder + "/" + name;
    struct stat st {};
    if (::lstat(dump.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::unlink(dump.c_str()) != 0) {
        return;
    }
    commandLogger().warning("create: removed the technical dump " + name + ": the disk keeps " +
                            std::to_string(reserve) + " bytes free");
    // The status last: who reads it sees the dump gone and the line said.
    const platform::FileWrite wrote =
        platform::replaceFile(platform::rooted(kTechdumpStatus), std::string(kNoRoomStatus) + "\n");
    for (const std::string& line : wrote.setAside) {
        commandLogger().error("create: " + line);
    }
}

}  // namespace

int create_command::execute(TermFeedbackIF&) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::string path = _location;
    if (path.empty() || path.front() != '/') {
        path = "/log/" + path;
    }
    std::smatch m;
    if (std::regex_search(path, m, messagePattern())) {
        const std::uint64_t before = ConfigUtil::getInstance().generation();
        return confirmSettingsSaved(before, addMessage(m[1].str(), m[2].str(), m[3].str(), m[4].matched));
    }
    if (onlyAtStart(path, "/support/webtechdump")) {
        return writeModuleConfig();
    }
    if (onlyAtStart(path, "/support/techdump")) {
        return makeTechdump();
    }
    return createLogFile(path);
}

int create_command::addMessage(const std::string& set, const std::string& family, const std::string& name,
                               bool numeric) {
    const std::string last = numeric ? "._" : ".";
    const std::string catalogueKey = "msg." + family + last + name;
    const std::string setKey = "msg." + set + "." + family + last + name;
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!config.has(catalogueKey)) {
        _error = zek::tolk::ER_WRONG_1ST_PARAM;
        return 1;
    }
    if (config.has(setKey)) {
        return 0;
    }
    if (config.addString(setKey, "") != 0 ||
        zeklog::LoggingSubsystem::updateLoggersUsingMessageSet(set) != 0) {
        _error = zek::tolk::ER_WRONG_1ST_PARAM;
        return 1;
    }
    return 0;
}

int create_command::writeModuleConfig() {
    std::vector<std::string> lines;
    if (!readModuleConfig(lines)) {
        _error = zek::tolk::ER_DEVICE_NOT_ACCESSIBLE;
        return 1;
    }
    if (!writeLines(lines)) {
        _error = zek::tolk::ER_CANT_CREATE_FILE;
        return 1;
    }
    _body = std::string("created successfully-> ") + kModuleConfigFile;
    return 0;
}

int create_command::makeTechdump() {
    // A dump on a disk already at its reserve could only take the settings' room.
    const std::string folder = platform::rooted(kTechdumpFolder);
    const std::uint64_t reserve = util::diskReserveBytes(commandLogger());
    if (const auto left = util::freeBytes(folder); reserve > 0 && left && *left < reserve) {
        if (noRoomLines().occurs(commandLogger())) {
            commandLogger().warning("create: no technical dump: " + std::to_string(*left) +
                                    " bytes free in " + kTechdumpFolder + ", " + std::to_string(reserve) +
                                    " kept for the settings");
        }
        _error = zek::tolk::ER_CANT_CREATE_FILE;
        return 1;
    }
    std::vector<std::string> lines;
    if (readModuleConfig(lines)) {
        writeLines(lines);
    }
    std::string version;
    try {
        version = MCU::DeviceStatus::getDeviceStatus().readMcuVersion();
    } catch (const std::exception& e) {
        commandLogger().error(std::string("create: no MCU version: ") + e.what());
    }
    // The archive is packed after the reply: the older ones go once the script has ended. The
    // thread that waits for that is had before the script starts, so that a start is whole or none.
    struct Watch {
        std::mutex mutex;
        std::condition_variable given;
        bool ready = false;
        std::shared_ptr<const std::atomic<bool>> running;
    };
    const std::string script = platform::rooted(kTechdumpScript);
    std::shared_ptr<Watch> watch;
    try {
        watch = std::make_shared<Watch>();
        std::thread([watch, folder] {
            std::shared_ptr<const std::atomic<bool>> running;
            {
                std::unique_lock<std::mutex> lock(watch->mutex);
                watch->given.wait(lock, [&] { return watch->ready; });
                running = watch->running;
            }
            if (!running) {
                return;
            }
            while (running->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            keepNewestTechdumps(folder);
            dropDumpBeyondReserve(folder);
        }).detach();
    } catch (const std::exception& e) {
        return techdumpNotStarted(script, e.what());
    }
    // The name answered is the one this run writes: the script puts a fresh file at the result's
    // name, so a file that is still the one that stood before the start is an earlier run's.
    const std::string result = platform::rooted(kTechdumpResult);
    const auto resultFile = [&result] {
        struct stat st {};
        if (::lstat(result.c_str(), &st) != 0) {
            return std::array<long long, 4>{};
        }
        return std::array<long long, 4>{static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
                                        static_cast<long long>(st.st_mtim.tv_sec),
                                        static_cast<long long>(st.st_mtim.tv_nsec)};
    };
    const auto before = resultFile();
    // One argument, whatever the version text holds; the script outlives this command.
    const auto running = platform::commandRunner().startDetached(
        {script, version}, {std::string(kReserveVariable) + "=" + std::to_string(reserve >> 20)});
    const int startError = errno;
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        watch->running = running;
        watch->ready = true;
    }
    watch->given.notify_one();
    if (!running) {
        // Nothing runs: the status and the result keep what the last dump said.
        return techdumpNotStarted(script, std::strerror(startError));
    }
    timespec wait{0, 300000000};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    // A script slowed down is given longer to name its dump while it runs: on a loaded board, or
    // one short of processes, where the shell retries each refused fork for about 15 s before it
    // gives up, and so the script ends within the wait.
    const auto nameWait = techdumpNameWait();
    const auto deadline = std::chrono::steady_clock::now() + nameWait;
    while (resultFile() == before && running->load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (resultFile() == before) {
        return techdumpUnnamed(running->load() ? "the script named no dump within " +
                                                     std::to_string(nameWait.count() / 1000) + " s"
                                               : "the script ended without naming a dump");
    }
    std::string line;
    if (!readResultLastLine(line)) {
        _error = zek::tolk::ER_WRONG_1ST_PARAM;
        return 1;
    }
    _body = line;
    return 0;
}

std::chrono::milliseconds& create_command::techdumpNameWait() {
    static std::chrono::milliseconds wait{60000};
    return wait;
}

int create_command::techdumpNotStarted(const std::string& script, const std::string& why) {
    static SharedLogStretch& failures = *new SharedLogStretch("create could not start a technical dump");
    if (failures.occurs(commandLogger())) {
        commandLogger().error("create: the technical dump " + script + " could not be started: " + why);
    }
    _error = zek::tolk::ER_CANT_CREATE_FILE;
    return 1;
}

int create_command::techdumpUnnamed(const std::string& why) {
    static SharedLogStretch& failures = *new SharedLogStretch("create had no name of its technical dump");
    if (failures.occurs(commandLogger())) {
        commandLogger().error("create: no technical dump to answer: " + why + " (" + kTechdumpResult +
                              " is the last one's)");
    }
    _error = zek::tolk::ER_CANT_CREATE_FILE;
    return 1;
}

int create_command::createLogFile(const std::string& path) {
    static const char* const kNameChars = R"([a-zA-Z0-9_\-.+#;^~=[\]$*!?])";
    const std::regex logPattern(std::string("^/log/((") + kNameChars + "{1,32})|$)$", std::regex::ECMAScript);
    std::smatch m;
    if (!std::regex_match(path, m, logPattern)) {
        _error = zek::tolk::ER_CANT_CREATE_FILE;
        return 1;
    }
    std::string name = m[1].str();
    std::string id = "a";
    if (_option.kind == type::STRING && !_option.str_val().empty()) {
        id = _option.str_val();
    }
    if (name.empty()) {
        std::smatch t;
        if (!std::regex_search(_text, t, createTextPattern())) {
            _error = zek::tolk::ER_WRONG_FILE_NAME;
            return 1;
        }
        name = t[2].str();
    }
    _error = zeklog::LoggingSubsystem::CreateLogFile(id, name);
    return _error != 0 ? 1 : 0;
}

}  // namespace tolk::remote
