#include "imuSubsystem/hardware/xmimudriver.h"

#include "imusim/SimulatedLiraImu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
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

}  // namespace

// A rotary-table session on the simulated board: the engine recovers the injected errors, the
// passport goes to the board and back, and the driver's parameters turn raw samples into the truth.
TEST(XmImuDriver, RotaryTableSessionOnTheSimulatedBoard) {
    XmDriverRig rig;
    XMImuCalibEngine engine;
    rig.driver.connectImuCalibEngine(&engine);
    XMImuCalibEngineConfig cfg;
    cfg.setLatitude(48.1f);
    cfg.setAltitude(520.0f);
    cfg.setDate(19, 12, 2026);
    cfg.setTime(8, 0, 0);
    cfg.setMode(kXMImuCalibMode_Dynamic);
    rig.board.setGravity(XM_Calculate_Normal_Gravity(cfg.latitude, cfg.altitude));

    imusim::SensorErrors acc;
    acc.k = {1.0021, 0.0032, -0.0011, -0.0008, 0.9984, 0.0025, 0.0017, -0.0013, 1.0012};
    acc.bias = {0.011, -0.006, 0.019};
    acc.driftPerDegree = {2e-4, -1e-4, 3e-4};
    imusim::SensorErrors gyro;
    gyro.k = {0.9972, -0.0022, 0.0013, 0.0024, 1.0031, -0.0009, 0.0006, 0.0018, 0.9993};
    gyro.bias = {3e-4, -2e-4, 1.5e-4};
    gyro.driftPerDegree = {1e-6, 2e-6, -1e-6};
    rig.board.setErrors(acc, gyro);
    const double tRef = 25.0;
    rig.board.setTemperature(20.0, 0.05, tRef);
    rig.board.setMotion(xmRotaryScript());

    // The factory passport describes the temperature drift (per sample: c1 = drift dt, c0 = -drift tRef dt).
    ASSERT_EQ(XM_IMU_Config__Init(), 0);
    std::vector<std::uint8_t> factory(954);
    ASSERT_EQ(XM_Make_Empty_IMU_Calibration_Passport(factory.data(), "LIRA-SIM-0001", 0), 0);
    XM_IMU_Cubic_Thermo_Model models[3];
    const imusim::SensorErrors incl;  // the board's inclinometer is error-free
    const imusim::SensorErrors* bySensor[3] = {&acc, &gyro, &incl};
    for (int i = 0; i < 2; ++i) {
        models[i].lowerBound = -40;
        models[i].upperBound = 85;
        for (int a = 0; a < 3; ++a) {
            models[i].c[1][a] = bySensor[i]->driftPerDegree[a] * 0.01;
            models[i].c[0][a] = -bySensor[i]->driftPerDegree[a] * tRef * 0.01;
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
    engine.imuCalibEngineAPI_applyCalibEngineCfg(&cfg);
    // The script starts at the board's time 0; run to the first position's start.
    const unsigned int scriptStart = 0;
    engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Init);
    ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Launched);
    rig.run(100);
    ASSERT_TRUE(rig.board.outputOn());
    auto runTo = [&](double s) {
        while (rig.now < scriptStart + static_cast<unsigned int>(std::lround(s * 1000))) {
            rig.step();
        }
    };
    auto stage = [&](double from, double to) {
        runTo(from);
        engine.imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Start);
        runTo(to);
        engine.imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Finish);
        ASSERT_EQ(engine.imuCalibEngineAPI_getCalibProcState(), kXMImuCalibProcState_Launched)
            << engine.imuCalibEngineAPI_getCalibProcErrorDescription() << " at " << from;
    };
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

    std::vector<std::uint8_t> psp(954);
    ASSERT_EQ(engine.imuCalibEngineAPI_getCopyOfCalibPsp(psp.data(), 954), 954u);
    XM_IMU_Calibr_Data rec[3];
    ASSERT_EQ(XM_Convert_Binary_Passport_To_Core_Internal_Passport(rec, psp.data(), XM_IMU_Config__Get_Config()), 0);
    int compared = 0;
    for (int i = 0; i < 3; ++i) {
        const imusim::SensorErrors& e = *bySensor[i];
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(rec[i].c0[r], (e.bias[r] - e.driftPerDegree[r] * tRef) * 0.01, 1e-7) << i << r;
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

    // To the board and back byte for byte.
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

    // Samples corrected with the driver's parameters equal the truth.
    ASSERT_GE(rig.driver.extractSensorsCalibrationParameters(), 0);
    XMImuSensorCalibParameters pg;
    XMImuSensorCalibParameters pa;
    rig.driver.fillCalibrationParametersForSensor(pg, kXMImuSensorType_Gyro);
    rig.driver.fillCalibrationParametersForSensor(pa, kXMImuSensorType_Acc);
    MotionSegment turn;
    turn.kind = MotionSegment::Rotation;
    turn.durationS = 5;
    turn.attitude = imusim::rotation({1, 1, 0}, 0.3);
    turn.bodyAxis = {0.6, 0, 0.8};
    turn.rateRadPerS = 1.1;
    MotionSegment before;  // the script's clock is the board's, which runs on
    before.durationS = rig.now / 1000.0 + 0.5;
    before.attitude = turn.attitude;
    rig.board.setMotion({before, turn});
    rig.board.reset();
    ASSERT_TRUE(rig.driver.startImuMeasurements());
    rig.truth.clear();
    rig.driver.clearImuData();
    int checked = 0;
    for (int k = 0; k < 300; ++k) {
        rig.step();
        sExternalImuRawData s;
        while (rig.driver.popNextImuData(&s)) {
            ASSERT_FALSE(rig.truth.empty());
            const std::array<double, 6>& tr = rig.truth.back();
            const XMImuSensorCalibParameters* params[2] = {&pa, &pg};
            const float* raw[2] = {s.dv, s.dtheta};
            for (int sensor = 0; sensor < 2; ++sensor) {
                const XMImuSensorCalibParameters& p = *params[sensor];
                double v[3];
                double norm = 0;
                for (int a = 0; a < 3; ++a) {
                    v[a] = raw[sensor][a] - (p.thermoModelCoefs[a][2] * s.temperature + p.thermoModelCoefs[a][3]);
                    norm += tr[3 * sensor + a] * tr[3 * sensor + a];
                }
                double out[3];
                XM_Multiply_Matrix_3x3_By_Vector_3d(out, p.misalignmentDcm, v);
                for (int a = 0; a < 3; ++a) {
                    // Float samples carry about 1e-7 of relative rounding.
                    EXPECT_NEAR(out[a], tr[3 * sensor + a], 1e-5 * std::sqrt(norm) + 1e-12) << sensor << a;
                }
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 400);
}
