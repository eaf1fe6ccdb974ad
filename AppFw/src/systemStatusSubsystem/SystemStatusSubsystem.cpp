#include "systemStatusSubsystem/SystemStatusSubsystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>

#include <Poco/Logger.h>
#include <Poco/Timestamp.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/MsgReportWatchdog.h"
#include "osActions/OsActions.h"
#include "platform/AppendFile.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "sbfSubsystem/converters/SbfConverterReceiverStatus.h"
#include "zekMessages/ZekMsgBuilders.h"

namespace {

// A counter that went back (iowait can) adds nothing.
std::uint64_t delta(std::uint64_t current, std::uint64_t previous) {
    return current > previous ? current - previous : 0;
}

std::uint64_t share(std::uint64_t current, std::uint64_t previous, std::uint64_t total) {
    return total == 0 ? 0 : delta(current, previous) * 100 / total;
}

}  // namespace

SystemStatusSubsystem::SystemStatusSubsystem() : SystemStatusSubsystem(Seams{}) {}

SystemStatusSubsystem::SystemStatusSubsystem(Seams seams)
    : _logger(DebugLogger::getInstance().getLogger("SystemStatusSubsystem")),
      _config(ConfigUtil::getInstance()),
      _seams(std::move(seams)),
      _messagesFileName(_defaultMessagesFileName) {
    if (!_seams.restart)
        _seams.restart = [] { zek::os::performBrandelRestart(); };
    if (!_seams.moduleLoad)
        _seams.moduleLoad = [] { return static_cast<int>(SbfConverterReceiverStatus::getMosaicCpuLoad()); };
}

SystemStatusSubsystem::~SystemStatusSubsystem() {
    uninitialize();
    if (_procFolder >= 0)
        ::close(_procFolder);
}

const char* SystemStatusSubsystem::name() const {
    return "SystemStatusSubsystem";
}

void SystemStatusSubsystem::defineOptions(Poco::Util::OptionSet&) {}

void SystemStatusSubsystem::initialize(Poco::Util::Application&) {
    _config.getNotificationCenter(eMsgType::ZEK, _zekNotifCenter);
    readSizeSettings();
}

void SystemStatusSubsystem::readSizeSettings() {
    std::string raw;
    if (_config.getString("debug_config.messages_file_name", raw) == 0) {
        _messagesFileName = configuredPath(raw);
        if (_logger.trace())
            _logger.trace(
                fmt::format("Success reading _messagesFileName({}) from {}", _messagesFileName, raw));
    } else {
        _messagesFileName = configuredPath(_defaultMessagesFileName);
        _logger.error(
            fmt::format("Error reading _messagesFileName. Setting to default({})", _messagesFileName));
    }

    struct Size {
        const char* key;
        std::uint32_t& value;
        std::uint32_t fallback;
        const char* what;
        const char* member;
    };
    for (const Size& s : {Size{"debug_config.messages_max_size", _maxMessagesSizeBytes, kDefaultMaxSize,
                               "Max", "_maxMessagesSizeBytes"},
                          Size{"debug_config.messages_nom_size", _nomMessagesSizeBytes, kDefaultNomSize,
                               "Nom", "_nomMessagesSizeBytes"}}) {
        std::string text;
        if (_config.getString(s.key, text) != 0) {
            _logger.error(fmt::format("Error reading {} messages file Size. Stting to default({})", s.what,
                                      s.fallback));
            continue;
        }
        const std::uint32_t bytes = convertStrToUint32(text);
        if (bytes != 0) {
            s.value = bytes;
            if (_logger.trace())
                _logger.trace(fmt::format("Success reading {}({})", s.member, bytes));
        } else {
            s.value = s.fallback;
            _logger.error(fmt::format("Error converting {} messages file Size. Setting to default({})",
                                      s.what, s.fallback));
        }
    }
}

void SystemStatusSubsystem::start() {
    if (_running.exchange(true)) {
        _logger.error(
            fmt::format("ERROR!!!!!!!!!!!!!! SystemStatusSubsystem::{} was called again!", "start"));
        return;
    }
    _thread.setName(name());
    _thread.setPriority(Poco::Thread::PRIO_LOW);
    _thread.start(*this);
}

void SystemStatusSubsystem::uninitialize() {
    _stopping = true;
    {
        std::lock_guard lock(_sleepMutex);
        if (!_running.exchange(false))
            return;
    }
    _sleepCv.notify_all();
    _thread.join();
}

void SystemStatusSubsystem::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    int period = 5;
    if (_config.getInt("cpu.util_period", period) != 0)
        _logger.error("SystemStatusSubsystem: Unable to read config: cpu.util_period");
    while (_running) {
        cycle();
        pause(period);
    }
}

void SystemStatusSubsystem::pause(int seconds) {
    // Woken at once by uninitialize, so a stop never waits out the period.
    std::unique_lock lock(_sleepMutex);
    _sleepCv.wait_for(lock, std::chrono::seconds(seconds > 0 ? seconds : 0), [this] { return !_running; });
}

bool SystemStatusSubsystem::checkWatchdog() {
    MsgReportWatchdog& watchdog = _seams.watchdog ? *_seams.watchdog : MsgReportWatchdog::instance();
    // check() logs the fatal line with the stuck writer's name.
    if (watchdog.check().empty())
        return false;
    // The restart is under way; asking again would only signal the shutting-down program again.
    if (!_restartRequested) {
        _restartRequested = true;
        _seams.restart();
    }
    return true;
}

std::string SystemStatusSubsystem::cycle() {
    checkWatchdog();

    SysCpuUtil current;
    readProcStatData(current);
    const std::uint64_t ownTime = readProcPidStat("self").second;
    const std::uint64_t total = totalDelta(current, _prevSample);
    const SysCpuUtil percent = percentages(current, _prevSample);
    // A changed own process id starts its count afresh.
    const std::uint64_t ownDelta = ownTime >= _prevOwnCpuTime ? ownTime - _prevOwnCpuTime : ownTime;
    const auto ownLoad = static_cast<unsigned char>(total == 0 ? 0 : ownDelta * 100 / total);

    _procTimes.clear();
    const Busiest busiest = busiestProcesses(total, ownLoad, _procTimes);
    _prevSample = current;
    _prevOwnCpuTime = ownTime;
    // In id order, for the next cycle's look-ups.
    std::sort(_procTimes.begin(), _procTimes.end());
    _prevProcTimes.swap(_procTimes);

    const std::string message = generateMessageCL(_seams.moduleLoad(), ownLoad, percent, busiest);
    if (_logger.information())
        _logger.information(message.substr(0, message.size() - 1));
    if (!_zekNotifCenter)
        _logger.critical("SystemStatusSubsystem::convertSbfBlock - _zekNotifCenter is not available");
    else
        _zekNotifCenter->postNotification(new ZekNotification<166>(message, Poco::Timestamp()));

    truncateLogFile(_messagesFileName, _nomMessagesSizeBytes, _maxMessagesSizeBytes);
    return message;
}

std::uint64_t SystemStatusSubsystem::totalDelta(const SysCpuUtil& current, const SysCpuUtil& previous) {
    return current.total > previous.total ? current.total - previous.total : current.total;
}

SystemStatusSubsystem::SysCpuUtil SystemStatusSubsystem::percentages(const SysCpuUtil& current,
                                                                     const SysCpuUtil& previous) {
    const std::uint64_t total = totalDelta(current, previous);
    SysCpuUtil p;
    if (total == 0)
        return p;  // nothing was read: no time to share out
    p.user = share(current.user, previous.user, total);
    p.nice = share(current.nice, previous.nice, total);
    p.system = share(current.system, previous.system, total);
    p.idle = share(current.idle, previous.idle, total);
    p.iowait = share(current.iowait, previous.iowait, total);
    p.busy = p.idle <= 99 ? 100 - p.idle : 0;
    p.total = 0;
    return p;
}

SystemStatusSubsystem::Busiest SystemStatusSubsystem::busiestProcesses(std::uint64_t total,
                                                                       unsigned char ownLoad,
                                                                       ProcTimes& seen) {
    Busiest table;
    table.fill({"N/A", 0.0});
    std::vector<std::string>& pids = _pids;
    pids.clear();
    readProcDirPidValues(pids);
    if (pids.empty()) {
        table[0] = {"BRAN", static_cast<double>(ownLoad)};
        return table;
    }
    const std::string own = std::to_string(_ownPid);
    for (const std::string& pid : pids) {
        if (pid == own)
            continue;
        auto [name, time] = readProcPidStat(pid);
        if (time == 0) {
            if (_logger.trace())
                _logger.trace("SystemStatusSubsystem::run(), PID=" + pid + ", procTime == 0");
            continue;
        }
        seen.emplace_back(pid, time);
        const auto before =
            std::lower_bound(_prevProcTimes.begin(), _prevProcTimes.end(), pid,
                             [](const auto& kept, const std::string& id) { return kept.first < id; });
        const bool known = before != _prevProcTimes.end() && before->first == pid;
        // A new process, or a reused id whose time went back, counts with its whole time.
        const std::uint64_t used = !known || time < before->second ? time : time - before->second;
        const double percent =
            total == 0 ? 0.0 : static_cast<double>(used) * 100.0 / static_cast<double>(total);
        if (percent <= table[2].second)
            continue;
        if (percent <= table[1].second) {
            table[2] = {name, percent};
        } else if (percent <= table[0].second) {
            table[2] = std::move(table[1]);
            table[1] = {name, percent};
        } else {
            table[2] = std::move(table[1]);
            table[1] = std::move(table[0]);
            table[0] = {name, percent};
        }
    }
    return table;
}

bool SystemStatusSubsystem::readProcStatData(SysCpuUtil& sample) {
    // The "cpu " line comes first; the interrupt counts after it grow with the machine.
    std::string text;
    if (!platform::readRegularFileHead(_seams.procDir + "/stat", text, 65536)) {
        _logger.error("SystemStatusSubsystem::readProcStatData: Failed to open /proc/stat");
        return false;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "cpu ") != 0)
            continue;
        std::istringstream fields(line.substr(4));
        std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        fields >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
        // irq is left out of the total, as the receiver has always counted it.
        sample.total = user + nice + system + idle + iowait + softirq + steal;
        if (sample.total == 0) {
            _logger.error("SystemStatusSubsystem::readProcStatData: Total == 0 !!!");
            return false;
        }
        sample.user = user;
        sample.nice = nice;
        sample.system = system;
        sample.iowait = iowait;
        sample.idle = idle;
        sample.busy = sample.total - idle;
        return true;
    }
    _logger.error("SystemStatusSubsystem::readProcStatData: Line with \"cpu \" not found in /proc/stat");
    return false;
}

namespace {

// A stat line is a few hundred bytes; more is no stat line.
constexpr std::size_t kStatLineBytes = 4096;

// Every process's stat file is read once a second: a stream and its locale per file cost more
// than the read itself. The file is opened in the folder held open as `folder` (the process
// folders of other accounts are theirs, and a reader by path takes nothing of a stranger's
// folder). On failure `error` holds the errno (ESRCH for a file that reads empty).
bool readFirstLine(int folder, const std::string& name, std::string& line, int& error) {
    const int fd = platform::openRegularFileAt(folder, name);
    if (fd < 0) {
        error = errno;
        return false;
    }
    line.clear();
    error = 0;
    char buffer[1024];
    while (line.size() < kStatLineBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(got));
        if (line.find('\n') != std::string::npos)
            break;
    }
    ::close(fd);
    if (line.empty()) {
        if (error == 0)
            error = ESRCH;
        return false;
    }
    const auto end = line.find('\n');
    if (end != std::string::npos)
        line.resize(end);
    return true;
}

// The next blank-separated field of `rest`, as a stream's >> would skip to it.
std::string_view nextField(std::string_view& rest) {
    std::size_t start = 0;
    while (start < rest.size() && std::isspace(static_cast<unsigned char>(rest[start])))
        ++start;
    std::size_t end = start;
    while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end])))
        ++end;
    const std::string_view field = rest.substr(start, end - start);
    rest.remove_prefix(end);
    return field;
}

// A leading number of a field, 0 when there is none (as a failed >> leaves it).
std::uint64_t numberOf(std::string_view field) {
    std::uint64_t value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
}

}  // namespace

std::pair<std::string, std::uint64_t> SystemStatusSubsystem::readProcPidStat(const std::string& pid) {
    if (_procFolder < 0)
        _procFolder = platform::openFolder(_seams.procDir);
    _statPath.assign(pid).append("/stat");
    std::string& text = _statText;
    int error = 0;
    if (!readFirstLine(_procFolder, _statPath, text, error)) {
        // A process that ended between the folder scan and this read is no fault: it is skipped.
        if (pid != "self" && (error == ENOENT || error == ESRCH)) {
            if (_logger.debug())
                _logger.debug("SystemStatusSubsystem::readProcPidStat: /proc/" + pid + "/stat is gone");
            return {"", 0};
        }
        _logger.error("SystemStatusSubsystem::readProcPidStat: Failed to open /proc/" + pid + "/stat");
        return {"", 0};
    }
    // The name may hold blanks and parentheses: the fields go on after the last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        _logger.error("SystemStatusSubsystem::readProcPidStat: /proc/" + pid + "/stat cannot be read");
        return {"", 0};
    }
    std::string_view head(text.data(), open);
    const std::uint64_t readPid = numberOf(nextField(head));
    const std::string_view command(text.data() + open, close - open + 1);
    std::string_view rest(text.data() + close + 1, text.size() - close - 1);
    for (int field = 0; field < 11; ++field)
        nextField(rest);
    const std::uint64_t utime = numberOf(nextField(rest));
    const std::uint64_t stime = numberOf(nextField(rest));
    const std::uint64_t cutime = numberOf(nextField(rest));
    const std::uint64_t cstime = numberOf(nextField(rest));

    if (pid == "self") {
        if (readPid != _ownPid) {
            if (_ownPid != 0)
                _logger.warning("SystemStatusSubsystem::readProcPidStat: Brandel PID changed! PID: " +
                                std::to_string(readPid));
            _ownPid = readPid;
        }
        if (command.find("Brandel") == std::string::npos)
            _logger.error(
                "SystemStatusSubsystem::readProcPidStat: Name field did not match with Brandel! Name: " +
                std::string(command));
    } else if (char digits[24];
               std::string_view(digits,
                                std::to_chars(digits, digits + sizeof digits, readPid).ptr - digits) != pid) {
        _logger.error(
            "SystemStatusSubsystem::readProcPidStat: /proc/" + pid +
            "/stat PID field does not match with arg 'pid' value! Read PID: " + std::to_string(readPid));
    }
    const std::string_view name = command.size() > 2 ? command.substr(1, command.size() - 2) : command;
    return {std::string(name), utime + stime + cutime + cstime};
}

void SystemStatusSubsystem::readProcDirPidValues(std::vector<std::string>& pids) {
    // The names straight from the folder: a path object per entry would cost a few allocations
    // for each of the machine's processes at every cycle.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(_seams.procDir.c_str()), ::closedir);
    if (!dir) {
        _logger.error("Failed to open /proc directory");
        return;
    }
    std::size_t limit = 500;
    struct sysinfo info {};
    if (sysinfo(&info) == 0)
        limit = info.procs;
    else
        _logger.error("Failed to read sysinfo procs count! Procs count limit set to 500.");
    // Folders of a fixture tree may outnumber the machine's processes.
    if (_seams.procDir != "/proc" && limit < 500)
        limit = 500;
    while (const struct dirent* entry = ::readdir(dir.get())) {
        if (_stopping)
            break;
        const std::string_view name(entry->d_name);
        const bool numeric = !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
        if (!numeric)
            continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            // A file system that does not tell, or a link (followed, as a folder test does).
            struct stat info {};
            _statPath.assign(_seams.procDir).append("/").append(name);
            folder = ::stat(_statPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (folder)
            pids.emplace_back(name);
        if (pids.size() > limit) {
            _logger.warning("Count of PID folders exceeds process count limit! Stop reading directories.");
            break;
        }
    }
}

std::uint32_t SystemStatusSubsystem::convertStrToUint32(const std::string& text) {
    if (text.empty())
        return 0;
    const char unit = text.back();
    if (unit != 'K' && unit != 'M') {
        _logger.error(fmt::format("SystemStatusSubsystem::convertStrToUint32: unknown unit '{}'", unit));
        return 0;
    }
    unsigned long number = 0;
    try {
        number = std::stoul(text.substr(0, text.size() - 1), nullptr, 10);
    } catch (const std::exception& e) {
        _logger.error(fmt::format("SystemStatusSubsystem::convertStrToUint32: {}", e.what()));
        return 0;
    }
    const auto n = static_cast<std::uint32_t>(number);
    return unit == 'K' ? n * 1024u : n * 1048576u;
}

std::string SystemStatusSubsystem::generateMessageCL(int moduleLoad, unsigned char ownLoad,
                                                     const SysCpuUtil& p, const Busiest& busiest) {
    std::string names[3];
    std::string values[3];
    for (int i = 0; i < 3; ++i) {
        names[i] = busiest[i].first.substr(0, 4);
        values[i] = fmt::format("{:0>2.0f}", busiest[i].second);
    }
    const std::string body =
        "," +
        fmt::format(
            "MOSC:{:0>2},BRAN:{:0>2},IDLE:{:0>2},LOAD:{:0>2},US:{:0>2},SY:{:0>2},NI:{:0>2},WA:{:0>2},{}:{},{}"
            ":{},{}:{}",
            std::to_string(moduleLoad), std::to_string(ownLoad), std::to_string(p.idle),
            std::to_string(p.busy), std::to_string(p.user), std::to_string(p.system), std::to_string(p.nice),
            std::to_string(p.iowait), names[0], values[0], names[1], values[1], names[2], values[2]) +
        "@";
    TOLK::CLZekMsg msg;
    msg.setBody(body);
    msg.generateZekMessage();
    return msg.zekMsg;
}

void SystemStatusSubsystem::truncateLogFile(const std::string& path, unsigned keepBytes, unsigned maxBytes) {
    try {
        // No file (the log partition was just emptied, or nothing has written it yet): nothing to
        // cut, at every look.
        std::error_code missing;
        if (!std::filesystem::exists(path, missing) && !missing) {
            if (_logger.trace())
                _logger.trace(fmt::format("{} does not exist", path));
            return;
        }
        // Cut in place (the system logger keeps writing into it), and only when it is a regular file
        // of this one name: never through a link, never waiting on a FIFO. Anything else goes aside
        // (a device node stays, untouched).
        struct stat at {};
        if (::lstat(path.c_str(), &at) != 0 || S_ISCHR(at.st_mode) || S_ISBLK(at.st_mode))
            return;
        if (const std::string line = platform::setAsideUnlessRegular(path); !line.empty()) {
            _logger.error(line);
            return;
        }
        const int fd = platform::openOwnFile(path, O_RDWR);
        if (fd < 0) {
            _logger.error(
                errno == EINVAL
                    ? fmt::format("Error opening file for reading: {} is no regular file of its own", path)
                    : fmt::format("Error opening file for reading: {}: {}", path, std::strerror(errno)));
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (_logger.trace())
            _logger.trace(fmt::format("{} file size: {}", path, size));
        // A kept size at or above the file's size would keep everything: nothing to cut.
        if (size < maxBytes || size <= keepBytes) {
            ::close(fd);
            if (_logger.trace())
                _logger.trace(fmt::format(" {} file size is within the limit.", path));
            return;
        }
        _logger.information(fmt::format("{} file size {} reached the limit {}: keeping its last {} bytes",
                                        path, size, maxBytes, keepBytes));
        if (_tail.empty())
            _tail.resize(keepBytes);
        const std::size_t want = std::min<std::size_t>(keepBytes, _tail.size());
        std::size_t got = 0;
        for (const auto from = static_cast<off_t>(size - keepBytes); got < want;) {
            const ssize_t n = ::pread(fd, _tail.data() + got, want - got, from + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // Only what was read goes back: a file that shrank meanwhile is not padded.
        bool written = ::ftruncate(fd, 0) == 0;
        for (std::size_t done = 0; written && done < got;) {
            const ssize_t n = ::pwrite(fd, _tail.data() + done, got - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            written = n > 0;
            done += written ? static_cast<std::size_t>(n) : 0;
        }
        ::close(fd);
        if (!written) {
            _logger.error(fmt::format("Error opening file for writing: {}", path));
            return;
        }
        _logger.information(fmt::format("File {} truncated successfully.", path));
    } catch (const std::filesystem::filesystem_error& e) {
        _logger.error("SystemStatusSubsystem::truncateLogFile() file exception caught");
        _logger.error(fmt::format("Exception: {}", e.what()));
    } catch (const std::exception& e) {
        _logger.error("SystemStatusSubsystem::truncateLogFile() generic exception caught");
        _logger.error(fmt::format("Exception: {}", e.what()));
    }
}
