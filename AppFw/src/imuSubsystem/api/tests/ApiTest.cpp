/*
 * Drives the ximufmwlib calls against the process-wide objects xcfg, xmvEngine and ximuApiMutex,
 * and checks both the returned values and the state those calls leave behind. Engine states and
 * solutions are written straight into xmvEngine, so the tests run no sensor data through it.
 * Setter tests change xcfg through the API and read it back through a getter or from the struct.
 * Because the objects outlive a test, a test has to put back what it changed, or later tests start
 * from a different state. Messages on standard output are captured and compared where the text is
 * part of the expected behaviour.
 */
#include <gtest/gtest.h>

#include "imuSubsystem/tools/tests/XmCapture.h"

#include <cmath>
#include <cstring>
#include <string>

#include <Poco/Exception.h>

#include "imuSubsystem/api/ximufmwlib.h"
#include "imuSubsystem/tools/xmlog.h"
#include "imuSubsystem/tools/xmnmea.h"

namespace {

// Puts the engine into a state with the given GNSS trackers; tests restore idle themselves.
struct EngineState {
    // The two trackers default to 0, so a test that names only a state gets an engine without GNSS
    // or RTK fixed solution.
    explicit EngineState(XMVEngine::XMVState s, int gnssOk = 0, int rtkOk = 0) {
        xmvEngine.state = s;
        xmvEngine.gnssSolState.ok = gnssOk;
        xmvEngine.rtkFixedSolState.ok = rtkOk;
    }
    // Also returns xcfg to its defaults, so a configuration flag set while the object lives ends
    // with its scope. The rounded solution and the gps record are not covered; tests that fill
    // them call init() on them.
    ~EngineState() {
        xmvEngine.state = XMVEngine::idle;
        xmvEngine.gnssSolState.ok = 0;
        xmvEngine.rtkFixedSolState.ok = 0;
        xcfg.setDefault();
    }
};

}  // namespace

// The mode flags are seeded with 1, and the two selector fields with 7 and 5, which no row expects
// as a written value. A flag that Run fails to clear therefore shows up, and an untouched selector
// is told apart from one written as 0. For mode 5 the static mode must go from 7 to 0; for mode 1
// it must still be 7.
TEST(XimuApi, RunModesSetTheirFlagsAndStartOrStop) {
    struct Case {
        int mode;
        int staticEst, prestartGyro, elevel, dynCalib;
        int staticMode;  // -1: not written
        int fast;        // -1: not written
        bool starts;
    };
    // The order of the last rows matters: mode 8 leaves the engine in init_state, so mode 0 has
    // something to stop. Mode 9, which has no run of its own, is still reported by GetRunMode but
    // clears the flags and leaves the engine idle.
    const Case cases[] = {
        {1, 0, 0, 1, 0, -1, -1, true}, {2, 0, 0, 0, 0, -1, -1, true}, {3, 0, 1, 0, 0, -1, -1, true},
        {4, 1, 0, 0, 0, 1, -1, true},  {5, 1, 0, 0, 0, 0, -1, true},  {6, 1, 0, 0, 0, 2, -1, true},
        {7, 0, 0, 0, 1, -1, 0, true},  {8, 0, 0, 0, 1, -1, 1, true},  {0, 0, 0, 0, 0, -1, -1, false},
        {9, 0, 0, 0, 0, -1, -1, false},
    };
    for (const Case& c : cases) {
        xcfg.algParams.needStaticEstOfImuBiasesFlag = 1;
        xcfg.algParams.shouldMakePrestartGyroBiasEstFlag = 1;
        xcfg.algParams.shouldRunELevelModeFlag = 1;
        xcfg.algParams.needDynamicCalibrationFlag = 1;
        xcfg.algParams.imuBiasesStaticEstMode = 7;
        xcfg.algParams.useFastDynamicCalibrationFlag = 5;
        xmCapturedStdout([&] { ximufmwlib_Run(static_cast<XMXimuEngineRunMode>(c.mode)); });
        EXPECT_EQ(ximufmwlib_GetRunMode(), c.mode);
        EXPECT_EQ(xcfg.algParams.needStaticEstOfImuBiasesFlag, c.staticEst) << c.mode;
        EXPECT_EQ(xcfg.algParams.shouldMakePrestartGyroBiasEstFlag, c.prestartGyro) << c.mode;
        EXPECT_EQ(xcfg.algParams.shouldRunELevelModeFlag, c.elevel) << c.mode;
        EXPECT_EQ(xcfg.algParams.needDynamicCalibrationFlag, c.dynCalib) << c.mode;
        EXPECT_EQ(xcfg.algParams.imuBiasesStaticEstMode, c.staticMode < 0 ? 7 : c.staticMode) << c.mode;
        EXPECT_EQ(xcfg.algParams.useFastDynamicCalibrationFlag, c.fast < 0 ? 5 : c.fast) << c.mode;
        EXPECT_EQ(xmvEngine.state, c.starts ? XMVEngine::init_state : XMVEngine::idle) << c.mode;
    }
    // Ends with the engine stopped and the seeded values gone, since xmvEngine and xcfg are shared
    // with the tests that follow.
    xmCapturedStdout([] { ximufmwlib_Run(kXMXimuEngineRunMode_Stop); });
    xcfg.setDefault();
}

TEST(XimuApi, RunStateFollowsEngineStateAndGnss) {
    struct Case {
        XMVEngine::XMVState s;
        int gnss, rtk, onlyFixed, expected;
    };
    // The first rows depend on the engine state alone. In the working state the result is 5 or 6:
    // with onlyFixed at 0 the GNSS tracker decides, with onlyFixed at 1 the RTK fixed tracker
    // does. So GNSS 1 and RTK 0 gives 5 without the restriction and 6 with it. The value 40 lies
    // outside the listed states and must map to 0.
    const Case cases[] = {
        {XMVEngine::idle, 0, 0, 0, 0},          {XMVEngine::init_state, 0, 0, 0, 0},
        {XMVEngine::static_bias_est, 0, 0, 0, 4}, {XMVEngine::prestart_bias_est_wait_stop, 0, 0, 0, 1},
        {XMVEngine::prestart_bias_est, 0, 0, 0, 3}, {XMVEngine::wait_stop, 0, 0, 0, 1},
        {XMVEngine::alignment, 0, 0, 0, 3},     {XMVEngine::wait_start, 0, 0, 0, 2},
        {XMVEngine::yaw_test, 0, 0, 0, 3},      {XMVEngine::calibration_1, 0, 0, 0, 4},
        {XMVEngine::calibration_2, 0, 0, 0, 4}, {XMVEngine::e_leveling, 0, 0, 0, 7},
        {XMVEngine::working, 0, 1, 0, 6},       {XMVEngine::working, 1, 1, 1, 5},
        {XMVEngine::working, 1, 0, 1, 6},       {XMVEngine::working, 1, 0, 0, 5},
        {static_cast<XMVEngine::XMVState>(40), 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // Built anew in each pass, so the destructor resets the trackers and the onlyFixed flag
        // before the next row.
        EngineState st(c.s, c.gnss, c.rtk);
        xcfg.algParams.shouldUseOnlyRtkFixedForPosCorrFlag = c.onlyFixed;
        EXPECT_EQ(ximufmwlib_GetRunState(), c.expected) << c.s << " " << c.gnss << c.rtk << c.onlyFixed;
    }
}

TEST(XimuApi, TimeBoundGettersNeedTheRoundedSolutionOfThatTime) {
    // Both trackers are ok, so the working state reports 5 whichever tracker the configuration
    // selects; aneState below relies on this.
    EngineState st(XMVEngine::working, 1, 1);
    XMIntegratedSolution& r = xmvEngine.roundedSolution;
    r.init();
    r.timestamp = 5000;
    r.posValidFlag = r.veloValidFlag = 1;
    r.antEcefPos_m[0] = 4e6;
    r.antEcefVelo_mps[1] = 0.25f;
    xmvEngine.gps.time = 4900;
    xmvEngine.gps.pos[2] = 7.5;
    xmvEngine.gps.solType = 4;

    // Type and validity start at 9, a value not expected afterwards, so the checks prove that the
    // call wrote them.
    long rawTs = 0;
    double rawPos[3] = {}, pos[3] = {}, vel[3] = {};
    std::uint8_t rawType = 9, valid = 9;
    const std::string out = xmCapturedStdout(
        [&] { ximufmwlib_GetRawAndProcessedEcefPositionFor3DCam(rawTs, rawPos, rawType, 5001, pos, vel, valid); });
    // The request for 5001 misses the solution of 5000 by one. The processed part is then marked
    // invalid and the position stays zero, while the raw GNSS part is still delivered with its own
    // time, 4900.
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(rawTs, 4900);
    EXPECT_EQ(rawPos[2], 7.5);
    EXPECT_EQ(rawType, 4);
    EXPECT_EQ(pos[0], 0.0);
    EXPECT_NE(out.find("Requested ts = 5001, integrated sol ts = 5000, pos valid = 1, velo valid = 1"),
              std::string::npos)
        << out;
    // With the exact time the same call prints nothing and hands out the processed position and
    // velocity.
    EXPECT_EQ(xmCapturedStdout(
                  [&] { ximufmwlib_GetRawAndProcessedEcefPositionFor3DCam(rawTs, rawPos, rawType, 5000, pos, vel, valid); }),
              "");
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(pos[0], 4e6);
    EXPECT_EQ(vel[1], 0.25);

    // The attitude indicator has no time match.
    r.vehicleFrameAttitudeValidFlag = 1;
    // The 3D figures are root sums: the position covariance diagonal gives sqrt(1 + 2 + 6) = 3,
    // and the attitude values, already RMS, are squared first: sqrt(9 + 16 + 0) = 5.
    r.antEcefPosCov_m2[0][0] = 1;
    r.antEcefPosCov_m2[1][1] = 2;
    r.antEcefPosCov_m2[2][2] = 6;
    r.vehicleFrameAttitudeRms[0] = 3;
    r.vehicleFrameAttitudeRms[1] = 4;
    r.vehicleFrameAttitudeRms[2] = 0;
    r.timestamp = 123;
    XMAttitudeIndicatorSolution ai;
    ximufmwlib_GetAttitudeIndicatorSolution(ai);
    EXPECT_EQ(ai.time, 123);
    EXPECT_FLOAT_EQ(ai.pos3DRms_m, 3.0f);
    EXPECT_FLOAT_EQ(ai.att3DRms, 5.0f);
    EXPECT_EQ(ai.aneState, 5);
    EXPECT_EQ(ai.solType, 4);
    // Needed here because EngineState does not reset these two records.
    r.init();
    xmvEngine.gps.init();
}

TEST(XimuApi, GgaQualityAndTheIdleSentence) {
    char buf[XMNmeaFormatter::kMaxSentenceLength];
    // Idle: a sentence with quality 0 and no error line.
    EXPECT_EQ(xmCapturedStdout([&] { ximufmwlib_FormNmeaGGAMsgForTimestamp(100000, buf); }), "");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(buf).rfind("$GPGGA,", 0), 0u) << buf;
    // The five commas span the empty latitude, hemisphere, longitude and hemisphere fields between
    // the time and the quality digit 0.
    EXPECT_NE(std::string(buf).find(",,,,,0,"), std::string::npos) << buf;

    EngineState st(XMVEngine::working, 1, 1);
    XMIntegratedSolution& r = xmvEngine.roundedSolution;
    r.init();
    r.timestamp = 100000;
    r.posValidFlag = 1;
    r.antLLaPos_rrm[0] = 0.8;
    r.antLLaPos_rrm[1] = 0.1;
    r.antLLaPos_rrm[2] = 50;
    // No GNSS solution type while the integrated position is valid: the quality must be 6, the
    // NMEA code for an estimated position.
    xmvEngine.gps.solType = 0;
    ximufmwlib_FormNmeaGGAMsgForTimestamp(100000, buf);
    // UTC: 100 s less 18 s of leap seconds.
    EXPECT_EQ(std::string(buf).rfind("$GPGGA,000122.00,", 0), 0u) << buf;
    EXPECT_NE(std::string(buf).find(",6,"), std::string::npos) << buf;
    r.init();
}

TEST(XimuApi, WholeConfigOperations) {
    XIMUCFG mine;
    mine.imuParams.imudt = 0.5;
    // Differs from both the 0.5 in the local copy and the value expected after the reset, so a
    // call that worked on the wrong object would be noticed.
    xcfg.imuParams.imudt = 0.25;
    EXPECT_EQ(ximufmwlib_SetProvidedConfigToDefault(mine), 0);
    EXPECT_EQ(xcfg.imuParams.imudt, 0.25) << "the process configuration is not touched";
    EXPECT_EQ(mine.imuParams.imudt, XIMUCFG().imuParams.imudt);
    mine.imuParams.tau_acc = -7;  // out of every accessor's range: ApplyConfig checks nothing
    EXPECT_EQ(ximufmwlib_ApplyConfig(mine), 0);
    EXPECT_EQ(xcfg.imuParams.tau_acc, -7);
    XIMUCFG copy;
    EXPECT_EQ(ximufmwlib_GetCopyOfConfig(copy), 0);
    EXPECT_EQ(copy.imuParams.tau_acc, -7);
    // Also removes the -7 that ApplyConfig put into the process configuration.
    ximufmwlib_Cfg_Reset();
    EXPECT_EQ(xcfg.imuParams.tau_acc, XIMUCFG().imuParams.tau_acc);
}

TEST(XimuApi, AFailingLockThrowsBeforeTheEngineIsTouched) {
    xcfg.imuParams.imudt = 0.01;
    // From here the API calls that take this mutex throw until the switch is cleared. The checks
    // in between are non-fatal, so a failure among them still reaches the line that turns it off.
    ximuApiMutex.failLocksForTest(true);
    // A try block instead of EXPECT_THROW, because the message and the code of the exception are
    // checked too.
    try {
        ximufmwlib_Cfg_SetImudt(0.02);
        ADD_FAILURE() << "no exception";
    } catch (const Poco::SystemException& e) {
        EXPECT_EQ(e.message(), "cannot lock mutex");
        EXPECT_EQ(e.code(), 0);
    }
    EXPECT_THROW(ximufmwlib_Run(kXMXimuEngineRunMode_Navigation), Poco::SystemException);
    ximuApiMutex.failLocksForTest(false);
    // Reads the globals directly: the refused setter must have left 0.01 in place, and the refused
    // Run must not have started the engine. The setter then works again, which shows that the
    // failure leaves no lasting effect.
    EXPECT_EQ(xcfg.imuParams.imudt, 0.01);
    EXPECT_EQ(xmvEngine.state, XMVEngine::idle);
    EXPECT_TRUE(ximufmwlib_Cfg_SetImudt(0.02));
    EXPECT_EQ(xcfg.imuParams.imudt, 0.02);
    xcfg.setDefault();
}

TEST(XimuCfgAccess, ScalarLimits) {
    struct Case {
        bool (*set)(double);
        double value;
        bool accepted;
    };
    // Rows run in order, and a refused value must leave the previous one stored. Imudt takes
    // 0.0001, refuses 0.00009 and then takes 1e9, so 1e9 is read back below. Limits differ in
    // kind: ImuDelay accepts its lower end 0 while GyroBiasTau and Gnssdt refuse 0, and
    // CalibrationTimeStage1 accepts a negative number. 1.7453292519943295 is 100 degrees in
    // radians.
    const Case cases[] = {
        {ximufmwlib_Cfg_SetGyroBiasTau, 0, false},        {ximufmwlib_Cfg_SetGyroBiasTau, 10000.0001, false},
        {ximufmwlib_Cfg_SetGyroBiasTau, 10000, true},     {ximufmwlib_Cfg_SetImuDelay, 0, true},
        {ximufmwlib_Cfg_SetImuDelay, 0.1, true},          {ximufmwlib_Cfg_SetImuDelay, 0.1000001, false},
        {ximufmwlib_Cfg_SetGnssdt, 0, false},             {ximufmwlib_Cfg_SetGnssdt, 0.1, true},
        {ximufmwlib_Cfg_SetImudt, 0.0001, true},          {ximufmwlib_Cfg_SetImudt, 0.00009, false},
        {ximufmwlib_Cfg_SetImudt, 1e9, true},             {ximufmwlib_Cfg_SetGyroNoise, 1.7453292519943295, true},
        {ximufmwlib_Cfg_SetGyroNoise, 1.75, false},       {ximufmwlib_Cfg_SetMaxDeadReckonNavTime, 3600, true},
        {ximufmwlib_Cfg_SetMaxDeadReckonNavTime, -1, false}, {ximufmwlib_Cfg_SetGyroMaxValue, 3000, true},
        {ximufmwlib_Cfg_SetAccMaxValue, 10.5, false},     {ximufmwlib_Cfg_SetAccNoise, NAN, false},
        {ximufmwlib_Cfg_SetCalibrationTimeStage1, -5, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.set(c.value), c.accepted) << c.value;
    }
    EXPECT_EQ(ximufmwlib_Cfg_GyroBiasTau(), 10000);
    EXPECT_EQ(ximufmwlib_Cfg_Imudt(), 1e9);
    EXPECT_EQ(ximufmwlib_Cfg_CalibrationTimeStage1(), -5);
    ximufmwlib_Cfg_Reset();
}

TEST(XimuCfgAccess, BiasSettersDriveTheirUseFlags) {
    const double zero[3] = {0, 0, 0};
    const double small[3] = {0, 0, 0.001};
    const double huge[3] = {0, 9, 0};  // about 516 deg/s
    std::string out = xmCapturedStdout([&] { EXPECT_TRUE(ximufmwlib_Cfg_SetGyroBiases(zero)); });
    // Compared as a whole, including the line ends: two here, one in the accelerometer message
    // below.
    EXPECT_EQ(out, "ximulib_Cfg_SetGyroBiases || Zero gyro bias vector is set >>> disable 'useGyroBiasFromConfig'\n\n");
    EXPECT_FALSE(ximufmwlib_Cfg_UseGyroBiasFromConfigFlag());
    EXPECT_TRUE(ximufmwlib_Cfg_SetGyroBiases(small));
    EXPECT_TRUE(ximufmwlib_Cfg_UseGyroBiasFromConfigFlag());
    // A refused vector changes neither the stored biases nor the use flag: the values read back
    // are still those of the small vector.
    EXPECT_FALSE(ximufmwlib_Cfg_SetGyroBiases(huge));
    double got[3];
    ximufmwlib_Cfg_GyroBiases(got);
    EXPECT_EQ(got[2], 0.001);
    EXPECT_EQ(got[1], 0.0);
    EXPECT_TRUE(ximufmwlib_Cfg_UseGyroBiasFromConfigFlag());
    out = xmCapturedStdout([&] { EXPECT_TRUE(ximufmwlib_Cfg_SetAccBiases(zero)); });
    EXPECT_EQ(out, "ximulib_Cfg_SetAccBiases || Zero acc bias vector is set >>> disable 'useAccBiasFromConfig'\n");
    EXPECT_FALSE(ximufmwlib_Cfg_UseAccBiasFromConfigFlag());
    const double acc[3] = {500, -500, 1};
    EXPECT_TRUE(ximufmwlib_Cfg_SetAccBiases(acc));
    EXPECT_TRUE(ximufmwlib_Cfg_UseAccBiasFromConfigFlag());
    ximufmwlib_Cfg_Reset();
}

TEST(XimuCfgAccess, MatricesPairsAndChannels) {
    // One element exceeds 1 by 1e-7, which is enough for the frame matrix setter to refuse the
    // whole matrix. The misalignment setter has no such bound at 1 and later takes 7 in the same
    // place.
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1.0000001}};
    double before[3][3];
    ximufmwlib_Cfg_DcmImuMF2ImuBF(before);
    EXPECT_FALSE(ximufmwlib_Cfg_SetDcmImuMF2ImuBF(m));
    double after[3][3];
    ximufmwlib_Cfg_DcmImuMF2ImuBF(after);
    EXPECT_EQ(std::memcmp(before, after, sizeof(before)), 0);
    // Component checks let a NaN component through; only the scalar setters refuse NaN.
    const double nanScale[3] = {NAN, 1, 1};
    EXPECT_TRUE(ximufmwlib_Cfg_SetAccScales(nanScale));
    EXPECT_TRUE(ximufmwlib_Cfg_SetImuThermoModelsTemperatureLimits(NAN, 20));
    m[2][2] = 7;
    EXPECT_TRUE(ximufmwlib_Cfg_SetDcmAccMisalign(m));
    ximufmwlib_Cfg_DcmAccMisalign(after);
    EXPECT_EQ(after[2][2], 7);
    // Row 2, column 2 lands at 2 * 3 + 2 = 8 in the flat array.
    EXPECT_EQ(xcfg.imuParams.DCM_AccMisalign[8], 7) << "rows of three, row by row";

    // Equal lower and upper limits are accepted; only an inverted pair is refused.
    EXPECT_TRUE(ximufmwlib_Cfg_SetImuThermoModelsTemperatureLimits(20, 20));
    EXPECT_FALSE(ximufmwlib_Cfg_SetImuThermoModelsTemperatureLimits(20, 19));
    EXPECT_TRUE(ximufmwlib_Cfg_SetVhdCalibrationAngles(M_PI, M_PI / 2));
    // 1.6 is just above the limit of pi / 2, about 1.5708.
    EXPECT_FALSE(ximufmwlib_Cfg_SetVhdCalibrationAngles(0, 1.6));

    // The setter for one channel refuses a radius of 0, while the setter for all four accepts a 0
    // among its values.
    EXPECT_FALSE(ximufmwlib_Cfg_SetEncoderWheelRadiusForIndex(2, 0));
    const double radii[4] = {0.3, 0, 0.3, 10};
    EXPECT_TRUE(ximufmwlib_Cfg_SetEncodersWheelRadiuses(radii));
    // Getters answer an index outside their channels with a fixed marker instead of an error: -1.0
    // for the radius, -1234.5678 for the ticks and -99.9 in each coordinate. Callers must know
    // these values to tell them from a setting. Encoder channels run from 0 to 3.
    EXPECT_EQ(ximufmwlib_Cfg_EncoderWheelRadiusForIndex(4), -1.0);
    EXPECT_EQ(ximufmwlib_Cfg_EncoderWheelRadiusForIndex(3), 10);
    EXPECT_EQ(ximufmwlib_Cfg_EncoderTicksPerRevolutionForIndex(-1), -1234.5678);
    double c[3] = {1, 2, 3};
    ximufmwlib_Cfg_OdomVeloCoordinatesForIndex(1, c);
    EXPECT_EQ(c[0], -99.9);
    EXPECT_EQ(c[1], -99.9);
    EXPECT_EQ(c[2], -99.9);
    EXPECT_TRUE(ximufmwlib_Cfg_SetOdomVeloBaseSfForIndex(0, -10000));
    // Index 1 is already out of range for the odometer velocity, unlike for the encoders.
    EXPECT_FALSE(ximufmwlib_Cfg_SetOdomVeloBaseSfForIndex(1, 1));
    EXPECT_EQ(ximufmwlib_Cfg_OdomVeloBaseSfForIndex(0), -10000);
    const double far[3] = {0, 10.5, 0};
    EXPECT_FALSE(ximufmwlib_Cfg_SetEncoderCoordinatesForIndex(1, far));
    EXPECT_FALSE(ximufmwlib_Cfg_SetEncoderCoordinatesForIndex(4, c));
    bool flags[4] = {true, false, true, false};
    EXPECT_TRUE(ximufmwlib_Cfg_SetEncodersEnabledFlags(flags));
    bool back[4] = {};
    ximufmwlib_Cfg_EncodersEnabledFlags(back);
    EXPECT_TRUE(back[0]);
    EXPECT_FALSE(back[1]);
    EXPECT_TRUE(back[2]);
    ximufmwlib_Cfg_Reset();
}

TEST(XimuCfgAccess, ImuTypeNoneChangesNothing) {
    const XMImuType type = ximufmwlib_Cfg_ImuType();
    double frame[3][3];
    ximufmwlib_Cfg_DcmImuMF2ImuBF(frame);
    // The setter returns true even though it sets nothing; the message is the only sign of the
    // refusal. Hence the type and the frame matrix, read beforehand, are compared afterwards.
    std::string out = xmCapturedStdout([] { EXPECT_TRUE(ximufmwlib_Cfg_SetImuType(kXMImuType_NONE)); });
    EXPECT_NE(out.find("Can not set type of imu as kXMImuType_NONE"), std::string::npos);
    EXPECT_EQ(ximufmwlib_Cfg_ImuType(), type);
    double again[3][3];
    ximufmwlib_Cfg_DcmImuMF2ImuBF(again);
    EXPECT_EQ(std::memcmp(frame, again, sizeof(frame)), 0);
    // The e-level flag has only the unlocked pair; Run sets it too.
    ximulib_Cfg_SetShouldRunELevelModeFlag(true);
    EXPECT_TRUE(ximulib_Cfg_ShouldRunELevelModeFlag());
    ximufmwlib_Cfg_Reset();
}
