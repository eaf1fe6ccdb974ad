#pragma once

#include <cstdint>

// A condition that repeats while it lasts (an idle input, a queue above its mark, a lookup that
// finds an empty slot) is said once when it begins and only counted until it ends, so that the log
// gets a line a stretch rather than one an occurrence. Not locked: its owner's lock or thread guards it.
class LogStretch {
  public:
    // One occurrence; true when it begins a stretch, which the caller then says.
    bool occur() {
        ++_count;
        if (_open)
            return false;
        _open = true;
        return true;
    }
    // The condition is gone: the occurrences of the stretch that ends, 0 when none was open.
    std::uint64_t end() {
        const std::uint64_t n = _open ? _count : 0;
        _open = false;
        _count = 0;
        return n;
    }
    bool open() const { return _open; }
    // Occurrences so far in the open stretch.
    std::uint64_t count() const { return _count; }

  private:
    bool _open = false;
    std::uint64_t _count = 0;
};
