#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <GeographicLib/Geocentric.hpp>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imuSubsystem/ane/tests/XmScenario.h"
#include "imuSubsystem/ane/xmautonav.h"
#include "imuSubsystem/tools/tests/XmCapture.h"
#include "imuSubsystem/tools/xmutils.h"

namespace {

// A navigator over a default configuration, at rest at a mid-latitude origin with body axes on ENU.
struct StrapdownFixture : testing::Test {
    void SetUp() override {
        xmCapturedStdout([&] { cfg = std::make_unique<XIMUCFG>(); });
        cfg->imuParams.gps_imu[0] = 0.0;
        nav = std::make_unique<AutoNav2>(*cfg);
        nav->initAutoNav();
        double lla[3] = {0.83, 0.25, 310.0};
        LLA2ecef(lla, origin);
        tracker.reset(vec3(origin[0], origin[1], origin[2]));
        nav->updateGvalue(tracker);
        gamma = normalgravity(tracker.frame.originLLA[0], tracker.frame.originLLA[2]);
        state = NavState(cfg.get());
        state.nsReset();
        state.setAttitude(tracker.frame.qEnu2Ecef);
        for (int i = 0; i < 3; ++i) {
            state.x[i] = origin[i];
        }
        state.ok = 1;
    }
    XIMUData sample(int t, const IMatrix<3, 1>& dv, const IMatrix<3, 1>& dth) const {
        XIMUData d{};
        for (int i = 0; i < 3; ++i) {
            d.acc[i] = dv(i);
            d.gyro[i] = dth(i);
        }
        d.time = t;
        return d;
    }
    std::unique_ptr<XIMUCFG> cfg;
    std::unique_ptr<AutoNav2> nav;
    ENUTracker tracker;
    NavState state;
    double origin[3];
    double gamma = 0;
};

}  // namespace

TEST_F(StrapdownFixture, RestLeavesVelocityAndRemovesGravityFromTheIncrements) {
    const double dt = nav->dt;
    for (int k = 1; k <= 100; ++k) {
        nav->navigateSI(state, sample(10 * k, vec3(0, 0, gamma * dt), vec3(0, 0, 0)), true, false);
    }
    for (double v : state.v) {
        EXPECT_NEAR(v, 0.0, 1e-12);
    }
    for (double a : state.dvNoGHist[0]) {
        EXPECT_NEAR(a, 0.0, 1e-12);
    }
    EXPECT_EQ(state.time, 1000);
    EXPECT_EQ(state.incValid[2], 1);
}

TEST_F(StrapdownFixture, ConstantRateQuaternionIncrementAndAttitudeOnly) {
    const IMatrix<3, 1> B = vec3(0.001, -0.002, 0.003);
    nav->navigateSI(state, sample(10, vec3(0, 0, 0), B), true, false);
    const Qua before = state.q;
    const double x0 = state.x[0];
    const double v0 = state.v[2];
    nav->navigateSI(state, sample(20, vec3(0.5, 0, 0), B), true, true);
    const double w = 0.001 * 0.001 + 0.002 * 0.002 + 0.003 * 0.003;
    Qua expected = before * Qua(1 - w / 8, (0.5 - w / 48) * 0.001, (0.5 - w / 48) * -0.002, (0.5 - w / 48) * 0.003);
    expected.normalize();
    EXPECT_NEAR(state.q.q0, expected.q0, 1e-15);
    EXPECT_NEAR(state.q.q3, expected.q3, 1e-15);
    EXPECT_EQ(state.x[0], x0) << "attitude only";
    EXPECT_EQ(state.v[2], v0);
    EXPECT_EQ(state.accelerationEcef[0], 0.0);
    EXPECT_NEAR(state.angularVelocity[2], 0.3, 1e-15);
}

TEST_F(StrapdownFixture, IncrementsIntervalTakesTheFractionAndClosesOnAGap) {
    // One step first, so the increment history is not the zero of a fresh state.
    state.time = 990;
    nav->navigateSI(state, sample(1000, vec3(0, 0, gamma * nav->dt), vec3(0, 0, 0)), true, false);
    for (double& v : state.v) {
        v = 0.0;
    }
    state.bufAuxIncData.init();
    state.bufAuxIncData.active = 1;
    state.bufAuxIncData.startTs = 1004;
    state.v[0] = 10.0;  // the antenna moves 10 cm per sample along ECEF x
    nav->navigateSI(state, sample(1010, vec3(0, 0, gamma * nav->dt), vec3(0, 0, 0)), true, false);
    EXPECT_EQ(state.bufAuxIncData.addedIncrementsCounter, 1u);
    EXPECT_NEAR(state.bufAuxIncData.posIncSum[0], 0.1 * 0.6, 1e-9);
    const std::string log = xmCapturedStdout(
        [&] { nav->navigateSI(state, sample(1035, vec3(0, 0, gamma * nav->dt), vec3(0, 0, 0)), true, false); });
    EXPECT_NE(log.find("fabs(ns_dt) >= 2.0 * dt"), std::string::npos);
    EXPECT_NE(log.find("Failed to add increments"), std::string::npos);
    EXPECT_EQ(state.bufAuxIncData.active, 0);
}

// Independent truth for the strapdown navigator alone: a rigid-body motion in closed form in the east-
// north-up frame of the tracker origin (body-to-ENU rotation, body rate, position, velocity and acceleration),
// under the engine's stated physics (no Earth rate, gravity a constant vector down at the origin with the
// normal-gravity formula). The samples are the exact integrals of body rate and specific force over each
// period, stamped at its end; the truth pose comes from Eigen and GeographicLib.
namespace {

struct RigidMotion {
    const char* name;
    double seconds;
    std::function<Eigen::Matrix3d(double)> att;
    std::function<Eigen::Vector3d(double)> rate;
    std::function<Eigen::Vector3d(double)> pos;
    std::function<Eigen::Vector3d(double)> vel;
    std::function<Eigen::Vector3d(double)> acc;
    // Bounds on the largest attitude (rad), velocity (m/s) and position (m) error over the run; 0: printed only.
    double attBound;
    double velBound;
    double posBound;
};

struct MotionErrors {
    double att = 0.0;
    double vel = 0.0;
    double pos = 0.0;
};

Eigen::Matrix3d rotX(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()).toRotationMatrix(); }
Eigen::Matrix3d rotZ(double a) { return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()).toRotationMatrix(); }
Eigen::Vector3d zero3(double) { return Eigen::Vector3d::Zero(); }

std::vector<RigidMotion> rigidMotions() {
    const Eigen::Vector3d ez = Eigen::Vector3d::UnitZ();
    const Eigen::Matrix3d tilted =
        rotZ(30 * kScDeg) * Eigen::AngleAxisd(20 * kScDeg, Eigen::Vector3d::UnitY()).toRotationMatrix() * rotX(-10 * kScDeg);
    const Eigen::Vector3d skew = Eigen::Vector3d(1, -2, 3).normalized();
    const double spin = 30 * kScDeg;
    const double R = 50.0, w = 10.0 / R;
    const double W = 2 * M_PI * 2.0, cone = 1 * kScDeg, A = 1.0;
    auto constant = [](Eigen::Matrix3d C) { return [C](double) { return C; }; };
    return {
        {"standing level", 600, constant(rotZ(25 * kScDeg)), zero3, zero3, zero3, zero3, 1e-9, 1e-6, 0},
        {"standing tilted", 600, constant(tilted), zero3, zero3, zero3, zero3, 1e-9, 1e-6, 0},
        {"30 deg/s about a skew axis", 60,
         [=](double t) { return Eigen::Matrix3d(tilted * Eigen::AngleAxisd(spin * t, skew)); },
         [=](double) { return Eigen::Vector3d(spin * skew); }, zero3, zero3, zero3, 1e-6, 0, 0},
        {"50 m circle at 10 m/s", 60, [=](double t) { return rotZ(w * t); },
         [=](double) { return Eigen::Vector3d(0, 0, w); },
         [=](double t) { return Eigen::Vector3d(R * std::cos(w * t) - R, R * std::sin(w * t), 0); },
         [=](double t) { return Eigen::Vector3d(-R * w * std::sin(w * t), R * w * std::cos(w * t), 0); },
         [=](double t) { return Eigen::Vector3d(-R * w * w * std::cos(w * t), -R * w * w * std::sin(w * t), 0); },
         1e-9, 0, 1e-3},
        // Rz(Wt) Rx(1 deg) Rz(-Wt): the body rate is W (C^T z - z).
        {"coning", 60, [=](double t) { return Eigen::Matrix3d(rotZ(W * t) * rotX(cone) * rotZ(-W * t)); },
         [=](double t) { return Eigen::Vector3d(W * ((rotZ(W * t) * rotX(cone) * rotZ(-W * t)).transpose() * ez - ez)); },
         zero3, zero3, zero3, 1e-5, 0, 0},
        // Rx(1 deg sin Wt) with 1 m/s^2 sin Wt along north.
        {"sculling", 60, [=](double t) { return rotX(cone * std::sin(W * t)); },
         [=](double t) { return Eigen::Vector3d(cone * W * std::cos(W * t), 0, 0); },
         [=](double t) { return Eigen::Vector3d(0, A * (t - std::sin(W * t) / W) / W, 0); },
         [=](double t) { return Eigen::Vector3d(0, A * (1 - std::cos(W * t)) / W, 0); },
         [=](double t) { return Eigen::Vector3d(0, A * std::sin(W * t), 0); }, 0, 5e-5, 0},
    };
}

// The strapdown mechanisation at first order, for comparison: (1, B0/2) as the attitude increment and the
// velocity increment rotated with the attitude before the step.
struct FirstOrderNavigator {
    Eigen::Quaterniond q;
    Eigen::Vector3d v;
    void step(const Eigen::Vector3d& A0, const Eigen::Vector3d& B0, const Eigen::Vector3d& g, double dt) {
        v += q.toRotationMatrix() * A0 + g * dt;
        q = (q * Eigen::Quaterniond(1, B0(0) / 2, B0(1) / 2, B0(2) / 2)).normalized();
    }
};

struct StrapdownTruthFixture : StrapdownFixture, testing::WithParamInterface<double> {
    // Runs the navigator (and the first-order one) from the true state at 0 over the motion's samples.
    void run(const RigidMotion& m, double dt, MotionErrors& e, MotionErrors& first) {
        cfg->imuParams.imudt = dt;
        nav->initAutoNav();
        nav->updateGvalue(tracker);
        const double lat = tracker.frame.originLLA[0], h = tracker.frame.originLLA[2];
        const double s2 = std::sin(lat) * std::sin(lat);
        const double gam = 9.7803267715 * (1 + 0.0052790414 * s2 + 0.0000232718 * s2 * s2) +
                           (-0.000003087691089 + 0.000000004397731 * s2) * h + 0.000000000000721 * h * h;
        std::vector<double> rot(9);
        double ox, oy, oz;
        GeographicLib::Geocentric::WGS84().Forward(lat / kScDeg, tracker.frame.originLLA[1] / kScDeg, h, ox, oy,
                                                   oz, rot);
        Eigen::Matrix3d enu2ecef;
        for (int i = 0; i < 9; ++i) {
            enu2ecef(i / 3, i % 3) = rot[i];
        }
        const Eigen::Vector3d o(ox, oy, oz);
        const Eigen::Vector3d gEcef = enu2ecef * Eigen::Vector3d(0, 0, -gam);
        const Eigen::Quaterniond qEnu(enu2ecef);
        auto truthQ = [&](double t) { return Eigen::Quaterniond(qEnu * Eigen::Quaterniond(m.att(t))); };
        auto force = [&](double t) {
            return Eigen::Vector3d(m.att(t).transpose() * (m.acc(t) + Eigen::Vector3d(0, 0, gam)));
        };

        const Eigen::Quaterniond q0 = truthQ(0);
        state.nsReset();
        state.setAttitude(Qua(q0.w(), q0.x(), q0.y(), q0.z()));
        const Eigen::Vector3d x0 = o + enu2ecef * m.pos(0), v0 = enu2ecef * m.vel(0);
        for (int i = 0; i < 3; ++i) {
            state.x[i] = x0(i);
            state.v[i] = v0(i);
        }
        state.time = 0;
        state.ok = 1;
        FirstOrderNavigator fo{q0, v0};

        const int stepMs = static_cast<int>(std::lround(dt * 1000));
        const int steps = static_cast<int>(std::lround(m.seconds / dt));
        for (int k = 1; k <= steps; ++k) {
            const double t0 = (k - 1) * dt, t1 = k * dt;
            const Eigen::Vector3d A0 = gaussLegendre5(t0, t1, force);
            const Eigen::Vector3d B0 = gaussLegendre5(t0, t1, m.rate);
            nav->navigateSI(state, sample(k * stepMs, vec3(A0(0), A0(1), A0(2)), vec3(B0(0), B0(1), B0(2))), true,
                            false);
            fo.step(A0, B0, gEcef, dt);

            const Eigen::Quaterniond qt = truthQ(t1);
            const Eigen::Vector3d vt = enu2ecef * m.vel(t1), xt = o + enu2ecef * m.pos(t1);
            const Eigen::Quaterniond qe(state.q.q0, state.q.q1, state.q.q2, state.q.q3);
            e.att = std::max(e.att, qt.angularDistance(qe));
            e.vel = std::max(e.vel, (Eigen::Vector3d(state.v[0], state.v[1], state.v[2]) - vt).norm());
            e.pos = std::max(e.pos, (Eigen::Vector3d(state.x[0], state.x[1], state.x[2]) - xt).norm());
            first.att = std::max(first.att, qt.angularDistance(fo.q));
            first.vel = std::max(first.vel, (fo.v - vt).norm());
        }
    }
};

}  // namespace

// Bounds, each for the largest error over the run, noise-free from the true state: standing 600 s, only
// rounding (velocity 1e-6 m/s, attitude 1e-9 rad); a constant rate about a fixed axis, where the attitude
// increment's series is cut after the fourth order (1e-6 rad); the circle, where the zero history of the first
// step leaves dt^2 gamma / 12 of position (1 mm, attitude 1e-9 rad); coning and sculling, where the two-sample
// corrections leave terms of the fourth order in W dt (1e-5 rad, 5e-5 m/s). The first-order mechanisation of
// the same samples must fail the coning and sculling bounds, or these would not tell the corrections apart.
TEST_P(StrapdownTruthFixture, RigidMotionsAgainstAnAnalyticTrajectory) {
    const double dt = GetParam();
    for (const RigidMotion& m : rigidMotions()) {
        MotionErrors e, first;
        run(m, dt, e, first);
        std::printf("%s, dt %.3f: attitude %.3g rad, velocity %.3g m/s, position %.3g m; first order: attitude "
                    "%.3g rad, velocity %.3g m/s\n",
                    m.name, dt, e.att, e.vel, e.pos, first.att, first.vel);
        if (m.attBound > 0) {
            EXPECT_LT(e.att, m.attBound) << m.name << " " << dt;
        }
        if (m.velBound > 0) {
            EXPECT_LT(e.vel, m.velBound) << m.name << " " << dt;
        }
        if (m.posBound > 0) {
            EXPECT_LT(e.pos, m.posBound) << m.name << " " << dt;
        }
        if (std::string(m.name) == "coning") {
            EXPECT_GT(first.att, m.attBound) << dt;
        }
        if (std::string(m.name) == "sculling") {
            EXPECT_GT(first.vel, m.velBound) << dt;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SamplePeriods, StrapdownTruthFixture, testing::Values(0.01, 0.005));
