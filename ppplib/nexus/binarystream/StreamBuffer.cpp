/*
 * Implements a byte ring in which begin_ is the read position, end_ the write position and depth_
 * the number of unread bytes. Both positions stay below capacity_, and since they coincide when
 * the ring is empty and when it is full, depth_ alone tells these apart. Data moves either by
 * copying or through views into the storage, which the caller completes with markRead or
 * markWritten.
 */
#include "nexus/binarystream/StreamBuffer.h"

#include <algorithm>
#include <cstring>

namespace nexus {

void StreamBufferIn::copyOut(std::uint8_t* vto, int p, int n) const {
    // One subtraction is enough because callers pass a start below twice the capacity.
    if (p >= capacity_) p -= capacity_;
    if (p + n <= capacity_) {
        std::memcpy(vto, values_ + p, static_cast<std::size_t>(n));
    } else {
        const int first = capacity_ - p;
        std::memcpy(vto, values_ + p, static_cast<std::size_t>(first));
        std::memcpy(vto + first, values_, static_cast<std::size_t>(n - first));
    }
}

int StreamBufferIn::read(std::uint8_t* vto, int count) {
    if (count <= 0 || depth_ < count) return 0;
    copyOut(vto, begin_, count);
    return markRead(count);
}

SplitViewC StreamBufferIn::read(int count) const {
    const int a = std::min(count, depth_);
    SplitViewC v;
    if (a <= 0) return v;
    if (begin_ + a <= capacity_) {
        v.head = SpanC{a, values_ + begin_};
        return v;
    }
    // With capacity 16, begin_ 12, overlap_ 4 and 10 bytes wanted, w is 6. Four bytes are repeated
    // behind the ring, giving a head of 8 and a tail of 6 that share 4. Storage must therefore
    // extend overlap_ bytes past capacity_.
    const int w = begin_ + a - capacity_;
    const int o = std::min(w, overlap_);
    if (o > 0) std::memcpy(values_ + capacity_, values_, static_cast<std::size_t>(o));
    if (o == overlap_) {
        v.head = SpanC{overlap_ + capacity_ - begin_, values_ + begin_};
        v.tail = SpanC{w, values_};
        v.overlap = overlap_;
    } else {
        // The wrapped part fits in the spare bytes, so head alone holds everything contiguously.
        v.head = SpanC{a, values_ + begin_};
        v.overlap = w;
    }
    return v;
}

int StreamBufferIn::peek(std::uint8_t* vto, int count, int from) const {
    if (count <= 0 || from < 0) return 0;
    const int n = count + from <= depth_ ? count : depth_ - from;
    if (n <= 0) return 0;
    copyOut(vto, begin_ + from, n);
    return n;
}

int StreamBufferIn::markRead(int count) {
    begin_ += count;
    if (begin_ >= capacity_) begin_ -= capacity_;
    depth_ -= count;
    return count;
}

int StreamBufferIn::markReadUpto(const StreamBufferIn& sb) {
    // sb must be a reader of the same ring that is further ahead. With capacity 16, moving from 14
    // to 3 gives -11 + 16 = 5.
    int n = sb.begin_ - begin_;
    if (n < 0) n += capacity_;
    begin_ = sb.begin_;
    depth_ -= n;
    if (depth_ == 0) begin_ = end_ = 0;
    return n;
}

void StreamBufferIn::align() {
    if (begin_ < end_) {
        std::memmove(values_, values_ + begin_, static_cast<std::size_t>(depth_));
    } else if (depth_ > 0) {
        // Three reversals rotate the ring in place without a second buffer.
        std::reverse(values_, values_ + begin_);
        std::reverse(values_ + begin_, values_ + capacity_);
        std::reverse(values_, values_ + capacity_);
    }
    begin_ = 0;
    end_ = depth_ == capacity_ ? 0 : depth_;
}

bool StreamBuffer::bound(int& count) const {
    const int free = capacity_ - depth_;
    if (free >= count) return count > 0;
    count = free;
    return free > 0;
}

SplitViewM StreamBuffer::viewAt(int n) const {
    SplitViewM v;
    if (n <= 0) return v;
    const int first = std::min(n, capacity_ - end_);
    v.head = SpanM{first, values_ + end_};
    if (n > first) v.tail = SpanM{n - first, values_};
    return v;
}

SplitViewM StreamBuffer::write(int count) { return viewAt(std::min(count, capacity_ - depth_)); }

SplitViewM StreamBuffer::written(int count) {
    if (count <= 0 || capacity_ - depth_ < count) return SplitViewM{};
    // The view has to be taken before markWritten moves end_.
    const SplitViewM v = viewAt(count);
    markWritten(count);
    return v;
}

bool StreamBuffer::markWritten(int count) {
    end_ += count;
    if (end_ >= capacity_) end_ -= capacity_;
    depth_ += count;
    return true;
}

void StreamBuffer::copyIn(const std::uint8_t* source, int n) {
    int e = end_ + n;
    if (e >= capacity_) e -= capacity_;
    // n must be at least 1: zero would leave e equal to end_ and be taken for a full lap. Filling
    // exactly to the end gives e = 0, and the second copy is then empty.
    if (e > end_) {
        std::memcpy(values_ + end_, source, static_cast<std::size_t>(n));
    } else {
        const int first = capacity_ - end_;
        std::memcpy(values_ + end_, source, static_cast<std::size_t>(first));
        std::memcpy(values_, source + first, static_cast<std::size_t>(e));
    }
    end_ = e;
    depth_ += n;
}

int StreamBuffer::write(const std::uint8_t* source, int count) {
    const int n = std::min(count, capacity_ - depth_);
    if (n <= 0) return 0;
    copyIn(source, n);
    return n;
}

int StreamBuffer::write_sure(const std::uint8_t* source, int count) {
    if (count <= 0 || capacity_ - depth_ < count) return 0;
    copyIn(source, count);
    return count;
}

int StreamBuffer::write_unchecked(const std::uint8_t* source, int count) {
    // The caller must already know that count bytes are free, as depth_ is not consulted.
    if (count <= 0) return 0;
    copyIn(source, count);
    return count;
}

int StreamBuffer::put(std::uint8_t byte) {
    if (depth_ == capacity_) return 0;
    values_[end_] = byte;
    markWritten(1);
    return 1;
}

}  // namespace nexus
