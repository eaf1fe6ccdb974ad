#pragma once

#include <cstdint>

namespace nexus {

struct SpanC {
    int size = 0;
    const std::uint8_t* data = nullptr;
};
struct SpanM {
    int size = 0;
    std::uint8_t* data = nullptr;
};

// Bytes of head, then those of tail without its first `overlap` bytes (they repeat head's last bytes).
struct SplitViewC {
    SpanC head;
    SpanC tail;
    int overlap = 0;

    int size() const { return tail.size > overlap ? head.size + tail.size - overlap : head.size; }
};

struct SplitViewM {
    SpanM head;
    SpanM tail;

    int size() const { return head.size + tail.size; }
};

// Copies min(count, src.size) bytes; answers that number.
int copy(std::uint8_t* dst, SpanC src, int count);
// Copies up to count bytes of the view in order; answers the number copied.
int copy(std::uint8_t* vdst, SplitViewC src, int count);

}  // namespace nexus
