/*
 * Checks the CRC-24Q routine and the bookkeeping of the ephemeris store without real orbit data.
 * FakeRec plays the broadcast record, and FakeStore fills the store's virtual hooks with formulas
 * simple enough to work out the expected numbers by hand. The store tests insert records and,
 * where an answer needs a current issue, call approximation() to choose it before asking for
 * positions, clocks or issue numbers. An issue argument of -1 asks for the current one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ephemeris/Crc24q.h"
#include "ephemeris/SvEph.h"

namespace {

// The expected value is the standard check over nine ASCII digits, 9 * 8 = 72 bits, with a start
// value of 0. Entry 1 of the table is the generator polynomial without its top bit.
TEST(Crc24q, CheckValueAndPartialBytes) {
    const char digits[] = "123456789";
    EXPECT_EQ(crc24q(0, digits, 72), 0xCDE703u);
    EXPECT_EQ(crc24q(0, digits, 0), 0u);
    EXPECT_EQ(crc24q_table()[1], 0x864CFBu);
    // Continuing from a partial result equals one pass.
    EXPECT_EQ(crc24q(crc24q(0, digits, 32), digits + 4, 40), 0xCDE703u);
    // 12 bits: one byte and the upper nibble of the next; the lower nibble does not count.
    const char a[] = {0x31, 0x3F};
    const char b[] = {0x31, 0x30};
    EXPECT_EQ(crc24q(0, a, 12), crc24q(0, b, 12));
    EXPECT_NE(crc24q(0, a, 16), crc24q(0, b, 16));
}

// A record whose orbit is a straight line, so that the store's bookkeeping can be watched.
struct FakeRec {
    int iod = 0;
    int rx = 0;   // reception second (order)
    int ref = 0;  // reference second of the issue
    bool healthy = true;
    bool valid = true;
};
// Equality leaves out the reception second, so an issue received again later counts as a
// duplicate.
bool operator==(const FakeRec& a, const FakeRec& b) {
    return a.iod == b.iod && a.ref == b.ref;
}
// Order follows reception alone, so a record inserted late can still sort before one already
// stored.
bool operator<(const FakeRec& a, const FakeRec& b) {
    return a.rx < b.rx;
}
void getIodData(const FakeRec& r, IodData& out) {
    out.iod = r.iod;
    out.timeOfDay = r.rx;
    out.clockIssue = r.ref;
}

class FakeStore : public SvEphStored<FakeRec, util::GpsWeekSecond> {
  public:
    explicit FakeStore(int maxCount) : SvEphStored(maxCount) {}
    mutable int computed = 0;
    int cachedIndex() const { return cache.index; }

    double getEphAge(const FakeRec& r, const util::GpsWeekSecond& t) const override {
        return t.second() - r.rx;
    }
    double getClockAge(const FakeRec& r, const util::GpsWeekSecond& t) const override {
        return t.second() - r.ref;
    }
    double getPosAge(const FakeRec& r, const util::GpsWeekSecond& t) const override {
        return t.second() - r.ref;
    }
    // Within 0.2 s only the time moves on and the position stays as it was, which lets a test
    // recognise an answer taken from the cache. Farther away `to` is left untouched.
    void predict(const util::GpsWeekSecond& t, Point& from, Point& to) const override {
        if (std::fabs(t - from.time) < 0.2) {
            to = from;
            to.time = t;
        }
    }
    // The point carries the issue number and the second it was computed for, so a test can tell
    // which record answered and when; the counter is mutable because this hook is const.
    bool computePosition(const FakeRec& r, const util::GpsWeekSecond& t, Point& out) const override {
        ++computed;
        out.time = t;
        out.pos[0] = r.iod;
        out.pos[1] = t.second();
        return true;
    }
    util::GpsWeekSecond getSysTime(const util::DateTime& t) const override {
        return util::GpsWeekSecond::fromDateTime(t);
    }
    bool checkHealth(const FakeRec& r) const override { return r.healthy; }
    // With dt counted from the reference second, issue 1 with reference 100 gives 1 + 100 = 101 at
    // second 200.
    double computeTimeCor(const FakeRec& r, double dt) const override { return r.iod + dt; }
    double computeTimeCorDt(const FakeRec&, double) const override { return 1.0; }
    int getIod(const FakeRec& r) const override { return r.iod; }
    double getMaxClockAge(const FakeRec&) const override { return 100.0; }
    double getMaxPosAge(const FakeRec&) const override { return 100.0; }
    float getRangeRMS(const FakeRec&) const override { return 1.5f; }
    bool isValidEph(const FakeRec& r) const override { return r.valid; }
};

// Date-time at a second of GPS week 2000.
util::DateTime at(double second) {
    return util::GpsWeekSecond(2000, second).toDateTime();
}

FakeRec rec(int iod, int rx, int ref) {
    FakeRec r;
    r.iod = iod;
    r.rx = rx;
    r.ref = ref;
    return r;
}

// Inserting alone makes nothing current; only approximation() does. The issue numbers start at 7
// so that the -1 can be seen to have been written.
TEST(SvEphStored, NothingAvailableBeforeApproximation) {
    FakeStore s(2);
    SvPosOut p;
    SvClockOut c;
    int cur = 7, prev = 7;
    s.getIssue(cur, prev);
    EXPECT_EQ(cur, -1);
    EXPECT_EQ(prev, -1);
    EXPECT_EQ(s.svPos(at(100), p, -1), kEphNoIssue);
    s.insert(rec(1, 10, 100));
    EXPECT_FALSE(s.isAvailable(-1));
    EXPECT_EQ(s.svClock(at(100), c, -1), kEphNoIssue);
    s.approximation(at(100));
    EXPECT_TRUE(s.isAvailable(-1));
    EXPECT_EQ(s.svPos(at(100), p, -1), kEphOk);
}

// Both stored issues can be asked for by number, -1 gives the newer one, and an issue that is not
// stored is refused instead of being replaced by a neighbour.
TEST(SvEphStored, ServesCurrentAndPreviousIssue) {
    FakeStore s(2);
    s.insert(rec(1, 10, 100));
    s.insert(rec(2, 20, 110));
    s.approximation(at(0));
    SvPosOut p;
    EXPECT_EQ(s.svPos(at(105), p, 1), kEphOk);
    EXPECT_EQ(p.iod, 1);
    EXPECT_EQ(p.pos[0], 1.0);
    EXPECT_EQ(s.svPos(at(105), p, -1), kEphOk);
    EXPECT_EQ(p.iod, 2);
    EXPECT_EQ(s.svPos(at(105), p, 3), kEphNoIssue);
    int cur, prev;
    s.getIssue(cur, prev);
    EXPECT_EQ(cur, 2);
    EXPECT_EQ(prev, 1);
}

// When the current record is pushed out, no other takes its place until the next approximation().
TEST(SvEphStored, FullStoreDropsOldestAndKeepsCurrentOnItsIssue) {
    FakeStore s(2);
    s.insert(rec(1, 10, 100));
    s.approximation(at(0));  // issue 1 current
    s.insert(rec(2, 20, 110));
    s.insert(rec(3, 30, 120));  // drops issue 1, the current one
    EXPECT_EQ(s.ephCount(), 2);
    EXPECT_FALSE(s.isAvailable(-1));
    s.approximation(at(0));
    int cur, prev;
    s.getIssue(cur, prev);
    EXPECT_EQ(cur, 3);
    EXPECT_EQ(prev, 2);

    // An older record shifts the current index so that it still designates issue 3.
    FakeStore u(0);
    u.insert(rec(5, 50, 100));
    u.approximation(at(0));
    u.insert(rec(4, 40, 90));
    u.getIssue(cur, prev);
    EXPECT_EQ(cur, 5);
    EXPECT_EQ(prev, 4);
}

// The second record differs from the first only in its reception second, 15 instead of 10, so it
// is equal and is not stored.
TEST(SvEphStored, DuplicateAndInvalidRecordsChangeNothing) {
    FakeStore s(0);
    s.insert(rec(1, 10, 100));
    s.insert(rec(1, 15, 100));
    FakeRec bad = rec(2, 20, 110);
    bad.valid = false;
    s.insert(bad);
    EXPECT_EQ(s.ephCount(), 1);
}

// Second 110.1 lies 0.1 s from the cached point, so predict() answers and pos[1] keeps 110.0.
// Dropping issue 1 moves issue 2 from index 1 to 0, and the cache index has to move with it, or
// the cached point would be credited to issue 3.
TEST(SvEphStored, CachedPointFollowsItsIssue) {
    FakeStore s(2);
    s.insert(rec(1, 10, 100));
    s.insert(rec(2, 20, 110));
    s.approximation(at(0));
    SvPosOut p;
    ASSERT_EQ(s.svPos(at(110), p, -1), kEphOk);
    EXPECT_EQ(s.computed, 1);
    ASSERT_EQ(s.svPos(at(110.1), p, -1), kEphOk);
    EXPECT_EQ(s.computed, 1);  // extrapolated from the cache
    EXPECT_EQ(p.pos[1], 110.0);
    s.insert(rec(3, 30, 120));  // drops issue 1; the cache stays with issue 2
    EXPECT_EQ(s.cachedIndex(), 0);
    s.approximation(at(0));
    ASSERT_EQ(s.svPos(at(110.1), p, -1), kEphOk);
    EXPECT_EQ(s.computed, 2);  // issue 3 computed afresh
    EXPECT_EQ(p.pos[0], 3.0);
}

// Ages count from reference second 100 and the limit is 100 s: second 200 is still accepted,
// second 200.5 is not. The age is filled in even when the clock is refused.
TEST(SvEphStored, HealthAndAgeLimitsUnlessSpecialMode) {
    FakeStore s(2);
    FakeRec sick = rec(1, 10, 100);
    sick.healthy = false;
    s.insert(sick);
    s.approximation(at(0));
    SvPosOut p;
    SvClockOut c;
    EXPECT_EQ(s.svPos(at(100), p, -1), kEphUnhealthy);
    EXPECT_EQ(s.svClock(at(100), c, -1), kEphUnhealthy);
    s.setSpecMode(true);
    EXPECT_EQ(s.svPos(at(100), p, -1), kEphOk);

    FakeStore o(2);
    o.insert(rec(1, 10, 100));
    o.approximation(at(0));
    EXPECT_EQ(o.svClock(at(200), c, -1), kEphOk);  // exactly the maximum age
    EXPECT_EQ(c.bias, 101.0);
    EXPECT_EQ(o.svClock(at(200.5), c, -1), kEphTooOld);
    EXPECT_EQ(c.age, 100.5);
    EXPECT_EQ(o.svPos(at(200.5), p, -1), kEphTooOld);
    o.setSpecMode(true);
    EXPECT_EQ(o.svPos(at(200.5), p, -1), kEphOk);
}

// No approximation() is called here: the newest stored record comes first and the one before it
// second, and an empty place reads -1.
TEST(SvEphStored, IodDataDescribesNewestIssuesByStorageOrder) {
    FakeStore s(0);
    s.insert(rec(1, 10, 100));
    auto d = s.iodData();
    EXPECT_EQ(d[0].iod, 1);
    EXPECT_EQ(d[1].iod, -1);
    EXPECT_EQ(d[1].timeOfDay, -1);
    s.insert(rec(2, 20, 110));
    d = s.iodData();
    EXPECT_EQ(d[0].iod, 2);
    EXPECT_EQ(d[1].iod, 1);
    s.clear();
    EXPECT_EQ(s.ephCount(), 0);
    EXPECT_EQ(s.iodData()[0].iod, -1);
}

}  // namespace
