#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "util/LogStretch.h"

// A line that clients cause at will on any terminal or connection (a failed login, a command
// that fails): a stretch of its occurrences, however many threads meet it, is said by its first
// line, and its count once none has come for a while. Made on first use and never destroyed (a
// connection's thread may still meet it while the process exits): quietAll() reaches every one made.
class SharedLogStretch {
  public:
    // `what` names the occurrences in the count: "failed logins on the TCP terminals".
    explicit SharedLogStretch(std::string what) : _what(std::move(what)) {
        std::lock_guard<std::mutex> g(registry().mutex);
        registry().all.push_back(this);
    }
    SharedLogStretch(const SharedLogStretch&) = delete;
    SharedLogStretch& operator=(const SharedLogStretch&) = delete;

    // One occurrence; true when the caller says its line now. The count of a stretch that had
    // ended unsaid goes first, on the same logger.
    bool occurs(Poco::Logger& logger) {
        std::uint64_t before = 0;
        bool begins = false;
        {
            std::lock_guard<std::mutex> g(_mutex);
            _logger = &logger;
            begins = _stretch.occurEvent(before);
        }
        say(logger, before);
        return begins;
    }

    // Says the counts of the stretches that have ended; asked where clients do something else
    // (a command that went through, a connection that ends), so that a flood's count comes soon.
    static void quietAll() {
        std::lock_guard<std::mutex> g(registry().mutex);
        for (SharedLogStretch* s : registry().all)
            s->quiet();
    }

  private:
    struct Registry {
        std::mutex mutex;
        std::vector<SharedLogStretch*> all;
    };
    static Registry& registry() {
        static Registry* r = new Registry;  // outlives the exit handlers, as the stretches do
        return *r;
    }

    void quiet() {
        Poco::Logger* logger = nullptr;
        std::uint64_t ended = 0;
        {
            std::lock_guard<std::mutex> g(_mutex);
            if (!_stretch.open())
                return;
            ended = _stretch.quiet();
            logger = _logger;
        }
        if (logger != nullptr)
            say(*logger, ended);
    }

    void say(Poco::Logger& logger, std::uint64_t n) const {
        // One alone was said in full by its own line.
        if (n > 1 && logger.notice())
            logger.notice(fmt::format("{} {} since the first was logged", n, _what));
    }

    const std::string _what;
    std::mutex _mutex;
    LogStretch _stretch;
    Poco::Logger* _logger = nullptr;
};
