#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "ztk/main/ztk/task/AmbiguityEstimation/Bootstrapping.h"
#include "ztk/main/ztk/task/FixingProbabilities.h"

namespace {

namespace bs = pppTask::bootstrapping;
using mm::Residuals;

struct Entry {
    int slot;
    double value;
    double variance;
    unsigned short status = Residuals::MEASURED;
};

// A native set: the first entry is the reference.
void fill(Residuals& r, std::initializer_list<Entry> entries) {
    r.clear();
    for (auto const& e : entries) {
        r.add(e.slot, e.value, e.variance, e.status);
    }
}

TEST(PppBootstrapping, FractionBoundProbabilityAndTies) {
    Residuals r(8);
    struct Case {
        double diff;
        double variance;
        bool fixable;
    } cases[] = {
        {3.25, 1e-4, true},                            // fraction exactly 0.25 passes
        {3.2500001, 1e-4, false},                      // just past it
        {-2.1, 1e-4, true},       {-2.1, 0.2, false},  // wrong-integer probability above 0.001
        {0.0, 0.02, true},
    };
    for (auto const& c : cases) {
        fill(r, {{1, 10.0, 1e-4}, {4, c.diff, c.variance}});
        const bs::BestAmb best = bs::findBest(r);
        EXPECT_EQ(best.index, c.fixable ? 4 : -1) << c.diff << " " << c.variance;
        if (c.fixable) {
            EXPECT_EQ(best.nearestInteger, std::round(c.diff));
            EXPECT_NEAR(best.fraction, std::fabs(c.diff - std::round(c.diff)), 1e-15);
            EXPECT_NEAR(best.score, 1e-4 + c.variance + 0.1 * best.fraction * best.fraction, 1e-15);
        }
    }
    // Equal scores keep the slot listed first; a fixed slot is no candidate.
    fill(r, {{0, 1.0, 1e-4}, {2, 5.1, 1e-3}, {3, -7.1, 1e-3}});
    EXPECT_EQ(bs::findBest(r).index, 2);
    r.status[2] |= Residuals::FIXED;
    EXPECT_EQ(bs::findBest(r).index, 3);
    // One listed slot fixes nothing and does not mark the reference.
    fill(r, {{5, 1.3, 1e-4}});
    EXPECT_EQ(bs::fixBootstrapping_NativeRepresentation(r), 0);
    EXPECT_EQ(r.status[5], Residuals::MEASURED);
}

TEST(PppBootstrapping, RoundingConditionsTheReference) {
    Residuals r(8);
    fill(r, {{0, 2.0, 4e-4}, {1, 3.2, 1e-4}, {2, 1.4, 2e-4}, {3, -1.3, 3e-4}});
    const bs::BestAmb best{0.0, 3.2, 3.0, 0.2, 1};
    const double den = 1e-4 + 4e-4 + 1e-6;
    const double delta = (3.0 - 3.2) * 4e-4 / den;  // < 0
    const double t = bs::roundBootstrapping(r, best, 1e-6);
    EXPECT_NEAR(r.sigma[0], 1e-4 * 4e-4 / den, 1e-18);
    EXPECT_NEAR(r.value[0], 2.0 - delta, 1e-12);
    // t = fraction x delta: slot 1 (0.2 delta < 0) and slot 2 (0.4 delta < 0) move by +delta,
    // slot 3 (-0.3 delta > 0) by -0.01 delta.
    EXPECT_NEAR(r.value[1], 3.2 + delta, 1e-12);
    EXPECT_NEAR(r.value[2], 1.4 + delta, 1e-12);
    EXPECT_NEAR(r.value[3], -1.3 - 0.01 * delta, 1e-12);
    EXPECT_NEAR(t, -0.3 * delta, 1e-12);
}

TEST(PppBootstrapping, FixesUntilNoCandidateIsLeft) {
    Residuals r(10);
    fill(r, {{2, 7.3, 1e-4}, {3, 4.05, 1e-4}, {5, -1.9, 2e-4}, {6, 2.45, 1e-4}, {9, 6.2, 1e-1}});
    const int n = bs::fixBootstrapping_NativeRepresentation(r);
    EXPECT_EQ(n, 2);  // 4.05 and -1.9; 2.45 sits near a half, 6.2 is too uncertain
    EXPECT_EQ(r.status[2], Residuals::MEASURED | Residuals::REFERENCE | Residuals::FIXED);
    EXPECT_EQ(r.value[3], 4.0);
    EXPECT_EQ(r.value[5], -2.0);
    EXPECT_NEAR(r.sigma[3], 1e-8 + 1.6e-6 * 0.05 * 0.05, 1e-15);
    EXPECT_TRUE(r.status[3] & Residuals::FIXED);
    EXPECT_TRUE(r.status[5] & Residuals::FIXED);
    EXPECT_FALSE(r.status[6] & Residuals::FIXED);
    EXPECT_FALSE(r.status[9] & Residuals::FIXED);
    EXPECT_LT(r.sigma[2], 1e-4);  // the reference was conditioned on both integers
    EXPECT_NEAR(bs::criterion(r), 1.0 / r.sigma[3] + 1.0 / r.sigma[5], 1e-6);

    // Nothing fixable: the reference is marked but not fixed.
    fill(r, {{0, 1.0, 1e-4}, {1, 0.5, 1e-4}});
    EXPECT_EQ(bs::fixBootstrapping_NativeRepresentation(r), 0);
    EXPECT_EQ(r.status[0], Residuals::MEASURED | Residuals::REFERENCE);
    EXPECT_EQ(bs::criterion(r), 0.0);
}

TEST(PppBootstrapping, RepresentationsAndResidualMean) {
    Residuals r(6);
    fill(r, {{1, 10.0, 0.2}, {3, 12.5, 0.3}, {4, 9.0, 0.4}});
    bs::standard2native(r);
    EXPECT_EQ(r.value[1], 10.0);
    EXPECT_NEAR(r.sigma[1], 0.04, 1e-15);
    EXPECT_EQ(r.value[3], 2.5);
    EXPECT_NEAR(r.sigma[4], 0.16, 1e-15);
    // A slot dropped from the list but still carrying a status is restored too.
    r.valid.count = 2;
    EXPECT_EQ(bs::native2standard(r), 3);
    EXPECT_EQ(r.value[3], 12.5);
    EXPECT_EQ(r.value[4], 9.0);
    EXPECT_NEAR(r.sigma[4], 0.4, 1e-15);

    fill(r, {{1, 10.0, 0.04}, {3, 2.5, 0.09}});
    bs::native2correction(r);
    EXPECT_EQ(r.value[1], 0.0);
    EXPECT_EQ(r.sigma[1], 0.0);
    EXPECT_EQ(r.value[3], 2.5);
    EXPECT_NEAR(r.sigma[3], 0.3, 1e-15);

    Residuals fixedSet(6), floating(6);
    fill(fixedSet, {{0, 0.0, 0.0}, {2, 3.0, 1e-8, Residuals::FIXED}, {5, -1.0, 1e-8, Residuals::FIXED}});
    fill(floating, {{0, 1.0, 0.01}, {2, 4.1, 0.01}, {5, 0.2, 0.04}});
    // ((4.1 - 1 - 3)^2 / 0.01 + (0.2 - 1 + 1)^2 / 0.04) / 2
    EXPECT_NEAR(bs::sumRes(fixedSet, floating), (1.0 + 1.0) / 2, 1e-12);
    fixedSet.status[2] = fixedSet.status[5] = Residuals::MEASURED;
    EXPECT_TRUE(std::isnan(bs::sumRes(fixedSet, floating)));
    EXPECT_EQ(bs::dnormpdf(0.3, 0.01), pppTask::dnormpdf_(0.3, 0.01));
}

}  // namespace
