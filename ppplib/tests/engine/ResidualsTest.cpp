/*
 * Checks the arithmetic on per-satellite residual sets and the allocation of the per-band
 * measurement storage. A residual set keeps a value, a sigma and a status per slot, a list of
 * valid slots and flags for the whole set. The list and the statuses can disagree after some
 * operations, so the tests look at both. A sigma of -100500 stands for unknown and has to survive
 * each kind of arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ztk/main/ztk/measurements/collections/Residuals.h"
#include "ztk/main/ztk/measurements/slot/FrequencyBandData.h"

namespace {

using mm::Residuals;

struct Entry {
    int slot;
    double value, sigma;
};

void fill(Residuals& r, std::vector<Entry> const& entries, unsigned short st = Residuals::MEASURED) {
    r.clear();
    // The set-wide flags are assigned explicitly, so they hold even when there are no entries to
    // add.
    r.flags.assign(st);
    for (const Entry& e : entries) {
        r.add(e.slot, e.value, e.sigma, st);
    }
}

std::vector<int> listed(Residuals const& r) {
    return std::vector<int>(r.valid.begin(), r.valid.end());
}

TEST(PppResiduals, ConstructionCountsBytes) {
    Residuals r(20);
    // 440 bytes for 20 slots are 22 bytes per slot; with capacity 0 nothing is allocated and the
    // pointers stay null.
    EXPECT_EQ(r.allocated, 440);
    EXPECT_EQ(r.capacity(), 20);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(r.status[i], 0);
    }
    Residuals empty(0);
    EXPECT_EQ(empty.allocated, 0);
    EXPECT_EQ(empty.value, nullptr);
}

TEST(PppResiduals, BinaryWalksKeepCommonSlots) {
    Residuals a(6), b(6);
    fill(a, {{0, 1.0, 3.0}, {2, 2.0, -100500.0}, {3, 3.0, -1.0}, {5, 5.0, 1.0}});
    fill(b, {{1, 10.0, 1.0}, {2, 20.0, 1.0}, {3, 30.0, 1.0}, {5, 50.0, 0.0}}, Residuals::COMBINED);
    // The result keeps the slots listed on both sides, here 2, 3 and 5. Values add, sigmas combine
    // as the root of the sum of squares, and status bits are joined.
    a += b;
    EXPECT_EQ(listed(a), (std::vector<int>{2, 3, 5}));
    EXPECT_EQ(a.flags.word(), Residuals::MEASURED | Residuals::COMBINED);
    EXPECT_EQ(a.status[0], 0);  // only the own side had it
    EXPECT_EQ(a.status[3], Residuals::MEASURED | Residuals::COMBINED);
    EXPECT_DOUBLE_EQ(a.value[3], 33.0);
    EXPECT_DOUBLE_EQ(a.sigma[2], -100500.0);        // unknown stays unknown
    EXPECT_DOUBLE_EQ(a.sigma[3], std::sqrt(2.0));  // -1 is an ordinary value
    EXPECT_DOUBLE_EQ(a.sigma[5], 1.0);

    fill(a, {{2, 1.0, 3.0}, {3, 2.0, 4.0}});
    a -= b;
    EXPECT_DOUBLE_EQ(a.value[2], -19.0);
    EXPECT_DOUBLE_EQ(a.sigma[3], std::hypot(4.0, 1.0));

    // A negative factor scales the sigma by its size; an unknown sigma stays unknown.
    fill(a, {{2, 1.0, 3.0}, {3, 1.0, 3.0}});
    // This time the unknown sigma is on the other side, and it still makes the result unknown
    // although the own sigma is 3.
    b.sigma[3] = -100500.0;
    a.saxpy(-2.0, b);
    EXPECT_DOUBLE_EQ(a.value[2], -39.0);
    EXPECT_DOUBLE_EQ(a.sigma[2], std::hypot(3.0, 2.0));
    EXPECT_DOUBLE_EQ(a.sigma[3], -100500.0);
}

TEST(PppResiduals, EmptyAndZeroCapacityOperands) {
    Residuals a(4), none(4), zero(0);
    fill(a, {{0, 1.0, 1.0}, {1, 2.0, 1.0}});
    none.flags.assign(Residuals::FIXED);
    // An empty set of equal capacity clears the list and the statuses, yet its flags are still
    // merged in.
    a += none;
    EXPECT_EQ(a.valid.count, 0);
    EXPECT_EQ(a.status[0], 0);
    EXPECT_EQ(a.status[1], 0);
    EXPECT_TRUE(a.flags.test(Residuals::FIXED));

    fill(a, {{0, 1.0, 1.0}, {1, 2.0, 1.0}});
    // With capacity 0 the walk reaches no slot, so the statuses stay as they were although the
    // list is emptied. A set status is therefore no proof that a slot is listed.
    a += zero;
    EXPECT_EQ(a.valid.count, 0);
    EXPECT_EQ(a.status[0], Residuals::MEASURED);
    EXPECT_EQ(a.status[1], Residuals::MEASURED);
}

TEST(PppResiduals, PerSlotFactorsAndScalars) {
    Residuals a(4), b(4);
    fill(a, {{0, 1.0, 1.0}, {1, 1.0, 1.0}, {2, 1.0, -100500.0}});
    fill(b, {{0, 2.0, 3.0}, {2, 4.0, 1.0}});
    double factors[4] = {-0.5, 7.0, 2.0, 9.0};
    double* f = factors;
    // Each slot uses its own factor: slot 0 gives 1 - 0.5 * 2 = 0 and slot 2 gives 1 + 2 * 4 = 9.
    a.saxpy(f, b);
    EXPECT_DOUBLE_EQ(a.value[0], 0.0);
    EXPECT_DOUBLE_EQ(a.sigma[0], std::hypot(1.0, 1.5));
    EXPECT_EQ(a.status[1], 0);  // dropped without rebuilding the list
    EXPECT_EQ(a.valid.count, 3);
    EXPECT_DOUBLE_EQ(a.value[2], 9.0);
    EXPECT_DOUBLE_EQ(a.sigma[2], -100500.0);

    fill(a, {{1, 1.0, 1.0}});
    // Without a common slot the list is emptied and the set-wide flags drop to 0, unlike above,
    // where slot 1 remained listed with status 0.
    a.saxpy(f, b);
    EXPECT_EQ(a.valid.count, 0);
    EXPECT_EQ(a.flags.word(), 0);

    fill(a, {{0, 1.0, 2.0}, {1, 1.0, -100500.0}, {3, 1.0, 2.0}});
    // Slot 3 stays listed but loses its status, so the scalar and per-slot operations below skip
    // it and its value stays 1.
    a.status[3] = 0;
    a += 1.5;
    EXPECT_DOUBLE_EQ(a.value[0], 2.5);
    EXPECT_DOUBLE_EQ(a.value[3], 1.0);
    a *= -2.0;
    EXPECT_DOUBLE_EQ(a.value[0], -5.0);
    EXPECT_DOUBLE_EQ(a.sigma[0], 4.0);
    EXPECT_DOUBLE_EQ(a.sigma[1], -100500.0);
    const double add[4] = {10.0, 20.0, 30.0, 40.0};
    a += add;
    // (1 + 1.5) * -2 + 20 = 15.
    EXPECT_DOUBLE_EQ(a.value[1], 15.0);
    EXPECT_DOUBLE_EQ(a.value[3], 1.0);

    // Whole cycles go to every listed slot, even one whose status was cleared.
    int channels[4] = {0, 1, -1, 2};
    mm::WaveLength w{0.2, 0.01, channels};
    a.saxpy(2.0, w);
    // The wavelength depends on the slot's channel: channel 2 gives 0.2 / (1 + 2 * 0.01), and two
    // cycles of that are added.
    EXPECT_DOUBLE_EQ(a.value[3], 1.0 + 2.0 * 0.2 / 1.02);
    EXPECT_DOUBLE_EQ(a.value[0], 5.0 + 0.4);
}

TEST(PppResiduals, CopyStaysInsideBothCapacities) {
    Residuals big(8), small(3), target(8);
    fill(big, {{1, 1.0, 1.0}, {2, 2.0, 2.0}, {6, 6.0, 6.0}});
    // Slot 6 does not fit into a capacity of 3 and is left out.
    small = big;
    EXPECT_EQ(listed(small), (std::vector<int>{1, 2}));
    EXPECT_DOUBLE_EQ(small.value[2], 2.0);
    target = small;
    EXPECT_EQ(listed(target), (std::vector<int>{1, 2}));

    Residuals scaled(8);
    scaled.scaleCopy(-3.0, big);
    EXPECT_DOUBLE_EQ(scaled.value[6], -18.0);
    EXPECT_DOUBLE_EQ(scaled.sigma[6], 18.0);
    EXPECT_DOUBLE_EQ(big.value[6], 6.0);

    // A walk with a smaller set leaves the own slots beyond its capacity alone.
    big += small;
    EXPECT_EQ(listed(big), (std::vector<int>{1, 2}));
    EXPECT_EQ(big.status[6], Residuals::MEASURED);
}

TEST(PppBandStorage, AllocationAndRelease) {
    mm::FrequencyBandData band;
    EXPECT_EQ(band.state, 3);
    const int bytes = band.memAlloc(20, types::CODE_AND_PHASE, false, false);
    // 20 slots at 16 bytes for the corrections; both measurement arrays are switched off and stay
    // null.
    EXPECT_EQ(bytes, 320);
    ASSERT_NE(band.phaseCorrection, nullptr);
    EXPECT_EQ(band.collection[0].measurements, nullptr);

    const int both = band.memAlloc(20, types::CODE_AND_PHASE, true, true);
    // The returned size covers this allocation alone and does not add to the 320 bytes from
    // before.
    EXPECT_EQ(both, 2 * (20 * static_cast<int>(sizeof(mm::Measurement)) + 80) + 320);
    const mm::Measurement& m = band.collection[1].measurements[19];
    EXPECT_EQ(m.smoothingCount, 1);
    EXPECT_EQ(m.phaseBiasDiscontinuity, -1);
    EXPECT_EQ(m.flags, 0u);
    EXPECT_EQ(band.codeCorrection[19], 0.0);
    EXPECT_EQ(mm::Measurement::HAS_ALL_MEASUREMENTS, 15u);

    band.memFree();
    // A repeated release must find null pointers and leave the band in its initial state.
    band.memFree();
    EXPECT_EQ(band.collection[0].measurements, nullptr);
    EXPECT_EQ(band.phaseCorrection, nullptr);
    EXPECT_EQ(band.allocated, 0);
    EXPECT_EQ(band.state, 3);
}

}  // namespace
