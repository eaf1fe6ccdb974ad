#pragma once

#include <chrono>
#include <cstdint>

#include "platform/Clock.h"

// A condition that repeats while it lasts (an idle input, a queue above its mark, a lookup that
// finds an empty slot, a client's bad input) is said once when it begins and only counted until it
// ends, so that the log gets a line a stretch rather than one an occurrence. A stretch that ends and
// begins again within kMerge goes on as the same one: a queue that crosses its mark many times a
// second is one stretch, not several a second. Not locked: its owner's lock or thread guards it.
class LogStretch {
  public:
    static constexpr std::chrono::milliseconds kMerge{1000};

    // The clock only tests give; the process's clock otherwise. A line whose condition comes back
    // at a slow pace of its own may merge over a longer time.
    explicit LogStretch(platform::Clock* clock = nullptr, std::chrono::milliseconds merge = kMerge)
        : _clock(clock), _merge(merge) {}

    // One occurrence; true when it begins a stretch, which the caller then says.
    bool occur() {
        ++_count;
        if (!_open) {
            _open = true;
            _remindedAt = now();
            return true;
        }
        if (!_ending)
            return false;
        _ending = false;
        if (now() - _endedAt < _merge)
            return false;
        // It ended long ago, unsaid as no end() was asked since: this one is a new stretch.
        _count = 1;
        _remindedAt = now();
        return true;
    }

    // The condition is gone. The occurrences of the stretch once it has stayed gone for the merge time,
    // which the caller then says; 0 before that, or when none was open. Only asked again later
    // can it say so, so a caller asks at every time the condition is seen to be absent.
    std::uint64_t end() {
        if (!_open)
            return 0;
        const auto at = now();
        if (!_ending) {
            _ending = true;
            _endedAt = at;
            return 0;
        }
        if (at - _endedAt < _merge)
            return 0;
        return finish();
    }

    // For a condition seen only as it occurs, which no success need follow (a failed login): a
    // stretch ends once none has occurred in it for the merge time. An occurrence; true when it begins a
    // stretch, and then `before` holds the occurrences of the one that so ended unsaid (else 0).
    bool occurEvent(std::uint64_t& before) {
        const auto at = now();
        before = 0;
        if (_open && at - _lastAt >= _merge)
            before = finish();
        _lastAt = at;
        return occur();
    }
    // The occurrences of such a stretch once none has occurred for the merge time (it ends then); 0 before.
    std::uint64_t quiet() {
        if (!_open || now() - _lastAt < _merge)
            return 0;
        return finish();
    }

    // For a stretch that may go on for hours (a stream that stays damaged): true once `every` has
    // passed since it began or since the last true, when its owner says count() so far.
    bool remind(std::chrono::milliseconds every) {
        if (!_open)
            return false;
        const auto at = now();
        if (at - _remindedAt < every)
            return false;
        _remindedAt = at;
        return true;
    }

    // Ends the stretch now, merge or not (its owner goes away): its occurrences, 0 when none was open.
    std::uint64_t finish() {
        const std::uint64_t n = _open ? _count : 0;
        _open = false;
        _ending = false;
        _count = 0;
        return n;
    }

    // In a stretch, its end included while it may still go on.
    bool open() const { return _open; }
    // Occurrences so far in the open stretch.
    std::uint64_t count() const { return _count; }

  private:
    std::chrono::steady_clock::time_point now() const {
        return _clock != nullptr ? _clock->now() : platform::clock().now();
    }

    platform::Clock* _clock;
    std::chrono::milliseconds _merge;
    bool _open = false;
    bool _ending = false;
    std::chrono::steady_clock::time_point _endedAt{};
    std::chrono::steady_clock::time_point _lastAt{};
    std::chrono::steady_clock::time_point _remindedAt{};
    std::uint64_t _count = 0;
};
