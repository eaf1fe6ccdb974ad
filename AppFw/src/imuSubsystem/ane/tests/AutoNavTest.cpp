#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <GeographicLib/Geocentric.hpp>

#include <cmath>
#include <memory>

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

// Independent truth: a 50 m circle at 10 m/s in the local level plane, body x outward, y forward,
// z up. Body rates and specific force are constant in body axes, so the exact increments are rate
// times period; the truth pose comes from Eigen and GeographicLib, not from the engine's tools.
TEST_F(StrapdownFixture, CircleAgainstAnAnalyticTrajectory) {
    for (const double dt : {0.01, 0.005}) {
        cfg->imuParams.imudt = dt;
        SetUp();
        cfg->imuParams.imudt = dt;
        nav->initAutoNav();
        nav->updateGvalue(tracker);
        const double R = 50.0, speed = 10.0, omega = speed / R;
        // Geocentric's matrix turns local east-north-up vectors into ECEF ones.
        std::vector<double> rot(9);
        double ex, ey, ez;
        GeographicLib::Geocentric::WGS84().Forward(tracker.frame.originLLA[0] * 180 / M_PI, tracker.frame.originLLA[1] * 180 / M_PI,
                      tracker.frame.originLLA[2], ex, ey, ez, rot);
        Eigen::Matrix3d enu2ecef;
        for (int i = 0; i < 9; ++i) {
            enu2ecef(i / 3, i % 3) = rot[i];
        }
        const Eigen::Vector3d o(ex, ey, ez);
        auto truthPos = [&](double t) {
            const Eigen::Vector3d pEnu(R * std::cos(omega * t) - R, R * std::sin(omega * t), 0);
            return Eigen::Vector3d(o + enu2ecef * pEnu);
        };
        auto truthAtt = [&](double t) {
            return Eigen::Quaterniond(enu2ecef) * Eigen::Quaterniond(Eigen::AngleAxisd(omega * t, Eigen::Vector3d::UnitZ()));
        };
        const Eigen::Quaterniond q0 = truthAtt(0);
        state.setAttitude(Qua(q0.w(), q0.x(), q0.y(), q0.z()));
        const Eigen::Vector3d v0 = enu2ecef * Eigen::Vector3d(0, speed, 0);
        for (int i = 0; i < 3; ++i) {
            state.x[i] = origin[i];
            state.v[i] = v0(i);
        }
        const int steps = static_cast<int>(std::lround(60.0 / dt));
        const IMatrix<3, 1> dv = vec3(-speed * omega * dt, 0, gamma * dt);
        const IMatrix<3, 1> dth = vec3(0, 0, omega * dt);
        for (int k = 1; k <= steps; ++k) {
            nav->navigateSI(state, sample(static_cast<int>(std::lround(k * dt * 1000)), dv, dth), true, false);
        }
        const double t = steps * dt;
        const Eigen::Vector3d p = truthPos(t);
        const double posErr = std::sqrt(std::pow(state.x[0] - p(0), 2) + std::pow(state.x[1] - p(1), 2) +
                                        std::pow(state.x[2] - p(2), 2));
        const Eigen::Quaterniond qt = truthAtt(t);
        const Eigen::Quaterniond qe(state.q.q0, state.q.q1, state.q.q2, state.q.q3);
        const double attErr = qt.angularDistance(qe);
        // The bounds: the zero history of the first step leaves about dt^2 gamma / 12 of position.
        EXPECT_LT(posErr, 1e-3) << dt;
        EXPECT_LT(attErr, 1e-9) << dt;
        std::printf("circle dt %.3f: position error %.3g m, attitude error %.3g rad\n", dt, posErr, attErr);
    }
}
