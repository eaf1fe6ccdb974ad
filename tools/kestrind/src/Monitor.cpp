#include "kestrind/Monitor.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "kestrind/HandedSockets.h"
#include "platform/AppendFile.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "platform/StartFile.h"

void cMonitoredApp::resetRuntime() {
    currentDelay = delay;
    tickCount = static_cast<unsigned>(delay);
    pid = -1;
    notRunning = false;
    stop = false;
    wasStarted = false;
    restartCount = 0;
    stopAttempts = 0;
    lastSignal = -1;
    fastRestartLimit = 8;
}

KestrinEntry cMonitoredApp::entry() const {
    return KestrinEntry{name, command, pidFile, environment, scheduler, restartOnly, delay, priority};
}

namespace kestrin {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool hasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

bool nameCharacters(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.' || c == '-';
    });
}

bool alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Longer than any command a record may hold, words and their ends counted.
constexpr std::size_t kCmdlineLimit = 64 * 1024;
// A pid file holds one number; its first number is looked for this far.
constexpr std::size_t kPidFileLimit = 4096;
// Far above what the records of a board add up to.
constexpr std::size_t kListFileLimit = 4u << 20;

// The argument vector of a process, as the kernel shows it; empty when it cannot be read or is
// longer than any command of ours.
std::vector<std::string> cmdline(pid_t pid) {
    std::string text;
    std::vector<std::string> words;
    if (!platform::readRegularFileHead("/proc/" + std::to_string(pid) + "/cmdline", text, kCmdlineLimit) ||
        text.size() >= kCmdlineLimit) {
        return words;
    }
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// The first unsigned decimal number of the text; -1 when there is none or it is out of range.
long firstNumber(const std::string& text) {
    std::size_t at = text.find_first_of("0123456789");
    if (at == std::string::npos) {
        return -1;
    }
    long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (value > 99999999) {
            return -1;
        }
        value = value * 10 + (text[at] - '0');
    }
    return value;
}

std::string foregroundPidPath(const std::string& name) {
    return platform::rooted("/var/run/" + name + ".pid");
}

void closeFrom(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) {
        return;
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const int top =
        limit.rlim_max == RLIM_INFINITY || limit.rlim_max > 65536 ? 65536 : static_cast<int>(limit.rlim_max);
    for (int fd = first; fd < top; ++fd) {
        ::close(fd);
    }
}

// In the forked child: the program's handed-down sockets as descriptors 3, 4, ... (first out of the
// way, as a received number may be a target's), everything else from 3 on closed. False when they
// cannot be placed.
bool placeHandedSockets(const std::vector<int>& fds) {
    constexpr int kAside = 1024;
    int moved[64];
    const std::size_t n = std::min<std::size_t>(fds.size(), 64);
    for (std::size_t i = 0; i < n; ++i) {
        moved[i] = ::fcntl(fds[i], F_DUPFD, kAside);
        if (moved[i] < 0)
            return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (::dup2(moved[i], 3 + static_cast<int>(i)) < 0)
            return false;
    }
    closeFrom(3 + static_cast<int>(n));
    return true;
}

// Writes the decimal pid into the text's room after its '=' (async-signal-safe: the child's own).
void writePid(std::string& variable, pid_t pid) {
    char digits[16];
    int n = 0;
    for (unsigned long value = static_cast<unsigned long>(pid); n == 0 || value != 0; value /= 10)
        digits[n++] = static_cast<char>('0' + value % 10);
    std::size_t at = variable.find('=') + 1;
    while (n > 0 && at < variable.size())
        variable[at++] = digits[--n];
    while (at < variable.size())
        variable[at++] = '\0';
}

// In the forked child: the output file of a program that keeps failing, written in place from its
// start, and only a regular file of that one name (what else stands there is set aside and a fresh
// file made); -1 for none. A device node there is never opened.
int openOutputLog(const std::string& path, zek_util::Daemon& log) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
        log.SysLog(LOG_INFO, "%s is a device node: not written", path.c_str());
        return -1;
    }
    if (const std::string line = platform::setAsideUnlessRegular(path); !line.empty()) {
        log.SysLog(LOG_INFO, "%s", line.c_str());
    }
    int fd = platform::openOwnFile(path, O_WRONLY);
    if (fd < 0 && errno == ENOENT) {
        fd = platform::openFreshFile(path, 0600);
    }
    return fd;
}

}  // namespace

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) {
            ++i;
        }
        std::size_t j = i;
        while (j < text.size() && !isBlank(text[j])) {
            ++j;
        }
        if (j > i) {
            words.push_back(text.substr(i, j - i));
        }
        i = j;
    }
    return words;
}

std::string trimBlanks(const std::string& text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && isBlank(text[b])) {
        ++b;
    }
    while (e > b && isBlank(text[e - 1])) {
        --e;
    }
    return text.substr(b, e - b);
}

bool withinLengthLimits(const KestrinEntry& e) {
    return e.name.size() <= Limits::name && e.command.size() <= Limits::command &&
           e.pidFile.size() <= Limits::pidFile && e.environment.size() <= Limits::environment &&
           e.scheduler.size() <= Limits::scheduler;
}

std::string entryProblem(const KestrinEntry& e) {
    if (e.name.empty() || e.name == "." || e.name == ".." || !nameCharacters(e.name)) {
        return "name '" + e.name + "' is not [A-Za-z0-9_.-]";
    }
    if (!withinLengthLimits(e)) {
        return "a field is too long";
    }
    for (const std::string* field : {&e.command, &e.pidFile, &e.environment, &e.scheduler}) {
        if (hasControl(*field)) {
            return "a field holds a control character";
        }
    }
    if (splitWords(e.command).empty()) {
        return "empty command";
    }
    return {};
}

std::string formatListRecord(const cMonitoredApp& app) {
    std::string out = "app=" + app.name + "\ncmd=" + app.command + "\n";
    if (!app.pidFile.empty()) {
        out += "pidfile=" + app.pidFile + "\n";
    }
    out += "restart-only=" + std::string(app.restartOnly ? "1" : "0") + "\n";
    out += "delay=" + std::to_string(app.delay) + "\n";
    out += "priority=" + std::to_string(app.priority) + "\n";
    if (!app.environment.empty()) {
        out += "env=" + app.environment + "\n";
    }
    if (!app.scheduler.empty()) {
        out += "scheduler=" + app.scheduler + "\n";
    }
    return out + "\n";
}

std::vector<cMonitoredApp> readListFile(
    std::istream& in, const std::function<void(const cMonitoredApp&, const std::string&)>& skipped) {
    static const char* const keys[] = {
        "app=", "cmd=", "restart-only=", "pidfile=", "delay=", "priority=", "env=", "scheduler="};
    std::vector<cMonitoredApp> apps;
    bool open = false;
    cMonitoredApp current;
    auto close = [&] {
        if (!open || current.command.empty()) {
            return;
        }
        const std::string problem = entryProblem(current.entry());
        if (!problem.empty()) {
            if (skipped) {
                skipped(current, problem);
            }
            return;
        }
        current.resetRuntime();
        apps.push_back(current);
    };
    auto toInt = [](const std::string& text) {
        return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    };

    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The key a line starts with decides, so that a value holding another key (a command with
        // "app=" in it) stays a value; other lines are searched for the keys in their order.
        const std::string head = trimBlanks(line);
        std::size_t key = std::size(keys);
        std::size_t at = std::string::npos;
        for (std::size_t k = 0; k < std::size(keys); ++k) {
            if (head.rfind(keys[k], 0) == 0) {
                key = k;
                at = line.find(keys[k]);
                break;
            }
        }
        for (std::size_t k = 0; k < std::size(keys) && key == std::size(keys); ++k) {
            at = line.find(keys[k]);
            if (at != std::string::npos) {
                key = k;
            }
        }
        if (key == std::size(keys)) {
            continue;
        }
        const std::string value = trimBlanks(line.substr(at + std::strlen(keys[key])));
        if (key == 0) {
            close();
            current = cMonitoredApp{};
            current.name = value;
            open = true;
            continue;
        }
        if (!open) {
            continue;
        }
        switch (key) {
            case 1:
                current.command = value;
                break;
            case 2:
                current.restartOnly = toInt(value) > 0;
                break;
            case 3:
                current.pidFile = value;
                break;
            case 4:
                if (toInt(value) >= 1)
                    current.delay = toInt(value);
                break;
            case 5:
                if (toInt(value) >= 1)
                    current.priority = toInt(value);
                break;
            case 6:
                current.environment = value;
                break;
            case 7:
                current.scheduler = value;
                break;
        }
    }
    close();
    return apps;
}

AppMonitor::AppMonitor(zek_util::Daemon& log) : _log(log) {}

std::string AppMonitor::listPath() {
    return platform::rooted("/var/run/kestrind.apps");
}

cMonitoredApp* AppMonitor::find(const std::string& name) {
    auto it =
        std::find_if(_apps.begin(), _apps.end(), [&](const cMonitoredApp& a) { return a.name == name; });
    return it == _apps.end() ? nullptr : &*it;
}

void AppMonitor::readForegroundPid(cMonitoredApp& app) {
    const std::string path = foregroundPidPath(app.name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        _log.debug("Pidfile '%s' is not a regular file.", path.c_str());
        return;
    }
    std::string text;
    if (!platform::readRegularFileHead(path, text, kPidFileLimit, O_NOFOLLOW)) {
        _log.debug("Pidfile '%s' %s.", path.c_str(), platform::openRefusal(errno).c_str());
        return;
    }
    const long pid = firstNumber(text);
    if (pid > 0) {
        app.pid = static_cast<pid_t>(pid);
    }
}

void AppMonitor::stopLeftover(cMonitoredApp& app) {
    if (!app.pidFile.empty() || !alive(app.pid)) {
        return;
    }
    if (cmdline(app.pid) != splitWords(app.command)) {
        _log.debug("%s: pid %d of '%s' runs another program; pid file taken as stale", app.name.c_str(),
                   app.pid, foregroundPidPath(app.name).c_str());
        app.pid = -1;
        return;
    }
    kill(app);
}

void AppMonitor::load() {
    // Read at the start, never waited on: anything at its name but a regular file of a sane size is
    // set aside and the table starts empty.
    std::string text;
    const platform::StartFileRead read = platform::readStartFile(listPath(), kListFileLimit, text);
    if (!read.line.empty()) {
        _log.SysLog(LOG_INFO, "%s", read.line.c_str());
    }
    if (read.state != platform::StartFileState::read) {
        text.clear();
    }
    std::istringstream in(text);
    auto apps = readListFile(in, [&](const cMonitoredApp& app, const std::string& why) {
        _log.SysLog(LOG_INFO, "Skipped '%s' of the application list: %s", app.name.c_str(), why.c_str());
    });
    for (auto& app : apps) {
        readForegroundPid(app);
        _apps.push_back(app);
        stopLeftover(_apps.back());
    }
}

int AppMonitor::add(const KestrinEntry& entry) {
    const std::string problem = entryProblem(entry);
    if (!problem.empty()) {
        _log.SysLog(LOG_INFO, "Refused to add '%s': %s", entry.name.c_str(), problem.c_str());
        return -1;
    }
    for (const auto& app : _apps) {
        if (app.name == entry.name || app.command == entry.command) {
            return -17;
        }
    }
    cMonitoredApp app;
    app.name = entry.name;
    app.command = entry.command;
    app.pidFile = entry.pidFile;
    app.environment = entry.environment;
    app.scheduler = entry.scheduler;
    app.priority = entry.priority;
    app.restartOnly = entry.restartOnly;
    app.delay = entry.delay;
    app.resetRuntime();
    if (app.pidFile.empty()) {
        readForegroundPid(app);
    }
    int result = 0;
    // The list names commands that run as root: owner only, also when an older file was wider.
    const platform::AppendFile list = platform::openAppendFile(listPath(), 0600);
    if (!list.line.empty()) {
        _log.SysLog(LOG_INFO, "%s", list.line.c_str());
    }
    const int fd = list.fd;
    if (fd >= 0) {
        ::fchmod(fd, 0600);
    }
    if (fd < 0 || !platform::writeAll(fd, formatListRecord(app))) {
        std::fputs("failed to append cfg file\n", stderr);
        result = -1;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (result == 0) {
        _apps.push_back(app);
        stopLeftover(_apps.back());
    } else {
        stopLeftover(app);
    }
    return result;
}

int AppMonitor::rewriteList() {
    std::string text;
    for (const auto& app : _apps) {
        text += formatListRecord(app);
    }
    platform::ReplaceOptions options;
    options.side = listPath() + ".tmp";
    options.mode = 0600;
    const platform::FileWrite wrote = platform::replaceFile(listPath(), text, options);
    for (const std::string& line : wrote.setAside) {
        _log.SysLog(LOG_INFO, "%s", line.c_str());
    }
    if (!wrote) {
        std::fputs("failed to update cfg file\n", stderr);
        _log.SysLog(LOG_INFO, "Unable to rewrite %s: %s", listPath().c_str(), wrote.error.c_str());
        return -1;
    }
    return 0;
}

int AppMonitor::remove(const std::string& name) {
    auto it =
        std::find_if(_apps.begin(), _apps.end(), [&](const cMonitoredApp& a) { return a.name == name; });
    if (it == _apps.end()) {
        return -1;
    }
    cMonitoredApp app = *it;
    _apps.erase(it);
    kill(app);
    rewriteList();
    return 0;
}

int AppMonitor::removeAll() {
    _log.debug("Remove and stop all %d applications being monitored:", static_cast<int>(_apps.size()));
    for (int i = static_cast<int>(_apps.size()) - 1; i >= 0; --i) {
        auto& app = _apps[static_cast<std::size_t>(i)];
        _log.debug("[%d]Removing %s", i, app.name.c_str());
        kill(app);
    }
    _apps.clear();
    return rewriteList();
}

cMonitoredApp* AppMonitor::markStopped(const std::string& name, bool stop) {
    cMonitoredApp* app = find(name);
    if (app != nullptr) {
        app->restartCount = 0;
        app->stopAttempts = 0;
        app->currentDelay = app->delay;
        app->lastSignal = -1;
        app->stop = stop;
    }
    return app;
}

int AppMonitor::suspend(const std::string& name) {
    cMonitoredApp* app = markStopped(name, true);
    if (app == nullptr) {
        return -3;
    }
    if (app->pid <= 0) {
        app->stopAttempts = 1;
    } else if (!alive(app->pid)) {
        app->pid = -1;
        _log.SysLog(LOG_INFO, "'%s' stopped", app->name.c_str());
    } else {
        ::kill(app->pid, SIGTERM);
        ::kill(app->pid, SIGTERM);
        _log.SysLog(LOG_INFO, "Stopping '%s' with sig(%d)", app->name.c_str(), SIGTERM);
        app->lastSignal = SIGTERM;
        app->stopAttempts = 1;
    }
    return 0;
}

int AppMonitor::resume(const std::string& name) {
    cMonitoredApp* app = markStopped(name, false);
    if (app == nullptr) {
        return -3;
    }
    if (alive(app->pid)) {
        _log.SysLog(LOG_INFO, "%s already started with pid %d", app->name.c_str(), app->pid);
    }
    return 0;
}

void AppMonitor::listPage(int page, cMXIPCMsgKestrinListing& out) const {
    const std::size_t pageSize = cMXIPCMsgKestrinListing::kPageSize;
    out.page = page;
    out.count = 0;
    out.last = true;
    if (page < 0) {
        return;
    }
    const std::size_t first = static_cast<std::size_t>(page) * pageSize;
    for (std::size_t i = first; i < _apps.size() && i < first + pageSize; ++i) {
        out.entries[static_cast<std::size_t>(out.count++)] = _apps[i].entry();
    }
    out.last = first + pageSize >= _apps.size();
}

void AppMonitor::reap() {
    _reaped.clear();
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        _reaped[pid] = status;
    }
}

void AppMonitor::kill(cMonitoredApp& app) {
    if (app.pid > 0) {
        if (!alive(app.pid)) {
            _log.SysLog(LOG_INFO, "'%s' stopped", app.name.c_str());
        } else {
            ::kill(app.pid, SIGKILL);
            ::kill(app.pid, SIGKILL);
            if (app.lastSignal != SIGKILL) {
                _log.SysLog(LOG_INFO, "Stopping '%s' with sig(%d)", app.name.c_str(), SIGKILL);
            }
            _log.SysLog(LOG_INFO, "'%s' stopped by SIGKILL", app.name.c_str());
        }
    }
    app.pid = -1;
    app.lastSignal = -1;
}

void AppMonitor::stopAll() {
    for (auto& app : _apps) {
        if (app.pid > 0) {
            kill(app);
        }
    }
}

int AppMonitor::check(cMonitoredApp& app) {
    if (app.stop) {
        app.notRunning = false;
        if (app.stopAttempts <= 7) {
            if (app.pid <= 0) {
                ++app.stopAttempts;
            } else if (!alive(app.pid)) {
                app.pid = -1;
                app.lastSignal = -1;
                _log.SysLog(LOG_INFO, "'%s' stopped", app.name.c_str());
                ++app.stopAttempts;
            } else {
                ::kill(app.pid, SIGTERM);
                ::kill(app.pid, SIGTERM);
                if (app.lastSignal != SIGTERM) {
                    _log.SysLog(LOG_INFO, "Stopping '%s' with sig(%d)", app.name.c_str(), SIGTERM);
                }
                app.lastSignal = SIGTERM;
                ++app.stopAttempts;
                return 1;
            }
        }
        if (app.stopAttempts > 7 && app.pid > 0) {
            kill(app);
        }
        return 0;
    }

    if (!app.pidFile.empty()) {
        if (app.pid < 0) {
            pid_t found = -1;
            if (_log.CheckPidFile(app.pidFile.c_str(), found) != 0) {
                if (app.restartOnly && !app.wasStarted) {
                    return 1;  // someone else starts it; we only restart it once seen up
                }
                if (!app.notRunning) {
                    _log.debug("%s is not running (pidfile '%s')", app.name.c_str(), app.pidFile.c_str());
                }
                app.notRunning = true;
                return 1;
            }
            _log.debug("%s pid %d -> %d (pidfile '%s')", app.name.c_str(), app.pid, found,
                       app.pidFile.c_str());
            app.pid = found;
        } else if (!alive(app.pid)) {
            pid_t found = -1;
            const bool newPid = _log.CheckPidFile(app.pidFile.c_str(), found) == 0 && found != app.pid;
            if (newPid) {
                _log.debug("%s detected new pid %d -> %d from pidfile '%s'", app.name.c_str(), app.pid, found,
                           app.pidFile.c_str());
                app.pid = found;
            }
            if (!newPid || !alive(app.pid)) {
                if (!app.notRunning) {
                    _log.debug("%s pid=%d is not running (pidfile '%s')", app.name.c_str(), app.pid,
                               app.pidFile.c_str());
                }
                app.notRunning = true;
                return 1;
            }
        }
        if (app.notRunning) {
            app.notRunning = false;
            app.wasStarted = true;
            app.tickCount = 0;
            _log.debug("%s started (pidfile '%s')", app.name.c_str(), app.pidFile.c_str());
        }
        return 0;
    }

    if (auto it = _reaped.find(app.pid); app.pid > 0 && it != _reaped.end()) {
        if (!app.notRunning) {
            _log.debug("%s pid=%d is terminated, status %d", app.name.c_str(), app.pid, it->second);
        }
        app.notRunning = true;
        app.pid = -1;
        return 1;
    }
    if (app.pid < 0 || (app.pid > 0 && !alive(app.pid))) {
        if (!app.notRunning) {
            _log.debug("%s pid=%d is not running", app.name.c_str(), app.pid);
        }
        app.notRunning = true;
        app.pid = -1;
        return 1;
    }
    if (app.notRunning) {
        app.notRunning = false;
        app.tickCount = 0;
        _log.debug("%s started, child pid %d", app.name.c_str(), app.pid);
    }
    return 0;
}

bool AppMonitor::checkPass() {
    bool pending = false;
    for (auto& app : _apps) {
        int result = 0;
        if (!app.notRunning) {
            result = check(app);
            if (!app.notRunning) {
                if (app.restartCount != 0) {
                    app.restartCount = 0;
                    app.stopAttempts = 0;
                    app.currentDelay = app.delay;
                }
                pending = pending || result == 1;
                continue;
            }
        }
        ++app.tickCount;
        if (app.tickCount <= static_cast<unsigned>(app.currentDelay)) {
            pending = true;
            continue;
        }
        result = check(app);
        if (!app.notRunning) {
            app.tickCount = 0;
            pending = pending || result == 1;
            continue;
        }
        ++app.restartCount;
        _log.debug("Starting %s, command '%s'(%us@%u)", app.name.c_str(), app.command.c_str(),
                   static_cast<unsigned>(app.currentDelay), app.restartCount);
        start(app);
        if (app.restartCount == app.fastRestartLimit && app.currentDelay < 10) {
            app.currentDelay = 10;
        }
        app.tickCount = 0;
        pending = pending || app.notRunning || result == 1;
    }
    return pending;
}

void AppMonitor::start(cMonitoredApp& app) {
    const std::vector<std::string> words = splitWords(app.command);
    if (words.empty()) {
        _log.debug("invalid cmd='%s'", app.command.c_str());
        return;
    }
    const std::string program = platform::rooted(words[0]);
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) {
        _log.debug("Not found cmd='%s'", app.command.c_str());
        return;
    }
    // Everything the child needs is made before the fork.
    std::vector<std::string> envWords = splitWords(app.environment);
    if (!platform::rootDir().empty()) {
        envWords.push_back("ZEK_ROOT=" + platform::rootDir());
    }
    std::vector<char*> argv;
    for (const auto& w : words) {
        argv.push_back(const_cast<char*>(w.c_str()));
    }
    argv.push_back(nullptr);
    // The sockets the service manager handed us for this program, as sd_listen_fds reads them; the
    // pid is the child's own, written once it is known.
    std::vector<int> handed;
    std::string handedNames;
    for (const kestrind::HandedSocket& socket : kestrind::handedSockets()) {
        if (socket.program == app.name) {
            handed.push_back(socket.fd);
            handedNames += (handedNames.empty() ? "" : ":") + socket.name;
        }
    }
    std::string listenPid = "LISTEN_PID=" + std::string(16, '\0');
    if (!handed.empty()) {
        envWords.push_back("LISTEN_FDS=" + std::to_string(handed.size()));
        envWords.push_back("LISTEN_FDNAMES=" + handedNames);
    }
    std::vector<char*> envp;
    for (const auto& w : envWords) {
        envp.push_back(const_cast<char*>(w.c_str()));
    }
    if (!handed.empty()) {
        envp.push_back(listenPid.data());
    }
    envp.push_back(nullptr);
    const std::string stdoutLog = platform::rooted("/var/log/" + app.name + "_stdout.log");
    const std::string stderrLog = platform::rooted("/var/log/" + app.name + "_stderr.log");

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        _log.debug("kestrind - fork %s failed, errno=%d (%s)", app.command.c_str(), error,
                   std::strerror(error));
        return;
    }
    if (pid > 0) {
        if (app.pidFile.empty()) {
            app.pid = pid;
            // Made afresh and renamed into place: nothing that stands at the name is written through.
            platform::ReplaceOptions options;
            options.mode = 0644;
            const platform::FileWrite wrote =
                platform::replaceFile(foregroundPidPath(app.name), std::to_string(pid) + "\n", options);
            for (const std::string& line : wrote.setAside) {
                _log.SysLog(LOG_INFO, "%s", line.c_str());
            }
            if (!wrote) {
                _log.SysLog(LOG_INFO, "Unable to write %s: %s", foregroundPidPath(app.name).c_str(),
                            wrote.error.c_str());
            }
        } else {
            app.pid = -1;
        }
        return;
    }

    // The child.
    const int policy = app.scheduler == "fifo" ? SCHED_FIFO : app.scheduler == "rr" ? SCHED_RR : SCHED_OTHER;
    if (app.scheduler == "fifo" || app.scheduler == "rr" || app.scheduler == "other") {
        sched_param param{};
        param.sched_priority = policy == SCHED_OTHER ? 0 : app.priority;
        if (::sched_setscheduler(0, policy, &param) == 0) {
            _log.debug("%s is set to scheduler '%s', priority %i", app.name.c_str(), app.scheduler.c_str(),
                       param.sched_priority);
        } else {
            _log.debug("Failed setting %s to scheduler '%s', priority %i", app.name.c_str(),
                       app.scheduler.c_str(), param.sched_priority);
        }
    }
    ::umask(022);
    if (::setsid() < 0) {
        _log.debug("Failed to create new SID");
        ::_exit(1);
    }
    if (::chdir("/") != 0) {
        _log.debug("Failed to change root");
        ::_exit(1);
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        _log.debug("Failed to get resource info");
        ::_exit(1);
    }
    if (limit.rlim_max == 0) {
        _log.debug("Max number of open file descriptors is 0!!");
        ::_exit(1);
    }
    if (handed.empty()) {
        closeFrom(3);
    } else {
        writePid(listenPid, ::getpid());
        if (!placeHandedSockets(handed)) {
            _log.debug("Failed to hand %s its sockets", app.name.c_str());
            ::_exit(1);
        }
    }
    zek_util::attachStdioToDevNull();
    if (app.restartCount >= 8) {
        const int out = openOutputLog(stdoutLog, _log);
        const int err = openOutputLog(stderrLog, _log);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::close(out);
        }
        if (err >= 0) {
            ::dup2(err, STDERR_FILENO);
            ::close(err);
        }
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    if (app.pidFile.empty()) {
        const int error = errno;
        _log.debug("command '%s' failed, errno=%d (%s)", app.command.c_str(), error, std::strerror(error));
    }
    ::_exit(255);
}

int cKestrin_MXIPC_Handler::HandleMessage(cMXIPCMsg* message, char const* sender, cMXIPC& endpoint) {
    const uid_t uid = endpoint.SenderUid();
    // Requests make us run commands with our rights: only root and our own user may ask.
    if (uid != 0 && uid != ::geteuid()) {
        _log.SysLog(LOG_INFO, "Dropped a request of type %d from '%s', uid %u", message->Type(), sender,
                    static_cast<unsigned>(uid));
        return 0;
    }
    switch (message->Type()) {
        case MXIPC_KESTRIN_ADD:
            if (auto* add = dynamic_cast<cMXIPCMsgKestrinAdd*>(message)) {
                cMXIPCMsgAck ack(MXIPC_KESTRIN_ADD, _apps.add(add->entry));
                endpoint.Send(sender, &ack);
            }
            break;
        case MXIPC_KESTRIN_PROCESS:
            if (auto* process = dynamic_cast<cMXIPCMsgKestrinProcess*>(message)) {
                int result = -1;
                switch (process->action) {
                    case cMXIPCMsgKestrinProcess::Remove:
                        result = _apps.remove(process->name);
                        break;
                    case cMXIPCMsgKestrinProcess::RemoveAll:
                        result = _apps.removeAll();
                        break;
                    case cMXIPCMsgKestrinProcess::Suspend:
                        result = _apps.suspend(process->name);
                        break;
                    case cMXIPCMsgKestrinProcess::Resume:
                        result = _apps.resume(process->name);
                        break;
                    default:
                        break;
                }
                cMXIPCMsgAck ack(MXIPC_KESTRIN_PROCESS, result);
                endpoint.Send(sender, &ack);
            }
            break;
        case MXIPC_KESTRIN_GET_LISTING:
            if (auto* get = dynamic_cast<cMXIPCMsgGetKestrinListing*>(message)) {
                cMXIPCMsgKestrinListing listing;
                _apps.listPage(get->page, listing);
                endpoint.Send(sender, &listing);
            }
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace kestrin
