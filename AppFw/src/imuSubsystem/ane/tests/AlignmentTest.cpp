/*
 * Runs XMVisorAlign on synthetic samples and checks its result codes, its log text and what it
 * leaves in the NavState. The horizontal cases share one order: startHorizontalAlignment(), IMU
 * samples, a GNSS epoch, then gnssAlignment() through runAlignment(), which captures the output.
 * The last case calls the covariance set-up and the azimuth stage directly. The fixture owns the
 * configuration, state and motion indicator that the aligner is built on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "imuSubsystem/ane/xmvisoralign.h"
#include "imuSubsystem/tools/tests/XmCapture.h"
#include "imuSubsystem/tools/xmutils.h"

namespace {

constexpr double kAlignDeg = M_PI / 180.0;

// Horizontal alignment of a level IMU whose axes lie on ENU, at standstill with RTK-fixed GNSS.
struct AlignFixture : testing::Test {
    // Tests also call this in mid-body to get fresh objects, so that no samples or biases carry
    // over from the case before.
    void SetUp() override {
        xmCapturedStdout([&] {
            cfg = std::make_unique<XIMUCFG>();
            nav = std::make_unique<NavState>(cfg.get());
            nav->nsReset();
            mi = std::make_unique<MotionIndicator>(*cfg, *nav);
            mi->mInit();
            va = std::make_unique<XMVisorAlign>(*cfg, *nav, *mi);
        });
        // Set by hand, as the fixture feeds the motion indicator no samples of its own.
        mi->roughState = MotionIndicator::STOP;
        double lla[3] = {0.9, 0.3, 100};
        LLA2ecef(lla, pos);
        // Same latitude (0.9 rad, about 51.6 degrees) and height as the position, so a level
        // sample carries the gravity that belongs there.
        g0 = normalgravity(0.9, 100);
    }
    XGPSData epoch(int time, int solType = 4, double posRms = 0.01) const {
        XGPSData g{};
        for (int i = 0; i < 3; ++i) {
            g.pos[i] = pos[i];
            g.posRms[i] = posRms;
            g.veloRms[i] = 0.02;
        }
        g.solType = static_cast<std::uint8_t>(solType);
        g.hasVelo = 1;
        g.time = time;
        return g;
    }
    // Feeds seconds of samples with the given specific force and a rate about z; returns the last time.
    int feed(double seconds, const double* f, double rateZ = 0.0, int t0 = 0) {
        // Samples are increments, value times dt, not rates. With a dt of 0.01 s, 2.0 s make 200
        // samples and the last time is t0 + 2000.
        const double dt = cfg->imuParams.imudt;
        const int n = static_cast<int>(std::lround(seconds / dt));
        int t = t0;
        for (int k = 0; k < n; ++k) {
            XIMUData d{};
            for (int i = 0; i < 3; ++i) {
                d.acc[i] = f[i] * dt;
            }
            d.gyro[2] = rateZ * dt;
            // The first sample is stamped t0 + 10 and the last stamp is returned, so passing it
            // back as t0 continues the series without a gap.
            d.time = t += 10;
            va->imuData(d);
        }
        return t;
    }
    int runAlignment(std::string* log = nullptr) {
        int result = -1;
        const std::string out = xmCapturedStdout([&] { result = va->gnssAlignment(); });
        if (log) {
            *log = out;
        }
        return result;
    }
    std::unique_ptr<XIMUCFG> cfg;
    std::unique_ptr<NavState> nav;
    std::unique_ptr<MotionIndicator> mi;
    std::unique_ptr<XMVisorAlign> va;
    double pos[3];
    double g0 = 0;
};

}  // namespace

TEST_F(AlignFixture, DataLengthAndMotionChecks) {
    const double level[3] = {0, 0, g0};
    ASSERT_TRUE(va->startHorizontalAlignment());
    // Just under 1.5 s of data: the aligner returns 0, still waiting, and prints nothing.
    int t = feed(1.49, level);
    va->gpsData(epoch(t));
    std::string log;
    EXPECT_EQ(runAlignment(&log), 0);
    EXPECT_TRUE(log.empty()) << log;

    struct Case {
        double degrees;
        int result;
    };
    // The rate is spread over the 2 s of data, so the total turn equals degrees: 6.1 gives 3.05
    // degrees per second and is refused as motion (2), 5.9 completes (1).
    for (const Case c : {Case{6.1, 2}, Case{5.9, 1}}) {
        SetUp();
        ASSERT_TRUE(va->startHorizontalAlignment());
        t = feed(2.0, level, c.degrees * kAlignDeg / 2.0);
        va->gpsData(epoch(t));
        EXPECT_EQ(runAlignment(&log), c.result) << c.degrees;
        EXPECT_EQ(log.find("Detected significant motion") != std::string::npos, c.result == 2) << c.degrees;
    }
    // Looks at the objects of the last round, the completed 5.9 degree case.
    EXPECT_EQ(nav->ok, 1);
    EXPECT_EQ(va->state, XMVisorAlign::none);
}

TEST_F(AlignFixture, StaticDataGivesTheVerticalBiasAndALevelAttitude) {
    const double f[3] = {0.1, 0.2, -9.7};  // upside down, slightly tilted
    ASSERT_TRUE(va->startHorizontalAlignment());
    const int t = feed(2.0, f);
    va->gpsData(epoch(t));
    std::string log;
    ASSERT_EQ(runAlignment(&log), 1) << log;
    EXPECT_NE(log.find("vert axis index = 2"), std::string::npos);
    // Upside down, the z axis should read -g0, so the bias is -9.7 - (-g0), about 0.11 m/s^2. The
    // x axis gets none, as its 0.1 is taken as tilt.
    EXPECT_NEAR(nav->ba[2], -9.7 + g0, 1e-9);
    EXPECT_EQ(nav->ba[0], 0.0);
    EXPECT_NEAR(nav->P(0, 0), 0.000779820594653974, 1e-18);
    // P holds variances, hence the root before comparing with a standard deviation.
    EXPECT_NEAR(std::sqrt(nav->P(14, 14)), 1.5e-05, 1e-12) << "static gyro data";
    EXPECT_NEAR(std::sqrt(nav->P(11, 11)), 0.15, 1e-12);
    // The levelled attitude turns the measured specific force (less the bias) onto the local up axis.
    ENUframe frame(pos);
    // Cbn takes the body vector to ECEF and R_e2n on to ENU. Zero east and north parts show the
    // levelling; the sign of the third tells up from down.
    const IMatrix<3, 1> up = frame.R_e2n * nav->Cbn * vec3(f[0], f[1], f[2] - nav->ba[2]);
    EXPECT_NEAR(up(0), 0.0, 1e-9);
    EXPECT_NEAR(up(1), 0.0, 1e-9);
    EXPECT_GT(up(2), 0.0);

    // A vector below 6 m/s^2 on every axis names no vertical axis.
    SetUp();
    // The length is about 8.66, so single axes are what counts here. The alignment still
    // completes, with the biases left at zero.
    const double flat[3] = {5.0, 5.0, 5.0};
    ASSERT_TRUE(va->startHorizontalAlignment());
    va->gpsData(epoch(feed(2.0, flat)));
    ASSERT_EQ(runAlignment(&log), 1);
    EXPECT_NE(log.find("Can not identify IMU vertical axis"), std::string::npos);
    EXPECT_EQ(nav->ba[0], 0.0);
    EXPECT_EQ(nav->ba[2], 0.0);
}

TEST_F(AlignFixture, InclinometerDataCountsFromMoreThan1Point2Seconds) {
    const double f[3] = {0.3, 0, g0};  // the accelerometer's x bias 0.3 m/s^2
    for (const double seconds : {1.2, 1.3}) {
        SetUp();
        ASSERT_TRUE(va->startHorizontalAlignment());
        // Both rounds get the same 2 s of IMU data, so only the inclinometer's duration decides
        // between them.
        const int t = feed(2.0, f);
        const double dt = cfg->inclinometerParams.dt;
        const int n = static_cast<int>(std::lround(seconds / dt));
        for (int k = 0; k < n; ++k) {
            XInclinometerData d{};
            // The inclinometer reads level, so the accelerometer's 0.3 on x can only be bias and
            // not tilt.
            d.acc[2] = g0 * dt;
            va->inclData(d);
        }
        va->gpsData(epoch(t));
        std::string log;
        ASSERT_EQ(runAlignment(&log), 1);
        EXPECT_EQ(log.find("by inclinometer data") != std::string::npos, seconds > 1.25) << seconds;
        if (seconds > 1.25) {
            EXPECT_NEAR(nav->ba[0], 0.3, 1e-9);
        }
    }
}

TEST_F(AlignFixture, CovarianceFromGnssAndAzimuthStageRefusals) {
    struct Case {
        int solType;
        double rms;
        double used;
    };
    cfg->imuParams.gps_imu[0] = cfg->imuParams.gps_imu[1] = cfg->imuParams.gps_imu[2] = 0.0;
    // With solution type 4 the RMS is used as it is: (0.02 * 1.6)^2 = 0.001024. With type 2 the
    // 0.5 is raised to 0.8: (0.8 * 1.6)^2 = 1.6384.
    for (const Case c : {Case{4, 0.02, 0.02}, Case{2, 0.5, 0.8}}) {
        va->initPosAndVeloCovByGnssData(epoch(0, c.solType, c.rms));
        EXPECT_NEAR(nav->P(6, 6), std::pow(c.used * 1.6, 2), 1e-12) << c.solType;
    }

    // Solution type 0 makes the azimuth stage refuse to start and leaves the state at none.
    va->gpsData(epoch(0, 0));
    std::string log = xmCapturedStdout([&] { EXPECT_FALSE(va->startDynamicAzimuthAlignment()); });
    EXPECT_NE(log.find("GNSS solution is not valid"), std::string::npos);
    EXPECT_EQ(va->state, XMVisorAlign::none);

    // Active mode, standing: keep waiting for 5 s of samples, then give up.
    cfg->algParams.dynamicAzimuthAlignmentMode = 1;
    va->vaInit();
    va->gpsData(epoch(0));
    // No horizontal alignment ran in this test, so the level attitude is set directly.
    nav->setAttitude(ENUframe(pos).qEnu2Ecef);
    ASSERT_TRUE(va->startDynamicAzimuthAlignment());
    const double level[3] = {0, 0, g0};
    int t = 0;
    int result = 0;
    int lastZeroAt = 0;
    xmCapturedStdout([&] {
        // Steps of 0.1 s, capped at 60 so that a stage that never gives up still ends the test. At
        // 5000 ms it still waits; the next step returns 2.
        for (int k = 1; k <= 60 && result == 0; ++k) {
            t = feed(0.1, level, 0.0, t);
            va->gpsData(epoch(t));
            result = va->dynamicAzimuthAlignment();
            if (result == 0) {
                lastZeroAt = t;
            }
        }
    });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(lastZeroAt, 5000);
}
