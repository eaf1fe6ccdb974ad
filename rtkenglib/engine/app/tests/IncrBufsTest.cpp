#include <gtest/gtest.h>

#include <cmath>

#include "app/IncrBufs.h"

namespace {

DpcIncr span(int start, int end, double dx = 0.0) {
    DpcIncr r;
    r.startMs = start;
    r.endMs = end;
    r.incr[0] = dx;
    return r;
}

}  // namespace

// Records are found by their times modulo one day and joined into one increment only while each
// ends where the next newer one starts.
TEST(IncrBuf, SearchAndIntegrate) {
    DpcIncrBuf b(4);
    DpcIncr out;
    b.insert(span(0, 1000, 1.0));
    b.insert(span(1000, 2000 + 86400000, 2.0));  // stored modulo one day
    b.insert(span(2000, 3000, 4.0));
    EXPECT_EQ(b.cTimeSearch(2000), 1);
    EXPECT_EQ(b.rTimeSearch(1000 + 86400000), 1);
    EXPECT_EQ(b.cTimeSearch(2500), -1);

    ASSERT_TRUE(b.integrate(1, 1, out));
    EXPECT_EQ(out.incr[0], 2.0);
    EXPECT_EQ(out.startMs, 1000);
    ASSERT_TRUE(b.integrate(2, 0, out));
    EXPECT_EQ(out.incr[0], 7.0);
    EXPECT_EQ(out.startMs, 0);
    EXPECT_EQ(out.endMs, 3000);

    b.insert(span(3500, 4000, 8.0));  // a gap before it
    EXPECT_FALSE(b.integrate(3, 0, out));

    // Not wrapped: a chain that would continue below index 0 fails; wrapped it continues at the end.
    DpcIncrBuf n(2);
    n.insert(span(1000, 1500));
    n.insert(span(500, 1000));
    EXPECT_FALSE(n.integrate(0, 1, out));
    DpcIncrBuf w(2);
    w.insert(span(0, 500, 1.0));
    w.insert(span(500, 1000, 2.0));
    w.insert(span(1000, 1500, 4.0));  // overwrites index 0
    ASSERT_TRUE(w.integrate(w.cTimeSearch(1500), w.rTimeSearch(500), out));
    EXPECT_EQ(out.incr[0], 6.0);
    EXPECT_EQ(w.rTimeSearch(0), -1);
}

TEST(IncrBuf, InvertedOnTheDayCircle) {
    struct Case {
        int start, end;
        bool inverted;
    };
    const Case cases[] = {
        {86399000, 1000, false},    // across midnight
        {1000, 500, true},          // ends before it starts
        {1000, 86399000, true},     // ends before it starts, a day round
        {1000, 2000, false},
        {7000, 7000, false},        // spans no time: no record decides
    };
    for (const Case& k : cases) {
        DpcIncrBuf b(3);
        b.insert(span(5, 5));
        b.insert(span(k.start, k.end));
        EXPECT_EQ(b.inverted(), k.inverted) << k.start << " " << k.end;
    }
    EXPECT_FALSE(DpcIncrBuf(3).inverted());
}

// The inertial client merges increments into the newest record until the inserter marks a
// boundary; a negated read turns the increment and the two further vectors round.
TEST(IncrBufClient, InertialMergeAndNegate) {
    ImuIncrBufClient c(8);
    XMInertialIncrementsDataRtk r;
    r.startMs = 0;
    r.endMs = 100;
    r.posIncr[0] = 1.0;
    r.posCov[8] = 0.5f;
    r.velIncr[1] = 2.0;
    c.insert(r, false);
    r.startMs = 100;
    r.endMs = 200;
    r.velIncr[1] = 3.0;
    r.status = 7;
    c.insert(r, true);  // merged; the next one starts a record
    r.startMs = 200;
    r.endMs = 300;
    c.insert(r, false);

    XMInertialIncrementsDataRtk out;
    EXPECT_FALSE(c.get(100, 0, out, false));  // merged away
    ASSERT_TRUE(c.get(200, 0, out, false));
    EXPECT_EQ(out.posIncr[0], 2.0);
    EXPECT_EQ(out.posCov[8], 1.0f);
    EXPECT_EQ(out.velIncr[1], 3.0);  // from the newest increment
    EXPECT_EQ(out.status, 7);
    ASSERT_TRUE(c.get(300, 0, out, true));
    EXPECT_EQ(out.posIncr[0], -3.0);
    EXPECT_EQ(out.velIncr[1], -3.0);
    Vect3d d;
    ASSERT_TRUE(c.get(300, 200, d, false));
    EXPECT_EQ(d.x, 1.0);
    c.reset();
    EXPECT_FALSE(c.get(300, 200, d, false));
}

// Velocities of the external aid integrated by the trapezoid; an untrusted velocity is replaced
// by the last trusted one, a long gap restarts the record or, untrusted, clears the buffer.
TEST(IncrBufClient, PositionIncrementsFromVelocities) {
    DpcIncrBufClient c(8, 0.5, 500);
    Vect3d v(1.0, 0.0, 0.0);
    c.insert(0, v, 0.8, false);  // untrusted first velocity: nothing
    Vect3d d;
    EXPECT_FALSE(c.get(0, 0, d, false));
    c.insert(0, v, 0.1, false);
    Vect3d bad(std::nan(""), 0.0, 0.0);
    c.insert(50, bad, 0.1, false);  // ignored
    c.insert(50, v, 0.0, false);    // ignored
    v = Vect3d(3.0, 0.0, 0.0);
    c.insert(100, v, 0.1, false);
    DpcIncr r;
    ASSERT_TRUE(c.get(100, 0, r, false));
    EXPECT_NEAR(r.incr[0], 0.2, 1e-12);
    EXPECT_NEAR(r.var, 1e-4, 1e-15);

    Vect3d untrusted(100.0, 0.0, 0.0);
    c.insert(200, untrusted, 0.9, true);
    EXPECT_EQ(untrusted.x, 3.0);  // the caller sees the velocity used
    v = Vect3d(5.0, 0.0, 0.0);
    c.insert(300, v, 0.1, false);  // a new record from 200
    ASSERT_TRUE(c.get(300, 200, r, false));
    EXPECT_NEAR(r.incr[0], 0.4, 1e-12);
    ASSERT_TRUE(c.get(300, 0, r, true));
    EXPECT_NEAR(r.incr[0], -(0.2 + 0.3 + 0.4), 1e-12);
    EXPECT_EQ(r.vel[0], -5.0);

    // A gap of 500 ms with a trusted velocity restarts the newest record at its time, carrying no
    // motion over the gap.
    c.insert(800, v, 0.1, false);
    EXPECT_FALSE(c.get(800, 200, r, false));
    ASSERT_TRUE(c.get(800, 800, r, false));
    EXPECT_EQ(r.incr[0], 0.0);
    c.insert(900, v, 0.1, false);
    ASSERT_TRUE(c.get(900, 800, d, false));
    EXPECT_NEAR(d.x, 0.5, 1e-12);
    // Untrusted after such a gap: cleared.
    c.insert(1500, v, 0.9, false);
    EXPECT_FALSE(c.get(900, 800, d, false));
}

TEST(DpcErrorFilter, SmoothsTheErrorIntoAThreshold) {
    DpcErrorFilter f;
    EXPECT_NEAR(f.getThr(), 6.0 * std::sqrt(0.0003), 1e-12);
    f.update(-1.0);
    EXPECT_NEAR(f.getThr(), 6.0 * std::sqrt(0.0003), 1e-12);
    f.update(0.0503);
    EXPECT_NEAR(f.getThr(), 6.0 * std::sqrt(0.0003 + 0.05 / 50.0), 1e-12);
    f.reset();
    EXPECT_NEAR(f.getThr(), 6.0 * std::sqrt(0.0003), 1e-12);
}
