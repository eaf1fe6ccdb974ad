#include <gtest/gtest.h>

#include <cmath>

#include "app/OutputAids.h"
#include "core/Controller.h"

namespace {

EngineParamsExtended extendedDefaults() {
    EngineParamsExtended p;
    p.commonReset();
    p.specialReset();
    p.commonResetExtended();
    return p;
}

}  // namespace

TEST(RecStateBuf, KeepsTheNewestEpochs) {
    RecStateBuf ring(20);
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.last(), nullptr);
    RecState e;
    for (int k = 1; k <= 25; ++k) {
        e.msOfDay = 1000 * k;
        ring.insert(e);
    }
    for (int k = 1; k <= 25; ++k)
        EXPECT_EQ(ring.search(1000 * k) != nullptr, k > 5) << k;
    EXPECT_EQ(ring.last()->msOfDay, 25000);
    ring.clear();
    EXPECT_EQ(ring.search(25000), nullptr);
}

// Solutions of one kind are filtered; a change between fixed and not fixed starts afresh at the
// measured position; a measurement far from the prediction is de-weighted for at most seven epochs.
TEST(FilterSA, RestartsDeweightsAndKeepsAFloor) {
    FilterSA f;
    const Vect3d p0(1.0, 2.0, 3.0), none;
    f.Init(p0, TYPES::SolFloat, 0.05);
    for (int k = 0; k < 6; ++k)
        f.update(p0, none, TYPES::SolFloat, 0.05, 0.0);
    EXPECT_EQ(f.diffCount, 6);
    EXPECT_DOUBLE_EQ(f.variance, 0.01);  // the float floor
    const Vect3d far = p0 + Vect3d(1.0, 0.0, 0.0);
    for (int k = 1; k <= 8; ++k) {
        f.update(far, none, TYPES::SolFloat, 0.05, 0.0);
        EXPECT_EQ(f.corrected, k <= 7) << k;
        // De-weighted it barely moves the position; the eighth is taken at its own weight.
        EXPECT_EQ(f.position.x < 1.05, k <= 7) << k;
    }
    // Fixed after float: re-initialised to the measured position; and float after fixed again.
    f.update(far, none, TYPES::SolFixed, 0.001, 0.0);
    EXPECT_EQ(f.position.x, far.x);
    EXPECT_EQ(f.diffCount, 0);
    EXPECT_NEAR(f.update(far, none, TYPES::SolFixed, 0.001, 0.0), 0.03, 1e-12);  // never below 0.0009 m²
    f.update(p0, none, TYPES::SolFloat, 0.05, 0.0);
    EXPECT_EQ(f.position.x, p0.x);
    // Stand-alone after a fixed solution: the next update restarts.
    f.update(far, none, TYPES::SolFixed, 0.01, 0.0);
    EXPECT_EQ(f.update(p0, none, TYPES::SolStandAlone, 2.0, 0.0), 2.0);
    EXPECT_TRUE(f.restart);
}

// An extended run without degrees of freedom gives no test figure: the smoothed slow position
// stays a number.
TEST(AdvFilterSA, NoDegreesOfFreedomKeepTheSmoothedPositionFinite) {
    Controller engine(TYPES::TaskExtended);
    UserData::DataOut& out = engine.out;
    ExternPosData ext;
    ext.fixed = 1;
    ext.time = 10000;
    ext.tag = 9000;
    ext.pdop = 2.0;
    AdvFilterSA f;
    out.status = 4;
    out.positionRms = 0.01;
    out.position = Vect3d(6378137.0, 0.0, 0.0);
    f.filtringRtkPos(0, true, out, ext, 3.0, 0);  // starts the filter
    out.position = Vect3d(6378137.01, 0.0, 0.0);
    const double s = f.filtringRtkPos(0, true, out, ext, 3.0, 0);
    EXPECT_TRUE(std::isfinite(s));
    EXPECT_TRUE(std::isfinite(out.position.x));
    EXPECT_GT(out.position.x, 6378137.0);
    // A second engine's mode, or the filter off: the value passes and the next use restarts.
    EXPECT_EQ(f.filtringRtkPos(2, true, out, ext, 7.0, 3), 7.0);
    EXPECT_TRUE(f.restart);
}

// A fixed output becomes the seed; a later rover epoch is seeded with it carried by the aid's
// increments, until the seed is older than the limit.
TEST(ExtraSeed, SeedsFromTheLastFixUntilItIsTooOld) {
    EngineParamsExtended p = extendedDefaults();
    p.extraSeedOn = true;
    p.extraSeedUseImu = false;
    DpcIncrBufClient dpc(16, 0.5, 500);
    ExtraSeed seed;
    seed.dpc = &dpc;
    Vect3d v(1.0, 0.0, 0.0);
    for (int t = 0; t <= 20000; t += 100)
        dpc.insert(t, v, 0.01, true);

    Controller engine(TYPES::TaskExtended);
    UserData::DataOut& out = engine.out;
    out.valid = 1;
    out.status = 4;
    out.position = Vect3d(6378137.0, 0.0, 0.0);
    out.correctionAge = 1000;
    engine.epochTimeMs = 19000;
    seed.update(out, p, true, nullptr);
    ASSERT_TRUE(seed.hasSeed());

    RecState rover;
    rover.msOfDay = 19500;
    p.seedId = 3;
    seed.predict(rover, p);
    ASSERT_TRUE(rover.pos.seeded);
    EXPECT_NEAR(rover.pos.xyz.x, 6378137.0 + 0.5, 1e-6);
    EXPECT_EQ(p.seedId, -1);

    RecState late;
    late.msOfDay = 19000 + p.extraSeedMaxAgeMs;  // with the fix's own age: too old
    seed.predict(late, p);
    EXPECT_FALSE(late.pos.seeded);
    EXPECT_FALSE(seed.hasSeed());
}

// Heights of fixed outputs are smoothed while the filter is on; anything else restarts it.
TEST(HeightFilterClient, SmoothsFixedHeights) {
    EngineParamsExtended p = extendedDefaults();
    p.heightFilterOn = true;
    HeightFilterClient f;
    Vect3d llh(0.6, 2.4, 100.0), pos, out;
    llh.llhxyz(pos);
    out = pos;
    f.update(p, 1000, true, out);
    EXPECT_NEAR((out - pos).norm2(), 0.0, 1e-6);  // the first height passes
    out = pos;
    f.update(p, 2000, true, out);
    Vect3d higher(0.6, 2.4, 100.05), hp;
    higher.llhxyz(hp);
    out = hp;
    f.update(p, 3000, true, out);
    Vect3d got;
    out.xyzllh(got);
    EXPECT_GT(got.hgt, 100.0);
    EXPECT_LT(got.hgt, 100.05 - 1e-4);  // smoothed toward the earlier height
    f.update(p, 4000, false, out);      // not fixed: restarts
    out = hp;
    f.update(p, 5000, true, out);
    EXPECT_NEAR((out - hp).norm2(), 0.0, 1e-6);
}
