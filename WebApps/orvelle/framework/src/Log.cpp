#include "framework/Log.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/AppendFile.h"

namespace orvelle::framework::log {

namespace {

struct State {
    std::mutex mutex;
    bool syslogOpen = false;
    Level lowest = Level::debug;
    int file = -1;
    Sink sink;
};

State& state() {
    static State s;
    return s;
}

int syslogPriority(Level level) {
    switch (level) {
        case Level::error:
            return LOG_ERR;
        case Level::warning:
            return LOG_WARNING;
        case Level::info:
            return LOG_INFO;
        case Level::debug:
            return LOG_DEBUG;
    }
    return LOG_INFO;
}

}  // namespace

const char* levelName(Level level) {
    switch (level) {
        case Level::error:
            return "error";
        case Level::warning:
            return "warning";
        case Level::info:
            return "info";
        case Level::debug:
            return "debug";
    }
    return "info";
}

void write(Level level, std::string_view module, std::string_view message) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (static_cast<int>(level) > static_cast<int>(s.lowest))
        return;
    if (!s.syslogOpen) {
        openlog("web", LOG_PID, LOG_DAEMON);
        s.syslogOpen = true;
    }
    syslog(syslogPriority(level), "%.*s: %.*s", static_cast<int>(module.size()), module.data(),
           static_cast<int>(message.size()), message.data());
    if (s.file >= 0) {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::string line = std::string(stamp) + "; " + levelName(level) + ", ";
        line.append(module).append(": ").append(message).push_back('\n');
        // One write per line: O_APPEND keeps lines of other writers whole.
        platform::writeAll(s.file, line);
    }
    if (s.sink)
        s.sink(level, module, message);
}

void setLevel(Level lowest) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().lowest = lowest;
}

bool setFileSink(const std::string& path, std::string* said) {
    if (said)
        said->clear();
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file >= 0)
        ::close(s.file);
    s.file = -1;
    if (path.empty())
        return true;
    // Whatever stands at the name that is no regular file of its own (a FIFO, a link, a second name
    // of a file elsewhere, a folder) is set aside and a fresh log made; a device node is not
    // written. Nothing is waited on or written through.
    const platform::AppendFile opened = platform::openAppendFile(path, 0644);
    s.file = opened.fd;
    if (said) {
        *said = opened.line;
        if (opened.fd < 0 && opened.line.empty())
            *said = path + ": " + opened.error;
    }
    return s.file >= 0;
}

void setSink(Sink sink) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().sink = std::move(sink);
}

}  // namespace orvelle::framework::log
