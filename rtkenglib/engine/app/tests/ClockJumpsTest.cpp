/*
 * Checks how clock jumps become a bounded position correction, and how signals are weighted. A
 * fake source derives jumps from a known shift, so the estimate has an exact answer. fillJumps
 * comes first; useJumps consumes the jumps and returns a step, which applyExtended or applyLocal
 * then acts on. The weight checks share no state with this.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/ClockJumps.h"
#include "app/RtkUtils.h"

namespace {

// Jumps that a common clock term and a shift explain exactly.
struct JumpSource : RtkUtils {
    void synchPosData(RecState&, RecState&) override {}
    void getPreciseClockJumps(int, const RecState& rover, ClockJumps& j) override {
        for (int i = 0; i < rover.numSat; ++i) {
            Vect3d d = Vect3d(rover.sat[i].svPos) - ref;
            // Gives the unit vector from the satellite to ref, so ref must match the position
            // passed to useJumps. For direction (0.7, 0.7, 0) and a shift of 0.2 along y, the jump
            // is 0.5 - 0.7071 * 0.2 = 0.3586.
            d /= -d.norm2();
            j.jump[i] = 0.5 + d * shift;
        }
        j.head = 1;
    }
    int prepareSvPos(int, TYPES::SysType, double, int, double, int, Vect3d&, Vect3d&, double&, double&) override {
        return 0;
    }
    Vect3d ref, shift;
};

RecState roverWith(int sats, const Vect3d& ref) {
    RecState r;
    r.numSat = sats;
    r.msOfDay = 5000;
    // Six directions, so sats must not exceed 6.
    const double dirs[6][3] = {{1, 0, 0}, {0.7, 0.7, 0}, {0.7, -0.7, 0.1}, {0.7, 0, 0.7}, {0.8, 0.2, -0.5}, {0.6, -0.3, 0.6}};
    for (int i = 0; i < sats; ++i) {
        SatObsState& s = r.sat[i];
        s.reset();
        s.sv = i + 1;
        s.system = 5;
        s.valid = true;
        s.svPosValid = true;
        Vect3d d(dirs[i]);
        d /= d.norm2();
        const Vect3d p = ref + Vect3d(d.x * 2e7, d.y * 2e7, d.z * 2e7);
        for (int k = 0; k < 3; ++k)
            s.svPos[k] = p[k];
        s.sn[0] = 45;
        s.snState[0] = rtkstate::kValid;
    }
    for (int g = 1; g < rtkstate::kGroups; ++g)
        r.sysStart[g] = sats;
    r.fillInd();
    return r;
}

}  // namespace

// The applied correction walks toward the estimated shift by the drift limit times the
// extrapolation age; with three satellites nothing is estimated.
TEST(PreciseClockClient, StepsTowardTheEstimateAtTheDriftLimit) {
    EngineParamsExtended p;
    p.commonReset();
    p.specialReset();
    p.commonResetExtended();
    ASSERT_EQ(p.clockDriftLimitPpm, 5);
    JumpSource src;
    src.ref = Vect3d(6378137.0, 0.0, 0.0);
    src.shift = Vect3d(0.0, 0.2, 0.0);

    // Three shift components and a clock term are four unknowns: three satellites cannot fix them,
    // six can.
    for (int sats : {3, 6}) {
        PreciseClockClient c;
        c.reset();
        const RecState rover = roverWith(sats, src.ref);
        c.fillJumps(src, rover.msOfDay, rover);  // the rover's own time: nothing asked
        EXPECT_FALSE(c.jumpsAvailable());
        c.fillJumps(src, 1000, rover);
        ASSERT_TRUE(c.jumpsAvailable());
        const double step = c.useJumps(rover, src.ref, p, false, 1000);
        EXPECT_FALSE(c.jumpsAvailable());
        if (sats == 3) {
            EXPECT_EQ(step, 0.0);
            EXPECT_EQ(c.appliedShift().norm2(), 0.0);
            continue;
        }
        EXPECT_NEAR(step, 0.005, 1e-9);
        EXPECT_NEAR(c.appliedShift().y, 0.005, 1e-6);
        // The kept estimate serves again without new jumps. The limit is 5e-6 * 2000 = 0.010, and
        // pos.y moves by that in total, not by 0.005 + 0.010.
        EXPECT_NEAR(c.useJumps(rover, src.ref, p, false, 2000), 0.010, 1e-9);
        Vect3d pos(1.0, 1.0, 1.0);
        c.applyExtended(pos);
        EXPECT_NEAR(pos.y, 1.010, 1e-6);
        // Local form: the step leaves the accumulated estimate; a discarded step drops it.
        EXPECT_NEAR(c.useJumps(rover, src.ref, p, true, 100000), 0.2, 1e-6);
        // An age of 100000 allowed 0.5, so the step was the whole 0.2.
        c.applyLocal(pos, false);
        EXPECT_EQ(c.appliedShift().norm2(), 0.0);
        EXPECT_EQ(c.useJumps(rover, src.ref, p, true, 1000), 0.0);
    }
}

TEST(ShiftDetector, Weights) {
    struct Case {
        int mode;
        unsigned cn0;
        TYPES::SysType sys;
        double x;
        bool precise;
        double weight;
    };
    // Above the floor the weight is sqrt(x). In mode 2, 28 + 18 * 0.81 = 42.58 passes 45 but not
    // 40. The floors are floats widened to double, so a plain 0.1 would not compare equal.
    const Case cases[] = {
        {1, 50, TYPES::GPS, 1.0, false, 1.0},
        {1, 50, TYPES::GPS, 0.05, false, 0.3162277638912201},
        {2, 60, TYPES::BDS, 1.0, false, 0.3162277638912201},  // BeiDou is always low
        {2, 45, TYPES::GPS, 0.81, false, 0.9},
        {2, 40, TYPES::GPS, 0.81, false, 0.3162277638912201},  // below 28 + 18x
        {2, 40, TYPES::GPS, 0.81, true, 0.9},                  // P signal: 36x - 7
        {3, 50, TYPES::GAL, 0.05, false, 0.10000000149011612},
        {4, 30, TYPES::GLN, 0.64, false, 0.10000000149011612},
        {0, 30, TYPES::GLN, 0.64, false, 1.0},
    };
    for (const Case& k : cases)
        EXPECT_DOUBLE_EQ(ShiftDetector::getWeight(k.mode, k.cn0, k.sys, k.x, k.precise), k.weight) << k.mode << " " << k.cn0;
    // The result is cn0 less a threshold: 40 - (36 * 0.5 - 7) = 29.
    EXPECT_DOUBLE_EQ(ShiftDetector::getPot(40, TYPES::GPS, TYPES::P, 0.5), 29.0);
    EXPECT_DOUBLE_EQ(ShiftDetector::getPot(40, TYPES::GLN, TYPES::P, 0.5), 3.0);
    EXPECT_DOUBLE_EQ(ShiftDetector::getPot(40, TYPES::GAL, TYPES::C, 0.5), -1.0);
}
