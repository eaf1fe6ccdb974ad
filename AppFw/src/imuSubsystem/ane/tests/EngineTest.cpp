/*
 * Feeds synthetic IMU and GNSS measurements to XMVEngine and checks the state it reaches, the text
 * it prints and what it writes back into the configuration. The fixture owns both the
 * configuration and the engine built on it; tests edit the configuration after construction, and
 * the engine sees the edits when it is started. Time is a millisecond counter kept by each test,
 * with samples 10 ms apart and an epoch on each multiple of 100 ms. Nothing happens until
 * veStart() is called, so all tests but the idle and the save ones begin with it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "imuSubsystem/ane/xmvengine.h"
#include "imuSubsystem/tools/tests/XmCapture.h"
#include "imuSubsystem/tools/xmutils.h"

namespace {

// An engine over a calibrated default configuration, fed a level IMU standing at a fixed point.
struct EngineFixture : testing::Test {
    // Table tests also call this by hand to get a fresh configuration and engine per case.
    // Pointers into the old configuration are dead afterwards.
    void SetUp() override {
        xmCapturedStdout([&] {
            cfg = std::make_unique<XIMUCFG>();
            cfg->imuParams.accAndGyroBiasesCalibratedFlag = 1;
            engine = std::make_unique<XMVEngine>(*cfg);
        });
        // Radians, radians, metres: 0.9 rad is about 51.6 degrees north. The same latitude and
        // height go into g0, so the simulated gravity matches the GNSS position.
        double lla[3] = {0.9, 0.3, 100};
        LLA2ecef(lla, pos);
        g0 = normalgravity(0.9, 100);
    }
    // Measurements carry velocity increments, so a specific force is multiplied by the sample
    // period. An fz of exactly 0.0 selects g0, so a zero vertical force cannot be requested
    // through this helper.
    XMImuMeasurement imu(int t, double fx = 0.0, double fz = 0.0) const {
        XMImuMeasurement m{};
        const double dt = cfg->imuParams.imudt;
        m.time = t;
        m.deltaVelocity[0] = static_cast<float>(fx * dt);
        m.deltaVelocity[2] = static_cast<float>((fz == 0.0 ? g0 : fz) * dt);
        return m;
    }
    XMGnssMeasurement gnss(int t, int solType = 4) const {
        XMGnssMeasurement m{};
        m.time = t;
        m.solType = static_cast<std::uint8_t>(solType);
        // The velocity itself stays zero from the value initialisation, so the epoch reports a
        // valid standstill.
        m.hasVelo = 1;
        for (int i = 0; i < 3; ++i) {
            m.antEcefPos[i] = pos[i];
            m.posRms[i] = 0.01f;
            m.veloRms[i] = 0.02f;
        }
        return m;
    }
    // Standing still from t (exclusive) to end; an epoch every 100 ms. Returns the log.
    std::string stand(int& t, int end) {
        // The clock belongs to the caller and is advanced in place, so successive calls continue
        // one timeline. From 0 to 1000 this gives 100 samples and 10 epochs, each epoch after the
        // sample of the same time. Starting off a multiple of 10 would yield no epochs at all.
        return xmCapturedStdout([&] {
            while (t < end) {
                t += 10;
                engine->imuData(imu(t));
                if (t % 100 == 0) {
                    engine->gpsData(gnss(t));
                }
            }
        });
    }
    // Declared before the engine, so it is destroyed after it; the engine keeps working on this
    // object.
    std::unique_ptr<XIMUCFG> cfg;
    std::unique_ptr<XMVEngine> engine;
    double pos[3];
    double g0 = 0;
};

}  // namespace

// No veStart() here. The counter and both timestamps staying at zero show that the data is dropped
// before it is recorded, beyond the state merely not changing.
TEST_F(EngineFixture, IdleIgnoresEveryInput) {
    engine->gpsData(gnss(100));
    engine->imuData(imu(110));
    EXPECT_EQ(engine->getState(), XMVEngine::idle);
    EXPECT_EQ(engine->lastGnssTs, 0);
    EXPECT_EQ(engine->gnssCounter, 0u);
    EXPECT_EQ(engine->imu.time, 0);
}

TEST_F(EngineFixture, StartPathFromTheRequestFlags) {
    struct Case {
        const char* name;
        void (*setup)(XIMUCFG&);
        XMVEngine::XMVState expect;
    };
    const Case cases[] = {
        {"calibrated", [](XIMUCFG&) {}, XMVEngine::wait_stop},
        {"not calibrated", [](XIMUCFG& c) { c.imuParams.accAndGyroBiasesCalibratedFlag = 0; },
         XMVEngine::idle},
        {"prestart mode 3",
         [](XIMUCFG& c) {
             // The calibration flag is cleared on purpose: mode 3 must start anyway, while the
             // same cleared flag alone leaves the engine idle.
             c.imuParams.accAndGyroBiasesCalibratedFlag = 0;
             c.algParams.prestartImuBiasEstMode = 3;
         },
         XMVEngine::prestart_bias_est_wait_stop},
        {"prestart gyro", [](XIMUCFG& c) { c.algParams.shouldMakePrestartGyroBiasEstFlag = 1; },
         XMVEngine::prestart_bias_est_wait_stop},
        {"e-level", [](XIMUCFG& c) { c.algParams.shouldRunELevelModeFlag = 1; }, XMVEngine::e_leveling},
        {"static", [](XIMUCFG& c) { c.algParams.needStaticEstOfImuBiasesFlag = 1; },
         XMVEngine::static_bias_est},
        {"uncalibrated visor",
         [](XIMUCFG& c) {
             // The IMU is still marked calibrated here, so it is the visor alone that keeps the
             // engine idle.
             c.visorParams.visorPresentedFlag = 1;
             c.visorParams.visorEnabledFlag = 1;
         },
         XMVEngine::idle},
    };
    for (const Case& c : cases) {
        SetUp();
        c.setup(*cfg);
        const std::string log = xmCapturedStdout([&] {
            engine->veStart();
            engine->gpsData(gnss(100));
        });
        EXPECT_EQ(engine->getState(), c.expect) << c.name;
        EXPECT_EQ(engine->s.solutionInfo, c.expect) << c.name;
        // Comparing two booleans checks both directions: the message must appear when the start is
        // refused and must be absent when it succeeds.
        EXPECT_EQ(log.find("Need calibration first") != std::string::npos, c.expect == XMVEngine::idle)
            << c.name;
    }
}

TEST_F(EngineFixture, StartRefusesPeriodsThatCannotDivide) {
    // NaN needs its own entry because any ordered comparison with it is false, so a plain "v <= 0"
    // test would let it through.
    const double bad[] = {0.0, -0.01, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
    for (const double v : bad) {
        for (int which = 0; which < 5; ++which) {
            SetUp();
            // Taken after SetUp(), which replaces the configuration. Only one field is spoiled per
            // run, so each of the 5 fields is proved to be checked on its own for each of the 4
            // values.
            double* fields[5] = {&cfg->imuParams.imudt, &cfg->gpsParams.gpsdt, &cfg->visorParams.dt,
                                 &cfg->inclinometerParams.dt, &cfg->algParams.s2ts};
            *fields[which] = v;
            const std::string log = xmCapturedStdout([&] { engine->veStart(); });
            EXPECT_EQ(engine->getState(), XMVEngine::idle) << which << " " << v;
            EXPECT_NE(log.find("must be finite and positive"), std::string::npos);
        }
    }
}

TEST_F(EngineFixture, AlignmentStartsOnTheEleventhSolutionEpochAtStandstill) {
    xmCapturedStdout([&] { engine->veStart(); });
    int t = 0;
    unsigned counterAtAlignment = 0;
    xmCapturedStdout([&] {
        // The 3000 ms bound turns an alignment that never starts into a failed assertion instead
        // of an endless loop.
        while (t < 3000 && engine->getState() != XMVEngine::alignment) {
            t += 10;
            engine->imuData(imu(t));
            if (t % 100 == 0) {
                engine->gpsData(gnss(t));
                // Copied after each epoch, so when the loop ends it holds the count as of the last
                // epoch fed.
                counterAtAlignment = engine->gnssCounter;
            }
        }
    });
    ASSERT_EQ(engine->getState(), XMVEngine::alignment);
    EXPECT_EQ(counterAtAlignment, 11u);
    // Levelled after 1.5 s of samples; the passive mode then waits for motion.
    stand(t, t + 1600);
    EXPECT_EQ(engine->getState(), XMVEngine::wait_start);
    EXPECT_EQ(engine->s.ok, 1);
}

TEST_F(EngineFixture, RangeCheckWatchesTheTwoHorizontalAxesOnly) {
    xmCapturedStdout([&] { engine->veStart(); });
    int t = 0;
    // Ten epochs, one short of the eleventh that would start the alignment, so the engine is still
    // in wait_stop.
    stand(t, 1000);
    ASSERT_EQ(engine->getState(), XMVEngine::wait_stop);
    // The limit is configured in g and converted with gravity at the equator and zero height, not
    // with the local g0.
    const double limit = cfg->imuParams.accMaxValue_g * normalgravity(0, 0);
    // Half as much again as the limit, but on the vertical axis, so the state must hold. The next
    // sample is only 1 % over on x and must trip the check.
    xmCapturedStdout([&] { engine->imuData(imu(t += 10, 0.0, limit * 1.5)); });
    EXPECT_EQ(engine->getState(), XMVEngine::wait_stop);
    const std::string log = xmCapturedStdout([&] { engine->imuData(imu(t += 10, limit * 1.01)); });
    EXPECT_EQ(engine->getState(), XMVEngine::init_state);
    EXPECT_NE(log.find("Allowed range exceeded"), std::string::npos);
}

TEST_F(EngineFixture, StaticBiasEstimationWritesWhatItsModeAsks) {
    struct Case {
        int mode;
        bool gyro;
        bool acc;
    };
    // Mode 1 writes the accelerometer bias, 0 the gyro bias, 2 both and 3 neither. Even mode 3 has
    // to finish, clear the request and ask for a save.
    for (const Case c :
         {Case{1, false, true}, Case{0, true, false}, Case{2, true, true}, Case{3, false, false}}) {
        SetUp();
        cfg->algParams.needStaticEstOfImuBiasesFlag = 1;
        cfg->algParams.imuBiasesStaticEstMode = c.mode;
        xmCapturedStdout([&] {
            engine->veStart();
            engine->gpsData(gnss(0));
        });
        ASSERT_EQ(engine->getState(), XMVEngine::static_bias_est);
        // A constant gyro rate and an x specific force stand for the biases.
        xmCapturedStdout([&] {
            for (int k = 1; k <= 1000; ++k) {
                XMImuMeasurement m = imu(10 * k, 0.05);
                m.deltaAngle[1] = static_cast<float>(1e-3 * cfg->imuParams.imudt);
                engine->imuData(m);
                // The epoch that would coincide with sample 1000 is held back, so the sample count
                // is complete while no epoch has yet acted on it. The one at 10010 then ends the
                // estimation.
                if (k % 10 == 0 && k < 1000) {
                    engine->gpsData(gnss(10 * k));
                }
            }
        });
        EXPECT_EQ(engine->getState(), XMVEngine::static_bias_est) << "ends on the epoch after 1000 samples";
        xmCapturedStdout([&] { engine->gpsData(gnss(10010)); });
        EXPECT_EQ(engine->getState(), XMVEngine::idle) << c.mode;
        EXPECT_EQ(engine->needSaveConfigFlag, 1) << c.mode;
        EXPECT_EQ(cfg->algParams.needStaticEstOfImuBiasesFlag, 0);
        EXPECT_EQ(cfg->imuParams.gyroBias[1] != 0.0, c.gyro) << c.mode;
        EXPECT_EQ(cfg->imuParams.accBias[0] != 0.0, c.acc) << c.mode;
        if (c.gyro) {
            EXPECT_NEAR(cfg->imuParams.gyroBias[1], 1e-3, 1e-9);
        }
        if (c.acc) {
            EXPECT_NEAR(cfg->imuParams.accBias[0], 0.05, 1e-6);
            // The increments are floats, and an identical rounding error in each sample does not
            // average out. On 9.81 m/s^2 it can reach about 6e-7, which the 1e-6 tolerance just
            // covers.
            EXPECT_NEAR(cfg->imuParams.accBias[2], 0.0, 1e-6) << "gravity at the GNSS position";
        }
    }
}

TEST_F(EngineFixture, SaveInfoInConfigNeedsAGoodCovariance) {
    engine->s.resetPmatrix(cfg->p0);
    // Element 4 is the y velocity. A negative variance makes the covariance bad, and then nothing
    // may be copied, not even the bias set below.
    engine->s.P(4, 4) = -1.0;
    engine->s.ba[0] = 0.3;
    const std::string log = xmCapturedStdout([&] { engine->saveInfoInConfig(); });
    EXPECT_NE(log.find("Can not collect config"), std::string::npos);
    EXPECT_EQ(cfg->imuParams.accBias[0], 0.0);
    engine->s.P(4, 4) = 0.04;
    xmCapturedStdout([&] { engine->saveInfoInConfig(); });
    EXPECT_EQ(cfg->imuParams.accBias[0], 0.3);
    // Stored as a standard deviation with the variance inflated by 1.8: sqrt(1.8 * 0.04) is about
    // 0.268, against 0.2 without the factor.
    EXPECT_NEAR(cfg->p0.P0_velocity[1], std::sqrt(1.8 * 0.04), 1e-15);
}
