/*
 * Checks the steps that turn float ambiguities into integers: choosing a reference satellite,
 * forming differences against it, converting between ionosphere-free and first-band ambiguities,
 * and fixing states one after another. The filters used here have nine leading states, with
 * ambiguities from state 9 on. A map ties both sides together through two bit masks, one of
 * satellite slots and one of state offsets, where the n-th set bit of one belongs to the n-th of
 * the other. Conversions and differences change state and covariance in place, so each is also run
 * backwards and compared with the start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ztk/main/ztk/task/AmbiguityEstimation/BootstrappingFilter.h"

namespace {

using pppTask::Bootstrapping;
using pppTask::PPP_Filter;
using ztk::MapSatelliteToVariable;

constexpr double kDeg = 0.017453292519943295;

// A filter of 9 + n states with a dense, well-conditioned covariance.
void fillFilter(PPP_Filter& f, int n, std::vector<double> const& ambiguities, double scale = 1e-4) {
    // The diagonal outweighs the sum of the other entries in its row, which keeps the matrix
    // positive definite. With the default scale P(9,9) is 2.9e-4 and P(9,10) is 0.15e-4.
    f.reset(9 + n, 1.0);
    for (int i = 0; i < f.size; ++i) {
        for (int j = 0; j < f.size; ++j) {
            f.P(i, j) = scale * (i == j ? 2.0 + 0.1 * i : 0.3 / (1 + std::abs(i - j)));
        }
        f.x(i, 0) = 0.01 * i;
    }
    // States without a given ambiguity keep the ramp value 0.01 * i.
    for (int k = 0; k < n && k < static_cast<int>(ambiguities.size()); ++k) {
        f.x(9 + k, 0) = ambiguities[k];
    }
}

struct PppReferences : ::testing::Test {
    mm::SatellitesCollection sats;
    PppReferences() { sats.memAlloc(20); }
    void elevations(std::vector<double> const& deg) {
        for (int k = 0; k < static_cast<int>(deg.size()); ++k) {
            // Elevations are stored in radians.
            sats.satellites[k].elevation = deg[k] * kDeg;
        }
    }
};

TEST_F(PppReferences, CandidatesAreTheHighestAboveTheHorizon) {
    elevations({30, 70, 70, 0, -5, 45, 10});
    const MapSatelliteToVariable map{0b1111111, 9, 0b1111111};
    struct Case {
        int n;
        uint32_t slots;
    } cases[] = {{1, 0b10}, {2, 0b110}, {3, 0b100110}, {0, 0b1100111}, {9, 0b1100111}};
    for (auto const& c : cases) {
        // A count of 0, or one larger than the supply, returns each satellite above the horizon.
        // Slot 3 at exactly 0 degrees and slot 4 at -5 are left out, which gives 0b1100111. With a
        // count of 3, the two at 70 degrees and the one at 45 remain.
        const MapSatelliteToVariable m = pppTask::getReferenceCandidates(map, sats, c.n);
        EXPECT_EQ(m.satellites, c.slots) << c.n;
        EXPECT_EQ(m.variables, c.slots) << c.n;  // offsets follow the slots one to one here
        EXPECT_EQ(m.firstVariable, 9);
    }
    const pppTask::Reference top = pppTask::getMostElevatedSatellite(map, sats);
    EXPECT_EQ(top.slot, 1);  // equal elevations: the lower slot
    EXPECT_EQ(top.state, 10);
    // More satellite bits than states: the surplus is ignored.
    const MapSatelliteToVariable uneven{0b1111111, 9, 0b11};
    EXPECT_EQ(pppTask::getReferenceCandidates(uneven, sats, 0).satellites, 0b11u);
}

TEST_F(PppReferences, BestReferenceCountsIntegerLookingDifferences) {
    PPP_Filter f(20);
    struct Case {
        std::vector<double> amb;
        uint32_t candidates;
        int reference;  // slot, -1 none
    } cases[] = {
        {{3.1, 5.35}, 0b01, 0},              // fraction 0.25 passes
        {{3.1, 5.36}, 0b01, -1},             // 0.26 does not
        {{3.1}, 0b01, 0},                    // alone: its count 0 is all the others
        {{0.4, 2.4, 7.4, 1.9}, 0b1001, 0},   // slot 0 sees two integers, slot 3 one
        {{0.4, 2.4, 7.4, 1.9}, 0b1000, -1},  // nothing counts against slot 3
        {{0.4, 2.9, 7.9, 1.9}, 0b1001, 3},   // a later candidate wins with strictly more
    };
    for (auto const& c : cases) {
        const int n = static_cast<int>(c.amb.size());
        fillFilter(f, n, c.amb);
        const MapSatelliteToVariable map{(1u << n) - 1, 9, (1u << n) - 1};
        const MapSatelliteToVariable cand{c.candidates, 9, c.candidates};
        // A candidate is scored by how many of its differences lie within 0.25 of an integer. With
        // 0.4, 2.4, 7.4 and 1.9, slot 0 has differences of 2.0, 7.0 and 1.5 and scores two. A
        // score of 0 gives no reference unless the satellite is the only one in the map.
        const pppTask::Reference r = pppTask::bestReferenceSatelliteSearch(f, map, cand, 0.25);
        EXPECT_EQ(r.slot, c.reference) << c.amb[0] << " " << c.candidates;
        EXPECT_EQ(r.state, c.reference < 0 ? -1 : 9 + c.reference);
    }
    // Given the satellites, the highest candidate is tried first: slot 1 (70 degrees) before slot 0.
    elevations({30, 70, 10});
    fillFilter(f, 3, {0.4, 2.4, 7.4});
    // Slots 0 and 1 both score two here, and a later candidate needs strictly more to win, so the
    // order of trying decides.
    EXPECT_EQ(pppTask::bestReferenceSatelliteSearch(f, {0b111, 9, 0b111}, {0b011, 9, 0b011}, 0.25).slot, 0);
    EXPECT_EQ(
        pppTask::bestReferenceSatelliteSearch(f, {0b111, 9, 0b111}, {0b011, 9, 0b011}, 0.25, &sats).slot, 1);
    // A noisy difference does not count: its wrong-integer probability is above 0.001.
    fillFilter(f, 2, {3.1, 5.2}, 0.04);
    // The difference of -2.1 would pass the fraction test. Its variance is 0.04 * (2.9 + 3.0 -
    // 0.3) = 0.224, a sigma of about 0.47 cycles, which is too uncertain to count.
    EXPECT_EQ(pppTask::bestReferenceSatelliteSearch(f, {0b11, 9, 0b11}, {0b01, 9, 0b01}, 0.25).slot, -1);
    EXPECT_EQ(pppTask::bestReferenceSatelliteSearch(f, {0, 9, 0}, {0b01, 9, 0b01}, 0.25).slot, -1);
}

TEST(PppSatelliteDifferences, ExactCovarianceAndInverse) {
    PPP_Filter f(20);
    fillFilter(f, 5, {1.5, -2.25, 3.0, 0.75, 4.5});
    PPP_Filter orig(20);
    orig.copyFrom(f);
    // States 9, 11, 13 with 11 as reference; 10 and 12 are other satellites' states.
    const MapSatelliteToVariable map{0b10101, 9, 0b10101};
    // States 9 and 13 become differences against state 11: 1.5 - 3.0 = -1.5 and 4.5 - 3.0 = 1.5.
    // The reference keeps its own value of 3.0, and without that the step could not be undone.
    pppTask::makeSatelliteDifferences(f, map, 11);
    // Against T P T^T with T the difference operator.
    const int n = f.size;
    std::vector<double> T(n * n, 0.0);
    for (int i = 0; i < n; ++i) {
        T[i * n + i] = 1.0;
    }
    // Rows 9 and 13 subtract column 11; the other rows, that of the reference included, stay
    // identity.
    T[9 * n + 11] = T[13 * n + 11] = -1.0;
    for (int i = 0; i < n; ++i) {
        double xi = 0;
        for (int k = 0; k < n; ++k) {
            xi += T[i * n + k] * orig.x(k, 0);
        }
        EXPECT_NEAR(f.x(i, 0), xi, 1e-15);
        for (int j = 0; j < n; ++j) {
            double pij = 0;
            for (int k = 0; k < n; ++k) {
                for (int l = 0; l < n; ++l) {
                    pij += T[i * n + k] * orig.P(k, l) * T[j * n + l];
                }
            }
            // Entries between differenced and untouched states are compared too, since the cross
            // covariances have to follow the transformation.
            EXPECT_NEAR(f.P(i, j), pij, 1e-18) << i << "," << j;
        }
    }
    pppTask::unmakeSatelliteDifferences(f, map, 11);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(f.x(i, 0), orig.x(i, 0), 1e-15);
        for (int j = 0; j < n; ++j) {
            EXPECT_NEAR(f.P(i, j), orig.P(i, j), 1e-18);
        }
    }
}

// GPS imposed for its wavelengths; the Bootstrapping holds four ambiguity states in slots 0..3.
struct PppBootstrappingFilter : ::testing::Test {
    mm::MeasurementManager manager;
    Bootstrapping b{20};
    mm::Residuals wl{20};

    PppBootstrappingFilter() {
        manager.impose(types::GPS, 20, mm::MeasurementManager::FrequencySet(0x3F), types::CODE_AND_PHASE,
                       mm::MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                       mm::MeasurementManager::CombinationSet(types::Combination::IMPOSED));
        for (int k = 0; k < 4; ++k) {
            // Slot k holds satellite number 10 + k; the stored ambiguity set further down is
            // addressed by number, not by slot.
            manager.system[0]->satellites.assign(k, 10 + k);
        }
        fillFilter(b.filter, 4, {0.31, -1.07, 2.44, 5.0}, 1e-3);
        b.allAmbiguities[0] = {0b1111, 9, 0b1111};
        b.converted[0] = b.allAmbiguities[0];
        wl.clear();
        // Slots 0, 1 and 3 get fixed wide lanes of 10, 13 and 19.
        for (int k : {0, 1, 3}) {
            wl.add(k, 10.0 + 3 * k, 0.01, mm::Residuals::FIXED);
        }
        wl.add(2, 4.4, 0.3, mm::Residuals::MEASURED);  // not fixed
    }
};

TEST_F(PppBootstrappingFilter, ConversionToFirstBandAndBack) {
    PPP_Filter orig(20);
    orig.copyFrom(b.filter);
    std::array<mm::Residuals, 4> sets{mm::Residuals(20), mm::Residuals(0), mm::Residuals(0),
                                      mm::Residuals(0)};
    sets[0] = wl;
    b.convertIfToL1(manager, sets);
    EXPECT_FALSE(b.fromAmbiguitySet);
    // Slot 2 drops out because its wide lane is measured but not fixed.
    EXPECT_EQ(b.converted[0].satellites, 0b1011u);
    const double nl = manager.waveLength(types::GPS, types::Combination::NARROW_LANE).value;
    const double ratio = manager.waveLength(types::GPS, types::Combination::WIDE_LANE).value /
                         manager.waveLength(types::GPS, types::L2).value;
    // The ionosphere-free ambiguity is divided by the narrow-lane wavelength, then the wide-lane
    // integer times the ratio of the wide-lane to the L2 wavelength is taken off.
    EXPECT_NEAR(b.filter.x(9, 0), 0.31 / nl - ratio * 10.0, 1e-12);
    EXPECT_NEAR(b.filter.x(12, 0), 5.0 / nl - ratio * 19.0, 1e-12);
    EXPECT_EQ(b.filter.x(11, 0), 2.44);  // wide lane not fixed: untouched
    // Subtracting the fixed integer adds no variance, so the covariance is just scaled: by 1 / nl
    // for each converted state, hence twice between states 9 and 12 and once between 9 and 4.
    EXPECT_NEAR(b.filter.P(9, 12), orig.P(9, 12) / (nl * nl), 1e-15);
    EXPECT_NEAR(b.filter.P(9, 4), orig.P(9, 4) / nl, 1e-15);
    // The way back needs the same wide-lane integers that were used on the way in, otherwise the
    // offsets would not cancel.
    mm::Residuals const* back[4] = {&wl, nullptr, nullptr, nullptr};
    b.convertL1ToIf(manager, back);
    for (int i = 0; i < b.filter.size; ++i) {
        EXPECT_NEAR(b.filter.x(i, 0), orig.x(i, 0), 1e-12);
        for (int j = 0; j < b.filter.size; ++j) {
            EXPECT_NEAR(b.filter.P(i, j), orig.P(i, j), 1e-16);
        }
    }

    // From a stored set: members by satellite number, its wide-lane integers.
    pppTask::AmbiguitySet set;
    set.clear();
    // Members and values are addressed by satellite number minus one, so bits 9 and 12 lead to
    // slots 0 and 3.
    set.systems[0].members = (1ull << 9) | (1ull << 12);  // satellites 10 and 13
    set.systems[0].values[12].wideLane = 4;
    b.resolved[0] = {0b1, 9, 0b1};
    b.convertIfToL1(manager, set);
    EXPECT_TRUE(b.fromAmbiguitySet);
    EXPECT_EQ(b.converted[0].satellites, 0b1001u);
    // The conversion drops earlier resolved satellites, since the states they referred to have
    // changed their meaning.
    EXPECT_EQ(b.resolved[0].satellites, 0u);
    EXPECT_NEAR(b.filter.x(12, 0), 5.0 / nl - ratio * 4, 1e-12);
    b.convertL1ToIf(manager, set);
    EXPECT_NEAR(b.filter.x(12, 0), 5.0, 1e-12);
}

TEST_F(PppBootstrappingFilter, SequentialFixingBounds) {
    struct Case {
        double value, sigma;
        bool tight;
        bool young;
        bool fixed;
    } cases[] = {
        {3.25, 0.02, false, false, true},  // fraction 0.25 passes loose
        {3.2000001, 0.02, true, false, false},
        {3.1999999, 0.02, true, false, true},
        {-4.1, 0.08, false, false, true},  // sigma 0.08 passes
        {-4.1, 0.0800001, false, false, false},
        {3.25, 0.02, false, true, true},  // the young bound 0.25 never lies below D
    };
    for (auto const& c : cases) {
        PPP_Filter f(12);
        f.reset(10, 1.0);
        f.x(9, 0) = c.value;
        f.P(9, 9) = c.sigma * c.sigma;
        // A bit mask over satellite slots; bit 0 marks the single satellite of this test.
        const uint64_t young = c.young ? 1u : 0u;
        f.updater.checkAnomaly = nullptr;  // as bootstrapping runs it
        pppTask::ResolveSystem r;
        r.filter = &f;
        r.satellites = 1;
        r.firstVariable = 9;
        r.variables = 1;
        r.young = &young;
        r.variance = 1e-10;
        // The tighter mode lowers the accepted distance to the nearest integer from 0.25 to 0.2.
        r.tighter = c.tight;
        const MapSatelliteToVariable m = r.run();
        EXPECT_EQ(m.satellites, c.fixed ? 1u : 0u) << c.value << " " << c.sigma;
        if (c.fixed) {
            EXPECT_NEAR(f.x(9, 0), std::round(c.value), 1e-5);
            // A fixed state ends with about the variance handed in, which is also how a later pass
            // recognises it as fixed.
            EXPECT_LT(f.P(9, 9), 1.1e-10);
        }
    }
}

TEST_F(PppBootstrappingFilter, OrderAlreadyFixedAndReference) {
    // Equal sigmas: the later slot goes first; the update then moves the correlated earlier one.
    PPP_Filter f(12);
    f.reset(12, 1.0);
    f.P(9, 9) = f.P(10, 10) = f.P(11, 11) = 0.0004;
    // The covariance must stay symmetric; this entry is what lets fixing one slot move the other,
    // with a gain of 0.0003 / 0.0004 = 0.75.
    f.P(9, 10) = f.P(10, 9) = 0.0003;
    f.x(9, 0) = 2.1;
    f.x(10, 0) = 5.1;
    f.x(11, 0) = 8.0;
    f.P(11, 11) = 1e-10;  // already fixed: reported without an update
    f.updater.checkAnomaly = nullptr;
    pppTask::ResolveSystem r;
    r.filter = &f;
    r.satellites = 0b111;
    r.firstVariable = 9;
    r.variables = 0b111;
    r.variance = 1e-10;
    const MapSatelliteToVariable m = r.run();
    // The already fixed slot 2 is part of the result, and its state stays at exactly 8.
    EXPECT_EQ(m.satellites, 0b111u);
    // After fixing slot 1 to 5, slot 0 moved by -0.1 * 0.75: 2.025, then fixed to 2.
    EXPECT_NEAR(f.x(9, 0), 2.0, 1e-5);
    EXPECT_NEAR(f.x(10, 0), 5.0, 1e-5);
    EXPECT_EQ(f.x(11, 0), 8.0);

    // Bootstrapping leaves the reference out of the candidates.
    b.reference[0] = {1, 10};
    b.variance = 1e-10;
    b.filter.x(9, 0) = 3.02;
    // At 0.01 the reference state would pass as an integer, so its absence from the result comes
    // from being the reference. Slot 2 at 1.5 is too far from an integer, which leaves slots 0 and
    // 3.
    b.filter.x(10, 0) = 0.01;
    b.filter.x(11, 0) = 1.5;
    b.filter.x(12, 0) = -2.03;
    b.runWithHints();
    EXPECT_EQ(b.resolved[0].satellites, 0b1001u);
    EXPECT_EQ(b.resolvedCount(), 2);
}

}  // namespace
