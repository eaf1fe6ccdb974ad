/*
 * Fills the engine's configuration with default values and writes it to the log. XIMUCFG is a set
 * of parameter groups, each with its own setDefault() and print(), and the constructor runs the
 * defaults so that an object starts out complete. Choosing an IMU type is the one step with
 * further effects: it stores the type and may load a mounting matrix and lever arm that belong to
 * it. Angles and angular rates are kept in radians and turned into degrees just for printing.
 * Matrices are flat arrays, row by row.
 */
#include "imuSubsystem/ane/ximucfg.h"

#include <cstring>

#include "imuSubsystem/tools/xmlog.h"

namespace {

// Degrees per radian, used as a print scale; the stored values are not changed by it.
constexpr double kR2D = 57.29577951308232;

// The text is passed on as it is, so callers supply their own line ends and build one line from
// several calls.
void cfgLog(const std::string& text) { XmLogger::information(text); }

// Expects room for nine doubles. In a 3x3 matrix stored by rows the diagonal sits at 0, 4 and 8,
// the indices divisible by 4.
void setIdentity(double* m) {
    for (int i = 0; i < 9; ++i) {
        m[i] = (i % 4 == 0) ? 1.0 : 0.0;
    }
}

// Two-dimensional tables are filled through the address of their first element, so n is the total
// count: 12 for a 3x4 table.
void setAll(double* v, int n, double value) {
    for (int i = 0; i < n; ++i) {
        v[i] = value;
    }
}

// The label must open the bracket that is closed here. elem is a printf format that takes exactly
// one double, with its own trailing space as separator; scale converts the unit for display.
void printVec(const char* label, const double* v, int n, const char* elem, double scale = 1.0) {
    cfgLog(label);
    for (int i = 0; i < n; ++i) {
        cfgLog(format_string(elem, v[i] * scale));
    }
    cfgLog("]\n");
}

void printFlags(const char* label, const std::int32_t* v, int n) {
    cfgLog(label);
    for (int i = 0; i < n; ++i) {
        cfgLog(format_string("%d ", v[i]));
    }
    cfgLog("]\n");
}

// Element (r, c) is read at r * cols + c, so cols must match the table's real row length: in a 3x4
// table row 1 starts at index 4. A wrong value would shift the later rows.
void printRows(const char* label, const double* m, int rows, int cols, const char* elem) {
    cfgLog(label);
    for (int r = 0; r < rows; ++r) {
        cfgLog("\t  [ ");
        for (int c = 0; c < cols; ++c) {
            cfgLog(format_string(elem, m[r * cols + c]));
        }
        cfgLog(" ]\n");
    }
}

// The space flag reserves a column for the sign, so positive and negative entries line up: with
// the second format 1 prints as " 1.0000" and -0.5 as "-0.5000".
const char* const kThermoFmt = "% 012.11f ";
const char* const kMisalignFmt = "% 05.4f ";
const char* const kFrameFmt = "% 04.3f ";

}  // namespace

// kXMImuType_NONE and unknown values give an empty string rather than a null pointer, so the
// result can be appended to a std::string without a check.
const char* xmImuTypeText(XMImuType type) {
    switch (type) {
        case kXMImuType_QIMU_ANTENNA:
            return "QIMU inside KX-R3 antenna";
        case kXMImuType_KVH_5100:
            return "KVH-5100";
        case kXMImuType_BIMU:
            return "BIMU";
        case kXMImuType_QIMU_RECEIVER:
            return "QIMU inside receiver";
        case kXMImuType_LIRA_IMU:
            return "LIRA IMU";
        default:
            return "";
    }
}

// Starts from neutral corrections: zero biases, unit scales and identity matrices leave a
// measurement unchanged when they are applied. The mounting matrix and lever arm have to be
// written before the type set-up at the end, which has no values of its own for the receiver type.
void IMUParams::setDefault() {
    // Clears the whole buffer first, so no tail of a longer earlier name stays behind the short
    // one.
    std::memset(name, 0, sizeof(name));
    std::strcpy(name, "empty");
    imuType = kXMImuType_QIMU_RECEIVER;
    accAndGyroBiasesCalibratedFlag = 0;
    shouldApplyThermoModelsCoefsFlag = 0;
    // Seconds per sample, so 0.01 means 100 samples a second. The tests multiply accelerations by
    // it to form velocity increments, and it has to agree with the real sample period.
    imudt = 0.01;
    tau_gyro = 5000.0;
    tau_acc = 5000.0;
    accBiasNoise = 0.01;
    gyroBiasNoise = 0.0001;
    accNoise = 0.005;
    gyroNoise = 0.00005;
    setAll(accBias, 3, 0.0);
    setAll(gyroBias, 3, 0.0);
    setAll(accScale, 3, 1.0);
    setAll(gyroScale, 3, 1.0);
    setAll(&accThermoModelCoefs[0][0], 12, 0.0);
    setAll(&gyroThermoModelCoefs[0][0], 12, 0.0);
    thermoModelsMinTemperature = 0.0;
    thermoModelsMaxTemperature = 0.0;
    setIdentity(DCM_AccMisalign);
    setIdentity(DCM_GyroMisalign);
    accMaxValue_g = 5.0;
    gyroMaxValue_dps = 500.0;
    setIdentity(DCM_ImuMF2ImuBF);
    setIdentity(DCM_ImuBF2VehicleBF);
    setAll(gps_imu, 3, 0.0);
    delay = 0.0;
    // Assigns the same type again and logs the lever arm; for this type the identity matrix and
    // zero vector set above remain.
    setImuTypeWithParamsSetup(kXMImuType_QIMU_RECEIVER);
}

// kXMImuType_NONE is refused before anything is written, so the former type, matrix and vector
// stay in force. A true result means that the type was stored, not that a mounting was loaded for
// it.
bool IMUParams::setImuTypeWithParamsSetup(XMImuType type) {
    if (type == kXMImuType_NONE) {
        cfgLog("\nIMUParams::setImuTypeWithParamsSetup || Can not set type of imu as kXMImuType_NONE\n\n");
        return false;
    }
    cfgLog("\n");
    imuType = type;
    setupDcmImuMF2ImuBFforImuType(type);
    setupGpsToImuVectorForImuType(type);
    cfgLog("\n");
    return true;
}

// Writes a matrix for the antenna IMU alone. For the other types it leaves the present contents,
// so values the caller has set for such an IMU survive the call.
void IMUParams::setupDcmImuMF2ImuBFforImuType(XMImuType type) {
    if (type == kXMImuType_QIMU_ANTENNA) {
        cfgLog("XIMUCFG::setupDcmToAntBfForImuType || DCM_ImuMF2ImuBF set for QIMU inside KX-R3 antenna\n");
        // Just two elements are written below, so the rest must first be brought to identity. The
        // result is diag(-1, 1, -1), a half turn about y: (1, 2, 3) becomes (-1, 2, -3). Flipping
        // two axes keeps the frame right-handed.
        setIdentity(DCM_ImuMF2ImuBF);
        DCM_ImuMF2ImuBF[0] = -1.0;
        DCM_ImuMF2ImuBF[8] = -1.0;
    } else if (type >= kXMImuType_KVH_5100 && type <= kXMImuType_LIRA_IMU) {
        cfgLog(std::string("XIMUCFG::setupDcmToAntBfForImuType || DCM_ImuMF2ImuBF has no default value for ") +
               xmImuTypeText(type) + "\n");
    }
}

// Handles the lever arm as the matrix method handles the mounting: values in metres for the
// antenna IMU, no change for the rest.
void IMUParams::setupGpsToImuVectorForImuType(XMImuType type) {
    if (type == kXMImuType_QIMU_ANTENNA) {
        cfgLog("XIMUCFG::setupGpsToImuVectorForImuType || gps_imu vector set for QIMU inside KX-R3 antenna\n");
        gps_imu[0] = 0.0097;
        gps_imu[1] = 0.03;
        gps_imu[2] = 0.0182;
    } else if (type >= kXMImuType_KVH_5100 && type <= kXMImuType_LIRA_IMU) {
        cfgLog(std::string("XIMUCFG::setupGpsToImuVectorForImuType || gps_imu vector has no default value for ") +
               xmImuTypeText(type) + "\n");
    }
    // Runs for every type, so the log shows the vector in force even when it was kept from before.
    cfgLog(format_string(
        "XIMUCFG::setupGpsToImuVectorForImuType ||  gps_imu vector components: x = %10.6f [m], y = %10.6f [m], z = "
        "%10.6f [m]\n",
        gps_imu[0], gps_imu[1], gps_imu[2]));
}

void IMUParams::print() const {
    cfgLog("\nIMUParams ====================\n");
    cfgLog(format_string("\timuType = %d\n", static_cast<int>(imuType)));
    cfgLog(format_string("\taccAndGyroBiasesCalibratedFlag = %d\n", accAndGyroBiasesCalibratedFlag));
    cfgLog(format_string("\tshouldApplyThermoModelsCoefsFlag = %d\n", shouldApplyThermoModelsCoefsFlag));
    cfgLog(format_string("\timudt = %4.3f [s]\n", imudt));
    cfgLog(format_string("\ttau_gyro = %9.5f\n", tau_gyro));
    cfgLog(format_string("\ttau_acc = %9.5f\n", tau_acc));
    cfgLog(format_string("\taccBiasNoise = %5.9f\n", accBiasNoise));
    cfgLog(format_string("\tgyroBiasNoise = %5.9f\n", gyroBiasNoise));
    cfgLog(format_string("\tgyroNoise = %5.9f\n", gyroNoise));
    cfgLog(format_string("\taccNoise = %5.9f\n", accNoise));
    printVec("\taccBias (mpss) = [ ", accBias, 3, "%5.3f ");
    // Stored in rad/s and shown in degrees per second: 0.001 appears as 0.057. The accelerometer
    // bias above needs no conversion.
    printVec("\tgyroBias (dps) = [ ", gyroBias, 3, "%5.3f ", kR2D);
    printVec("\taccScale = [ ", accScale, 3, "%5.3f ");
    printVec("\tgyroScale = [ ", gyroScale, 3, "%5.3f ");
    printRows("\taccThermoModelCoefs:\n", &accThermoModelCoefs[0][0], 3, 4, kThermoFmt);
    printRows("\tgyroThermoModelCoefs:\n", &gyroThermoModelCoefs[0][0], 3, 4, kThermoFmt);
    cfgLog(format_string("\tthermoModelsMinTemperature = %4.3f\n", thermoModelsMinTemperature));
    cfgLog(format_string("\tthermoModelsMaxTemperature = %4.3f\n", thermoModelsMaxTemperature));
    printRows("\tDCM_AccMisalign:\n", DCM_AccMisalign, 3, 3, kMisalignFmt);
    printRows("\tDCM_GyroMisalign:\n", DCM_GyroMisalign, 3, 3, kMisalignFmt);
    cfgLog(format_string("\taccMaxValue_g = %3.2f\n", accMaxValue_g));
    cfgLog(format_string("\tgyroMaxValue_dps = %4.2f\n", gyroMaxValue_dps));
    printRows("\tDCM_ImuMF2ImuBF:\n", DCM_ImuMF2ImuBF, 3, 3, kFrameFmt);
    printRows("\tDCM_ImuBF2VehicleBF:\n", DCM_ImuBF2VehicleBF, 3, 3, kFrameFmt);
    printVec("\tgps_imu (m) = [ ", gps_imu, 3, "%5.4f ");
    cfgLog(format_string("\tdelay = %4.3f [s]\n", delay));
}

// The inclinometer has its own sample period, bias, thermal table and matrices, independent of the
// IMU's even where the defaults agree. Here too the defaults leave a measurement unchanged.
void InclinometerParams::setDefault() {
    dt = 0.01;
    biasValidFlag = 0;
    setAll(bias, 3, 0.0);
    shouldApplyThermoModelCoefsFlag = 0;
    setAll(&thermoModelCoefs[0][0], 12, 0.0);
    thermoModelMinTemperature = 0.0;
    thermoModelMaxTemperature = 0.0;
    setIdentity(DCM_Misalign);
    setIdentity(DCM_MF2BF);
    delay = 0.0;
}

void InclinometerParams::print() const {
    cfgLog("\nInclinometerParams ====================\n");
    cfgLog(format_string("\tdt = %4.3f [s]\n", dt));
    cfgLog(format_string("\tbiasValidFlag = %d\n", biasValidFlag));
    printVec("\tbias (mpss) = [ ", bias, 3, "%5.3f ");
    cfgLog(format_string("\tshouldApplyThermoModelCoefsFlag = %d\n", shouldApplyThermoModelCoefsFlag));
    printRows("\tthermoModelCoefs:\n", &thermoModelCoefs[0][0], 3, 4, kThermoFmt);
    cfgLog(format_string("\tthermoModelMinTemperature = %4.3f\n", thermoModelMinTemperature));
    cfgLog(format_string("\tthermoModelMaxTemperature = %4.3f\n", thermoModelMaxTemperature));
    printRows("\tDCM_Misalign:\n", DCM_Misalign, 3, 3, kMisalignFmt);
    printRows("\tDCM_MF2BF:\n", DCM_MF2BF, 3, 3, kFrameFmt);
    cfgLog(format_string("\tdelay = %4.3f [s]\n", delay));
}

void P0::setDefault() {
    setAll(P0_orientation, 3, 0.027925268031909273);
    setAll(P0_velocity, 3, 0.1);
    setAll(P0_coord, 3, 1.0);
    setAll(P0_accBias, 3, 0.24);
    setAll(P0_gyroBias, 3, 0.0015);
}

void P0::print() const {
    cfgLog("\nP0 Params ====================\n");
    printVec("\tP0_orientation (deg) = [ ", P0_orientation, 3, "%5.4f ", kR2D);
    printVec("\tP0_velocity (mps) = [ ", P0_velocity, 3, "%5.4f ");
    printVec("\tP0_coord (m) = [ ", P0_coord, 3, "%5.4f ");
    printVec("\tP0_accBias (mpss) = [ ", P0_accBias, 3, "%5.4f ");
    printVec("\tP0_gyroBias (dps) = [ ", P0_gyroBias, 3, "%5.4f ", kR2D);
}

void GpsParams::setDefault() {
    gpsdt = 0.1;
    veloRmsScale = 2.35;
    // GPS time runs ahead of UTC by the leap seconds added since its start, 18 in all; a further
    // leap second would make this value out of date.
    gpsToUtcDt_sec = 18.0;
}

void GpsParams::print() const {
    cfgLog("\nGpsParams ====================\n");
    cfgLog(format_string("\tgpsdt = %4.3f [s]\n", gpsdt));
    cfgLog(format_string("\tveloRmsScale = %4.3f\n", veloRmsScale));
    cfgLog(format_string("\tgpsToUtcDt_sec = %.3f\n", gpsToUtcDt_sec));
}

// The mode and calibration switches start at 0, so such a step has to be asked for by the
// configuration. The durations are in seconds.
void AlgParams::setDefault() {
    g = 9.815;
    initialStationaryPeriod = 1.6;
    useAccBiasFromConfig = 0;
    useGyroBiasFromConfig = 0;
    shouldRunELevelModeFlag = 0;
    needDynamicCalibrationFlag = 0;
    useFastDynamicCalibrationFlag = 0;
    needStaticEstOfImuBiasesFlag = 0;
    imuBiasesStaticEstMode = 0;
    prestartImuBiasEstMode = 0;
    shouldMakePrestartGyroBiasEstFlag = 0;
    haveGyroBiasStaticPrestartEstInConfig = 0;
    haveAccBiasStaticPrestartEstInConfig = 0;
    setAll(prestartEstGyroData, 3, 0.0);
    setAll(prestartEstAccData, 3, 0.0);
    calibrationTimeStage1 = 200.0;
    calibrationTimeStage2 = 800.0;
    maxDeadReckonNavTime = 600.0;
    shouldUseOnlyRtkFixedForPosCorrFlag = 0;
    shouldCalcIntegratedSolutionAtImuRateFlag = 0;
    dynamicAzimuthAlignmentMode = 0;
    s2ts = 1000.0;
}

void AlgParams::print() const {
    cfgLog("\nAlgParams ====================\n");
    cfgLog(format_string("\tg = %4.3f (mpss)\n", g));
    cfgLog(format_string("\tinitialStationaryPeriod = %4.3f (sec)\n", initialStationaryPeriod));
    cfgLog(format_string("\tuseAccBiasFromConfig = %d\n", useAccBiasFromConfig));
    cfgLog(format_string("\tuseGyroBiasFromConfig = %d\n", useGyroBiasFromConfig));
    cfgLog(format_string("\tshouldRunELevelModeFlag = %d\n", shouldRunELevelModeFlag));
    cfgLog(format_string("\tneedDynamicCalibrationFlag = %d\n", needDynamicCalibrationFlag));
    cfgLog(format_string("\tuseFastDynamicCalibrationFlag = %d\n", useFastDynamicCalibrationFlag));
    cfgLog(format_string("\tneedStaticEstOfImuBiasesFlag = %d\n", needStaticEstOfImuBiasesFlag));
    cfgLog(format_string("\timuBiasesStaticEstMode = %d\n", imuBiasesStaticEstMode));
    cfgLog(format_string("\tprestartImuBiasEstMode = %d\n", prestartImuBiasEstMode));
    cfgLog(format_string("\tshouldMakePrestartGyroBiasEstFlag = %d\n", shouldMakePrestartGyroBiasEstFlag));
    cfgLog(format_string("\thaveGyroBiasStaticPrestartEstInConfig = %d\n", haveGyroBiasStaticPrestartEstInConfig));
    cfgLog(format_string("\thaveAccBiasStaticPrestartEstInConfig = %d\n", haveAccBiasStaticPrestartEstInConfig));
    // Scaled from rad/s for display, like the gyro bias of the IMU group.
    printVec("\tprestartEstGyroData (dps) = [ ", prestartEstGyroData, 3, "%5.3f ", kR2D);
    printVec("\tprestartEstAccData (dps) = [ ", prestartEstAccData, 3, "%5.3f ");
    cfgLog(format_string("\tcalibrationTimeStage1 = %6.3f [s]\n", calibrationTimeStage1));
    cfgLog(format_string("\tcalibrationTimeStage2 = %6.3f [s]\n", calibrationTimeStage2));
    cfgLog(format_string("\tmaxDeadReckonNavTime = %6.3f [s]\n", maxDeadReckonNavTime));
    cfgLog(format_string("\tshouldUseOnlyRtkFixedForPosCorrFlag = %d\n", shouldUseOnlyRtkFixedForPosCorrFlag));
    cfgLog(format_string("\tshouldCalcIntegratedSolutionAtImuRateFlag = %d\n",
                         shouldCalcIntegratedSolutionAtImuRateFlag));
    cfgLog(format_string("\tdynamicAzimuthAlignmentMode = %d\n", dynamicAzimuthAlignmentMode));
    cfgLog(format_string("\ts2ts = %9.3f\n", s2ts));
}

// The enabled and used switches are already on, while the presented flag is off and the unit
// counts as uncalibrated. The test fixtures set the presented flag themselves before they build
// their objects.
void VisorParams::setDefault() {
    visorPresentedFlag = 0;
    visorEnabledFlag = 1;
    visorIsUsedFlag = 1;
    visorZsfEstIsUsedFlag = 1;
    visorCalibrated = 0;
    fi1 = 0.0;
    fi2 = 0.0;
    emulationMode = 0;
    // Multiplier for the reported heading rms. The visor correction test sets it to 1.0 so that
    // its expected variances follow directly from the degrees it passes in.
    headingRmsScale = 2.5;
    inclinationRmsScale = 8.0;
    dt = 0.1;
}

void VisorParams::print() const {
    cfgLog("\nVisorParams ====================\n");
    cfgLog(format_string("\tvisorPresentedFlag = %d\n", visorPresentedFlag));
    cfgLog(format_string("\tvisorEnabledFlag = %d\n", visorEnabledFlag));
    cfgLog(format_string("\tvisorIsUsedFlag = %d\n", visorIsUsedFlag));
    cfgLog(format_string("\tvisorZsfEstIsUsedFlag = %d\n", visorZsfEstIsUsedFlag));
    cfgLog(format_string("\tvisorCalibrated = %d\n", visorCalibrated));
    cfgLog(format_string("\tfi1 = %6.3f [deg]\n", fi1 * kR2D));
    cfgLog(format_string("\tfi2 = %6.3f [deg]\n", fi2 * kR2D));
    cfgLog(format_string("\temulationMode = %d\n", emulationMode));
    cfgLog(format_string("\theadingRmsScale = %6.3f\n", headingRmsScale));
    cfgLog(format_string("\tinclinationRmsScale = %6.3f\n", inclinationRmsScale));
    cfgLog(format_string("\tdt = %4.3f [s]\n", dt));
}

void OdomEncodersParams::setDefault() {
    for (int i = 0; i < 4; ++i) {
        encoderEnabledFlags[i] = 0;
        encoderDataIsUnsignedFlags[i] = 0;
        encoderWheelRadius_m[i] = 0.3;
        encoderTicksPerRevolution[i] = 2500.0;
        encoderAddSF[i] = 1.0;
        // encoder_imu_BF[i] is the channel's own three-element row, so the count is 3 and not the
        // size of the whole table.
        setAll(encoder_imu_BF[i], 3, 0.0);
    }
    encoderIsUsedFlag = 1;
    dt_sec = 0.1;
    delay = 0.005;
}

void OdomEncodersParams::print() const {
    cfgLog("\nOdomEncodersParams ============\n");
    printFlags("\tEncoder enabled flags = [ ", encoderEnabledFlags, 4);
    printFlags("\tEncoder data is unsigned flags = [ ", encoderDataIsUnsignedFlags, 4);
    cfgLog(format_string("\tencoderIsUsedFlag = %d\n", encoderIsUsedFlag));
    for (int i = 0; i < 4; ++i) {
        cfgLog(format_string("\n\tOdom encoders channel %d params:\n", i));
        cfgLog(format_string("\t  encoderWheelRadius_m = %5.3f [m]\n", encoderWheelRadius_m[i]));
        cfgLog(format_string("\t  encoderTicksPerRevolution = %9.3f\n", encoderTicksPerRevolution[i]));
        cfgLog(format_string("\t  encoderAddSF = %5.3f\n", encoderAddSF[i]));
        printVec("\t  encoder_imu_BF (m) = [ ", encoder_imu_BF[i], 3, "%5.3f ");
    }
    cfgLog("\n");
    cfgLog(format_string("\tdt_sec = %4.3f [s]\n", dt_sec));
    cfgLog(format_string("\tdelay = %4.3f [s]\n", delay));
}

// The flags are arrays although a single channel is set up, hence the fixed index 0 here and the
// count of 1 in print(). A shift of 0 and a factor of 1 are neutral.
void OdomVeloParams::setDefault() {
    veloEnabledFlags[0] = 0;
    veloIsUsedFlag = 1;
    veloDataIsUnsignedFlags[0] = 0;
    veloBaseShift = 0.0;
    veloBaseSF = 1.0;
    setAll(velo_imu_BF, 3, 0.0);
    dt_sec = 0.1;
    delay = 0.005;
}

void OdomVeloParams::print() const {
    cfgLog("\nOdomVeloParams ================\n");
    printFlags("\tVelo enabled flags = [ ", veloEnabledFlags, 1);
    printFlags("\tVelo data is unsigned flags = [ ", veloDataIsUnsignedFlags, 1);
    cfgLog(format_string("\tveloIsUsedFlag = %d\n", veloIsUsedFlag));
    cfgLog(format_string("\n\tOdom velo channel %d params:\n", 0));
    cfgLog(format_string("\t  veloBaseShift = %5.3f\n", veloBaseShift));
    cfgLog(format_string("\t  veloBaseSF = %9.3f\n", veloBaseSF));
    printVec("\t  velo_imu_BF (m) = [ ", velo_imu_BF, 3, "%5.3f ");
    cfgLog("\n");
    cfgLog(format_string("\tdt_sec = %4.3f [s]\n", dt_sec));
    cfgLog(format_string("\tdelay = %4.3f [s]\n", delay));
}

// Building an object already writes to the log, through the IMU type set-up; this is why the tests
// construct it inside xmCapturedStdout().
XIMUCFG::XIMUCFG() { setDefault(); }

void XIMUCFG::setDefault() {
    // The IMU group ends with the type-4 set-up and its log lines.
    inclinometerParams.setDefault();
    p0.setDefault();
    gpsParams.setDefault();
    algParams.setDefault();
    visorParams.setDefault();
    odomEncodersParams.setDefault();
    odomVeloParams.setDefault();
    // The other groups set their defaults silently. With this one last, its log lines appear once
    // the rest of the configuration is filled.
    imuParams.setDefault();
}

// Passes on the result, so false again means that the type was refused and nothing changed.
bool XIMUCFG::setImuTypeWithParamsSetup(XMImuType type) { return imuParams.setImuTypeWithParamsSetup(type); }

// Changes nothing and can be called at any time. The groups appear in a different order from the
// one in setDefault(), which has no effect because each prints its own fields.
void XIMUCFG::print() const {
    cfgLog("\n========================================\n");
    cfgLog("============= XIMUCFG params ===========\n");
    algParams.print();
    imuParams.print();
    inclinometerParams.print();
    gpsParams.print();
    visorParams.print();
    odomEncodersParams.print();
    odomVeloParams.print();
    p0.print();
    cfgLog("\n========================================\n");
    cfgLog("========================================\n\n");
}
