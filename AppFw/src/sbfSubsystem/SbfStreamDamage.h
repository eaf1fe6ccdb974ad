#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "util/LogStretch.h"

// What a damaged module stream costs one SBF reader in its log. A link that garbles its bytes, or
// a replay that runs hours of a damaged log through in a minute, drops candidates by the thousand
// a second: the first of a stretch of them is said in full by the reader, the rest only counted.
// Their counts are said once the stream has run clean for a second, when the connection ends, and
// once a minute while the damage lasts. Only the reader's own thread uses it.
class SbfStreamDamage {
  public:
    enum Kind { FalseSync, BadCrc, BadLength, TooLarge, NoSync, kKinds };
    static constexpr std::chrono::minutes kReminder{1};

    // `skipped` is the reader's count of bytes skipped, which the counts of a stretch quote.
    SbfStreamDamage(Poco::Logger& logger, const std::atomic<std::uint64_t>& skipped)
        : _logger(logger), _skipped(skipped) {}

    // A damaged candidate of `kind`, whose `bytes` the reader has counted as skipped already;
    // true when it begins a stretch, and the reader then says its line.
    bool occurs(Kind kind, std::uint64_t bytes) {
        const bool wasOpen = _stretch.open();
        const std::uint64_t before = _stretch.count();
        if (!_stretch.occur()) {
            ++_kinds[kind];
            if (_stretch.remind(kReminder))
                say("SBF stream still damaged: ", _stretch.count(), skipped());
            return false;
        }
        // One that ended while no clean block came to say so goes first.
        if (wasOpen)
            say("", before, skipped() - bytes);
        _kinds.fill(0);
        ++_kinds[kind];
        _skippedAtStart = skipped() - bytes;
        return true;
    }

    // A block that passed its checks. Costs a clock read only while a stretch is open.
    void clean() {
        if (!_stretch.open())
            return;
        if (const std::uint64_t n = _stretch.end(); n > 0)
            say("", n, skipped());
    }

    // The stream ends (the connection, or the reading): the open stretch's counts now.
    void finish() { say("", _stretch.finish(), skipped()); }

    bool open() const { return _stretch.open(); }

  private:
    std::uint64_t skipped() const { return _skipped.load(std::memory_order_relaxed); }

    // Says a stretch of n, up to where the reader's skipped bytes stood at `skippedAtEnd`.
    void say(const char* prefix, std::uint64_t n, std::uint64_t skippedAtEnd) const {
        // One alone was said in full by its own line.
        if (n < 2 || !_logger.notice())
            return;
        static constexpr const char* kNames[kKinds] = {"false syncs", "bad CRCs", "bad lengths", "too large",
                                                       "runs of 65536 bytes without a sync"};
        std::string kinds;
        for (int k = 0; k < kKinds; ++k) {
            if (_kinds[k] == 0)
                continue;
            if (!kinds.empty())
                kinds += ", ";
            kinds += fmt::format("{} {}", _kinds[k], kNames[k]);
        }
        _logger.notice(fmt::format("{}{} damaged SBF candidates since the first was logged ({}), {} bytes skipped",
                                   prefix, n, kinds, skippedAtEnd - _skippedAtStart));
    }

    Poco::Logger& _logger;
    const std::atomic<std::uint64_t>& _skipped;
    LogStretch _stretch;
    std::array<std::uint64_t, kKinds> _kinds{};
    std::uint64_t _skippedAtStart = 0;
};
