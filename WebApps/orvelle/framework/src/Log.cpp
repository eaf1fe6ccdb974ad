#include "framework/Log.h"

#include <syslog.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace orvelle::framework::log {

namespace {

struct State {
    std::mutex mutex;
    bool syslogOpen = false;
    Level lowest = Level::debug;
    std::FILE* file = nullptr;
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
    if (s.file) {
        char stamp[32];
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::fprintf(s.file, "%s; %s, %.*s: %.*s\n", stamp, levelName(level), static_cast<int>(module.size()),
                     module.data(), static_cast<int>(message.size()), message.data());
        std::fflush(s.file);
    }
    if (s.sink)
        s.sink(level, module, message);
}

void setLevel(Level lowest) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().lowest = lowest;
}

bool setFileSink(const std::string& path) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file)
        std::fclose(s.file);
    s.file = nullptr;
    if (path.empty())
        return true;
    s.file = std::fopen(path.c_str(), "ae");
    return s.file != nullptr;
}

void setSink(Sink sink) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().sink = std::move(sink);
}

}  // namespace orvelle::framework::log
