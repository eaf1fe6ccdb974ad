/*
 * Feeds MotionIndicator with GNSS epochs, IMU samples and visor data, and checks the detectors and
 * the motion status code built from them. A rough detector works on GNSS speed, a differential one
 * on blocks of IMU samples, and standstill held long enough releases a static gyro bias estimate.
 * Results depend on elapsed time and on sample counts, so the order and the stamps of the calls
 * matter as much as the values. The mean estimator behind the averaging is also tested alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "imuSubsystem/ane/xmmotionindicator.h"
#include "imuSubsystem/tools/tests/XmCapture.h"
#include "imuSubsystem/tools/xmutils.h"

namespace {

// A motion indicator at a mid-latitude point; epochs are stamped by the caller so that gaps (and the
// filter resets they cause) are explicit.
struct MotionFixture : testing::Test {
    void SetUp() override {
        xmCapturedStdout([&] {
            // The indicator is built on this configuration and this state, so tests steer it later
            // by writing to cfg and nav directly.
            cfg = std::make_unique<XIMUCFG>();
            nav = std::make_unique<NavState>(cfg.get());
            nav->nsReset();
            nav->solutionInfo = 5;
            mi = std::make_unique<MotionIndicator>(*cfg, *nav);
            mi->mInit();
        });
        double lla[3] = {0.9, 0.3, 100};
        LLA2ecef(lla, pos);
        ENUframe f(pos);
        // The second column of the ENU to ECEF rotation: the north direction as an ECEF unit
        // vector.
        north = f.R_n2e * vec3(0, 1, 0);
    }
    // An epoch moving north at the given speed.
    XGPSData epoch(int time, double speed, double rms = 0.05, int solType = 4) const {
        // The position stays fixed whatever the speed; only the velocity says that the epoch is
        // moving.
        XGPSData g{};
        for (int i = 0; i < 3; ++i) {
            g.pos[i] = pos[i];
            g.velo[i] = north(i) * speed;
            g.veloRms[i] = rms;
            g.posRms[i] = 0.01;
        }
        g.solType = static_cast<std::uint8_t>(solType);
        g.hasVelo = 1;
        g.time = time;
        return g;
    }
    void gps(const XGPSData& g) {
        xmCapturedStdout([&] { mi->gps(g); });
    }
    // Epochs 600 ms apart restart the GNSS filters, so the filtered speed is the raw one.
    int reachStop(int t) {
        // Three still epochs are enough to leave UNDEFINED. The time of the last one is returned
        // so that the caller can go on from it: reachStop(0) gives 1800.
        for (int k = 0; k < 3; ++k) {
            gps(epoch(t += 600, 0.0));
        }
        return t;
    }
    std::unique_ptr<XIMUCFG> cfg;
    std::unique_ptr<NavState> nav;
    std::unique_ptr<MotionIndicator> mi;
    double pos[3];
    IMatrix<3, 1> north;
};

// Turns specific force and angular rate into the increments over dt that the indicator takes.
XIMUData miSample(int time, const double* f, const double* w, double dt) {
    XIMUData d{};
    for (int i = 0; i < 3; ++i) {
        d.acc[i] = f[i] * dt;
        d.gyro[i] = w[i] * dt;
    }
    d.time = time;
    return d;
}

}  // namespace

TEST_F(MotionFixture, RoughDetectorTimings) {
    // At rest: three epochs of 0.1 s turn UNDEFINED into STOP.
    gps(epoch(100, 0.0));
    gps(epoch(200, 0.0));
    EXPECT_EQ(mi->roughState, MotionIndicator::UNDEFINED);
    gps(epoch(300, 0.0));
    EXPECT_EQ(mi->roughState, MotionIndicator::STOP);
    EXPECT_EQ(mi->msCode, 3);

    // The speed cue fires above 0.18 m/s only.
    int t = 300;
    gps(epoch(t += 600, 0.17));
    EXPECT_EQ(mi->roughState, MotionIndicator::STOP);
    gps(epoch(t += 600, 0.19));
    EXPECT_EQ(mi->roughState, MotionIndicator::MOTION);
    EXPECT_EQ(mi->msCode, 4);

    // Five still epochs stop; a moving one in between restarts the count.
    for (int k = 0; k < 4; ++k) {
        gps(epoch(t += 600, 0.05));
    }
    EXPECT_EQ(mi->roughState, MotionIndicator::MOTION);
    // Had the four still epochs before this one been kept, the first still epoch after it would be
    // the fifth and would stop the detector too early.
    gps(epoch(t += 600, 0.5));
    for (int k = 0; k < 4; ++k) {
        gps(epoch(t += 600, 0.05));
    }
    EXPECT_EQ(mi->roughState, MotionIndicator::MOTION);
    gps(epoch(t += 600, 0.05));
    EXPECT_EQ(mi->roughState, MotionIndicator::STOP);
}

TEST_F(MotionFixture, GnssGapsAndRejectedVelocity) {
    // The loss limit lies between 2.4 and 2.6 s, counted from the last usable epoch. The first two
    // cases send an epoch without a solution; the third has a solution, but its velocity is too
    // uncertain to restart the clock.
    struct Case {
        int gapMs;
        double rms;
        int expectState;
        int expectMs;
    };
    // A velocity RMS norm of 1.01 m/s (0.5832 per axis) is no velocity at all.
    const Case cases[] = {{2600, 0.05, MotionIndicator::UNDEFINED, 1},
                          {2400, 0.05, MotionIndicator::STOP, 3},
                          {2600, 1.01 / std::sqrt(3.0), MotionIndicator::UNDEFINED, 1}};
    for (const Case& c : cases) {
        SetUp();
        nav->solutionInfo = 11;
        xmCapturedStdout([&] { mi->checkNavState(); });
        int t = reachStop(0);
        ASSERT_EQ(mi->roughState, MotionIndicator::STOP);
        // An RMS above 0.5 marks the rejected-velocity case, which keeps solution type 4; the
        // others get type 0.
        XGPSData lost = epoch(t + c.gapMs, 0.0, c.rms, c.rms > 0.5 ? 4 : 0);
        mi->setPrintOfRoughMIInfo(1);
        const std::string log = xmCapturedStdout([&] { mi->gps(lost); });
        EXPECT_EQ(mi->roughState, c.expectState) << c.gapMs << " " << c.rms;
        EXPECT_EQ(mi->msCode, c.expectMs) << c.gapMs;
        if (c.expectState == MotionIndicator::UNDEFINED) {
            EXPECT_NE(log.find("noGpsFlag = 1"), std::string::npos) << log;
        }
    }
}

TEST_F(MotionFixture, DifferentialDetectorNeedsATenthOfASecondInItsWindow) {
    const double f[3] = {0, 0, 9.8};
    const double w[3] = {0, 0, 0};
    for (const double dt : {0.005, 0.0025}) {
        cfg->imuParams.imudt = dt;
        // Needed again in each round: it takes over the new sample period and returns diffState to
        // -1 after the previous round.
        xmCapturedStdout([&] { mi->mInit(); });
        for (int k = 1; k < 20; ++k) {
            mi->imu(miSample(k, f, w, dt));
        }
        EXPECT_EQ(mi->diffState, -1) << dt;
        // Sample 20 fills the window: 20 * 0.005 s is 0.1 s, enough for a verdict, while 20 *
        // 0.0025 s is only 0.05 s.
        mi->imu(miSample(20, f, w, dt));
        if (dt == 0.005) {
            EXPECT_EQ(mi->diffState, 1) << "the first block differs from the zero statistics";
            // A second block identical to the first shows no difference, so the motion verdict is
            // withdrawn.
            for (int k = 21; k <= 40; ++k) {
                mi->imu(miSample(k, f, w, dt));
            }
            EXPECT_EQ(mi->diffState, 0);
        } else {
            for (int k = 21; k <= 400; ++k) {
                mi->imu(miSample(k, f, w, dt));
            }
            EXPECT_EQ(mi->diffState, -1) << "a 20-sample window never covers 0.1 s";
        }
    }
}

// Feeds a constant rate as the bias and records the sample at which each stage is first seen. GNSS
// epochs continue every 100 ms, so the rough detector stays at STOP throughout.
TEST_F(MotionFixture, GyroBiasStaticEstimationTimeline) {
    const double dt = 0.01;
    const double f[3] = {0, 0, 9.8};
    const double bias[3] = {1e-4, -2e-4, 3e-4};
    int t = reachStop(0);
    ASSERT_EQ(mi->roughState, MotionIndicator::STOP);
    int zeroAt = -1, averagingAt = -1, estimateAt = -1, releasedAt = -1;
    for (int k = 1; k <= 700; ++k) {
        t += 10;
        mi->imu(miSample(t, f, bias, dt));
        if (k % 10 == 0) {
            gps(epoch(t, 0.0));
        }
        // Each marker keeps its first hit only, since the negative start value is overwritten
        // once.
        if (zeroAt < 0 && mi->motionDetectorState == 0) {
            zeroAt = k;
        }
        if (averagingAt < 0 && mi->averagingActive) {
            averagingAt = k;
        }
        if (estimateAt < 0 && mi->estimatePending) {
            estimateAt = k;
        }
        if (releasedAt < 0 && mi->biasesCanBeApplied) {
            releasedAt = k;
        }
    }
    ASSERT_GT(zeroAt, 0);
    // Counted in samples of standstill, the sample at zeroAt being the first.
    EXPECT_EQ(averagingAt - zeroAt + 1, 150) << "averaging after 1.5 s";
    EXPECT_EQ(estimateAt - zeroAt + 1, 350) << "first estimate after 3.5 s";
    EXPECT_EQ(releasedAt - zeroAt + 1, 500) << "released after 5 s";
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(mi->gyroBiasEstimate[i], bias[i], 1e-12);
    }

    // One motion flag clears the release and restarts the count.
    mi->diffState = 1;
    // Called directly, so no IMU sample can recompute the diffState forced just above.
    mi->checkIfGyroBiasesCanBeStaticallyEstimatedAndApplied();
    EXPECT_FALSE(mi->biasesCanBeApplied);
    EXPECT_FALSE(mi->averagingActive);
    // The count restarts at 1, not 0, matching the timeline above, where the first sample of
    // standstill is counted too.
    EXPECT_EQ(mi->steadyCount, 1u);
}

TEST(XmImuMeanEstimator, FirstMeanAtSample2NPlus4FromSlotZero) {
    ImuMeanEstimator ime;
    ime.imeInit(0.01);
    ime.imeReset();
    ASSERT_EQ(ime.N, 150);
    IMatrix<3, 1> a, g;
    // With N = 150 a slot holds 151 samples, and two slots plus two samples make 304. The 303
    // calls before that must not give a mean.
    const int first = 2 * ime.N + 4;
    for (int k = 1; k < first; ++k) {
        XIMUData d{};
        // Slot 0 (the first N + 1 samples) sees a different level from what follows.
        d.acc[2] = k <= ime.N + 1 ? 0.098 : 0.5;
        d.gyro[0] = k <= ime.N + 1 ? 1e-5 : 1.0;
        ime.feed(d);
        ASSERT_FALSE(ime.getMean(a, g)) << k;
    }
    XIMUData d{};
    ime.feed(d);
    ASSERT_TRUE(ime.getMean(a, g));
    // Slot 0 alone gives 0.098 / 0.01 = 9.8. Any later sample leaking in would pull the result
    // towards 0.5 / 0.01 = 50.
    EXPECT_NEAR(a(2), 9.8, 1e-12);
    EXPECT_NEAR(g(0), 1e-3, 1e-15);
}

TEST_F(MotionFixture, VisorPresenceNeedsAPresentedAndEnabledVisor) {
    reachStop(0);
    ASSERT_EQ(mi->msCode, 3);
    XVisorData v{};
    v.time = 10000;  // no valid VHD for far more than 2.5 s
    mi->visor(v);
    EXPECT_EQ(mi->msCode, 3) << "visor not presented";
    cfg->visorParams.visorPresentedFlag = 1;
    cfg->visorParams.visorEnabledFlag = 1;
    mi->visor(v);
    EXPECT_EQ(mi->msCode, 2);
    // The time is unchanged; one valid status is enough to end the visor-absent code at once.
    v.status = 1;
    mi->visor(v);
    EXPECT_EQ(mi->msCode, 3);
}
