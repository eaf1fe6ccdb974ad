/*
 * Copies bytes out of plain spans and of two-part views whose parts may share some bytes.
 */
#include "nexus/binarystream/SplitView.h"

#include <algorithm>
#include <cstring>

namespace nexus {

int copy(std::uint8_t* dst, SpanC src, int count) {
    const int n = std::min(count, src.size);
    if (n <= 0) return 0;
    std::memcpy(dst, src.data, static_cast<std::size_t>(n));
    return n;
}

int copy(std::uint8_t* vdst, SplitViewC src, int count) {
    const int h = copy(vdst, src.head, count);
    if (count == h) return count;
    SpanC rest;
    // With head 6, tail 5 and overlap 2, a request for 8 takes 6 bytes, skips 2 and takes 2 more.
    if (src.tail.size > src.overlap) rest = SpanC{src.tail.size - src.overlap, src.tail.data + src.overlap};
    copy(vdst + h, rest, count - h);
    if (rest.size >= count - h) return count;
    return src.tail.size != 0 ? src.head.size + src.tail.size - src.overlap : src.head.size;
}

}  // namespace nexus
