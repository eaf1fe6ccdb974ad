// A log line that a client can cause at will (a refused login, a body that is no JSON): the first
// of each stretch is written, the rest are counted and the count goes with the next line written,
// so that no client rotates the log history away however fast it asks.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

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

  private:
    const std::chrono::seconds m_stretch;
    const Clock m_clock;
    std::mutex m_lock;
    bool m_started = false;
    std::chrono::steady_clock::time_point m_last;
    std::size_t m_held = 0;
};

}  // namespace zek::calder
