/*
 * Checks the sequential Kalman filter and the dynamic models against dense Eigen formulas and
 * hand-worked numbers. Seeded random problems are loaded into both sides, updated or predicted,
 * then converted back and compared by relative error, while symmetry is compared exactly. The
 * anomaly check is switched off wherever the reference is the plain textbook update, because
 * reweighting a large residual would make the two differ. The layout tests edit the state vector
 * by index, and the model tests place the states at chosen indices to catch mixed-up rows.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>

#include "filters/DynamicModels.h"
#include "filters/SequentialKalmanFilter.h"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;
using Updater = SequentialKalmanFilter::Updater;

// Copies the active nRow by nCol part, so the result follows the last reset of the matrix and not
// the size it was constructed with.
MatrixXd toEigen(Matrix3 const& m) {
    MatrixXd e(m.nRow, m.nCol);
    for (int i = 0; i < m.nRow; ++i) {
        for (int j = 0; j < m.nCol; ++j) {
            e(i, j) = m(i, j);
        }
    }
    return e;
}

// Writes elements only and never resizes m, so the caller must first reset m to at least the size
// of e.
void fromEigen(Matrix3& m, MatrixXd const& e) {
    for (int i = 0; i < e.rows(); ++i) {
        for (int j = 0; j < e.cols(); ++j) {
            m(i, j) = e(i, j);
        }
    }
}

MatrixXd randomSpd(int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    MatrixXd A(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            A(i, j) = u(rng);
        }
    }
    // A times its transpose has no negative eigenvalues, and adding n on the diagonal lifts each
    // to at least about n, so the matrix is well conditioned and tight tolerances are fair.
    return A * A.transpose() + n * MatrixXd::Identity(n, n);
}

// The divisor is never below 1, so for a reference of small norm this becomes an absolute error
// and cannot blow up near zero.
double relativeError(MatrixXd const& a, MatrixXd const& b) {
    return (a - b).norm() / std::max(1.0, b.norm());
}

// Textbook update, one decorrelated row at a time.
void denseUpdate(VectorXd& x, MatrixXd& P, MatrixXd const& H, VectorXd const& z, VectorXd const& r) {
    // Rows can be applied one by one because r holds independent variances. Each row must see the
    // x and P left by the previous one, and K is formed before either changes.
    for (int k = 0; k < H.rows(); ++k) {
        const Eigen::RowVectorXd h = H.row(k);
        const double S = (h * P * h.transpose())(0, 0) + r(k);
        const VectorXd K = P * h.transpose() / S;
        x += K * (z(k) - (h * x)(0, 0));
        P = (P - K * h * P).eval();
    }
}

// Design rows known through products only, as the float task's packed matrices are.
class DensePacked : public SequentialKalmanFilter::PackedMatrix {
  public:
    explicit DensePacked(MatrixXd const& H) : H(H) {}
    double multRowCol(int row, Matrix3 const& M, int col) const override {
        double s = 0.0;
        for (int k = 0; k < H.cols(); ++k) {
            s += H(row, k) * M(k, col);
        }
        return s;
    }
    double multRowCol(int row, double const* v) const override {
        double s = 0.0;
        for (int k = 0; k < H.cols(); ++k) {
            s += H(row, k) * v[k];
        }
        return s;
    }
    // Held by value, so the packed matrix stays valid whatever happens to the matrix it was built
    // from.
    MatrixXd H;
};

struct Problem {
    MatrixXd P, H;
    VectorXd x, z, r;
};

// The draws share one generator, so reordering them changes each later problem for the same seed.
Problem randomProblem(int n, int m, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Problem p;
    p.P = randomSpd(n, rng);
    p.x = VectorXd::NullaryExpr(n, [&] { return u(rng); });
    p.H = MatrixXd::NullaryExpr(m, n, [&] { return u(rng); });
    p.z = VectorXd::NullaryExpr(m, [&] { return u(rng); });
    // Variances lie between 0.5 and 1.5, which keeps the innovation variance well above zero and
    // the singular branch out of these tests.
    p.r = VectorXd::NullaryExpr(m, [&] { return 0.5 + std::fabs(u(rng)); });
    return p;
}

// The reset comes first because it sets the active size; the unit covariance it leaves is then
// overwritten in full.
void load(SequentialKalmanFilter& f, Problem const& p) {
    f.reset(static_cast<int>(p.P.rows()), 1.0);
    fromEigen(f.P, p.P);
    fromEigen(f.x, p.x);
}

TEST(PppKalmanFilter, MatchesDenseTextbookUpdate) {
    std::mt19937 rng(51);
    int compared = 0;
    for (int trial = 0; trial < 20; ++trial) {
        // n runs from 3 to 11 and the row count from 2 to 6, inside the 16 states and 8 rows
        // allocated below.
        const int n = 3 + trial % 9;
        const Problem p = randomProblem(n, 2 + trial % 5, rng);
        VectorXd x = p.x;
        MatrixXd P = p.P;
        denseUpdate(x, P, p.H, p.z, p.r);

        SequentialKalmanFilter dense(16), packed(16);
        dense.updater.checkAnomaly = nullptr;
        packed.updater.checkAnomaly = nullptr;
        load(dense, p);
        load(packed, p);
        Matrix3 H(8, 16, false), z(8, 1, false), r(8, 1, false);
        H.reset(static_cast<int>(p.H.rows()), n);
        z.reset(static_cast<int>(p.H.rows()), 1);
        r.reset(static_cast<int>(p.H.rows()), 1);
        fromEigen(H, p.H);
        fromEigen(z, p.z);
        fromEigen(r, p.r);
        dense.update(H, z, r);
        // The packed path gets one row per call, with z and r as scalars, and must end at the same
        // state as the single call on the whole dense matrix.
        const DensePacked hp(p.H);
        for (int k = 0; k < p.H.rows(); ++k) {
            packed.update(hp, k, p.z(k), p.r(k));
        }
        for (SequentialKalmanFilter* f : {&dense, &packed}) {
            EXPECT_LT(relativeError(toEigen(f->x), x), 1e-9) << trial;
            EXPECT_LT(relativeError(toEigen(f->P), P), 1e-9) << trial;
            // Exact equality, not a tolerance: the filter has to leave identical values in both
            // triangles after every update.
            EXPECT_EQ(toEigen(f->P), toEigen(f->P).transpose());
            ++compared;
        }
    }
    EXPECT_EQ(compared, 40);
}

TEST(PppKalmanFilter, UnitVariancesAndIndexFormsActAsPlain) {
    std::mt19937 rng(7);
    const Problem p = randomProblem(6, 4, rng);
    VectorXd x = p.x;
    MatrixXd P = p.P;
    denseUpdate(x, P, p.H, p.z, VectorXd::Ones(4));

    SequentialKalmanFilter a(6), b(6), c(6);
    for (SequentialKalmanFilter* f : {&a, &b, &c}) {
        f->updater.checkAnomaly = nullptr;
        load(*f, p);
    }
    Matrix3 H(4, 6, false), z(4, 1, false);
    H.reset(4, 6);
    z.reset(4, 1);
    fromEigen(H, p.H);
    fromEigen(z, p.z);
    a.update(H, z);
    // The extra integers must not alter the result, neither 2 and 3 here nor 8 and 8 below, which
    // exceed both the four rows and the six states.
    b.update(H, z, 2, 3);
    const DensePacked hp(p.H);
    c.update(hp, z, 8, 8);
    for (SequentialKalmanFilter* f : {&a, &b, &c}) {
        EXPECT_LT(relativeError(toEigen(f->x), x), 1e-9);
        EXPECT_LT(relativeError(toEigen(f->P), P), 1e-9);
    }
}

TEST(PppKalmanFilter, AnomalyPolicies) {
    struct Case {
        Updater::AnomalyCheck policy;
        double z;
        double x, P, sumRes;
    };
    const Case cases[] = {
        // t = 16: weight 9/16 under the default, skipped when ignoring.
        {&Updater::checkAnomalyWeightReduce, 4.0, 4.0 * 9.0 / 16.0, 1.0 - 9.0 / 16.0, 16.0},
        {&Updater::checkAnomalyIgnore, 4.0, 0.0, 1.0, 0.0},
        // t = 9 is applied in full by both.
        {&Updater::checkAnomalyWeightReduce, 3.0, 3.0, 0.0, 9.0},
        {&Updater::checkAnomalyIgnore, 3.0, 3.0, 0.0, 9.0},
    };
    for (const Case& c : cases) {
        SequentialKalmanFilter f(3);
        f.updater.checkAnomaly = c.policy;
        f.reset(3, 1.0);
        // Observes state 1 directly with zero noise. After the reset x is 0 and P is 1, so the
        // gain is 1 and t = z * z. For z = 4 the weight 9/16 gives x = 2.25 and P = 0.4375.
        f.update(1, c.z, 0.0);
        EXPECT_DOUBLE_EQ(f.x(1, 0), c.x) << c.z;
        EXPECT_NEAR(f.P(1, 1), c.P, 1e-15) << c.z;
        EXPECT_DOUBLE_EQ(f.sumRes, c.sumRes) << c.z;
        // The single-row statistic is kept under either policy: an ignored z = 4 still reports 16
        // here while sumRes stays 0.
        EXPECT_DOUBLE_EQ(f.updater.dSumRes, c.z * c.z);
    }
    SequentialKalmanFilter f(2);
    f.reset(2, 1.0);
    // The variance 1 plus r = -1 is exactly 0, so a plain reciprocal would be infinite; a large
    // finite value is expected instead.
    f.updater.evaluateFrom(f, 0, 5.0, -1.0);
    EXPECT_EQ(f.updater.s, -999999999.9999999);  // singular, signed as r; never reduced
}

TEST(PppKalmanFilter, RestrictLimitsPredictionNotGain) {
    std::mt19937 rng(3);
    const Problem p = randomProblem(6, 1, rng);
    SequentialKalmanFilter f(6);
    f.updater.checkAnomaly = nullptr;
    load(f, p);
    f.restrict(4);
    Matrix3 H(1, 6, false);
    H.reset(1, 6);
    fromEigen(H, p.H);
    f.updater.evaluateFrom(f, H, 0, p.z(0), p.r(0));
    // The gain vector still covers all six states, while the two checks below use only the first
    // four entries for the variance and the innovation.
    const VectorXd w = p.P * p.H.row(0).transpose();
    EXPECT_LT(relativeError(toEigen(f.updater.w), w), 1e-12);
    const double v = p.H.row(0).head(4).dot(w.head(4)) + p.r(0);
    EXPECT_NEAR(f.updater.s, 1.0 / v, 1e-12);
    EXPECT_NEAR(f.updater.dy, p.z(0) - p.H.row(0).head(4).dot(p.x.head(4)), 1e-12);
}

TEST(PppKalmanFilter, ResetInsertClearDelete) {
    SequentialKalmanFilter f(5);
    EXPECT_EQ(f.memory, 8 * 25 + 4 * 10 + (8 * 5 + 4 * 6) * 2);
    // A negative size selects the full capacity of 5, and the second argument is a standard
    // deviation that is squared onto the diagonal. Asking for 10 afterwards also leaves the size
    // at 5.
    f.reset(-1, 100500.0);
    EXPECT_EQ(f.size, 5);
    EXPECT_DOUBLE_EQ(f.P(4, 4), 100500.0 * 100500.0);
    f.reset(10, 2.0);
    EXPECT_EQ(f.size, 5);

    f.reset(3, 1.0);
    for (int i = 0; i < 3; ++i) {
        f.x(i, 0) = i + 1.0;
        for (int j = 0; j < 3; ++j) {
            // Deliberately asymmetric, with each element telling its row and column: P(2, 1) is 21
            // and P(1, 2) is 12, so a swapped or misplaced shift shows.
            f.P(i, j) = 10.0 * i + j + (i == j ? 50.0 : 0.0);
        }
    }
    f.insertVariable(1);
    ASSERT_EQ(f.size, 4);
    EXPECT_EQ(f.x(1, 0), 0.0);
    EXPECT_EQ(f.x(2, 0), 2.0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(f.P(1, k), 0.0);
        EXPECT_EQ(f.P(k, 1), 0.0);
    }
    // Old element (2, 1) moved down and right by the insertion at 1.
    EXPECT_EQ(f.P(3, 2), 21.0);
    f.insertVariable(5);  // beyond the size
    EXPECT_EQ(f.size, 4);

    // Index 0 is left alone by clearVariable, and by deleteVariable further down. For index 2 the
    // diagonal becomes 100500 itself, not its square, with the cross terms and the state zeroed.
    f.clearVariable(0);
    EXPECT_EQ(f.P(0, 0), 50.0);
    f.clearVariable(2);
    EXPECT_EQ(f.P(2, 2), 100500.0);
    EXPECT_EQ(f.P(2, 3), 0.0);
    EXPECT_EQ(f.x(2, 0), 0.0);

    f.deleteVariable(0);
    EXPECT_EQ(f.size, 4);
    // Removes the variable inserted above, so old state 2 returns to index 2 with its 3.0, its
    // variance 72 and its covariance 2 with state 0.
    f.deleteVariable(1);
    ASSERT_EQ(f.size, 3);
    EXPECT_EQ(f.x(2, 0), 3.0);
    EXPECT_EQ(f.P(2, 2), 72.0);
    EXPECT_EQ(f.P(0, 2), 2.0);

    // A full filter stays as it is.
    f.insertVariable(1);
    // The second insertion brings the size from 4 to the capacity of 5, leaving no room for the
    // next one.
    f.insertVariable(1);
    ASSERT_EQ(f.size, 5);
    f.insertVariable(2);
    EXPECT_EQ(f.size, 5);
    EXPECT_EQ(f.x(4, 0), 3.0);
}

TEST(PppKalmanFilter, UpdateAfterLayoutChangesMatchesDense) {
    std::mt19937 rng(11);
    const Problem p = randomProblem(7, 3, rng);
    SequentialKalmanFilter f(9);
    f.updater.checkAnomaly = nullptr;
    load(f, p);
    f.deleteVariable(2);
    f.insertVariable(5);
    // An inserted variable has zero variance and no update could move it; clearing gives it a
    // large one, so the rows below really estimate it.
    f.clearVariable(5);
    // The dense reference starts from the filter's own state after the edits, so this test judges
    // the update alone.
    MatrixXd P = toEigen(f.P);
    VectorXd x = toEigen(f.x);
    const MatrixXd H = MatrixXd::Random(3, 7);
    denseUpdate(x, P, H, p.z, p.r);
    Matrix3 Hm(3, 9, false), z(3, 1, false), r(3, 1, false);
    Hm.reset(3, 7);
    z.reset(3, 1);
    r.reset(3, 1);
    fromEigen(Hm, H);
    fromEigen(z, p.z);
    fromEigen(r, p.r);
    f.update(Hm, z, r);
    EXPECT_LT(relativeError(toEigen(f.x), x), 1e-9);
    EXPECT_LT(relativeError(toEigen(f.P), P), 1e-9);
}

// Dynamic models against Phi P Phi^T + Q formed densely, on a 6-state filter with the model's states
// scattered among others.
struct DenseModel {
    // Tests fill in only the model's own entries. The rest stay identity and zero, so the check
    // also demands that states outside the model are not disturbed.
    MatrixXd Phi = MatrixXd::Identity(6, 6);
    MatrixXd Q = MatrixXd::Zero(6, 6);
};

// The model travels as a void pointer with a matching function, which lets one routine serve
// unrelated model classes.
void checkModel(DenseModel const& d, void (*predict)(void const*, Matrix3&, Matrix3&), void const* model) {
    std::mt19937 rng(5);
    const MatrixXd P0 = randomSpd(6, rng);
    const VectorXd x0 = VectorXd::LinSpaced(6, 1.0, 6.0);
    Matrix3 P(6, 6, false), x(6, 1, false);
    P.reset(6, 6);
    x.reset(6, 1);
    fromEigen(P, P0);
    fromEigen(x, x0);
    predict(model, x, P);
    EXPECT_LT(relativeError(toEigen(P), d.Phi * P0 * d.Phi.transpose() + d.Q), 1e-14);
    EXPECT_LT(relativeError(toEigen(x), d.Phi * x0), 1e-14);
    EXPECT_EQ(toEigen(P), toEigen(P).transpose());
}

// M must be the real type behind the pointer, since the cast is unchecked.
template <typename M>
void predictAs(void const* m, Matrix3& x, Matrix3& P) {
    static_cast<M const*>(m)->predict(x, P);
}

TEST(PppDynamicModels, PvaZingerValuesAndDenseForm) {
    PVAZingerModel m;
    m.setDynamics(2.0, 3.0);
    m.initialize(0.7);
    // With time constant T = 2 and step 0.7, T * T * (0.7 / T - 1 + exp(-0.7 / T)) = 4 * 0.054688
    // = 0.21875. Likewise q33 = 9 / 2 * (1 - exp(-0.7)) = 2.26537.
    EXPECT_NEAR(m.f13, 0.21875, 5e-6);
    EXPECT_NEAR(m.q11, 0.03130, 5e-6);
    EXPECT_NEAR(m.q22, 0.39901, 5e-6);
    EXPECT_NEAR(m.q33, 2.26537, 5e-6);
    PVAZingerModel m1;
    m1.setDynamics(1.0, 3.0);
    m1.initialize(0.7);
    EXPECT_NEAR(m1.f13, 0.19659, 5e-6);
    EXPECT_NEAR(m1.q33, 3.39031, 5e-6);
    PVAZingerModel tiny;
    tiny.setDynamics(2.0, 3.0);
    tiny.initialize(1e-9);
    // For a vanishing step the noise and coupling terms must fade to zero and f33 to one, without
    // rounding residue from nearly cancelling terms.
    EXPECT_NEAR(tiny.q11 + tiny.q22 + tiny.q33 + tiny.f12 + tiny.f13 + tiny.f23, 0.0, 1e-7);
    EXPECT_NEAR(tiny.f33, 1.0, 1e-9);

    // Out of order on purpose, so a predict that assumed adjacent or ascending states would fail.
    m.index[0] = 4;
    m.index[1] = 1;
    m.index[2] = 3;
    DenseModel d;
    const int p = 4, v = 1, a = 3;
    d.Phi(p, v) = m.f12;
    d.Phi(p, a) = m.f13;
    d.Phi(v, a) = m.f23;
    d.Phi(a, a) = m.f33;
    d.Q(p, p) = m.q11;
    d.Q(p, v) = d.Q(v, p) = m.q12;
    d.Q(p, a) = d.Q(a, p) = m.q13;
    d.Q(v, v) = m.q22;
    d.Q(v, a) = d.Q(a, v) = m.q23;
    d.Q(a, a) = m.q33;
    checkModel(d, &predictAs<PVAZingerModel>, &m);
}

TEST(PppDynamicModels, PvZingerPvAndVaDenseForms) {
    PVZingerModel pv;
    pv.setDynamics(2.0, 3.0);
    pv.initialize(0.7);
    pv.index[0] = 5;
    pv.index[1] = 2;
    DenseModel d;
    d.Phi(5, 2) = pv.f12;
    d.Phi(2, 2) = pv.f22;
    d.Q(5, 5) = pv.q11;
    d.Q(5, 2) = d.Q(2, 5) = pv.q12;
    d.Q(2, 2) = pv.q22;
    // The velocity/acceleration block of the PVA model, one level down.
    PVAZingerModel pva;
    pva.setDynamics(2.0, 3.0);
    pva.initialize(0.7);
    EXPECT_DOUBLE_EQ(pv.q11, pva.q22);
    EXPECT_DOUBLE_EQ(pv.q22, pva.q33);
    EXPECT_DOUBLE_EQ(pv.f12, pva.f23);
    checkModel(d, &predictAs<PVZingerModel>, &pv);

    const double q11 = 0.5, q22 = 4.0;
    // Supplying both variances replaces the computed ones and drops the cross term; the expected
    // noiseRate of 2 is the square root of q22 = 4.
    pv.initialize(0.7, &q11, &q22);
    EXPECT_DOUBLE_EQ(pv.noiseRate, 2.0);
    EXPECT_EQ(pv.q12, 0.0);
    EXPECT_EQ(pv.q11, 0.5);

    PVModel cv;
    cv.setDynamics(3.0);
    // The step is set directly, with no initialize call before predict.
    cv.dt = 0.7;
    cv.index[0] = 0;
    cv.index[1] = 3;
    DenseModel c;
    // White acceleration noise of density 9 over dt = 0.7: the terms 9 * dt^3 / 3, 9 * dt^2 / 2
    // and 9 * dt come to 1.029, 2.205 and 6.3.
    const double g = 9.0 * 0.7;
    c.Phi(0, 3) = 0.7;
    c.Q(0, 0) = g * 0.49 / 3.0;
    c.Q(0, 3) = c.Q(3, 0) = g * 0.35;
    c.Q(3, 3) = g;
    checkModel(c, &predictAs<PVModel>, &cv);
}

TEST(PppDynamicModels, VaZingerWorksOnTheLeadingPair) {
    VAZingerModel va;
    va.setDynamics(2.0, 3.0);
    va.initialize(0.7);
    // Twice the q33 that the PVA model gives for the same settings, as there is no factor of one
    // half here.
    EXPECT_NEAR(va.q22, (1.0 - std::exp(-0.7)) * 9.0, 1e-12);  // 1 - e^2 with e = exp(-0.35)
    Matrix3 P(3, 3, false), x(3, 1, false);
    P.reset(3, 3);
    x.reset(3, 1);
    const double P0[3][3] = {{4.0, 1.0, 0.5}, {1.0, 2.0, 0.25}, {0.5, 0.25, 3.0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            P(i, j) = P0[i][j];
        }
        x(i, 0) = i + 1.0;
    }
    va.predict(x, P);
    // The state step uses dt, the covariance step f12.
    EXPECT_DOUBLE_EQ(x(0, 0), 1.0 + 0.7 * 2.0);
    EXPECT_DOUBLE_EQ(x(1, 0), 2.0 * va.f22);
    EXPECT_DOUBLE_EQ(P(0, 0), 4.0 + va.f12 * va.f12 * 2.0 + 2.0 * va.f12 * 1.0);
    EXPECT_DOUBLE_EQ(P(0, 1), va.f22 * (1.0 + va.f12 * 2.0));
    EXPECT_DOUBLE_EQ(P(1, 0), P(0, 1));
    EXPECT_DOUBLE_EQ(P(1, 1), va.f22 * va.f22 * 2.0 + va.q22);
    // Covariance with the third state keeps its loaded value, so the expectations are written out
    // here instead of going through checkModel, whose dense form would change it.
    EXPECT_EQ(P(0, 2), 0.5);
    EXPECT_EQ(P(2, 2), 3.0);
}

}  // namespace
