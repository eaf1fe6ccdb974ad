/*
 * Compares a Kalman filter with the textbook matrix formulas, evaluated in Eigen. The helpers load
 * a state and covariance into the filter and copy them back out, so that whole matrices can be
 * compared. The tests cover scalar measurement updates, inserting, clearing and removing states,
 * storage accounting, and the prediction by a three-state Gauss-Markov model that works on chosen
 * states of a larger filter.
 */
#include "mtx/KalmanFilter/KalmanFilter.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// The tag makes this a separate instantiation of the memory class, so the byte count read below
// isn't mixed with that of other tags.
struct KalmanTestTag {};
using TestMemory = utx::allocation::SlowMemory<KalmanTestTag>;
using Filter = mtx::kalman::KalmanFilterA<TestMemory>;

Eigen::MatrixXd covOf(const mtx::MatrixC& P) {
    Eigen::MatrixXd M(P.numRows(), P.numCols());
    for (int i = 0; i < P.numRows(); ++i) {
        for (int j = 0; j < P.numCols(); ++j) {
            M(i, j) = P(i, j);
        }
    }
    return M;
}

Eigen::VectorXd stateOf(const mtx::SliceC& x) {
    Eigen::VectorXd v(x.length());
    for (int i = 0; i < x.length(); ++i) {
        v(i) = x(i);
    }
    return v;
}

// reset has to come first: it sets the dimension and puts start values into P, which the loop then
// replaces in both triangles.
void loadFilter(Filter& f, const Eigen::MatrixXd& P, const Eigen::VectorXd& x) {
    f.reset(int(x.size()));
    for (int i = 0; i < x.size(); ++i) {
        f.x(i) = x(i);
        for (int j = 0; j < x.size(); ++j) {
            f.P(i, j) = P(i, j);
        }
    }
}

// B B^T is positive semi-definite and the added identity lifts every eigenvalue to at least about
// 1, so the result is a proper covariance even if B is nearly singular.
Eigen::MatrixXd randomCov(int n, std::mt19937& rng) {
    std::normal_distribution<double> g;
    Eigen::MatrixXd B(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            B(i, j) = g(rng);
        }
    }
    return B * B.transpose() + Eigen::MatrixXd::Identity(n, n);
}

// Largest absolute difference relative to the largest entry of b, not element by element. b is the
// reference and must be neither empty nor all zero.
double relKalman(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) { return (a - b).cwiseAbs().maxCoeff() / b.cwiseAbs().maxCoeff(); }

}  // namespace

TEST(Kalman, SequentialWhitenedRowsEqualOneBatchUpdate) {
    std::mt19937 rng(3);
    std::normal_distribution<double> g;
    for (int n : {1, 4, 9}) {
        for (int m : {1, 3, 6}) {
            const Eigen::MatrixXd P0 = randomCov(n, rng);
            Eigen::VectorXd x0(n), y(m);
            const int cols = std::max(1, n - 1);  // rows cover the first states only
            Eigen::MatrixXd H = Eigen::MatrixXd::Zero(m, n);
            for (int i = 0; i < n; ++i) {
                x0(i) = g(rng);
            }
            for (int r = 0; r < m; ++r) {
                y(r) = g(rng);
                for (int j = 0; j < cols; ++j) {
                    H(r, j) = g(rng);
                }
            }
            // The identity stands for measurement noise of unit variance, uncorrelated between
            // rows. That independence is what allows the rows to be applied one at a time with the
            // same result as one batch.
            const Eigen::MatrixXd S = H * P0 * H.transpose() + Eigen::MatrixXd::Identity(m, m);
            const Eigen::MatrixXd K = P0 * H.transpose() * S.inverse();
            const Eigen::VectorXd innovation = y - H * x0;
            const Eigen::VectorXd x1 = x0 + K * innovation;
            const Eigen::MatrixXd P1 = P0 - K * H * P0;
            const double chi2 = innovation.dot(S.ldlt().solve(innovation));

            Filter f(10);
            loadFilter(f, P0, x0);
            std::vector<double> hrow(cols);
            for (int r = 0; r < m; ++r) {
                for (int j = 0; j < cols; ++j) {
                    hrow[j] = H(r, j);
                }
                // The row may be shorter than the state: states beyond its end count as having
                // coefficient 0. y(r) is the measurement itself, from which the filter forms the
                // innovation with its current state.
                f.update(mtx::SliceC(hrow.data(), cols), y(r));
            }
            EXPECT_LT(relKalman(stateOf(f.x), x1), 1e-12) << n << " " << m;
            EXPECT_LT(relKalman(covOf(f.P), P1), 1e-12) << n << " " << m;
            // Each row adds its squared innovation divided by that innovation's variance, and
            // these terms sum to the batch value innovation^T S^-1 innovation.
            EXPECT_NEAR(f.sumRes, chi2, 1e-12 * (1 + chi2));
        }
    }
}

TEST(Kalman, InsertClearAndRemoveKeepTheOtherStates) {
    std::mt19937 rng(8);
    const int n = 5;
    const Eigen::MatrixXd P0 = randomCov(n, rng);
    Eigen::VectorXd x0(n);
    x0 << 1, 2, 3, 4, 5;
    Filter f(8);
    loadFilter(f, P0, x0);

    // The second argument is a standard deviation, so 3.0 becomes variance 9. States from position
    // 2 on move up by one, hence the index i - 1 below.
    f.insert(2, 3.0);
    ASSERT_EQ(f.dim(), 6);
    const Eigen::MatrixXd P1 = covOf(f.P);
    EXPECT_EQ(P1(2, 2), 9.0);
    EXPECT_EQ(f.x(2), 0.0);
    for (int i = 0; i < 6; ++i) {
        if (i != 2) {
            EXPECT_EQ(P1(i, 2), 0.0);
            EXPECT_EQ(P1(2, i), 0.0);
            EXPECT_EQ(f.x(i), x0(i < 2 ? i : i - 1));
            for (int j = 0; j < 6; ++j) {
                if (j != 2) {
                    EXPECT_EQ(P1(i, j), P0(i < 2 ? i : i - 1, j < 2 ? j : j - 1));
                }
            }
        }
    }

    // Position 4 holds the original state 3 after the insertion. Clearing resets its value and
    // correlations but keeps the dimension. A row sum of 4 equal to the diagonal proves that the
    // rest of the row is zero.
    f.clear(4, 2.0);
    const Eigen::MatrixXd P2 = covOf(f.P);
    EXPECT_EQ(f.dim(), 6);
    EXPECT_EQ(f.x(4), 0.0);
    EXPECT_EQ(P2(4, 4), 4.0);
    EXPECT_EQ(P2.row(4).cwiseAbs().sum(), 4.0);
    EXPECT_EQ(P2.col(4).cwiseAbs().sum(), 4.0);
    EXPECT_EQ(P2(0, 5), P1(0, 5));

    f.remove(2);
    ASSERT_EQ(f.dim(), 5);
    const Eigen::MatrixXd P3 = covOf(f.P);
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(P3(i, j), P2(i < 2 ? i : i + 1, j < 2 ? j : j + 1));
        }
    }
    EXPECT_EQ(f.x(0), 1.0);
    EXPECT_EQ(f.x(2), 3.0);
}

TEST(Kalman, EdgeCasesAndStorage) {
    const std::size_t before = TestMemory::sizeAllocated();
    {
        Filter f(4);
        // 4 * 6 doubles of 8 bytes make 192 bytes, as much as a 4 x 4 matrix and two vectors of
        // length 4.
        EXPECT_EQ(TestMemory::sizeAllocated() - before, 4 * 6 * 8);
        f.reset(3);
        EXPECT_EQ(f.P(1, 1), mtx::kalman::kUnknownVariance);
        EXPECT_EQ(f.P(0, 1), 0.0);
        EXPECT_EQ(f.P.stepRow(), 1);  // column by column
        f.P(0, 0) = 2.0;
        f.x(0) = 1.5;
        const std::vector<double> h(3, 0.0);
        // With a zero row the innovation is 0.5 and its variance s is just the unit noise, 1. So
        // sumRes grows by 0.25 while state and covariance stay exactly as they were.
        f.update(mtx::SliceC(h.data(), 3), 0.5);
        EXPECT_EQ(f.x(0), 1.5);
        EXPECT_EQ(f.P(0, 0), 2.0);
        EXPECT_EQ(f.sumRes, 0.25);
        EXPECT_EQ(f.updater.s, 1.0);
    }
    EXPECT_EQ(TestMemory::sizeAllocated(), before);
}

TEST(Kalman, GaussMarkovPredictionFollowsTheClosedForm) {
    mtx::kalman::GaussMarkov<3> gm;
    gm.correlationTime = 2.0;
    gm.noiseRate = 3.0;
    // The transition and noise terms are computed here from the fields, so correlationTime and
    // noiseRate must be set before. With T = 2, f13 = T^2 (e^(-dt/T) - 1 + dt/T) = 4 * (0.704688 -
    // 0.65) = 0.21875, and q33 = 9/2 * (1 - e^(-0.7)) = 2.26537.
    gm.withTimeStep(0.7);
    EXPECT_NEAR(gm.f13, 0.21875, 5e-6);
    EXPECT_NEAR(gm.q11, 0.03130, 5e-6);
    EXPECT_NEAR(gm.q22, 0.39901, 5e-6);
    EXPECT_NEAR(gm.q33, 2.26537, 5e-6);
    EXPECT_EQ(gm.f12, 0.7);
    // correlationTime keeps its default. The expected values are those for T = 1: 4.5 * (1 -
    // e^(-1.4)) = 3.39031.
    mtx::kalman::GaussMarkov<3> one;
    one.noiseRate = 3.0;
    one.withTimeStep(0.7);
    EXPECT_NEAR(one.f13, 0.19659, 5e-6);
    EXPECT_NEAR(one.q33, 3.39031, 5e-6);

    // Phi P Phi^T + Q on states (4, 1, 2) of a six-state filter; other states keep their values.
    std::mt19937 rng(12);
    const Eigen::MatrixXd P0 = randomCov(6, rng);
    Eigen::VectorXd x0(6);
    x0 << 1, -2, 3, 0.5, 4, 6;
    // The indices are neither adjacent nor ascending, so a prediction that assumed a block or an
    // order would fail.
    gm.index1 = 4;
    gm.index2 = 1;
    gm.index3 = 2;
    Eigen::MatrixXd Phi = Eigen::MatrixXd::Identity(6, 6), Q = Eigen::MatrixXd::Zero(6, 6);
    Phi(4, 1) = gm.f12;
    Phi(4, 2) = gm.f13;
    Phi(1, 2) = gm.f23;
    Phi(2, 2) = gm.f33;
    const int idx[3] = {4, 1, 2};
    const double q[3][3] = {{gm.q11, gm.q12, gm.q13}, {gm.q12, gm.q22, gm.q23}, {gm.q13, gm.q23, gm.q33}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            Q(idx[i], idx[j]) = q[i][j];
        }
    }
    Filter f(6);
    loadFilter(f, P0, x0);
    gm.predict(f);
    EXPECT_LT(relKalman(stateOf(f.x), Phi * x0), 1e-15);
    EXPECT_LT(relKalman(covOf(f.P), Phi * P0 * Phi.transpose() + Q), 1e-14);
    // Untouched states are compared exactly, since predict must not even rewrite them with a
    // rounded value.
    EXPECT_EQ(f.x(0), 1.0);
    EXPECT_EQ(f.x(3), 0.5);
    EXPECT_EQ(f.x(5), 6.0);

    // A step back in time: the noise of |dt| keeps the covariance positive semi-definite.
    for (double dt : {-0.7, -5.0}) {
        gm.withTimeStep(dt);
        EXPECT_GE(gm.q33, 0.0);
        EXPECT_GE(gm.q22, 0.0);
        Eigen::Matrix3d q3;
        q3 << gm.q11, gm.q12, gm.q13, gm.q12, gm.q22, gm.q23, gm.q13, gm.q23, gm.q33;
        // The bound scales with the matrix, as rounding can push an eigenvalue that is nearly zero
        // slightly below it.
        EXPECT_GE(Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(q3).eigenvalues().minCoeff(), -1e-9 * q3.norm()) << dt;
        // The transition keeps the sign of dt, unlike the noise: for dt = -5 the factor is e^2.5,
        // which is above 1.
        EXPECT_NEAR(gm.f33, std::exp(-dt / 2.0), 1e-15);
    }
}
