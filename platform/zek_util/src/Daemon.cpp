#include "zek_util/Daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"

namespace zek_util {

Daemon::Daemon(int /*argc*/, char** /*argv*/) {}

void Daemon::pidfile(const char* name) {
    _pidFile = platform::rooted(std::string("/var/run/") + (name ? name : "daemon") + ".daemon.pid");
}

void Daemon::setDebugFlag(bool& flag) {
    _debug = &flag;
}

void Daemon::OpenLog(const char* ident, int option, int facility) {
    ::openlog(ident, option, facility);
}

void Daemon::foreground(bool stay) {
    _foreground = stay;
}

bool Daemon::daemonize() {
    if (_foreground) {
        return true;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid > 0) {
        ::_exit(0);
    }
    ::setsid();
    attachStdioToDevNull();
    return true;
}

void attachStdioToDevNull() {
    const int null = platform::openDevice("/dev/null", O_RDWR);
    if (null < 0) {
        return;
    }
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) {
        ::close(null);
    }
}

bool Daemon::runningOk(bool /*debug*/) {
    if (_pidFile.empty()) {
        return false;
    }
    // Made afresh and renamed into place: a link or a FIFO at the name is set aside, never
    // written through or waited on.
    platform::ReplaceOptions options;
    options.mode = 0644;
    const platform::FileWrite wrote =
        platform::replaceFile(_pidFile, std::to_string(::getpid()) + "\n", options);
    for (const std::string& line : wrote.setAside) {
        ::syslog(LOG_WARNING, "%s", line.c_str());
    }
    if (!wrote) {
        ::syslog(LOG_ERR, "Unable to write %s: %s", _pidFile.c_str(), wrote.error.c_str());
    }
    return wrote.done;
}

void Daemon::debug(const char* format, ...) {
    if (!debugOn()) {
        return;
    }
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "%s\n", text);
    ::syslog(LOG_DEBUG, "%s", text);
}

void Daemon::SysLog(int priority, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ::syslog(priority, "%s", text);
    if (debugOn()) {
        std::fprintf(stderr, "%s\n", text);
    }
}

long readPidNumber(const std::string& path) {
    // A pid file is a line: what lies beyond a few KB is no pid file's.
    std::string text;
    if (!platform::readRegularFileHead(path, text, 4096)) {
        return -1;
    }
    std::size_t at = 0;
    while (at < text.size() && (text[at] < '0' || text[at] > '9')) {
        ++at;
    }
    if (at == text.size()) {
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

int Daemon::CheckPidFile(const char* path, pid_t& pid) {
    if (path == nullptr) {
        return 1;
    }
    const long value = readPidNumber(platform::rooted(path));
    if (value <= 0) {
        return 1;
    }
    if (::kill(static_cast<pid_t>(value), 0) != 0 && errno != EPERM) {
        return 2;
    }
    pid = static_cast<pid_t>(value);
    return 0;
}

namespace {

double helperWaitScale() {
    static const double scale = [] {
        const char* text = std::getenv("ZEK_HELPER_WAIT_SCALE");
        if (text == nullptr || *text == '\0') {
            return 1.0;
        }
        char* end = nullptr;
        const double v = std::strtod(text, &end);
        return (end == text || !std::isfinite(v) || v < 0) ? 1.0 : v;
    }();
    return scale;
}

std::chrono::milliseconds scaledWait(std::chrono::milliseconds real) {
    return std::chrono::milliseconds(static_cast<long long>(std::llround(real.count() * helperWaitScale())));
}

}  // namespace

std::chrono::milliseconds helperWait(std::chrono::milliseconds real) {
    return std::max(scaledWait(real), std::chrono::milliseconds(10));
}

std::chrono::milliseconds helperTimeout(std::chrono::milliseconds real) {
    return std::max(scaledWait(real), std::min(real, std::chrono::milliseconds(3000)));
}

}  // namespace zek_util
