#include <gtest/gtest.h>

#include <thread>

#include "recstate/RecStateSafeBuf.h"

namespace {

RecState* publish(RecStateSafeBuf& b, int msOfDay) {
    RecState* r = b.doObtain();
    if (r != nullptr) {
        r->reset(false);
        r->msOfDay = msOfDay;
        b.doRelease(r);
    }
    return r;
}

TEST(EpochRing, DepthOneSwapsInASpareWhileARecordIsHeld) {
    RecStateSafeBuf b(1, nullptr);
    EXPECT_EQ(b.doGet(), nullptr);
    RecState* first = publish(b, 1000);
    RecState* held = b.doGet();
    ASSERT_EQ(held, first);
    EXPECT_EQ(held->useCount, 1);

    RecState* second = b.doObtain();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(b.doObtain(), nullptr);  // one obtained record at a time
    second->msOfDay = 2000;
    b.doRelease(second);
    EXPECT_EQ(held->msOfDay, 1000);  // the reader keeps the old record
    RecState* now = b.doGet();
    EXPECT_EQ(now, second);
    // The held old record is still found, as a spare.
    RecState* old = b.doFind(CpdEpochId(1000));
    EXPECT_EQ(old, first);
    b.doUnlock(old);
    b.doUnlock(now);
    b.doUnlock(held);
    b.doUnlock(nullptr);
    EXPECT_EQ(first->useCount, 0);
}

TEST(EpochRing, NoFreeRecordMeansNoObtain) {
    RecStateSafeBuf b(1, nullptr);
    RecState* held[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(publish(b, i * 1000), nullptr) << i;
        held[i] = b.doGet();
    }
    EXPECT_EQ(b.doObtain(), nullptr);
    b.doUnlock(held[1]);
    RecState* r = b.doObtain();
    EXPECT_EQ(r, held[1]);
    b.doReclaim(r);
    EXPECT_EQ(r->useCount, 0);
    b.doUnlock(held[0]);
    b.doUnlock(held[2]);
}

TEST(EpochRing, FullRingDropsTheOldestAndFindsTheNewest) {
    RecStateSafeBuf b(3, nullptr);
    publish(b, 5000);
    publish(b, 6000);
    publish(b, 5000 + 3600000);  // the same identifier one hour later
    RecState* r = b.doFind(CpdEpochId(5000));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->msOfDay, 5000 + 3600000);
    b.doUnlock(r);

    publish(b, 7000);  // overwrites the oldest
    publish(b, 8000);
    EXPECT_EQ(b.doFind(CpdEpochId(6000)), nullptr);
    r = b.doGet();
    EXPECT_EQ(r->msOfDay, 8000);
    b.doUnlock(r);

    // A reclaimed record is not published.
    RecState* w = b.doObtain();
    w->msOfDay = 9000;
    b.doReclaim(w);
    EXPECT_EQ(b.doFind(CpdEpochId(9000)), nullptr);

    r = b.doFindDiv(2000, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->msOfDay, 8000);
    b.doUnlock(r);
    r = b.doFindDiv(2000, 1000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->msOfDay, 7000);
    b.doUnlock(r);
    r = b.doFindDivDay(86400000, 8000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->msOfDay, 8000);
    b.doUnlock(r);
    EXPECT_EQ(b.doFindDiv(0, 0), nullptr);

    b.doClear();
    EXPECT_EQ(b.doGet(), nullptr);
    EXPECT_EQ(b.doFind(CpdEpochId(8000)), nullptr);
}

TEST(EpochRing, NegativeTimeHasTheInvalidIdentifier) {
    RecStateSafeBuf b(2, nullptr);
    publish(b, -5);
    RecState* r = b.doFind(CpdEpochId(-1));
    ASSERT_NE(r, nullptr);
    b.doUnlock(r);
}

TEST(EpochRing, EpochIdentifierArithmetic) {
    const CpdEpochId a(100);
    const CpdEpochId b = a + (-200);
    EXPECT_EQ(b.value, 3600000 - 100);
    EXPECT_EQ(b - CpdEpochId(100), -200);
    EXPECT_EQ(a - b, 200);
    EXPECT_EQ((CpdEpochId(-1) + 5000).value, -1);
    EXPECT_EQ((CpdEpochId(3599999) + 1).value, 0);
    EXPECT_EQ(CpdEpochId(0) - CpdEpochId(1800000), -1800000);
    EXPECT_EQ((CpdEpochDayId(-1) + 5000).value, -1);
    EXPECT_EQ((CpdEpochDayId(86399000) + 2000).value, 1000);
    EXPECT_EQ(CpdEpochDayId(1000) - CpdEpochDayId(86399000), 2000);
    RecState r;
    r.msOfDay = 86399999;
    EXPECT_EQ(CpdEpochId::of(r).value, 3599999);
    EXPECT_EQ(CpdEpochDayId::of(r).value, 86399999);
}

TEST(EpochRing, WriterAndReaderThreads) {
    RecStateSafeBuf b(4, nullptr);
    constexpr int kEpochs = 2000;
    std::thread writer([&] {
        for (int i = 1; i <= kEpochs; ++i) {
            RecState* r = nullptr;
            while ((r = b.doObtain()) == nullptr) {
                std::this_thread::yield();
            }
            r->reset(false);
            r->msOfDay = i;
            r->towMs = i;  // written outside the lock, read by the reader below
            b.doRelease(r);
        }
    });
    int last = 0;
    while (last < kEpochs) {
        RecState* r = b.doGet();
        if (r != nullptr) {
            ASSERT_EQ(r->msOfDay, r->towMs);
            ASSERT_GE(r->msOfDay, last);
            last = r->msOfDay;
            b.doUnlock(r);
        }
    }
    writer.join();
}

}  // namespace
