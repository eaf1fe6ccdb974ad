#include "imuSubsystem/calibration/xmimucalibengine.h"

#include "imuSubsystem/calibration/tests/XmCalibChecks.h"
#include "imuSubsystem/tools/tests/XmCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr unsigned int kEngAcc = 0, kEngGyro = 1, kEngIncl = 2;

struct XmInjected {
    double s[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double b[3] = {0, 0, 0};
    double drift[3] = {0, 0, 0};  // per kelvin, per sample
};

// The IMU as the engine sees it, and a rotary table that feeds it samples.
class XmFakeImu : public XMImuCalibEngineDelegate {
public:
    const char* imuCalibEngineDelegate_provideImuSerialNumber() override { return "LIRA0042"; }
    float imuCalibEngineDelegate_provideImuOutputDataRateInHz() override { return rate; }
    unsigned int imuCalibEngineDelegate_provideImuCalibPspCopy(void* buffer, unsigned int capacity) override {
        const unsigned int n = std::min<unsigned int>(capacity, static_cast<unsigned int>(held.size()));
        std::memcpy(buffer, held.data(), n);
        return n;
    }
    int imuCalibEngineDelegate_writeImuCalibPsp(const void* passport, unsigned int size) override {
        const auto* p = static_cast<const std::uint8_t*>(passport);
        held.assign(p, p + size);
        return 1;
    }
    void imuCalibEngineDelegate_startImuMeasurements() override { ++starts; }
    void imuCalibEngineDelegate_stopImuMeasurements() override { ++stops; }

    float rate = 100.0f;
    std::vector<std::uint8_t> held;
    int starts = 0;
    int stops = 0;
};

struct XmRotaryTable {
    explicit XmRotaryTable(XMImuCalibEngine& e) : engine(e) {}

    XMImuCalibEngine& engine;
    double g = 9.81;  // per second squared
    XmInjected e[3];
    double noise[3] = {0, 0, 0};
    double tilt[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // board frame from table frame
    std::mt19937 rng{42};
    std::uint32_t t = 1000;
    double temperature = 20.0;
    unsigned int samples = 400;

    void measure(unsigned int i, const double truth[3], float out[3]) {
        std::normal_distribution<double> n(0.0, 1.0);
        for (int r = 0; r < 3; ++r) {
            double v = e[i].b[r] + e[i].drift[r] * temperature + noise[i] * n(rng);
            for (int c = 0; c < 3; ++c) {
                v += e[i].s[r][c] * truth[c];
            }
            out[r] = static_cast<float>(v);
        }
    }
    // One stage: the table axis up (dir 0) or down, resting or turning once about it.
    void stage(int axis, int dir, bool turning) {
        engine.imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Start);
        const double sign = dir == 0 ? 1.0 : -1.0;
        for (unsigned int k = 0; k < samples; ++k, t += 10) {
            double tableF[3] = {0, 0, 0};
            double tableW[3] = {0, 0, 0};
            tableF[axis] = sign * g / 100.0;
            if (turning) {
                tableF[axis] = g / 100.0;
                tableW[axis] = sign * 2 * std::numbers::pi / samples;
            }
            double f[3];
            double w[3];
            XM_Multiply_Matrix_3x3_By_Vector_3d(f, tilt, tableF);
            XM_Multiply_Matrix_3x3_By_Vector_3d(w, tilt, tableW);
            sExternalImuRawData imu;
            imu.sourceTimeTag = t;
            imu.temperature = static_cast<float>(temperature);
            measure(kEngAcc, f, imu.dv);
            measure(kEngGyro, w, imu.dtheta);
            sExternalInclinometerRawData incl;
            incl.sourceTimeTag = t;
            incl.temperature = imu.temperature;
            measure(kEngIncl, f, incl.axes);
            engine.processImuMeasurements(imu);
            engine.processInclMeasurements(incl);
            temperature += 0.001;
        }
        engine.imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Finish);
    }
};

class CalibEngine : public testing::Test {
protected:
    void SetUp() override {
        engine.connectImuCalibEngineDelegate(&imu);
        setSaveImuSensorBiasesCallback([this](XMImuSensorType type, const double* b) {
            std::memcpy(userBiases[type], b, sizeof userBiases[type]);
            return true;
        });
        setGetImuSensorBiasesCallback([this](XMImuSensorType type, double* b) {
            std::memcpy(b, userBiases[type], sizeof userBiases[type]);
            return true;
        });
        setSaveImuCalibPspCallback([this](const void* p, unsigned int n) {
            backup.assign(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
            return true;
        });
        setGetImuCalibPspCallback([this](void* p, unsigned int capacity) {
            const unsigned int n = std::min<unsigned int>(capacity, static_cast<unsigned int>(backup.size()));
            std::memcpy(p, backup.data(), n);
            return n;
        });
        config.setLatitude(55.75f);
        config.setAltitude(150.0f);
        config.setDate(19, 12, 2026);
        config.setTime(7, 45, 0);
        table.g = XM_Calculate_Normal_Gravity(config.latitude, config.altitude);
    }
    void TearDown() override {
        setSaveImuSensorBiasesCallback({});
        setGetImuSensorBiasesCallback({});
        setSaveImuCalibPspCallback({});
        setGetImuCalibPspCallback({});
    }
    void start(XMImuCalibMode mode) {
        config.setMode(mode);
        engine.imuCalibEngineAPI_applyCalibEngineCfg(&config);
        engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Init);
    }
    void rotarySession() {
        for (int axis = 0; axis < 3; ++axis) {
            for (int dir = 0; dir < 2; ++dir) {
                table.stage(axis, dir, false);
            }
        }
        for (int axis = 0; axis < 3; ++axis) {
            for (int dir = 0; dir < 2; ++dir) {
                table.stage(axis, dir, true);
            }
        }
    }
    std::vector<std::uint8_t> passport() {
        std::vector<std::uint8_t> p(954);
        EXPECT_EQ(engine.imuCalibEngineAPI_getCopyOfCalibPsp(p.data(), 954), 954u);
        return p;
    }
    // A passport with the temperature model the table injects, as the board's factory left it.
    void preloadTemperatureModel() {
        engine.imuCalibEngineAPI_initImuCalibPsp(kXMImuCalibPspInitMode_New);
        std::vector<std::uint8_t> p = passport();
        XM_IMU_Cubic_Thermo_Model models[3];
        for (int i = 0; i < 3; ++i) {
            models[i].lowerBound = -40;
            models[i].upperBound = 85;
            std::memcpy(models[i].c[1], table.e[i].drift, sizeof table.e[i].drift);
        }
        const XM_Packed_Date_Time date{25, 3, 1, 10, 0, 0};
        ASSERT_EQ(XM_Add_Thermo_Model_To_IMU_Calibration_Passport(p.data(), XM_IMU_Config__Get_Config(), models, &date),
                  0);
        imu.held = p;
        engine.imuCalibEngineAPI_initImuCalibPsp(kXMImuCalibPspInitMode_CopyFromImu);
    }

    XmFakeImu imu;
    XMImuCalibEngine engine;
    XMImuCalibEngineConfig config;
    XmRotaryTable table = XmRotaryTable(engine);
    double userBiases[3][3] = {};
    std::vector<std::uint8_t> backup;
};

const XmInjected kXmAccErrors{{{1.0021, 0.0032, -0.0011}, {-0.0008, 0.9984, 0.0025}, {0.0017, -0.0013, 1.0012}},
                              {0.0011, -0.0006, 0.0019},
                              {2e-6, -1e-6, 3e-6}};
const XmInjected kXmGyroErrors{{{0.9972, -0.0022, 0.0013}, {0.0024, 1.0031, -0.0009}, {0.0006, 0.0018, 0.9993}},
                               {3e-6, -2e-6, 1.5e-6},
                               {1e-8, 2e-8, -1e-8}};
const XmInjected kXmInclErrors{{{1.0005, 0.0003, 0}, {-0.0002, 0.9997, 0.0001}, {0.0001, 0.0004, 1.0008}},
                               {-0.0003, 0.0004, 0.0002},
                               {0, 0, 0}};

// (I + M) S compared with I, and the total bias with the injected one, through the unpacked passport.
int xmCompareRecovered(const std::vector<std::uint8_t>& p, const XmInjected* truth, double matrixTol,
                       const double* biasTol) {
    XM_IMU_Calibr_Data rec[3];
    EXPECT_EQ(XM_Convert_Binary_Passport_To_Core_Internal_Passport(rec, p.data(), XM_IMU_Config__Get_Config()), 0);
    int compared = 0;
    for (int i = 0; i < 3; ++i) {
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(rec[i].c0[r], truth[i].b[r], biasTol[i]) << "sensor " << i << " axis " << r;
            EXPECT_NEAR(rec[i].c1[r], truth[i].drift[r], 1e-15) << i;
            ++compared;
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int k = 0; k < 3; ++k) {
                    v += ((r == k ? 1.0 : 0.0) + rec[i].matrix[r][k]) * truth[i].s[k][c];
                }
                EXPECT_NEAR(v, r == c ? 1.0 : 0.0, matrixTol) << "sensor " << i << " " << r << c;
                ++compared;
            }
        }
    }
    return compared;
}

}  // namespace

TEST_F(CalibEngine, RotaryTableSessionRecoversInjectedErrors) {
    table.e[kEngAcc] = kXmAccErrors;
    table.e[kEngGyro] = kXmGyroErrors;
    table.e[kEngIncl] = kXmInclErrors;
    preloadTemperatureModel();
    EXPECT_EQ(engine.imuCalibEngineAPI_getImuCalibPspInitMode(), kXMImuCalibPspInitMode_CopyFromImu);
    start(kXMImuCalibMode_Dynamic);
    ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Launched);
    EXPECT_EQ(imu.starts, 1);
    EXPECT_EQ(engine.samplePeriodMs(), 10u);
    EXPECT_NEAR(engine.referenceValues()[kEngAcc], table.g / 100, 1e-15);
    EXPECT_NEAR(engine.referenceValues()[kEngGyro], 2 * std::numbers::pi, 1e-15);
    rotarySession();
    ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Launched)
        << engine.imuCalibEngineAPI_getCalibProcErrorDescription();
    engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate);
    ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Finished)
        << engine.imuCalibEngineAPI_getCalibProcErrorDescription();
    EXPECT_EQ(imu.stops, 1);
    EXPECT_STREQ(engine.imuCalibEngineAPI_getCalibProcErrorDescription(), "ok");

    std::vector<std::uint8_t> p = passport();
    EXPECT_EQ(XM_Verify_IMU_Calibration_Passport(p.data(), 954), 0);
    EXPECT_EQ(p[18], 0x03);
    EXPECT_EQ(p[213], 26);
    EXPECT_EQ(std::memcmp(p.data() + 19, "LIRA0042", 9), 0);
    const double biasTol[3] = {1e-7, 1e-10, 1e-7};
    EXPECT_EQ(xmCompareRecovered(p, &table.e[0], 1e-5, biasTol), 36);

    // To the IMU and back byte for byte, and to the backup.
    EXPECT_EQ(engine.imuCalibEngineAPI_writeImuCalibPsp(kXMImuCalibPspWriteLocation_Imu), 1);
    EXPECT_EQ(imu.held, p);
    EXPECT_EQ(engine.imuCalibEngineAPI_writeImuCalibPsp(kXMImuCalibPspWriteLocation_HostBackup), 1);
    EXPECT_EQ(backup, p);
    engine.imuCalibEngineAPI_initImuCalibPsp(kXMImuCalibPspInitMode_Backup);
    EXPECT_EQ(passport(), p);
}

TEST_F(CalibEngine, NoisySessionWithinThreeStandardErrors) {
    table.e[kEngAcc] = kXmAccErrors;
    table.e[kEngGyro] = kXmGyroErrors;
    table.e[kEngIncl] = kXmInclErrors;
    table.noise[kEngAcc] = table.noise[kEngIncl] = 2e-4;  // m/s per sample
    table.noise[kEngGyro] = 2e-5;                     // rad per sample
    preloadTemperatureModel();
    start(kXMImuCalibMode_Dynamic);
    rotarySession();
    engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate);
    ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Finished);
    const double n = table.samples;
    const double r = table.g / 100;
    // Bias: mean of six stages; matrix: difference of two stage means (sums for the gyroscope) over 2r.
    const double biasSe[3] = {2e-4 / std::sqrt(6 * n), 2e-5 / std::sqrt(6 * n), 2e-4 / std::sqrt(6 * n)};
    const double accMatrixSe = 2e-4 * std::sqrt(2 / n) / (2 * r);
    const double gyroMatrixSe = 2e-5 * std::sqrt(2 * n) / (4 * std::numbers::pi);
    const double biasTol[3] = {3 * biasSe[0], 3 * biasSe[1], 3 * biasSe[2]};
    EXPECT_EQ(xmCompareRecovered(passport(), &table.e[0], 3 * std::max(accMatrixSe, gyroMatrixSe), biasTol), 36);
}

TEST_F(CalibEngine, MisalignmentServiceAndUserBiases) {
    engine.imuCalibEngineAPI_initImuCalibPsp(kXMImuCalibPspInitMode_New);
    for (double tiltDeg : {2.0, 6.0}) {
        // Tilted about the diagonal of X and Y, so that each axis carries under a tenth of gravity.
        const double a = tiltDeg * std::numbers::pi / 180;
        const double k = std::sqrt(0.5);
        const double c = std::cos(a);
        const double s = std::sin(a);
        const double tilt[3][3] = {{c + (1 - c) * k * k, (1 - c) * k * k, s * k},
                                   {(1 - c) * k * k, c + (1 - c) * k * k, -s * k},
                                   {-s * k, s * k, c}};
        std::memcpy(table.tilt, tilt, sizeof tilt);
        start(kXMImuCalibMode_Misalignment);
        table.stage(2, 0, false);
        table.stage(2, 1, false);
        std::string log = xmCapturedStdout(
            [&] { engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate); });
        if (tiltDeg > 5) {
            xmExpectTiltRefused(engine, log);
            continue;
        }
        ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Finished) << log;
        std::vector<std::uint8_t> p = passport();
        EXPECT_EQ(p[18], 0x07);
        XM_IMU_Calibration_Data_For_Applying d;
        ASSERT_EQ(XM_Unpack_IMU_Calibration_Passport_For_Applying(&d, nullptr, p.data(), 0, true, 100), 0);
        // The corrected vertical of the tilted board is the table's vertical.
        double up[3];
        const double tableUp[3] = {tilt[0][2], tilt[1][2], tilt[2][2]};
        XM_Multiply_Matrix_3x3_By_Vector_3d(up, d.matrixB, tableUp);
        EXPECT_NEAR(up[0], 0, 1e-6);
        EXPECT_NEAR(up[1], 0, 1e-6);
        EXPECT_NEAR(up[2], 1, 1e-6);
        // The gyroscope takes the accelerometer's orientation.
        EXPECT_EQ(std::memcmp(p.data() + 609, p.data() + 705, 72), 0);
    }

    // Service biases go into the passport; user biases only to the host, in rate units.
    std::memset(table.tilt, 0, sizeof table.tilt);
    table.tilt[0][0] = table.tilt[1][1] = table.tilt[2][2] = 1;
    table.e[kEngAcc].b[0] = 0.0005;
    table.e[kEngGyro].b[2] = 2e-6;
    engine.imuCalibEngineAPI_initImuCalibPsp(kXMImuCalibPspInitMode_New);
    start(kXMImuCalibMode_ServiceBias);
    table.stage(2, 0, false);
    engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate);
    ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Finished);
    std::vector<std::uint8_t> p = passport();
    EXPECT_EQ(p[18], 0x08);
    double stored;
    std::memcpy(&stored, p.data() + 903, 8);
    EXPECT_NEAR(stored, 0.05, 1e-7);

    start(kXMImuCalibMode_UserBias);
    EXPECT_EQ(userBiases[kXMImuSensorType_Acc][0], 0.0);  // zeroed at init
    table.stage(2, 1, false);
    engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate);
    ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Finished);
    EXPECT_EQ(passport(), p);
    EXPECT_NEAR(userBiases[kXMImuSensorType_Acc][0], 0.05, 1e-7);
    EXPECT_NEAR(userBiases[kXMImuSensorType_Gyro][2], 2e-4, 1e-9);
    double got[3];
    EXPECT_TRUE(engine.imuCalibEngineAPI_getUserCalibratedBiasesForSensor(kXMImuSensorType_Gyro, got));
    EXPECT_NEAR(got[2], 2e-4, 1e-9);
    EXPECT_TRUE(engine.imuCalibEngineAPI_clearImuCalibParamsForMode(kXMImuCalibMode_ServiceBias));
    EXPECT_EQ(passport()[18], 0x00);
    EXPECT_EQ(userBiases[kXMImuSensorType_Gyro][2], 0.0);
    EXPECT_FALSE(engine.imuCalibEngineAPI_clearImuCalibParamsForMode(static_cast<XMImuCalibMode>(5)));
}

TEST_F(CalibEngine, RefusalsAndStateMachine) {
    struct Case {
        const char* name;
        XMImuCalibMode mode;
        float rate;
        XM_Error_Type code;
        const char* words;
    };
    const Case cases[] = {
        {"temperature mode", kXMImuCalibMode_TempModel, 100, -11, "Launched calibration mode is not yet implemented!"},
        {"no rate", kXMImuCalibMode_Dynamic, 0, -14, "provided imu data rate = 0.0 [Hz] is equal or less than zero!"},
        {"unknown mode", static_cast<XMImuCalibMode>(9), 100, -11, "Failed to perform calibration mode specific init!"},
    };
    engine.imuCalibEngineAPI_initImuCalibPsp(kXMImuCalibPspInitMode_New);
    for (const Case& c : cases) {
        imu.rate = c.rate;
        std::string log = xmCapturedStdout([&] { start(c.mode); });
        EXPECT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Error) << c.name;
        EXPECT_EQ(engine.lastResult(), c.code) << c.name;
        EXPECT_NE(log.find(c.words), std::string::npos) << c.name << ": " << log;
        EXPECT_NE(log.find("Failed to init calibration procedure! Error description: "), std::string::npos) << c.name;
    }
    EXPECT_EQ(imu.starts, 0);
    imu.rate = 200;
    start(kXMImuCalibMode_Dynamic);
    ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Launched);
    EXPECT_EQ(engine.samplePeriodMs(), 5u);
    std::string log = xmCapturedStdout([&] {
        start(kXMImuCalibMode_Dynamic);
        engine.imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Finish);
        engine.imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Start);
        engine.imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Start);
        engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate);
    });
    EXPECT_NE(log.find("Attempt to init calibration procedure when it is already launched!"), std::string::npos);
    EXPECT_NE(log.find("Attempt to finish calibration stage when it is already finished!"), std::string::npos);
    EXPECT_NE(log.find("Attempt to start calibration stage when it is already launched!"), std::string::npos);
    EXPECT_NE(log.find("Attempt to perform parameters calculation for not running calibration or during "
                       "unfinished calibration stage!"),
              std::string::npos);
    EXPECT_TRUE(engine.isStageRunning());
    EXPECT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Launched);
    // A sample off the 5 ms grid stops the run.
    sExternalImuRawData s;
    s.sourceTimeTag = 100;
    engine.processImuMeasurements(s);
    s.sourceTimeTag = 103;
    xmCapturedStdout([&] { engine.processImuMeasurements(s); });
    EXPECT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Error);
    EXPECT_STREQ(engine.imuCalibEngineAPI_getCalibProcErrorDescription(), "invalid_timestamp");
    xmCapturedStdout([&] { engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Break); });
    EXPECT_EQ(imu.stops, 0);

    // Calculating with the default date (year 2000) computes but cannot write: the passport stays.
    imu.rate = 100;
    config.setDate(1, 1, 2000);
    start(kXMImuCalibMode_ServiceBias);
    const std::vector<std::uint8_t> before = passport();
    table.stage(2, 0, false);
    log = xmCapturedStdout([&] { engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate); });
    EXPECT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Error);
    EXPECT_EQ(engine.lastResult(), -18);
    EXPECT_EQ(passport(), before);
    EXPECT_EQ(imu.stops, 1);
    // A year the passport's year byte cannot hold gives no date either, rather than a wrapped one.
    config.setDate(1, 1, 2300);
    start(kXMImuCalibMode_ServiceBias);
    table.stage(2, 0, false);
    xmCapturedStdout([&] { engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate); });
    EXPECT_EQ(engine.lastResult(), -18);
    EXPECT_EQ(passport(), before);
    engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Init);
    engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Break);
    EXPECT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Aborted);

    // Copies and passport initialisation.
    std::vector<std::uint8_t> small(953);
    log = xmCapturedStdout([&] { EXPECT_EQ(engine.imuCalibEngineAPI_getCopyOfCalibPsp(small.data(), 953), 0u); });
    EXPECT_NE(log.find("Destination container size is less than actual passport size!"), std::string::npos);
    imu.held.assign(900, 0x11);
    log = xmCapturedStdout([&] { engine.imuCalibEngineAPI_initImuCalibPsp(kXMImuCalibPspInitMode_CopyFromImu); });
    EXPECT_EQ(engine.imuCalibEngineAPI_getImuCalibPspInitMode(), kXMImuCalibPspInitMode_CopyFromImu);
    EXPECT_NE(log.find("Copied existing calibration passport has unexpected size = 900 bytes. Expected size = 954 "
                       "bytes."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Existing calibration passport verification failed!"), std::string::npos);
    log = xmCapturedStdout([&] {
        EXPECT_EQ(engine.imuCalibEngineAPI_writeImuCalibPsp(kXMImuCalibPspWriteLocation_Imu), 0);
        start(kXMImuCalibMode_Dynamic);
    });
    EXPECT_NE(log.find("Cannot write calibration passport! Validity verification failed!"), std::string::npos);
    EXPECT_NE(log.find("Calibration passport verification failed!"), std::string::npos);
    EXPECT_EQ(imu.held.size(), 900u);
}
