#include "imuSubsystem/hardware/xmimudriver.h"

#include "imuSubsystem/calibration/tests/XmCalibChecks.h"
#include "imuSubsystem/tools/tests/XmCapture.h"
#include "imusim/SimulatedLiraImu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

using imusim::MotionSegment;
using imusim::SimulatedLiraImu;

namespace {

// The driver wired to a simulated board through the host callbacks, stepped 10 ms at a time.
struct XmDriverRig {
    SimulatedLiraImu board;
    XMImuDriver driver;
    unsigned int now = 0;
    std::vector<std::array<double, 6>> truth;  // true increments of each parsed frame

    XmDriverRig() { bind(); }
    // The host callbacks are process-wide: the rig that last bound them gets the bytes.
    void bind() {
        setSendImuDataCallback([this](unsigned char* d, int n) { board.receive(d, static_cast<std::size_t>(n)); });
        setGetTimeCallback([this] { return now; });
    }
    ~XmDriverRig() {
        setSendImuDataCallback({});
        setGetTimeCallback({});
        setGetImuSensorBiasesCallback({});
    }
    void step() {
        now += 10;
        board.advanceTo(now);
        const std::vector<std::uint8_t> out = board.takeOutput();
        if (!out.empty()) {
            truth.push_back(board.lastTrueIncrements());
        }
        for (std::size_t at = 0; at < out.size(); at += 512) {
            const int n = static_cast<int>(std::min<std::size_t>(512, out.size() - at));
            driver.receiveDataFromImu(out.data() + at, n, now);
            while (driver.parseReceivedData(0)) {
            }
        }
        driver.processRealTimeTick(now);
    }
    void run(unsigned int ms) {
        for (unsigned int end = now + ms; now < end;) {
            step();
        }
    }
    bool initialise() {
        driver.performImuParamsInit();
        for (int i = 0; i < 500 && !driver.isImuParamsInitPerformed(); ++i) {
            step();
        }
        return driver.isImuParamsInitPerformed();
    }
};

sExternalImuRawData xmImuSample(std::uint32_t t) {
    sExternalImuRawData s;
    s.sourceTimeTag = t;
    s.dv[0] = static_cast<float>(t);
    return s;
}

}  // namespace

TEST(XmImuDriver, QueuesKeepTheNewestTen) {
    XMImuDriver d;
    for (std::uint32_t t = 1; t <= 11; ++t) {
        sExternalImuRawData s = xmImuSample(t);
        d.processDataStructFromExternalSource(&s, EXTERNAL_IMU_RAW_DATA, 0);
    }
    sExternalInclinometerRawData incl;
    incl.sourceTimeTag = 5;
    d.processDataStructFromExternalSource(&incl, EXTERNAL_INCLINOMETER_RAW_DATA, 0);
    d.processDataStructFromExternalSource(&incl, LOG_DATA, 0);
    EXPECT_EQ(d.getTotalNumOfReceivedImuData(), 11);
    EXPECT_EQ(d.getTotalNumOfReceivedInclData(), 1);
    sExternalImuRawData s;
    ASSERT_TRUE(d.peekLastImuData(&s));
    EXPECT_EQ(s.sourceTimeTag, 11u);
    std::vector<std::uint32_t> popped;
    while (d.popNextImuData(&s)) {
        popped.push_back(s.sourceTimeTag);
    }
    EXPECT_EQ(popped, (std::vector<std::uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_FALSE(d.popNextImuData(&s));
    EXPECT_FALSE(d.peekLastImuData(&s));
    for (std::uint32_t t = 20; t < 23; ++t) {
        s = xmImuSample(t);
        d.processDataStructFromExternalSource(&s, EXTERNAL_IMU_RAW_DATA, 0);
    }
    EXPECT_TRUE(d.popNextImuData(nullptr));
    ASSERT_TRUE(d.popNextImuData(&s));
    EXPECT_EQ(s.sourceTimeTag, 21u);
    d.clearImuData();
    EXPECT_FALSE(d.haveImuData());
    EXPECT_EQ(d.getTotalNumOfReceivedImuData(), 14);
    EXPECT_TRUE(d.haveInclData());
    d.reset();
    EXPECT_FALSE(d.haveInclData());
    EXPECT_EQ(d.getTotalNumOfReceivedInclData(), 0);
    EXPECT_EQ(d.getImuType(), 5);
}

TEST(XmImuDriver, InputKeepsTheNewest1024BytesUntilParsed) {
    XMImuDriver d;
    ASSERT_TRUE(d.startImuMeasurements());
    d.processRealTimeTick(100);  // the start goes out and the output flag is set
    // Twenty 59-byte measurement frames in one piece: the newest 1024 bytes hold the last 17 whole.
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t t = 1; t <= 20; ++t) {
        std::vector<std::uint8_t> data(49, 0);
        for (int k = 0; k < 4; ++k) {
            data[1 + k] = static_cast<std::uint8_t>(t >> (8 * k));
        }
        const std::vector<std::uint8_t> f = SimulatedLiraImu::frame(0x80, data);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    ASSERT_EQ(bytes.size(), 20u * 59u);
    d.receiveDataFromImu(bytes.data(), static_cast<int>(bytes.size()), 200);
    while (d.parseReceivedData(0)) {
    }
    EXPECT_EQ(d.getTotalNumOfReceivedImuData(), 17);
    sExternalImuRawData s;
    ASSERT_TRUE(d.popNextImuData(&s));
    EXPECT_EQ(s.sourceTimeTag, 11u);  // ten deep: 11 to 20
    ASSERT_TRUE(d.peekLastImuData(&s));
    EXPECT_EQ(s.sourceTimeTag, 20u);
}

TEST(XmImuDriver, CalibrationParametersAndUserBiases) {
    XmDriverRig rig;
    setGetImuSensorBiasesCallback([](XMImuSensorType, double* b) {
        b[0] = 0.5;
        b[1] = 0;
        b[2] = 0;
        return true;
    });
    // Before a passport is extracted: the defaults, host biases unused.
    XMImuSensorCalibParameters p;
    for (int sensor : {0, 1, 2, 3}) {
        ASSERT_TRUE(rig.driver.fillCalibrationParametersForSensor(p, static_cast<XMImuSensorType>(sensor)));
        EXPECT_TRUE(p.thermoModelValidFlag);
        EXPECT_EQ(p.thermoModelMinTemperature, -60.0);
        EXPECT_EQ(p.thermoModelMaxTemperature, 125.0);
        EXPECT_EQ(p.thermoModelCoefs[0][3], 0.0);
        EXPECT_EQ(p.misalignmentDcm[1][1], 1.0);
    }
    ASSERT_EQ(XM_IMU_Config__Init(), 0);
    std::vector<std::uint8_t> psp(954);
    ASSERT_EQ(XM_Make_Empty_IMU_Calibration_Passport(psp.data(), "SIM", 0), 0);
    double biases[3][3] = {{0.01, 0, 0}, {0.002, 0, 0}, {0.03, 0, 0}};
    double dev[3][3][3] = {};
    dev[1][0][1] = 0.001;
    const XM_Packed_Date_Time date{26, 1, 2, 3, 4, 5};
    XM_IMU_Cubic_Thermo_Model models[3];
    ASSERT_EQ(XM_Add_Thermo_Model_To_IMU_Calibration_Passport(psp.data(), XM_IMU_Config__Get_Config(), models, &date),
              0);
    ASSERT_EQ(XM_Add_Dynamic_Data_To_IMU_Calibration_Passport(psp.data(), XM_IMU_Config__Get_Config(), biases, dev,
                                                              nullptr, nullptr, &date),
              0);
    rig.board.setPassport(psp);
    ASSERT_TRUE(rig.initialise());
    EXPECT_EQ(rig.driver.extractSensorsCalibrationParameters(), 0);
    std::vector<std::uint8_t> copy(954);
    EXPECT_EQ(rig.driver.provideCopyOfCalibrationPassport(copy.data(), 954), 954u);
    EXPECT_EQ(copy, psp);
    ASSERT_TRUE(rig.driver.fillCalibrationParametersForSensor(p, kXMImuSensorType_Gyro));
    EXPECT_NEAR(p.thermoModelCoefs[0][3], 0.002 + 0.005, 1e-15);
    EXPECT_NEAR(p.misalignmentDcm[0][1], 0.001, 1e-15);
    ASSERT_TRUE(rig.driver.fillCalibrationParametersForSensor(p, kXMImuSensorType_Incl));
    EXPECT_NEAR(p.thermoModelCoefs[0][3], 0.03 + 0.005, 1e-15);
    ASSERT_TRUE(rig.driver.fillCalibrationParametersForSensor(p, static_cast<XMImuSensorType>(3)));
    EXPECT_EQ(p.thermoModelCoefs[0][3], 0.0);

    // Commands while the controller is busy are refused; a bad passport is not sent.
    EXPECT_TRUE(rig.driver.startImuMeasurements());
    EXPECT_FALSE(rig.driver.stopImuMeasurements());
    copy[500] ^= 1;
    EXPECT_EQ(rig.driver.saveCalibrationPassportToImu(copy.data(), 954), 0);
}

namespace {

imusim::Mat3 xmUpAttitude(int axis, int dir) {
    // Body-to-local attitudes that put the body axis up (dir 0) or down.
    const double h = std::numbers::pi / 2;
    switch (axis * 2 + dir) {
    case 0: return imusim::rotation({0, 1, 0}, -h);
    case 1: return imusim::rotation({0, 1, 0}, h);
    case 2: return imusim::rotation({1, 0, 0}, h);
    case 3: return imusim::rotation({1, 0, 0}, -h);
    case 4: return imusim::identity();
    default: return imusim::rotation({1, 0, 0}, std::numbers::pi);
    }
}

constexpr double kXmSegmentS = 3.0;
constexpr double kXmRestS = 1.0;

// Six resting positions and six full turns, each followed by a rest on the next position.
std::vector<MotionSegment> xmRotaryScript() {
    std::vector<MotionSegment> s;
    MotionSegment lead;
    lead.durationS = 2.0;
    s.push_back(lead);
    for (int axis = 0; axis < 3; ++axis) {
        for (int dir = 0; dir < 2; ++dir) {
            MotionSegment m;
            m.durationS = kXmSegmentS + kXmRestS;
            m.attitude = xmUpAttitude(axis, dir);
            s.push_back(m);
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        for (int dir = 0; dir < 2; ++dir) {
            MotionSegment turn;
            turn.kind = MotionSegment::Rotation;
            turn.durationS = kXmSegmentS;
            turn.attitude = xmUpAttitude(axis, 0);
            turn.bodyAxis = {0, 0, 0};
            turn.bodyAxis[axis] = 1;
            turn.rateRadPerS = (dir == 0 ? 1 : -1) * 2 * std::numbers::pi / kXmSegmentS;
            s.push_back(turn);
            MotionSegment rest;
            rest.durationS = kXmRestS;
            rest.attitude = turn.attitude;
            s.push_back(rest);
        }
    }
    return s;
}

// The board on a rotary table with a calibration engine behind the driver: injected scale,
// misalignment, bias and linear temperature drift errors, and a factory passport that describes the
// drift (per sample: c1 = drift dt, c0 = -drift tRef dt).
class XmBoardCalibration : public testing::Test {
protected:
    static constexpr double kTRef = 25.0;

    void SetUp() override {
        rig.driver.connectImuCalibEngine(&engine);
        cfg.setLatitude(48.1f);
        cfg.setAltitude(520.0f);
        cfg.setDate(19, 12, 2026);
        cfg.setTime(8, 0, 0);
        rig.board.setGravity(XM_Calculate_Normal_Gravity(cfg.latitude, cfg.altitude));
        acc.k = {1.0021, 0.0032, -0.0011, -0.0008, 0.9984, 0.0025, 0.0017, -0.0013, 1.0012};
        acc.bias = {0.011, -0.006, 0.019};
        acc.driftPerDegree = {2e-4, -1e-4, 3e-4};
        gyro.k = {0.9972, -0.0022, 0.0013, 0.0024, 1.0031, -0.0009, 0.0006, 0.0018, 0.9993};
        gyro.bias = {3e-4, -2e-4, 1.5e-4};
        gyro.driftPerDegree = {1e-6, 2e-6, -1e-6};
        rig.board.setErrors(acc, gyro);
        rig.board.setTemperature(20.0, 0.05, kTRef);

        ASSERT_EQ(XM_IMU_Config__Init(), 0);
        std::vector<std::uint8_t> factory(954);
        ASSERT_EQ(XM_Make_Empty_IMU_Calibration_Passport(factory.data(), "LIRA-SIM-0001", 0), 0);
        XM_IMU_Cubic_Thermo_Model models[3];
        for (int i = 0; i < 2; ++i) {
            models[i].lowerBound = -40;
            models[i].upperBound = 85;
            for (int a = 0; a < 3; ++a) {
                models[i].c[1][a] = bySensor[i]->driftPerDegree[a] * 0.01;
                models[i].c[0][a] = -bySensor[i]->driftPerDegree[a] * kTRef * 0.01;
            }
        }
        const XM_Packed_Date_Time factoryDate{25, 6, 1, 9, 0, 0};
        ASSERT_EQ(XM_Add_Thermo_Model_To_IMU_Calibration_Passport(factory.data(), XM_IMU_Config__Get_Config(), models,
                                                                   &factoryDate),
                  0);
        rig.board.setPassport(factory);
        ASSERT_TRUE(rig.initialise());
        rig.driver.extractSensorsCalibrationParameters();
        engine.imuCalibEngineAPI_initImuCalibPsp(kXMImuCalibPspInitMode_CopyFromImu);
    }

    void runTo(double s) {
        while (rig.now < static_cast<unsigned int>(std::lround(s * 1000))) {
            rig.step();
        }
    }
    // One stage from `from` to `to` seconds of the board's clock.
    void stage(double from, double to) {
        runTo(from);
        engine.imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Start);
        runTo(to);
        engine.imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Finish);
        ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Launched)
            << engine.imuCalibEngineAPI_getCalibProcErrorDescription() << " at " << from;
    }
    void launch(XMImuCalibMode mode) {
        cfg.setMode(mode);
        engine.imuCalibEngineAPI_applyCalibEngineCfg(&cfg);
        engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Init);
        ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Launched);
        rig.run(100);
        ASSERT_TRUE(rig.board.outputOn());
    }
    // The script's clock is the board's, which runs on: the first segment holds `attitude` until
    // `lead` seconds from now.
    MotionSegment holdFromNow(const imusim::Mat3& attitude, double lead) const {
        MotionSegment m;
        m.durationS = rig.now / 1000.0 + lead;
        m.attitude = attitude;
        return m;
    }
    // The six positions and six turns; the engine's passport then holds the dynamic calibration.
    void dynamicSession() {
        rig.board.setMotion(xmRotaryScript());
        launch(kXMImuCalibMode_Dynamic);
        double t = 2.0;
        for (int i = 0; i < 6; ++i, t += kXmSegmentS + kXmRestS) {
            stage(t + 0.5, t + kXmSegmentS);
        }
        for (int i = 0; i < 6; ++i, t += kXmSegmentS + kXmRestS) {
            stage(t, t + kXmSegmentS);
        }
        engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate);
        ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Finished)
            << engine.imuCalibEngineAPI_getCalibProcErrorDescription();
    }
    std::vector<std::uint8_t> enginePassport() {
        std::vector<std::uint8_t> psp(954);
        EXPECT_EQ(engine.imuCalibEngineAPI_getCopyOfCalibPsp(psp.data(), 954), 954u);
        return psp;
    }
    // The engine's passport to the board, and back through a fresh driver byte for byte.
    void writeToBoardAndReadBack(const std::vector<std::uint8_t>& psp) {
        rig.run(200);
        ASSERT_EQ(engine.imuCalibEngineAPI_writeImuCalibPsp(kXMImuCalibPspWriteLocation_Imu), 1);
        rig.run(500);
        EXPECT_EQ(rig.board.passport(), psp);
        {
            XmDriverRig again;
            again.board.setPassport(rig.board.passport());
            ASSERT_TRUE(again.initialise());
            std::vector<std::uint8_t> readBack(954);
            ASSERT_EQ(again.driver.provideCopyOfCalibrationPassport(readBack.data(), 954), 954u);
            EXPECT_EQ(readBack, psp);
        }
        rig.bind();
    }
    // Runs `motion` with the output on and compares every sample, corrected with the driver's
    // parameters, with `expected(true increments)`; returns the vectors compared.
    int compareCorrected(std::vector<MotionSegment> motion, int steps,
                         const std::function<std::array<double, 9>(const std::array<double, 6>&)>& expected) {
        EXPECT_GE(rig.driver.extractSensorsCalibrationParameters(), 0);
        XMImuSensorCalibParameters params[3];
        const XMImuSensorType types[3] = {kXMImuSensorType_Acc, kXMImuSensorType_Gyro, kXMImuSensorType_Incl};
        for (int i = 0; i < 3; ++i) {
            rig.driver.fillCalibrationParametersForSensor(params[i], types[i]);
        }
        rig.board.setMotion(std::move(motion));
        rig.board.reset();
        EXPECT_TRUE(rig.driver.startImuMeasurements());
        rig.truth.clear();
        rig.driver.clearImuData();
        rig.driver.clearInclData();
        int checked = 0;
        for (int k = 0; k < steps; ++k) {
            rig.step();
            sExternalImuRawData s;
            sExternalInclinometerRawData incl;
            while (rig.driver.popNextImuData(&s) && rig.driver.popNextInclData(&incl)) {
                if (rig.truth.empty()) {
                    ADD_FAILURE() << "a sample without its truth";
                    return checked;
                }
                const std::array<double, 9> want = expected(rig.truth.back());
                const float* raw[3] = {s.dv, s.dtheta, incl.axes};
                const double temperature[3] = {s.temperature, s.temperature, incl.temperature};
                for (int sensor = 0; sensor < 3; ++sensor) {
                    const XMImuSensorCalibParameters& p = params[sensor];
                    double v[3];
                    double norm = 0;
                    for (int a = 0; a < 3; ++a) {
                        v[a] = raw[sensor][a] -
                               (p.thermoModelCoefs[a][2] * temperature[sensor] + p.thermoModelCoefs[a][3]);
                        norm += want[3 * sensor + a] * want[3 * sensor + a];
                    }
                    double out[3];
                    XM_Multiply_Matrix_3x3_By_Vector_3d(out, p.misalignmentDcm, v);
                    for (int a = 0; a < 3; ++a) {
                        // Float samples carry about 1e-7 of relative rounding.
                        EXPECT_NEAR(out[a], want[3 * sensor + a], 1e-5 * std::sqrt(norm) + 1e-12)
                            << "sensor " << sensor << " axis " << a;
                    }
                    ++checked;
                }
            }
        }
        return checked;
    }

    XmDriverRig rig;
    XMImuCalibEngine engine;
    XMImuCalibEngineConfig cfg;
    imusim::SensorErrors acc;
    imusim::SensorErrors gyro;
    imusim::SensorErrors incl;  // the board's inclinometer is error-free
    const imusim::SensorErrors* bySensor[3] = {&acc, &gyro, &incl};
};

// Board attitude of a board that sits on the table tilted by `tilt` (board frame from table frame),
// the table upright or upside down.
imusim::Mat3 xmOnTable(const imusim::Mat3& tilt, bool upsideDown) {
    const imusim::Mat3 table = upsideDown ? imusim::rotation({1, 0, 0}, std::numbers::pi) : imusim::identity();
    imusim::Mat3 out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) {
                out[3 * r + c] += table[3 * r + k] * tilt[3 * c + k];
            }
        }
    }
    return out;
}

}  // namespace

// A rotary-table session on the simulated board: the engine recovers the injected errors, the
// passport goes to the board and back, and the driver's parameters turn raw samples into the truth.
TEST_F(XmBoardCalibration, RotaryTableSessionOnTheSimulatedBoard) {
    dynamicSession();
    const std::vector<std::uint8_t> psp = enginePassport();
    XM_IMU_Calibr_Data rec[3];
    ASSERT_EQ(XM_Convert_Binary_Passport_To_Core_Internal_Passport(rec, psp.data(), XM_IMU_Config__Get_Config()), 0);
    int compared = 0;
    for (int i = 0; i < 3; ++i) {
        const imusim::SensorErrors& e = *bySensor[i];
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(rec[i].c0[r], (e.bias[r] - e.driftPerDegree[r] * kTRef) * 0.01, 1e-7) << i << r;
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int k = 0; k < 3; ++k) {
                    v += ((r == k ? 1.0 : 0.0) + rec[i].matrix[r][k]) * e.k[3 * k + c];
                }
                EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-5) << "sensor " << i << " " << r << c;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 27);
    writeToBoardAndReadBack(psp);

    MotionSegment turn;
    turn.kind = MotionSegment::Rotation;
    turn.durationS = 5;
    turn.attitude = imusim::rotation({1, 1, 0}, 0.3);
    turn.bodyAxis = {0.6, 0, 0.8};
    turn.rateRadPerS = 1.1;
    const int checked = compareCorrected({holdFromNow(turn.attitude, 0.5), turn}, 300, [](const auto& truth) {
        return std::array<double, 9>{truth[0], truth[1], truth[2], truth[3], truth[4],
                                     truth[5], truth[0], truth[1], truth[2]};
    });
    EXPECT_GT(checked, 600);
}

// The same session with seeded white noise on the accelerometer and the gyroscope: every recovered
// entry lies within three standard errors of the truth.
TEST_F(XmBoardCalibration, NoisyRotaryTableSessionWithinThreeStandardErrors) {
    acc.noiseSigma = 2e-4;   // m/s per sample
    gyro.noiseSigma = 2e-5;  // rad per sample
    rig.board.setErrors(acc, gyro);
    rig.board.setNoiseSeed(1);
    dynamicSession();
    const std::vector<std::uint8_t> psp = enginePassport();
    XM_IMU_Calibr_Data rec[3];
    ASSERT_EQ(XM_Convert_Binary_Passport_To_Core_Internal_Passport(rec, psp.data(), XM_IMU_Config__Get_Config()), 0);
    // Static stages hold 250 samples, turns 300. Biases: the mean of six stage means; matrices:
    // the difference of two stage means over 2 g dt (of two stage sums over 4 pi for the gyroscope).
    // The inclinometer carries no noise: the noise-free bounds.
    const double nStatic = 250;
    const double nTurn = 300;
    const double r = XM_Calculate_Normal_Gravity(cfg.latitude, cfg.altitude) * 0.01;
    const double biasSe[3] = {acc.noiseSigma / std::sqrt(6 * nStatic), gyro.noiseSigma / std::sqrt(6 * nStatic),
                              1e-7 / 3};
    const double matrixSe[3] = {acc.noiseSigma * std::sqrt(2 / nStatic) / (2 * r),
                                gyro.noiseSigma * std::sqrt(2 * nTurn) / (4 * std::numbers::pi), 1e-5 / 3};
    int compared = 0;
    for (int i = 0; i < 3; ++i) {
        const imusim::SensorErrors& e = *bySensor[i];
        for (int row = 0; row < 3; ++row) {
            EXPECT_NEAR(rec[i].c0[row], (e.bias[row] - e.driftPerDegree[row] * kTRef) * 0.01, 3 * biasSe[i])
                << "sensor " << i << " axis " << row;
            ++compared;
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int k = 0; k < 3; ++k) {
                    v += ((row == k ? 1.0 : 0.0) + rec[i].matrix[row][k]) * e.k[3 * k + c];
                }
                EXPECT_NEAR(v, row == c ? 1.0 : 0.0, 3 * matrixSe[i]) << "sensor " << i << " " << row << c;
                ++compared;
            }
        }
    }
    EXPECT_EQ(compared, 36);
}

// After the rotary table, the board is mounted tilted on a stand and recalibrated Z up and Z down:
// a stage with four lost frames is refused, 6 degrees is refused and leaves the board's passport
// alone; 2 degrees with three lost frames is recovered, and corrected samples then read the stand's
// vertical and the turns about it; a later bias change is taken up by a service bias run and
// measured by a user bias run.
TEST_F(XmBoardCalibration, MisalignmentRecalibrationOnTheSimulatedBoard) {
    dynamicSession();
    const std::vector<std::uint8_t> dynamic = enginePassport();
    writeToBoardAndReadBack(dynamic);

    struct Run {
        double tiltDeg;
        int gaps;  // frames of the Z-up stage lost to a bad checksum, half a second apart
    };
    for (const Run run : {Run{2.0, 4}, Run{6.0, 0}, Run{2.0, 3}}) {
        // Tilted about the diagonal of X and Y, so that each axis carries under a tenth of gravity.
        const imusim::Mat3 tilt =
            imusim::rotation({std::sqrt(0.5), -std::sqrt(0.5), 0}, run.tiltDeg * std::numbers::pi / 180);
        const imusim::Mat3 up = xmOnTable(tilt, false);
        const imusim::Mat3 down = xmOnTable(tilt, true);
        rig.run(200);
        MotionSegment downSeg;
        downSeg.durationS = 4.0;
        downSeg.attitude = down;
        const double t0 = rig.now / 1000.0;
        rig.board.setMotion({holdFromNow(up, 4.0), downSeg});
        launch(kXMImuCalibMode_Misalignment);
        runTo(t0 + 1.0);
        engine.imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Start);
        std::string log = xmCapturedStdout([&] {
            for (int g = 0; g < run.gaps; ++g) {
                runTo(t0 + 1.3 + 0.5 * g);
                rig.board.injectFault(imusim::Fault::BadCrc, 1);
            }
            runTo(t0 + 3.5);
        });
        if (run.gaps > 3) {
            // One-sample gaps are filled, three a stage.
            EXPECT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Error);
            EXPECT_EQ(engine.lastResult(), -9);
            EXPECT_NE(log.find("Failed to add imu data to calibration accumulators!"), std::string::npos) << log;
            continue;
        }
        engine.imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Finish);
        stage(t0 + 4.5, t0 + 7.5);
        log = xmCapturedStdout(
            [&] { engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate); });
        if (run.tiltDeg > 5) {
            xmExpectTiltRefused(engine, log);
            rig.run(200);
            EXPECT_EQ(rig.board.passport(), dynamic);
            continue;
        }
        ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Finished) << log;
        const std::vector<std::uint8_t> psp = enginePassport();
        EXPECT_EQ(psp[18], 0x07);
        // The dynamic calibration stays; the gyroscope takes the accelerometer's orientation.
        EXPECT_EQ(std::memcmp(psp.data() + 19, dynamic.data() + 19, 579 - 19), 0);
        EXPECT_EQ(std::memcmp(psp.data() + 609, psp.data() + 705, 72), 0);
        writeToBoardAndReadBack(psp);

        // On the stand, corrected samples are the truth in the stand's frame: its vertical is Z and
        // a turn about it reads as a turn about Z.
        MotionSegment turn;
        turn.kind = MotionSegment::Rotation;
        turn.durationS = 5;
        turn.attitude = up;
        turn.bodyAxis = {tilt[2], tilt[5], tilt[8]};
        turn.rateRadPerS = 0.8;
        const auto inStandFrame = [&tilt](const std::array<double, 6>& truth) {
            std::array<double, 9> inStand{};
            for (int v = 0; v < 3; ++v) {
                for (int r = 0; r < 3; ++r) {
                    for (int k = 0; k < 3; ++k) {
                        inStand[3 * v + r] += tilt[3 * k + r] * truth[3 * (v % 2) + k];
                    }
                }
            }
            return inStand;
        };
        EXPECT_GT(compareCorrected({holdFromNow(up, 1.0), turn}, 500, inStandFrame), 1000);

        // The accelerometer's bias moves after the calibration: a service bias run on the stand
        // (Z up) puts the change into the passport, and corrected samples are the truth again.
        XMImuSensorCalibParameters before;
        rig.driver.fillCalibrationParametersForSensor(before, kXMImuSensorType_Acc);
        const imusim::Vec3 moved{0.004, -0.003, 0.002};  // m/s^2
        for (int a = 0; a < 3; ++a) {
            acc.bias[a] += moved[a];
        }
        rig.board.setErrors(acc, gyro);
        rig.board.setMotion({holdFromNow(up, 10.0)});
        launch(kXMImuCalibMode_ServiceBias);
        const double t1 = rig.now / 1000.0;
        stage(t1 + 0.5, t1 + 3.0);
        engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate);
        ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Finished)
            << engine.imuCalibEngineAPI_getCalibProcErrorDescription();
        const std::vector<std::uint8_t> serviced = enginePassport();
        EXPECT_EQ(serviced[18], 0x0F);
        writeToBoardAndReadBack(serviced);
        EXPECT_GT(compareCorrected({holdFromNow(up, 1.0), turn}, 500, inStandFrame), 1000);

        // Moved once more, measured as user biases: kept by the host in rate units (the change as
        // the corrected axes see it) and added to the driver's constant coefficients.
        double userBiases[3][3] = {};
        setSaveImuSensorBiasesCallback([&userBiases](XMImuSensorType type, const double* b) {
            std::memcpy(userBiases[type], b, sizeof userBiases[type]);
            return true;
        });
        setGetImuSensorBiasesCallback([&userBiases](XMImuSensorType type, double* b) {
            std::memcpy(b, userBiases[type], sizeof userBiases[type]);
            return true;
        });
        for (int a = 0; a < 3; ++a) {
            acc.bias[a] += moved[a];
        }
        rig.board.setErrors(acc, gyro);
        rig.run(200);
        rig.board.setMotion({holdFromNow(up, 10.0)});
        launch(kXMImuCalibMode_UserBias);
        const double t2 = rig.now / 1000.0;
        stage(t2 + 0.5, t2 + 3.0);
        engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Calculate);
        ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Finished);
        EXPECT_EQ(enginePassport(), serviced);
        double seen[3];
        XM_Multiply_Matrix_3x3_By_Vector_3d(seen, before.misalignmentDcm, moved.data());
        XMImuSensorCalibParameters after;
        rig.driver.extractSensorsCalibrationParameters();
        rig.driver.fillCalibrationParametersForSensor(after, kXMImuSensorType_Acc);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(userBiases[kXMImuSensorType_Acc][a], seen[a], 1e-5) << a;
            EXPECT_NEAR(userBiases[kXMImuSensorType_Gyro][a], 0.0, 1e-7) << a;
            EXPECT_NEAR(after.thermoModelCoefs[a][3] - before.thermoModelCoefs[a][3],
                        (moved[a] + userBiases[kXMImuSensorType_Acc][a]) * 0.01, 1e-7)
                << a;
        }
        setSaveImuSensorBiasesCallback({});
        setGetImuSensorBiasesCallback({});
    }
}
