#pragma once

#include <cstdint>

#include "nexus/binarystream/SplitView.h"

namespace nexus {

namespace endian {
enum Endianness { BIG = 0, LITTLE = 1, UNKNOWN = 2 };
namespace details {
inline constexpr Endianness endianness = LITTLE;
}
}  // namespace endian

namespace kernel {
inline constexpr int BITS_IN_CHAR = 8;
}

// Reading face of a byte ring over caller-owned storage of capacity + overlap bytes. The overlap
// area mirrors the ring's first bytes on demand, so a view of wrapped data can stay contiguous.
class StreamBufferIn {
public:
    StreamBufferIn(const StreamBufferIn&) = default;
    StreamBufferIn& operator=(const StreamBufferIn&) = default;

    static StreamBufferIn makeReader(std::uint8_t* storage, int capacity, int overlap = 0) {
        return StreamBufferIn(capacity, overlap, 0, 0, 0, storage);
    }

    // All or nothing: 0 unless count bytes are stored.
    int read(std::uint8_t* vto, int count);
    // View of up to count stored bytes; consumes nothing.
    SplitViewC read(int count) const;
    int peek(std::uint8_t* vto, int count, int from = 0) const;
    int markRead(int count);
    // Consumes up to the read position of sb, a copy of this reader that has read ahead.
    int markReadUpto(const StreamBufferIn& sb);

    int depth() const { return depth_; }
    int capacity() const { return capacity_; }
    int codepth() const { return capacity_ - depth_; }
    int overlap() const { return overlap_; }
    bool full() const { return depth_ == capacity_; }
    bool empty() const { return depth_ == 0; }
    int begin() const { return begin_; }
    int end() const { return end_; }
    const std::uint8_t* data() const { return values_; }
    void clear() { begin_ = end_ = depth_ = 0; }
    // The next byte, or -1 when empty.
    int get() {
        if (depth_ == 0) return -1;
        const int b = values_[begin_];
        markRead(1);
        return b;
    }
    int ignore(int count) { return markRead(count < depth_ ? count : depth_); }
    int ignoreAll() { return markRead(depth_); }

protected:
    StreamBufferIn(int capacity, int overlap, int begin, int end, int depth, std::uint8_t* values)
        : capacity_(capacity), overlap_(overlap), begin_(begin), end_(end), depth_(depth), values_(values) {}

    // Moves the stored bytes to the start of the storage, keeping their order.
    void align();

    // Copies n bytes out of the ring from index p, in one or two pieces.
    void copyOut(std::uint8_t* vto, int p, int n) const;

    int capacity_;
    int overlap_;
    int begin_;
    int end_;
    int depth_;
    std::uint8_t* values_;
};

// Writing face.
class StreamBuffer : public StreamBufferIn {
public:
    static StreamBuffer makeWriter(std::uint8_t* storage, int capacity, int overlap = 0) {
        return StreamBuffer(capacity, overlap, 0, 0, 0, storage);
    }

    bool canWrite(int count) const { return capacity_ - depth_ >= count; }
    bool bound(int& count) const;
    SplitViewM write(int count);
    SplitViewM written(int count);
    bool markWritten(int count);
    int write(const std::uint8_t* source, int count);
    int write_sure(const std::uint8_t* source, int count);
    int write_unchecked(const std::uint8_t* source, int count);
    int put(std::uint8_t byte);

    using StreamBufferIn::align;

private:
    using StreamBufferIn::StreamBufferIn;
    SplitViewM viewAt(int n) const;
    void copyIn(const std::uint8_t* source, int n);
};

}  // namespace nexus
