/*
 * Checks that reserving and releasing container storage keeps the allocation statistics exact,
 * including for empty, repeated and oversized requests. The statistics are shared by the whole
 * process, so each test takes a snapshot first and compares differences or lower bounds instead of
 * absolute totals.
 */
#include "mtx/Matrix/containers/Matrix.h"
#include "utx/Array.h"

#include <gtest/gtest.h>

#include <new>

namespace {

using Memory = utx::allocation::SlowMemory<utx::any_ator>;

// Plain copy of the three atomic counters, in bytes. They are loaded one after another, so a
// snapshot is consistent only while no other thread allocates.
struct StatsSnapshot {
    std::int64_t size, max, chunk;
    static StatsSnapshot now() {
        auto& s = Memory::memory_status_;
        return {s.sizeAllocated.load(), s.maxAllocated.load(), s.maxChunkAllocated.load()};
    }
};

}  // namespace

TEST(Allocation, ReserveAndReleaseUpdateTheStatisticsExactly) {
    // The containers live in an inner scope, so that their destructors have run before the final
    // snapshot.
    const StatsSnapshot before = StatsSnapshot::now();
    {
        mtx::Matrix M(3, 5);
        const StatsSnapshot during = StatsSnapshot::now();
        EXPECT_EQ(during.size - before.size, 3 * 5 * 8);
        // The peaks may stem from an earlier test in the same process, so only a lower bound can
        // be checked.
        EXPECT_GE(during.max, during.size);
        EXPECT_GE(during.chunk, 3 * 5 * 8);
        EXPECT_EQ(M.numRows(), 3);
        EXPECT_EQ(M.numCols(), 5);
        EXPECT_EQ(M.sizeRows(), 3);
        EXPECT_EQ(M.sizeCols(), 5);
        EXPECT_EQ(M.stepRow(), 5);
        EXPECT_EQ(M.stepCol(), 1);

        mtx::Slice s(7);
        EXPECT_EQ(StatsSnapshot::now().size - before.size, (15 + 7) * 8);
        EXPECT_EQ(s.length(), 7);
        EXPECT_EQ(s.size(), 7);
        EXPECT_EQ(s.step(), 1);

        utx::Index idx(4);
        // The running total is 15 * 8 + 7 * 8 = 176 bytes of doubles plus four ints.
        EXPECT_EQ(StatsSnapshot::now().size - before.size, (15 + 7) * 8 + 4 * static_cast<int>(sizeof(int)));
        EXPECT_EQ(idx.size(), 4);
    }
    const StatsSnapshot after = StatsSnapshot::now();
    EXPECT_EQ(after.size, before.size);
    EXPECT_GE(after.max, before.size + (15 + 7) * 8);  // maxima are kept
}

TEST(Allocation, NonPositiveSizesAndRepeatsReserveNothing) {
    const StatsSnapshot before = StatsSnapshot::now();
    mtx::MatrixR empty;
    mtx::MatrixR::reserve_with(Memory{}, empty, 0, 5);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(StatsSnapshot::now().size, before.size);

    mtx::MatrixR M;
    mtx::MatrixR::reserve_with(Memory{}, M, 2, 2);
    const double* first = M.data();
    // M already owns storage, so the larger request changes neither the buffer, the 2 x 2 capacity
    // nor the 32 counted bytes.
    mtx::MatrixR::reserve_with(Memory{}, M, 4, 4);
    EXPECT_EQ(M.data(), first);
    EXPECT_EQ(M.sizeRows(), 2);
    EXPECT_EQ(StatsSnapshot::now().size - before.size, 4 * 8);
    mtx::MatrixR::release_with(Memory{}, M);
    EXPECT_EQ(M.data(), nullptr);
    EXPECT_EQ(M.sizeRows(), 0);
    EXPECT_EQ(M.stepRow(), 0);
    mtx::MatrixR::release_with(Memory{}, M);  // nothing left to release
    mtx::MatrixR::release_with(Memory{}, empty);
    EXPECT_EQ(StatsSnapshot::now().size, before.size);
}

TEST(Allocation, OversizedRequestIsRefusedWithoutWrapOrCounting) {
    const StatsSnapshot before = StatsSnapshot::now();
    mtx::MatrixR M;
    // 65536 x 65536 wraps to 0 in 32 bits; 0x10000 x 0x1000 is just above the limit.
    EXPECT_THROW(mtx::MatrixR::reserve_with(Memory{}, M, 65536, 65536), std::bad_array_new_length);
    // 2^16 * 2^12 = 2^28 doubles take 2^31 bytes, one more than a signed 32-bit integer can hold.
    // The slice request below has the same element count.
    EXPECT_THROW(mtx::MatrixR::reserve_with(Memory{}, M, 0x10000, 0x1000), std::bad_array_new_length);
    mtx::SliceR s;
    EXPECT_THROW(mtx::SliceR::reserve_with(Memory{}, s, 0x10000000), std::bad_array_new_length);
    EXPECT_EQ(M.data(), nullptr);
    EXPECT_EQ(s.data(), nullptr);
    const StatsSnapshot after = StatsSnapshot::now();
    EXPECT_EQ(after.size, before.size);
    // An unchanged chunk maximum shows that the refusal comes before the statistics are touched.
    EXPECT_EQ(after.chunk, before.chunk);
}
