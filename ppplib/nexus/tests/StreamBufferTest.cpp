#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "RealStreams.h"
#include "TestSupport.h"
#include "nexus/binarystream/StreamBuffer.h"

using nexus::SplitViewC;
using nexus::StreamBuffer;

namespace {

// A ring of `capacity` bytes (plus overlap) whose stored bytes count up from `first`.
struct Ring {
    std::vector<std::uint8_t> storage;
    StreamBuffer sb;
    Ring(int capacity, int overlap) : storage(static_cast<std::size_t>(capacity + overlap), 0xEE),
                                      sb(StreamBuffer::makeWriter(storage.data(), capacity, overlap)) {}
    // Advances begin and end by `skip` bytes, then stores `count` bytes 1, 2, 3...
    void fill(int skip, int count) {
        std::vector<std::uint8_t> junk(static_cast<std::size_t>(skip), 0);
        sb.write(junk.data(), skip);
        sb.markRead(skip);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
        std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
        EXPECT_EQ(sb.write(bytes.data(), count), count);
    }
};

std::vector<std::uint8_t> viewBytes(const SplitViewC& v) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(v.size()) + 8, 0);
    const int n = nexus::copy(out.data(), v, static_cast<int>(out.size()));
    EXPECT_EQ(n, v.size());
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::vector<std::uint8_t> counting(int n) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), std::uint8_t{1});
    return v;
}

}  // namespace

TEST(NexusStreamBuffer, WritingRespectsTheFreeSpace) {
    Ring r(8, 0);
    const auto src = counting(10);
    EXPECT_EQ(r.sb.write(src.data(), 10), 8);  // exactly the free space
    EXPECT_TRUE(r.sb.full());
    EXPECT_EQ(r.sb.put(0x55), 0);
    EXPECT_EQ(r.sb.depth(), 8);
    EXPECT_EQ(r.sb.write(src.data(), 1), 0);

    Ring s(8, 0);
    EXPECT_EQ(s.sb.write_sure(src.data(), 9), 0);  // free + 1: nothing
    EXPECT_EQ(s.sb.depth(), 0);
    EXPECT_EQ(s.sb.write_sure(src.data(), 8), 8);  // free: fills the ring
    EXPECT_TRUE(s.sb.full());
    EXPECT_EQ(s.sb.end(), 0);

    // Counts of 0 or less write nothing, checked or not.
    Ring t(8, 0);
    for (int count : {0, -1, -100}) {
        EXPECT_EQ(t.sb.write(src.data(), count), 0);
        EXPECT_EQ(t.sb.write_sure(src.data(), count), 0);
        EXPECT_EQ(t.sb.write_unchecked(src.data(), count), 0);
        EXPECT_EQ(t.sb.depth(), 0);
        EXPECT_EQ(t.sb.end(), 0);
    }
    EXPECT_EQ(t.sb.write_unchecked(src.data(), 3), 3);
    EXPECT_EQ(t.sb.put(9), 1);
    EXPECT_EQ(t.sb.depth(), 4);

    // A write of exactly the bytes up to the end of the ring leaves end at 0.
    Ring u(8, 0);
    u.fill(5, 0);
    EXPECT_EQ(u.sb.write(src.data(), 3), 3);
    EXPECT_EQ(u.sb.end(), 0);
    EXPECT_EQ(u.storage[5], 1);
    EXPECT_EQ(u.storage[7], 3);
    EXPECT_EQ(u.storage[0], 0);  // untouched (the fill's junk)
}

TEST(NexusStreamBuffer, WriteViewsAndBounds) {
    Ring r(8, 0);
    r.fill(6, 1);  // begin 6, end 7, depth 1: free 7
    int count = 10;
    EXPECT_TRUE(r.sb.bound(count));
    EXPECT_EQ(count, 7);
    count = 0;
    EXPECT_FALSE(r.sb.bound(count));
    EXPECT_TRUE(r.sb.canWrite(7));
    EXPECT_FALSE(r.sb.canWrite(8));

    const nexus::SplitViewM w = r.sb.write(10);
    EXPECT_EQ(w.head.size, 1);
    EXPECT_EQ(w.head.data, r.storage.data() + 7);
    EXPECT_EQ(w.tail.size, 6);
    EXPECT_EQ(w.tail.data, r.storage.data());
    EXPECT_EQ(r.sb.depth(), 1);  // nothing marked

    const nexus::SplitViewM none = r.sb.written(8);
    EXPECT_EQ(none.head.data, nullptr);
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(r.sb.depth(), 1);
    const nexus::SplitViewM some = r.sb.written(3);
    EXPECT_EQ(some.size(), 3);
    EXPECT_EQ(r.sb.depth(), 4);
    EXPECT_EQ(r.sb.end(), 2);
    some.head.data[0] = 2;
    some.tail.data[0] = 3;
    some.tail.data[1] = 4;
    std::uint8_t out[4];
    EXPECT_EQ(r.sb.read(out, 4), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), counting(4));
}

TEST(NexusStreamBuffer, ReadingCopiesAndViews) {
    Ring r(8, 0);
    r.fill(5, 6);  // bytes 1..6 at indices 5, 6, 7, 0, 1, 2
    std::uint8_t out[8] = {};
    EXPECT_EQ(r.sb.read(out, 7), 0);  // depth + 1: nothing
    EXPECT_EQ(r.sb.read(out, 0), 0);
    EXPECT_EQ(r.sb.depth(), 6);
    EXPECT_EQ(r.sb.peek(out, 10, 2), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), std::vector<std::uint8_t>({3, 4, 5, 6}));
    EXPECT_EQ(r.sb.peek(out, 3, 6), 0);

    // Without a mirror: the head runs to the end of the ring, the wrapped bytes are the tail.
    SplitViewC v = r.sb.read(6);
    EXPECT_EQ(v.head.size, 3);
    EXPECT_EQ(v.tail.size, 3);
    EXPECT_EQ(v.overlap, 0);
    EXPECT_EQ(viewBytes(v), counting(6));
    v = r.sb.read(2);  // within one piece
    EXPECT_EQ(v.head.size, 2);
    EXPECT_EQ(v.tail.data, nullptr);

    // A mirror larger than the wrapped part: one contiguous head.
    Ring m(8, 4);
    m.fill(5, 6);
    v = m.sb.read(6);
    EXPECT_EQ(v.head.size, 6);
    EXPECT_EQ(v.tail.size, 0);
    EXPECT_EQ(v.overlap, 3);
    EXPECT_EQ(std::vector<std::uint8_t>(v.head.data, v.head.data + 6), counting(6));
    EXPECT_EQ(viewBytes(v), counting(6));

    // A mirror exactly the wrapped part: a contiguous head of all bytes plus the wrapped ones again.
    Ring e(8, 3);
    e.fill(5, 6);
    v = e.sb.read(6);
    EXPECT_EQ(v.head.size, 6);
    EXPECT_EQ(v.tail.size, 3);
    EXPECT_EQ(v.overlap, 3);
    EXPECT_EQ(v.size(), 6);
    EXPECT_EQ(viewBytes(v), counting(6));

    // A mirror smaller than the wrapped part: the head covers the mirror, the tail starts at 0.
    Ring s(8, 2);
    s.fill(5, 6);
    v = s.sb.read(6);
    EXPECT_EQ(v.head.size, 5);
    EXPECT_EQ(v.tail.size, 3);
    EXPECT_EQ(v.overlap, 2);
    EXPECT_EQ(viewBytes(v), counting(6));
    // Copying only part of it.
    std::uint8_t part[4] = {};
    EXPECT_EQ(nexus::copy(part, v, 4), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(part, part + 4), counting(4));
}

TEST(NexusStreamBuffer, ConsumingAheadAndAligning) {
    Ring r(8, 0);
    r.fill(6, 5);
    StreamBuffer ahead = r.sb;
    ahead.markRead(3);
    EXPECT_EQ(r.sb.depth(), 5);  // untouched until the commit
    EXPECT_EQ(r.sb.markReadUpto(ahead), 3);
    EXPECT_EQ(r.sb.depth(), 2);
    EXPECT_EQ(r.sb.begin(), 1);
    StreamBuffer all = r.sb;
    all.markRead(2);
    EXPECT_EQ(r.sb.markReadUpto(all), 2);
    EXPECT_EQ(r.sb.begin(), 0);
    EXPECT_EQ(r.sb.end(), 0);

    // Wrapped bytes come to the front in order.
    Ring w(8, 0);
    w.fill(5, 6);
    w.sb.align();
    EXPECT_EQ(w.sb.begin(), 0);
    EXPECT_EQ(w.sb.end(), 6);
    EXPECT_EQ(std::vector<std::uint8_t>(w.storage.begin(), w.storage.begin() + 6), counting(6));
    // A full ring stays full with end 0.
    Ring f(8, 0);
    f.fill(3, 8);
    f.sb.align();
    EXPECT_EQ(f.sb.end(), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(f.storage.begin(), f.storage.begin() + 8), counting(8));
    // One piece moves down; an empty ring only resets.
    Ring p(8, 0);
    p.fill(2, 3);
    p.sb.align();
    EXPECT_EQ(std::vector<std::uint8_t>(p.storage.begin(), p.storage.begin() + 3), counting(3));
    Ring z(8, 0);
    z.fill(5, 0);
    z.sb.align();
    EXPECT_EQ(z.sb.begin(), 0);
    EXPECT_EQ(z.sb.end(), 0);
}

// Real RTCM 3 streams poured in random chunks are cut into the same frames, byte for byte, also
// where a frame wraps around the ring.
TEST(NexusStreamBuffer, RealRtcmStreamsCutIntoEveryFrame) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    struct Source {
        const char* file;
        std::size_t frames;
    };
    for (const Source src : {Source{nexustest::kMsm7File, 292}, Source{nexustest::kSsrFile, 7537}}) {
        SCOPED_TRACE(src.file);
        const auto bytes = nexustest::readBytes(data + src.file);
        ASSERT_FALSE(bytes.empty());
        const auto expected = nexustest::rtcmFrames(bytes);
        ASSERT_EQ(expected.size(), src.frames);
        for (const int overlap : {0, 200, 1100}) {
            SCOPED_TRACE(overlap);
            std::vector<std::uint8_t> storage(static_cast<std::size_t>(2053 + overlap));
            StreamBuffer sb = StreamBuffer::makeWriter(storage.data(), 2053, overlap);
            std::mt19937 rng(7u + static_cast<unsigned>(overlap));
            std::uniform_int_distribution<int> chunk(1, 700);
            std::size_t fed = 0, found = 0;
            int wraps = 0;
            std::vector<std::uint8_t> frame(1100);
            while (fed < bytes.size() || sb.depth() >= 6) {
                if (fed < bytes.size()) {
                    const int want = std::min<int>(chunk(rng), static_cast<int>(bytes.size() - fed));
                    fed += static_cast<std::size_t>(sb.write(bytes.data() + fed, want));
                }
                while (sb.depth() >= 6) {
                    std::uint8_t head[3];
                    nexus::copy(head, sb.read(3), 3);
                    const int total = (((head[1] & 0x03) << 8) | head[2]) + 6;
                    if (head[0] != 0xD3 || (head[1] & 0xFC) != 0) {
                        sb.markRead(1);
                        continue;
                    }
                    if (sb.depth() < total) break;
                    const SplitViewC v = sb.read(total);
                    if (v.tail.size > 0 || v.overlap > 0) ++wraps;
                    ASSERT_EQ(nexus::copy(frame.data(), v, total), total);
                    if (nexustest::rtcmFrameAt(frame.data(), static_cast<std::size_t>(total)) != total) {
                        sb.markRead(1);
                        continue;
                    }
                    ASSERT_LT(found, expected.size());
                    ASSERT_TRUE(std::equal(frame.begin(), frame.begin() + total, expected[found].begin(),
                                           expected[found].end()))
                        << "frame " << found;
                    ++found;
                    sb.markRead(total);
                }
                if (fed >= bytes.size() && sb.depth() < 6) break;
                if (fed >= bytes.size()) {
                    // The end of the stream: whatever cannot be a complete frame is garbage.
                    std::uint8_t head[3];
                    nexus::copy(head, sb.read(3), 3);
                    const int total = (((head[1] & 0x03) << 8) | head[2]) + 6;
                    if (sb.depth() < total) sb.markRead(1);
                }
            }
            EXPECT_EQ(found, expected.size());
            EXPECT_GT(wraps, 10);  // frames really crossed the end of the ring
        }
    }
}
