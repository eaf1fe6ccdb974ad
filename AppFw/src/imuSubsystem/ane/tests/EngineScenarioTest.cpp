#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "imuSubsystem/ane/tests/XmScenario.h"
#include "imuSubsystem/ane/xmvengine.h"
#include "imuSubsystem/tools/tests/XmCapture.h"

namespace {

struct ScenarioOptions {
    int azimuthMode = 0;
    bool earthRate = false;
    double imudt = 0.01;
    unsigned seed = 41;
    bool visor = false;     // a calibrated VHD, measured from the truth at 10 Hz
    bool odometer = false;  // a wheel encoder reading 2 % high at 10 Hz
};

struct ScenarioFigures {
    bool reachedWorking = false;
    int workingAt = -1;
    int compared = 0;
    double posRms = 0.0;
    double maxTilt = 0.0;
    double maxHeading = 0.0;
    double maxBiasError[3] = {0.0, 0.0, 0.0};
    int tiltOutside = 0;
    int headingOutside = 0;
    int gapCompared = 0;
    double gapMaxError = 0.0;
    int gapOutsideCov = 0;
    bool visorAligned = false;
    double kw = 0.0;
    bool odomConverged = false;
};

constexpr double kVisorFi1 = 4.0 * kScDeg;
constexpr double kVisorFi2 = -2.0 * kScDeg;
const Eigen::Vector3d kWheelLever(0.4, -0.8, -0.3);

// The VHD's heading (clockwise from north) and inclination of its pointing vector, in degrees.
XMVhdMeasurement visorFromTruth(const ScenarioTruth& truth, double ts) {
    const Eigen::Vector3d b(std::sin(kVisorFi1) * std::cos(kVisorFi2),
                            std::cos(kVisorFi1) * std::cos(kVisorFi2), std::sin(kVisorFi2));
    const Eigen::Vector3d u = truth.bodyToEnu(ts) * b;
    XMVhdMeasurement m{};
    m.time = static_cast<std::int32_t>(std::lround(ts * 1000));
    m.status = 1;
    double heading = std::atan2(u(0), u(1));
    if (heading < 0) {
        heading += 2 * M_PI;
    }
    m.heading = static_cast<float>(heading / kScDeg);
    m.inclination = static_cast<float>(std::asin(u(2)) / kScDeg);
    m.headingRms = 0.3f;
    m.inclinationRms = 0.3f;
    return m;
}

// Forward speed of the wheel point, read with a scale error.
XMOdomMeasurement wheelFromTruth(const ScenarioTruth& truth, double ts, double scale) {
    const Eigen::Vector3d vBody = truth.bodyToEnu(ts).transpose() * truth.velEnu(ts);
    const Eigen::Vector3d v = vBody + truth.bodyRate(ts).cross(kWheelLever);
    XMOdomMeasurement m{};
    m.time = static_cast<std::int32_t>(std::lround(ts * 1000));
    m.odomChannelIndex = 0;
    m.status = 1;
    m.velo = scale * v(1);
    m.veloRms = 0.05f;
    return m;
}

ScenarioFigures runScenario(const ScenarioOptions& o) {
    ScenarioTruth truth(47.4, 8.5, 420.0);
    auto cfg = std::make_unique<XIMUCFG>();
    std::unique_ptr<XMVEngine> engine;
    const double L[3] = {0.0097, 0.03, 0.0182};  // the lever arm of IMU type 1
    xmCapturedStdout([&] {
        cfg->imuParams.accAndGyroBiasesCalibratedFlag = 1;
        cfg->imuParams.imudt = o.imudt;
        for (int i = 0; i < 3; ++i) {
            cfg->imuParams.gps_imu[i] = L[i];
        }
        cfg->algParams.dynamicAzimuthAlignmentMode = o.azimuthMode;
        if (o.visor) {
            cfg->visorParams.visorPresentedFlag = 1;
            cfg->visorParams.visorEnabledFlag = 1;
            cfg->visorParams.visorCalibrated = 1;
            cfg->visorParams.fi1 = kVisorFi1;
            cfg->visorParams.fi2 = kVisorFi2;
        }
        if (o.odometer) {
            cfg->odomEncodersParams.encoderIsUsedFlag = 1;
            cfg->odomEncodersParams.encoderEnabledFlags[0] = 1;
            cfg->odomEncodersParams.encoderAddSF[0] = 1.0;
            for (double& d : cfg->odomEncodersParams.encoder_imu_BF[0]) {
                d = 0.0;  // to be learned
            }
        }
        engine = std::make_unique<XMVEngine>(*cfg);
        engine->veStart();
    });
    ScenarioFeed feed(truth, L, o.imudt, cfg->imuParams.gyroNoise, cfg->imuParams.accNoise, o.seed);
    feed.earthRate = o.earthRate;
    const int stepMs = static_cast<int>(std::lround(o.imudt * 1000));
    if (o.azimuthMode != 1) {
        truth.driveOff = 20.0;
    }
    // Down from 10 to 2 m/s and back, 15 and 35 s after the drive-off, before the measured window. On a
    // steady level turn a horizontal gyro bias only holds a constant tilt in body axes, which reads like a
    // horizontal accelerometer bias; a change of the turn rate tells the two apart.
    truth.speedChanges = {{15.0, -8.0}, {35.0, 8.0}};
    ScenarioFigures fig;
    double sumSq = 0.0;
    int gapStart = -1, end = -1;
    xmCapturedStdout([&] {
        for (int t = stepMs; end < 0 || t <= end; t += stepMs) {
            engine->imuData(feed.imu(t));
            if (t % 100 != 0) {
                continue;
            }
            const bool inGap = gapStart > 0 && t >= gapStart && t < gapStart + 10000;
            engine->gpsData(feed.gnss(t, !inGap));
            engine->updateRoundedNavState(t);
            engine->updateRoundedIntegratedSolution(t);
            engine->updateDemoComplexSol3D(t);
            const double ts = t / 1000.0;
            if (o.visor) {
                const bool aligning = engine->getState() == XMVEngine::alignment;
                engine->visorData(visorFromTruth(truth, ts));
                fig.visorAligned = fig.visorAligned || (aligning && engine->getState() == XMVEngine::working);
            }
            if (o.odometer) {
                engine->odomData(wheelFromTruth(truth, ts, 1.02));
            }

            // Active mode: drive off 2 s after the engine starts looking for the movement.
            if (o.azimuthMode == 1 && truth.driveOff > 1e8 && engine->getState() == XMVEngine::yaw_test) {
                truth.driveOff = ts + 2.0;
            }
            if (gapStart < 0 && truth.driveOff < 1e8) {
                gapStart = static_cast<int>(std::lround((truth.driveOff + 180.0) * 1000));
                end = gapStart + 70000;
            }
            if (engine->getState() == XMVEngine::working && !fig.reachedWorking) {
                fig.reachedWorking = true;
                fig.workingAt = t;
            }
            if (!fig.reachedWorking) {
                continue;
            }
            const XMIntegratedSolution& sol = engine->roundedSolution;
            const Eigen::Vector3d ant = truth.antennaEcef(ts, feed.lever);
            const Eigen::Vector3d est(sol.antEcefPos_m[0], sol.antEcefPos_m[1], sol.antEcefPos_m[2]);
            const double err = (est - ant).norm();
            if (t >= fig.workingAt + 60000 && t < gapStart) {
                ++fig.compared;
                if (!sol.posValidFlag) {
                    fig.maxTilt = 1e9;
                    continue;
                }
                sumSq += err * err;
                const NavState& r = engine->roundedNavState;
                Eigen::Matrix3d Cest;
                for (int i = 0; i < 9; ++i) {
                    Cest(i / 3, i % 3) = r.Cbn.a[i];
                }
                // The rotation from the true to the estimated frame, in local axes.
                const Eigen::AngleAxisd e(truth.enu2ecef.transpose() * Cest *
                                          truth.bodyToEcef(ts).transpose() * truth.enu2ecef);
                const Eigen::Vector3d phi = e.angle() * e.axis();
                const double tilt = std::hypot(phi(0), phi(1));
                const double heading = std::fabs(phi(2));
                fig.maxTilt = std::max(fig.maxTilt, tilt);
                fig.maxHeading = std::max(fig.maxHeading, heading);
                fig.tiltOutside +=
                    tilt > std::hypot(sol.vehicleFrameAttitudeRms[0], sol.vehicleFrameAttitudeRms[1]);
                fig.headingOutside += heading > sol.vehicleFrameAttitudeRms[2];
                for (int i = 0; i < 3; ++i) {
                    fig.maxBiasError[i] =
                        std::max(fig.maxBiasError[i], std::fabs(r.bg[i] - feed.gyroBias(i)));
                }
            } else if (inGap) {
                ++fig.gapCompared;
                const double tr =
                    sol.antEcefPosCov_m2[0][0] + sol.antEcefPosCov_m2[1][1] + sol.antEcefPosCov_m2[2][2];
                fig.gapMaxError = std::max(fig.gapMaxError, sol.posValidFlag ? err : 1e9);
                fig.gapOutsideCov += err >= 5 * std::sqrt(tr);
            }
        }
    });
    fig.posRms = fig.compared ? std::sqrt(sumSq / fig.compared) : 0.0;
    fig.kw = engine->s.Kw[0];
    fig.odomConverged = engine->s.odomParamsApplicableFlag[0] != 0;
    return fig;
}

void printFigures(const char* name, const ScenarioFigures& f) {
    std::printf(
        "%s: working at %.1f s; %d epochs: antenna 3-D RMS %.4f m, max tilt %.4f deg, max heading %.4f deg, "
        "max gyro bias error (%.5f, %.5f, %.5f) deg/s; tilt outside 5 sigma in %d epochs; gap: %d epochs, "
        "max error %.3f m\n",
        name, f.workingAt / 1000.0, f.compared, f.posRms, f.maxTilt / kScDeg, f.maxHeading / kScDeg,
        f.maxBiasError[0] / kScDeg, f.maxBiasError[1] / kScDeg, f.maxBiasError[2] / kScDeg, f.tiltOutside,
        f.gapCompared, f.gapMaxError);
}

}  // namespace

// Bounds: antenna 3-D RMS below 5 cm (three times the raw GNSS 3-D RMS, 3 sqrt(3) 1 cm); tilt below 0.3 deg
// (an accelerometer bias never estimated leaves 0.17 deg); heading below 1 deg; the gyro biases within half
// the injected 0.02 deg/s (not with the Earth rate in the samples, which the engine does not model); tilt and
// heading inside the reported 5 sigma. Through the 10 s gap below 3 m (1/2 (a psi + e) T^2 + dv T = 2.9 m) and
// below 5 sqrt(trace) of the reported antenna covariance. The VHD case enters navigation at a standstill,
// where the filter leaves the biases out and takes the levelling (which holds the accelerometer bias) as
// measured; the drive-off then settles the horizontal gyro biases against that too small tilt variance, and
// they come back only slowly after the manoeuvre: printed, not bounded.
TEST(XmEngineScenario, CircleWithBiasesNoiseAndAGnssGap) {
    struct Case {
        const char* name;
        ScenarioOptions options;
    };
    const Case cases[] = {
        {"passive azimuth", ScenarioOptions{0, false, 0.01, 41}},
        {"active azimuth", ScenarioOptions{1, false, 0.01, 42}},
        {"passive azimuth, Earth rate in the gyros", ScenarioOptions{0, true, 0.01, 43}},
        {"passive azimuth at 200 Hz", ScenarioOptions{0, false, 0.005, 44}},
        {"VHD alignment", ScenarioOptions{0, false, 0.01, 45, true}},
    };
    for (const Case& c : cases) {
        const ScenarioFigures f = runScenario(c.options);
        printFigures(c.name, f);
        ASSERT_TRUE(f.reachedWorking) << c.name;
        ASSERT_GT(f.compared, 1000) << c.name;
        ASSERT_GT(f.gapCompared, 90) << c.name;
        EXPECT_LT(f.posRms, 0.05) << c.name;
        EXPECT_LT(f.maxTilt, 0.3 * kScDeg) << c.name;
        EXPECT_LT(f.maxHeading, 1.0 * kScDeg) << c.name;
        for (int i = c.options.earthRate ? 3 : c.options.visor ? 2 : 0; i < 3; ++i) {
            EXPECT_LT(f.maxBiasError[i], 0.01 * kScDeg) << c.name << " axis " << i;
        }
        EXPECT_EQ(f.tiltOutside, 0) << c.name;
        EXPECT_EQ(f.headingOutside, 0) << c.name;
        EXPECT_LT(f.gapMaxError, 3.0) << c.name;
        EXPECT_EQ(f.gapOutsideCov, 0) << c.name;
        EXPECT_EQ(f.visorAligned, c.options.visor) << c.name;
    }
}

// The odometer estimator learns the scale of a wheel reading 2 % high while the engine navigates.
TEST(XmEngineScenario, WheelScaleIsLearned) {
    ScenarioOptions o;
    o.odometer = true;
    o.seed = 46;
    const ScenarioFigures f = runScenario(o);
    printFigures("wheel 2 % high", f);
    std::printf("wheel 2 %% high: Kw %.5f (1/1.02 = %.5f), converged %d\n", f.kw, 1 / 1.02,
                f.odomConverged ? 1 : 0);
    ASSERT_TRUE(f.reachedWorking);
    EXPECT_NEAR(f.kw, 1 / 1.02, 0.01 / 1.02);
    EXPECT_LT(f.posRms, 0.05);
}

// Noise-free biases of a level IMU standing at a known point come back from the static estimation.
TEST(XmEngineScenario, StaticBiasEstimationRecoversInjectedBiases) {
    ScenarioTruth truth(47.4, 8.5, 420.0);
    const double L[3] = {0, 0, 0};
    XIMUCFG cfg;
    std::unique_ptr<XMVEngine> engine;
    xmCapturedStdout([&] {
        cfg.algParams.needStaticEstOfImuBiasesFlag = 1;
        cfg.algParams.imuBiasesStaticEstMode = 2;
        engine = std::make_unique<XMVEngine>(cfg);
        engine->veStart();
    });
    ScenarioFeed feed(truth, L, cfg.imuParams.imudt, 0.0, 0.0, 1);
    feed.sigmaP = feed.sigmaV = 0.0;
    feed.gyroBias = Eigen::Vector3d(1e-4, -2e-4, 3e-4);
    feed.accBias = Eigen::Vector3d(0.03, -0.02, 0.05);
    xmCapturedStdout([&] {
        for (int t = 10; t <= 12000 && (t <= 200 || engine->getState() != XMVEngine::idle); t += 10) {
            engine->imuData(feed.imu(t));
            if (t % 100 == 0) {
                engine->gpsData(feed.gnss(t));
            }
        }
    });
    ASSERT_EQ(engine->getState(), XMVEngine::idle);
    ASSERT_EQ(engine->needSaveConfigFlag, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(cfg.imuParams.gyroBias[i], feed.gyroBias(i), 1e-5) << i;
        EXPECT_NEAR(cfg.imuParams.accBias[i], feed.accBias(i), 1e-5) << i;
    }
}
