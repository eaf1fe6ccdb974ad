// A log line that a client can cause at will (a refused login, a body that is no JSON): the first
// of each stretch is written, the rest are counted and the count goes with the next line written,
// so that no client rotates the log history away however fast it asks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "logger/log.h"

namespace zek::calder {

class StretchLog {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit StretchLog(std::chrono::seconds stretch = std::chrono::seconds(60), Clock clock = {})
        : m_stretch(stretch), m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

    // Calls say with the text to append to the line (empty, or the count held back) when this one
    // is to be written; otherwise counts it.
    template <class Say>
    void operator()(Say&& say) {
        std::size_t held = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            const unsigned round = rounds().load();
            if (round != m_round) {
                m_round = round;
                m_started = false;
                m_held = 0;
            }
            const auto now = m_clock();
            if (m_started && now - m_last < m_stretch) {
                ++m_held;
                return;
            }
            m_started = true;
            m_last = now;
            held = m_held;
            m_held = 0;
        }
        say(held == 0 ? std::string() : " (" + std::to_string(held) + " more since the last)");
    }

    // Every StretchLog of the process says its next line at once, its count dropped (for tests,
    // which each start with a fresh log).
    static void startAfresh() { ++rounds(); }

  private:
    static std::atomic<unsigned>& rounds() {
        static std::atomic<unsigned> count{0};
        return count;
    }

    const std::chrono::seconds m_stretch;
    const Clock m_clock;
    std::mutex m_lock;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_last;
    std::size_t m_held = 0;
    unsigned m_round = 0;
};

// One line through said: written at `level` when said lets it, with the count held back after it.
template <class... Args>
void sayStretched(StretchLog& said, const zek::log::log_location_t& location, zek::log::level_t level,
                  std::string_view format, Args&&... args) {
    said([&](const std::string& held) {
        zek::log::detail::write(location, level, std::string(format) + "{}", std::forward<Args>(args)...,
                                held);
    });
}

}  // namespace zek::calder

// A log line that a client can cause at will, said once a stretch of its own call site:
// CALDER_STRETCH_LOG(warn_l, "Token not found: {}", what).
#define CALDER_STRETCH_LOG(level, ...)                                                   \
    do {                                                                                 \
        static ::zek::calder::StretchLog said_;                                          \
        ::zek::calder::sayStretched(said_, ZEK_LOG_LOC, ::zek::log::level, __VA_ARGS__); \
    } while (0)
