/*
 * Tests the filter that tracks heading and a gyro scale from VHD headings and IMU turn rates, and
 * the quaternion source for the elevel mode. In the filter tests start() seeds the heading, imu()
 * carries it forward from the navigation state's time and rate, and visor() corrects it or
 * restarts the filter after an outage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "imuSubsystem/ane/xmzscalefilter.h"
#include "imuSubsystem/tools/tests/XmCapture.h"
#include "imuSubsystem/tools/xmutils.h"

namespace {

struct ZsfFixture : testing::Test {
    void SetUp() override {
        xmCapturedStdout([&] {
            cfg = std::make_unique<XIMUCFG>();
            cfg->visorParams.visorPresentedFlag = 1;
            cfg->visorParams.visorEnabledFlag = 1;
            cfg->visorParams.visorZsfEstIsUsedFlag = 1;
            zsf = std::make_unique<ZScaleFilter>(*cfg);
            zsf->zsfInit();
            nav = std::make_unique<NavState>(cfg.get());
            nav->nsReset();
        });
        double lla[3] = {0.9, 0.3, 100};
        double p[3];
        LLA2ecef(lla, p);
        frame.setOrigin(p);
        // With the body axes along east, north and up, angularVelocity[2] is directly the rate
        // about up.
        nav->setAttitude(frame.qEnu2Ecef);
    }
    XVisorData vhd(int time, double heading) const {
        XVisorData v{};
        v.time = time;
        v.heading = heading;
        v.status = 1;
        return v;
    }
    std::unique_ptr<XIMUCFG> cfg;
    std::unique_ptr<ZScaleFilter> zsf;
    std::unique_ptr<NavState> nav;
    ENUframe frame;
};

}  // namespace

TEST_F(ZsfFixture, InnovationWrapsAndLargeOnesAreDropped) {
    zsf->start(vhd(1000, 0.05));
    ASSERT_TRUE(zsf->running);
    // The gain has to be taken before visor() changes the covariance; dividing the heading change
    // by it gives back the innovation.
    const double k1 = zsf->headingCov() / (zsf->headingCov() + zsf->R);
    zsf->visor(vhd(1100, 6.2));
    EXPECT_NEAR((zsf->heading() - 0.05) / k1, 6.2 - 2 * M_PI - 0.05, 1e-9) << "about -0.133 rad";

    SetUp();
    zsf->start(vhd(1000, 1.0));
    const double scale = zsf->scale();
    const double cov = zsf->headingCov();
    // The innovation is 0.81 rad. A dropped measurement leaves the state untouched, so exact
    // equality holds.
    zsf->visor(vhd(1100, 1.81));
    EXPECT_EQ(zsf->heading(), 1.0);
    EXPECT_EQ(zsf->scale(), scale);
    EXPECT_EQ(zsf->headingCov(), cov);
}

TEST_F(ZsfFixture, OutagesFreezeUntilTheNextVhdRestartsTheFilter) {
    // Times are in ms: a gap of 35 is still accepted and 36 is the first outage. The first imu()
    // call sets the time from which the gap counts.
    for (const int gap : {35, 36}) {
        SetUp();
        zsf->start(vhd(1000, 0.0));
        nav->time = 1000;
        zsf->imu(*nav, frame);
        nav->time = 1000 + gap;
        const std::string log = xmCapturedStdout([&] { zsf->imu(*nav, frame); });
        EXPECT_EQ(zsf->outage, gap == 36) << gap;
        EXPECT_EQ(log.find("Imu data outage detected") != std::string::npos, gap == 36);
    }
    // The loop ends in the outage of the 36 ms case. The heading then equals the measurement
    // exactly, since a restart takes it over instead of blending it.
    zsf->visor(vhd(2000, 0.3));
    EXPECT_TRUE(zsf->running);
    EXPECT_FALSE(zsf->outage);
    EXPECT_EQ(zsf->heading(), 0.3);
}

TEST_F(ZsfFixture, HeadingRateFollowsTheRotationAboutUp) {
    zsf->start(vhd(1000, 0.0));
    nav->angularVelocity[2] = 0.1;  // turning left: the heading decreases
    // These are 101 calls, and the first one integrates a period as well: 101 * 0.01 s * 0.1 rad/s
    // = 0.101 rad.
    for (int k = 0; k <= 100; ++k) {
        nav->time = 1000 + 10 * k;
        zsf->imu(*nav, frame);
    }
    EXPECT_NEAR(zsf->headingRate(), -0.1, 1e-12);
    EXPECT_NEAR(zsf->heading(), 2 * M_PI - 0.101, 1e-9);
    // A zero variance is reported as a full turn of uncertainty, not as a perfect heading.
    zsf->P(1, 1) = 0.0;
    EXPECT_EQ(zsf->headingRMS(), 6.283185307179586);
}

TEST(XmElevel, QuaternionSourcePrefersTheInclinometer) {
    std::unique_ptr<XIMUCFG> cfg;
    std::unique_ptr<XMElevel> el;
    xmCapturedStdout([&] {
        cfg = std::make_unique<XIMUCFG>();
        el = std::make_unique<XMElevel>(*cfg);
    });
    Qua q = el->getElevelQuat(0);
    EXPECT_EQ(q.q0, 1.0);
    XIMUData imu{};
    // The field holds a velocity increment, so the acceleration is multiplied by the sample
    // period.
    imu.acc[0] = 9.8 * cfg->imuParams.imudt;  // x up
    el->imuData(imu);
    q = el->getElevelQuat(0);
    EXPECT_NEAR(std::fabs(q.q0), std::cos(M_PI / 4), 1e-9);
    XInclinometerData incl{};
    incl.acc[2] = 9.8 * cfg->inclinometerParams.dt;  // level
    el->inclData(incl);
    // The tilted IMU sample arrives last, yet the level inclinometer must still win.
    el->imuData(imu);
    q = el->getElevelQuat(0);
    EXPECT_NEAR(q.q0, 1.0, 1e-12);
}
