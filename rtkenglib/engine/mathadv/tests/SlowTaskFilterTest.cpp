/*
 * Checks a square-root information filter, which keeps an upper-triangular factor S and a
 * right-hand side g with S x = g, against plain dense normal equations. Factors of the same
 * information can differ in the signs of their rows, so updates, insertions and deletions are
 * judged by S^T S and S^T g or by the estimates. Usually randomFilter() resets the filter and
 * feeds it measurements through update(), the test applies one operation to the states, and
 * infoOf() or solve() delivers what is compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "MatrixTestUtil.h"
#include "mathadv/SlowTaskFilter.h"

using namespace rtktest;

namespace {

constexpr int kCap = 16;

// Information N = S^T S and right-hand side b = S^T g of the filter.
struct Info {
    Dense N, b;
};

Info infoOf(const SlowTaskFilter3& f) {
    const Dense s = toDense(f.S), g = toDense(f.g);
    return {mul(transpose(s), s), mul(transpose(s), g)};
}

// The tolerance admits rounding residue left below the diagonal by the elimination steps.
bool upper(const Matrix3& m) {
    for (int i = 0; i < m.nRow; ++i) {
        for (int j = 0; j < i && j < m.nCol; ++j) {
            if (std::fabs(m(i, j)) > 1e-12)
                return false;
        }
    }
    return true;
}

// Builds a filter of n states from random measurements and returns the dense information.
Info randomFilter(SlowTaskFilter3& f, std::mt19937& rng, int n) {
    f.reset(n);
    // Four more measurements than states, so that random data determine all states and resolve()
    // can succeed later. The dense sums returned contain no prior term, because the filter starts
    // from reset().
    const int rows = n + 4;
    const Dense a = randomDense(rng, rows, n), y = randomDense(rng, rows, 1, -5, 5);
    Matrix3 A(kCap + 8, kCap, false), Y(kCap + 8, 1, false);
    fromDense(A, a);
    fromDense(Y, y);
    f.update(A, Y);
    return {mul(transpose(a), a), mul(transpose(a), y)};
}

// resolve() fills x, so it has to run again after a change to S or g before x is read. A failure
// is recorded but does not stop the test.
std::vector<double> solve(SlowTaskFilter3& f) {
    EXPECT_TRUE(f.resolve());
    std::vector<double> v(f.nVar);
    for (int i = 0; i < f.nVar; ++i)
        v[i] = f.x(i, 0);
    return v;
}

TEST(SlowTaskFilter, UpdateAccumulatesInformation) {
    std::mt19937 rng(1);
    for (int n = 1; n <= 10; ++n) {
        SlowTaskFilter3 f(kCap);
        const Info want = randomFilter(f, rng, n);
        EXPECT_TRUE(upper(f.S));
        const Info got = infoOf(f);
        EXPECT_LT(maxAbsDiff(got.N, want.N), 1e-11);
        EXPECT_LT(maxAbsDiff(got.b, want.b), 1e-11);

        // A second batch on top of the first.
        const Dense a = randomDense(rng, 3, n), y = randomDense(rng, 3, 1);
        Matrix3 A(8, kCap, false), Y(8, 1, false);
        fromDense(A, a);
        fromDense(Y, y);
        f.update(A, Y);
        const Info two = infoOf(f);
        // Information adds up: the expected N and b are the sums over both batches, although
        // update() saw them in separate calls.
        Dense N = want.N, b = want.b;
        const Dense ata = mul(transpose(a), a), aty = mul(transpose(a), y);
        for (int i = 0; i < n; ++i) {
            b[i][0] += aty[i][0];
            for (int j = 0; j < n; ++j)
                N[i][j] += ata[i][j];
        }
        EXPECT_LT(maxAbsDiff(two.N, N), 1e-10);
        EXPECT_LT(maxAbsDiff(two.b, b), 1e-10);
    }
}

TEST(SlowTaskFilter, ZeroDesignColumnLeavesItsRow) {
    std::mt19937 rng(2);
    SlowTaskFilter3 f(kCap);
    randomFilter(f, rng, 5);
    const Dense before = toDense(f.S);
    Dense a = randomDense(rng, 2, 5);
    // With column 0 empty there is nothing to eliminate in it, so row 0 of S has to stay
    // identical; the comparison has no tolerance.
    for (auto& row : a)
        row[0] = 0.0;
    Matrix3 A(4, kCap, false), Y(4, 1, false);
    fromDense(A, a);
    fromDense(Y, {{1}, {2}});
    f.update(A, Y);
    EXPECT_EQ(toDense(f.S)[0], before[0]);
}

TEST(SlowTaskFilter, DeleteMarginalises) {
    std::mt19937 rng(3);
    int compared = 0;
    for (int n = 2; n <= 9; ++n) {
        for (int k = 0; k < n; ++k) {
            SlowTaskFilter3 f(kCap);
            const Info in = randomFilter(f, rng, n);
            const std::vector<double> before = solve(f);
            f.delVar(k);
            ASSERT_EQ(f.nVar, n - 1);
            EXPECT_TRUE(upper(f.S));
            // Dense marginal: N' = N_rr - N_rk N_kk^-1 N_kr, b' = b_r - N_rk N_kk^-1 b_k.
            Dense N = dense(n - 1, n - 1), b = dense(n - 1, 1);
            for (int i = 0, ii = 0; i < n; ++i) {
                if (i == k)
                    continue;
                // For N = {{4, 2}, {2, 5}}, b = {8, 9} and k = 0 this leaves b' = 9 - 2 / 4 * 8 =
                // 5 and N' = 5 - 2 * 2 / 4 = 4. The remaining estimate 5 / 4 = 1.25 is the same as
                // in the full solution. The indices ii and jj count the kept states.
                b[ii][0] = in.b[i][0] - in.N[i][k] / in.N[k][k] * in.b[k][0];
                for (int j = 0, jj = 0; j < n; ++j) {
                    if (j == k)
                        continue;
                    N[ii][jj++] = in.N[i][j] - in.N[i][k] * in.N[k][j] / in.N[k][k];
                }
                ++ii;
            }
            const Info out = infoOf(f);
            EXPECT_LT(maxAbsDiff(out.N, N), 1e-10);
            EXPECT_LT(maxAbsDiff(out.b, b), 1e-10);
            // The remaining estimates are unchanged by marginalisation.
            const std::vector<double> after = solve(f);
            for (int i = 0, ii = 0; i < n; ++i) {
                if (i == k)
                    continue;
                EXPECT_NEAR(after[ii++], before[i], 1e-8);
            }
            ++compared;
        }
    }
    // One deletion for each k at sizes 2 to 9: 2 + 3 + ... + 9 = 44.
    EXPECT_EQ(compared, 44);
}

TEST(SlowTaskFilter, InsertThenDeleteRestoresTheFilter) {
    std::mt19937 rng(4);
    for (int n = 1; n <= 6; ++n) {
        // k == n is included, so appending behind the last state is covered as well as inserting
        // before one.
        for (int k = 0; k <= n; ++k) {
            SlowTaskFilter3 f(kCap);
            const Info in = randomFilter(f, rng, n);
            f.insVar(k);
            EXPECT_EQ(f.nVar, n + 1);
            // An empty row and column mean that nothing is known about the new state and that no
            // other state is tied to it.
            for (int i = 0; i <= n; ++i) {
                EXPECT_EQ(f.S(k, i), 0.0);
                EXPECT_EQ(f.S(i, k), 0.0);
            }
            EXPECT_FALSE(f.resolve());  // the new state has no information yet
            f.delVar(k);                // no information of its own: the column-deletion path
            EXPECT_TRUE(upper(f.S));
            const Info out = infoOf(f);
            EXPECT_LT(maxAbsDiff(out.N, in.N), 1e-11) << n << " " << k;
            EXPECT_LT(maxAbsDiff(out.b, in.b), 1e-11);
        }
    }
}

TEST(SlowTaskFilter, PredictWithoutDisplacement) {
    std::mt19937 rng(5);
    SlowTaskFilter3 f(kCap);
    randomFilter(f, rng, 6);
    const Dense s = toDense(f.S), g = toDense(f.g);
    f.predict(2, 1.0);
    const Dense s2 = toDense(f.S), g2 = toDense(f.g);
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            // Rows 0 to 2 are cleared and the later rows stay exact. In an upper-triangular factor
            // those later rows already hold the marginal information of the remaining states, so
            // dropping the leading ones needs no further elimination.
            EXPECT_EQ(s2[i][j], i <= 2 ? 0.0 : s[i][j]);
        }
        EXPECT_EQ(g2[i][0], i <= 2 ? 0.0 : g[i][0]);
        if (i <= 2) {
            EXPECT_EQ(f.x(i, 0), 0.0);
        }
    }
    // The factor 0.5 acts on S and g alike, so the estimates of the remaining states stay put
    // while their information S^T S drops to a quarter.
    f.predict(0, 0.5);
    EXPECT_EQ(f.S(3, 4), 0.5 * s[3][4]);
    EXPECT_EQ(f.g(5, 0), 0.5 * g[5][0]);
}

TEST(SlowTaskFilter, PredictWithDisplacementShiftsThePosition) {
    std::mt19937 rng(6);
    SlowTaskFilter3 f(kCap);
    randomFilter(f, rng, 5);
    const std::vector<double> before = solve(f);
    const Vect3d pos(0.5, -1.25, 2.0);
    // With -1 no state is cleared. The first three estimates move by pos and the rest stay, while
    // 0.8 weakens the information without shifting anything.
    f.predict(-1, 0.8, &pos);
    const std::vector<double> after = solve(f);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(after[i], before[i] + (i < 3 ? pos[i] : 0.0), 1e-9);
    }
}

TEST(SlowTaskFilter, InitialPositionAndScaling) {
    SlowTaskFilter3 f(kCap);
    f.reset(4);
    f.S(3, 3) = 2.0;
    f.g(3, 0) = 6.0;
    // States 0 to 2 have no other information, so their estimates equal the given position
    // whatever the second argument weighs. State 3 follows from 2 x = 6.
    f.useInitPos(Vect3d(1, 2, 3), 10.0);
    std::vector<double> v = solve(f);
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 3}));
    // The range ends before 4, so state 3 alone is rescaled, from 3 to 3 * 0.19 = 0.57; the
    // position is left out.
    f.scaleVar(0.19, 3, 4);  // for example metres to cycles
    v = solve(f);
    EXPECT_NEAR(v[3], 3 * 0.19, 1e-12);
    EXPECT_NEAR(f.x(3, 0), 0.57, 1e-12);
}

TEST(SlowTaskFilter, ResolveFailsOnAZeroDiagonal) {
    SlowTaskFilter3 f(kCap);
    f.reset(2);
    f.S(0, 0) = 1.0;
    EXPECT_FALSE(f.resolve());
    // The limit lies between 1e-10 and 1e-8: a tiny diagonal is refused like an exact zero,
    // because back-substitution divides by it.
    f.S(1, 1) = 1e-10;
    EXPECT_FALSE(f.resolve());
    f.S(1, 1) = 1e-8;
    EXPECT_TRUE(f.resolve());
}

// Reference change: states of the group become relative to the satellite of state j, state j holds
// the old reference relative to the new one and moves to position r.
TEST(SlowTaskFilter, ChangeOfReference) {
    std::mt19937 rng(7);
    int compared = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const int n = 5 + trial % 6;
        // The sizes leave at least two states in the group, so j and r can differ. States 0 to 2,
        // and a last state outside the group, have to keep their estimates.
        const int i0 = 3, i1 = n - (trial % 2);  // the group may stop before the last state
        const int j = i0 + (trial / 2) % (i1 - i0);
        const int r = i0 + (trial / 3) % (i1 - i0);
        SlowTaskFilter3 f(kCap);
        randomFilter(f, rng, n);
        const std::vector<double> old = solve(f);
        f.changeRef(i0, i1, j, r);
        EXPECT_TRUE(upper(f.S)) << trial;
        const std::vector<double> now = solve(f);
        // Expected values in the old order, then the move of j to r.
        std::vector<double> want = old;
        // The loop also sets want[j] to 0, so the value of the old reference is written after it.
        // A group {4, 1, 6} with j at the 1 becomes {3, -1, 5}, and moving j to the front gives
        // {-1, 3, 5}.
        for (int c = i0; c < i1; ++c)
            want[c] = old[c] - old[j];
        want[j] = -old[j];
        const double moved = want[j];
        // Erasing before inserting makes r a position in the final order, also when j lies before
        // r.
        want.erase(want.begin() + j);
        want.insert(want.begin() + r, moved);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(now[i], want[i], 1e-8) << "trial " << trial << " state " << i;
        }
        ++compared;
    }
    EXPECT_EQ(compared, 60);
}

TEST(SlowTaskFilter, MemoryCount) {
    // The expected total is 880 + 2 * 124 = 1128 bytes for a capacity of 10 states, counted at
    // construction, before any reset().
    SlowTaskFilter3 f(10);
    // S, 10 x 10: 4 * 20 + 8 * 100 = 880; g and x, 10 x 1: 4 * 11 + 8 * 10 = 124 each.
    EXPECT_EQ(f.memory, 1128);
    EXPECT_EQ(f.NVar, 10);
}

}  // namespace
