/*
 * Checks the ambiguity search on small problems with hand-worked answers and on random ones
 * against an independent reference. The dense helpers build that reference: the information factor
 * is turned into a covariance, cut down to the kept ambiguities, factored again and handed to the
 * sphere search. A test loads a factor and float values through the fixture, calls import(), then
 * reads figures with calcValidityCriteria(), steps through satellites with run(), or compares with
 * a second list through finalize().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "IlsReference.h"
#include "MatrixTestUtil.h"
#include "mathadv/AmbSearch.h"

using namespace rtktest;
using AmbId = AmbSearch::AmbId;

namespace {

// Gauss-Jordan elimination on a private copy, with the same row operations applied to inv, which
// starts as the identity. The matrix must be non-singular, since the pivots are divisors.
Dense inverse(Dense a) {
    const size_t n = a.size();
    Dense inv = dense(static_cast<int>(n), static_cast<int>(n));
    for (size_t i = 0; i < n; ++i) {
        inv[i][i] = 1.0;
    }
    for (size_t c = 0; c < n; ++c) {
        // Partial pivoting: without the swap {{0, 1}, {1, 0}} would divide by zero in its first
        // column, although it has an inverse.
        size_t p = c;
        for (size_t r = c + 1; r < n; ++r) {
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        }
        std::swap(a[p], a[c]);
        std::swap(inv[p], inv[c]);
        const double d = a[c][c];
        for (size_t k = 0; k < n; ++k) {
            a[c][k] /= d;
            inv[c][k] /= d;
        }
        for (size_t r = 0; r < n; ++r) {
            if (r == c)
                continue;
            // The factor is saved first, because a[r][c] becomes zero at k == c while later
            // columns still need it.
            const double f = a[r][c];
            for (size_t k = 0; k < n; ++k) {
                a[r][k] -= f * a[c][k];
                inv[r][k] -= f * inv[c][k];
            }
        }
    }
    return inv;
}

// Upper factor R with R^T R = N.
Dense upperFactor(const Dense& N) {
    const size_t n = N.size();
    Dense r = dense(static_cast<int>(n), static_cast<int>(n));
    for (size_t i = 0; i < n; ++i) {
        // Row-by-row Cholesky: the share of the finished rows above is taken off before the root.
        // For {{4, 2}, {2, 5}} the first row is 2, 1 and the last diagonal sqrt(5 - 1) = 2. N must
        // be positive definite.
        double d = N[i][i];
        for (size_t k = 0; k < i; ++k)
            d -= r[k][i] * r[k][i];
        r[i][i] = std::sqrt(d);
        for (size_t j = i + 1; j < n; ++j) {
            double s = N[i][j];
            for (size_t k = 0; k < i; ++k)
                s -= r[k][i] * r[k][j];
            r[i][j] = s / r[i][i];
        }
    }
    return r;
}

// Reference fix of the float problem with the given indices marginalised away.
std::vector<double> fixWithout(const Dense& r, const std::vector<double>& a, const std::vector<int>& keep) {
    // Marginalising is plain selection in covariance form. Selecting from R^T R instead would hold
    // the dropped ambiguities at fixed values rather than leave them unknown. The block is
    // inverted and factored again because sphereIls() takes an information factor.
    const Dense Q = inverse(mul(transpose(r), r));
    Dense qs = dense(static_cast<int>(keep.size()), static_cast<int>(keep.size()));
    std::vector<double> as;
    for (size_t i = 0; i < keep.size(); ++i) {
        as.push_back(a[keep[i]]);
        for (size_t j = 0; j < keep.size(); ++j)
            qs[i][j] = Q[keep[i]][keep[j]];
    }
    IlsResult ref;
    sphereIls(upperFactor(inverse(qs)), as, ref);
    return ref.best;
}

struct Fixture {
    Matrix3 R{16, 16, false}, x{16, 1, false};
    void load(const Dense& r, const std::vector<double>& a) {
        fromDense(R, r);
        x.reset(static_cast<int>(a.size()), 1);
        for (size_t i = 0; i < a.size(); ++i)
            x(static_cast<int>(i), 0) = a[i];
    }
};

TEST(AmbSearch, CriteriaBeforeImport) {
    AmbSearch s(8, 2, 4);
    AmbValidityCriteria c;
    // The non-zero start value shows that the call overwrites the field even when nothing was
    // imported.
    c.contrast = 5;
    s.calcValidityCriteria(c);
    EXPECT_EQ(c.contrast, 0.0);
    EXPECT_EQ(c.firstMinNorm, 100.0);
    EXPECT_EQ(c.normTestVal, 100.0);
    EXPECT_EQ(c.ADOP, 100.0);
    EXPECT_EQ(c.rank, 0);
    EXPECT_FALSE(c.badAmbFound);
    EXPECT_EQ(s.run(), 0);
}

TEST(AmbSearch, ValidityFiguresAndSuspiciousAmbiguity) {
    AmbSearch s(8, 2, 4);
    Fixture f;
    const AmbId ids[] = {{0, 0, 2}, {0, 0, 3}, {0, 0, 4}};
    const int refs[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // With a unit factor the floats round on their own to 0, 3 and 5, with a squared residual sum
    // of 0.21. The cheapest change takes 2.6 to 2 and raises the sum to 0.41, so the contrast is
    // 0.41 / 0.21 = 1.95. That change touches index 1 alone, which is the index reported below.
    f.load({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.2, 2.6, 5.1});
    s.import(f.R, f.x, ids, refs);
    AmbValidityCriteria c;
    s.calcValidityCriteria(c);
    EXPECT_EQ(c.rank, 3);
    EXPECT_NEAR(c.firstMinNorm, 0.04 + 0.16 + 0.01, 1e-12);
    EXPECT_NEAR(c.contrast, (0.04 + 0.36 + 0.01) / 0.21, 1e-12);
    EXPECT_NEAR(c.ADOP, 1.0, 1e-12);
    EXPECT_NEAR(c.normTestVal, std::sqrt(0.21 / 3), 1e-12);
    EXPECT_TRUE(c.badAmbFound);
    int idx = -5;
    s.findBadSat(idx);
    EXPECT_EQ(idx, 1);
    int n = 0;
    const double* best = s.getAmb(n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::vector<double>(best, best + 3), (std::vector<double>{0, 3, 5}));

    // Strong correlation: the runner-up moves both ambiguities together.
    f.load({{1, -1}, {0, 0.05}}, {0.3, 0.3});
    // The best vector is (0, 0) with norm (0.05 * 0.3)^2 = 0.000225, the runner-up (1, 1) with
    // (0.05 * 0.7)^2 = 0.001225; the first row cancels in both. No single ambiguity stands out,
    // hence the index -1.
    const AmbId two[] = {{0, 0, 2}, {0, 0, 3}};
    s.import(f.R, f.x, two, refs);
    s.calcValidityCriteria(c);
    EXPECT_FALSE(c.badAmbFound);
    s.findBadSat(idx);
    EXPECT_EQ(idx, -1);
}

TEST(AmbSearch, OneSatelliteOnTwoFrequenciesIsCheckedAtOnce) {
    AmbSearch s(4, 2, 1);
    Fixture f;
    // Both ambiguities belong to satellite 5, so leaving it out empties the problem and the first
    // run() already reports 2, the code for a finished round.
    const AmbId ids[] = {{0, 0, 5}, {1, 0, 5}};
    const int refs[] = {3, 3};
    f.load({{2, 0.5}, {0, 3}}, {1.1, -2.05});
    s.import(f.R, f.x, ids, refs);
    EXPECT_EQ(s.run(), 2);
    EXPECT_TRUE(s.isInit);  // no float value remained: the cycle flag is left alone
    EXPECT_EQ(s.nChecked, 2);
}

// Leave-one-satellite-out against marginalising the covariance directly, on random problems.
TEST(AmbSearch, LeaveOneSatelliteOutMatchesMarginalisedReference) {
    std::mt19937 rng(42);
    int steps = 0, inconsistent = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const int sats = 3 + trial % 4;  // two frequencies each
        const int n = 2 * sats;
        std::vector<AmbId> ids;
        for (int fq = 0; fq < 2; ++fq) {
            for (int k = 0; k < sats; ++k)
                ids.push_back(AmbId(fq, 0, 10 + k));
        }
        const int refs[] = {2, 2};
        Dense r = dense(n, n);
        std::uniform_real_distribution<double> u(-1, 1), d(1.0, 4.0), off(-20, 20);
        for (int i = 0; i < n; ++i) {
            r[i][i] = d(rng);
            for (int j = i + 1; j < n; ++j)
                r[i][j] = 0.8 * r[i][i] * u(rng);
        }
        std::vector<double> a(n);
        for (double& v : a)
            v = off(rng);
        Fixture f;
        f.load(r, a);
        AmbSearch s(16, 2, 1);
        s.import(f.R, f.x, ids.data(), refs);
        int nb = 0;
        const double* best = s.getAmb(nb);
        // Copied out before run() is called, so the comparison does not depend on what the search
        // does with its own buffers.
        const std::vector<double> full(best, best + nb);
        std::vector<bool> gone(n, false);
        // run() carries its position from call to call, so call k has to match the reference
        // without satellite 10 + k, whose ambiguities sit at k and sats + k.
        for (int k = 0; k < sats; ++k) {
            const int result = s.run();
            // Reference: drop satellite k on both frequencies.
            std::vector<int> keep;
            for (int i = 0; i < n; ++i) {
                if (ids[i].SVSN != 10 + k)
                    keep.push_back(i);
            }
            const std::vector<double> fix = fixWithout(r, a, keep);
            bool differs = false;
            for (size_t i = 0; i < keep.size(); ++i)
                differs |= fix[i] != full[keep[i]];
            // Expected codes: -1 when a kept ambiguity changes its integer, 2 when the last
            // satellite has passed, 1 while more remain. Three consistent satellites give 1, 1, 2.
            const int want = differs ? -1 : (k == sats - 1 ? 2 : 1);
            ASSERT_EQ(result, want) << "trial " << trial << " satellite " << k;
            ++steps;
            if (differs) {
                ++inconsistent;
                break;
            }
        }
    }
    // Early breaks must still leave enough steps, and at least one trial has to reach the -1
    // branch.
    EXPECT_GE(steps, 100);
    EXPECT_GT(inconsistent, 0);
}

// Old list: reference 1 with satellites 2 and 3; integer truth N1 = 10, N2 = 13, N3 = 7, N4 = 20.
class Finalize : public ::testing::Test {
  protected:
    AmbSearch s{8, 1, 1};
    Fixture f;
    void importOld() {
        // Against reference 1 the truth is 13 - 10 = 3 and 7 - 10 = -3, so the old fix is (3, -3).
        const AmbId ids[] = {{0, 0, 2}, {0, 0, 3}};
        const int refs[] = {1};
        f.load({{4, 0.3}, {0, 5}}, {3.02, -2.97});
        s.import(f.R, f.x, ids, refs);
    }
    // The diagonal factor lets the new floats round independently. finalize() may rewrite the ids
    // and the reference, so both are kept in members for the tests to inspect.
    int finalizeWith(std::vector<AmbId> ids, int ref, std::vector<double> a) {
        int refs[] = {ref};
        Dense r = dense(static_cast<int>(a.size()), static_cast<int>(a.size()));
        for (size_t i = 0; i < a.size(); ++i)
            r[i][i] = 4.0;
        f.load(r, a);
        newIds = ids;
        const int result = s.finalize(f.R, f.x, newIds.data(), refs);
        newRef = refs[0];
        return result;
    }
    std::vector<AmbId> newIds;
    int newRef = 0;
};

TEST_F(Finalize, SameListsAgreeOrDiffer) {
    importOld();
    EXPECT_EQ(finalizeWith({{0, 0, 2}, {0, 0, 3}}, 1, {2.98, -3.01}), 1);
    // finalize() can change the stored solution, so a further comparison starts from a fresh
    // import.
    importOld();
    EXPECT_EQ(finalizeWith({{0, 0, 2}, {0, 0, 3}}, 1, {2.98, -2.01}), -1);
}

TEST_F(Finalize, NewReferenceWasAnOldSatellite) {
    // New list: reference 2 with satellites 3 and 4; the old solution is re-expressed against 2.
    importOld();
    // The old pair (3, -3) becomes N1 - N2 = -3 and N3 - N2 = -3 - 3 = -6, and slot 0 passes from
    // satellite 2 to satellite 1. Satellite 4 has no old counterpart and does not spoil the
    // agreement.
    EXPECT_EQ(finalizeWith({{0, 0, 3}, {0, 0, 4}}, 2, {-6.0, 7.0}), 1);
    EXPECT_EQ(s.refSN[0], 2);
    EXPECT_EQ(s.ambId[0].SVSN, 1);
    EXPECT_EQ(s.amb[0], -3.0);
    EXPECT_EQ(s.amb[1], -6.0);
    importOld();
    EXPECT_EQ(finalizeWith({{0, 0, 3}, {0, 0, 4}}, 2, {-5.0, 7.0}), -1);
}

TEST_F(Finalize, OldReferenceIsInTheNewList) {
    // New list: reference 2 with satellites 1 and 3; the new solution is re-expressed against 1.
    importOld();
    // N2 - N1 = 3 and N3 - N1 = -6 + 3 = -3 are the old values again. Here the caller's arrays are
    // rewritten.
    EXPECT_EQ(finalizeWith({{0, 0, 1}, {0, 0, 3}}, 2, {-3.0, -6.0}), 1);
    EXPECT_EQ(newRef, 1);
    EXPECT_EQ(newIds[0].SVSN, 2);
}

TEST_F(Finalize, CommonSatelliteBecomesTheReference) {
    // New list: reference 4 with satellites 2 and 3; both sides move to satellite 2.
    importOld();
    // Old side: -3 - 3 = -6 for satellite 3. New side: -13 + 7 = -6. With -12 the new side is -5
    // and the result is -1.
    EXPECT_EQ(finalizeWith({{0, 0, 2}, {0, 0, 3}}, 4, {-7.0, -13.0}), 1);
    EXPECT_EQ(s.refSN[0], 2);
    EXPECT_EQ(newRef, 2);
    EXPECT_EQ(s.amb[1], -6.0);
    importOld();
    EXPECT_EQ(finalizeWith({{0, 0, 2}, {0, 0, 3}}, 4, {-7.0, -12.0}), -1);
    // Nothing in common: nothing compared.
    importOld();
    EXPECT_EQ(finalizeWith({{0, 0, 5}}, 4, {1.0}), 0);
    EXPECT_EQ(s.refSN[0], 0);
    EXPECT_EQ(newRef, 0);
}

TEST_F(Finalize, EmptyNewList) {
    importOld();
    EXPECT_EQ(finalizeWith({}, 1, {}), 0);
}

}  // namespace
