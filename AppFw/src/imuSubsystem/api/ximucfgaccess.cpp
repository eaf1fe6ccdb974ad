/*
 * Reads and writes single fields of the shared configuration xcfg, with range checks on many of
 * the setters. A setter returns false and leaves xcfg untouched when it refuses a value, and true
 * once it has stored it. The ximulib_Cfg_ functions work on xcfg directly and take no lock; the
 * ximufmwlib_Cfg_ functions at the end run the same functions through ximuApiLocked. Arrays,
 * tables and matrices pass through a few small templates that copy a fixed number of elements, so
 * callers must supply buffers of the full size. Flags are kept as integers and converted to and
 * from bool here.
 */
#include <cmath>

#include "imuSubsystem/api/ximufmwlib.h"
#include "imuSubsystem/tools/xmlog.h"

namespace {

// Degrees per radian. Gyro biases are stored in radians while their limit is written in degrees,
// so values are multiplied by this before the comparison.
constexpr double kXmCfgRad2Deg = 57.29577951308232;

// Accepts whatever it is given. Passed to xmCfgStore for tables and matrices that have no limit
// per element, which makes those stores succeed every time.
bool xmCfgAny(double) { return true; }

// N comes from the call and not from the arrays, so both sides must hold at least N doubles.
// Two-dimensional tables are passed as the address of their first element and copied as one run,
// row after row.
template <int N>
void xmCfgCopy(const double* from, double* to) {
    for (int i = 0; i < N; ++i) {
        to[i] = from[i];
    }
}

// Checks every component first and stores all of them or none.
template <int N, class Ok>
bool xmCfgStore(double* field, const double* v, Ok ok) {
    // Checking in a loop of its own is what keeps a refused array from being half written. With a
    // limit of 10, {1, 2, 11} fails on the third value, and the first two have not reached the
    // field yet.
    for (int i = 0; i < N; ++i) {
        if (!ok(v[i])) {
            return false;
        }
    }
    xmCfgCopy<N>(v, field);
    return true;
}

// Only positive integers count as set: stored values 1, 0, -1 and 2 come out as true, false, false
// and true.
template <int N>
void xmCfgFlagsOut(const std::int32_t* field, bool* flags) {
    for (int i = 0; i < N; ++i) {
        flags[i] = field[i] > 0;
    }
}

// Stores exactly 1 or 0, which the reading side above turns back into the same flags. There is
// nothing to refuse, so the result is true every time; it is there for setters to pass on.
template <int N>
bool xmCfgFlagsIn(std::int32_t* field, const bool* flags) {
    for (int i = 0; i < N; ++i) {
        field[i] = flags[i] ? 1 : 0;
    }
    return true;
}

// Besides the three biases this also decides useAccBiasFromConfig, so one call changes two parts
// of the configuration. All three components are checked before the first is written.
bool ximuSetAccBiases(const double* v) {
    for (int i = 0; i < 3; ++i) {
        // The limit is inclusive and applies to each axis by itself: 500 and -500 pass, 500.1 on
        // one axis refuses the whole vector.
        if (std::fabs(v[i]) > 500) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        xcfg.imuParams.accBias[i] = v[i];
    }
    // An all-zero vector means that there is no bias to take from the configuration, so its use is
    // switched off. One non-zero component is enough to switch it on: {0, 0, 0.01} enables all
    // three. The comparison is exact, and -0.0 counts as zero.
    if (v[0] == 0 && v[1] == 0 && v[2] == 0) {
        XmLogger::information("ximulib_Cfg_SetAccBiases || Zero acc bias vector is set >>> disable 'useAccBiasFromConfig'");
        xcfg.algParams.useAccBiasFromConfig = 0;
    } else {
        xcfg.algParams.useAccBiasFromConfig = 1;
    }
    return true;
}

// Follows the same steps as the accelerometer version, but with its own flag,
// useGyroBiasFromConfig, and with values in radians.
bool ximuSetGyroBiases(const double* v) {
    for (int i = 0; i < 3; ++i) {
        // Converted for the comparison only; the value is stored unconverted. The limit of 500
        // degrees is about 8.727 radians, so 8.7 passes (498.5) and 8.8 does not (504.2).
        if (std::fabs(v[i] * kXmCfgRad2Deg) > 500) {
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        xcfg.imuParams.gyroBias[i] = v[i];
    }
    // Runs after the store, so the flag always matches the vector just written, whatever it was
    // before.
    if (v[0] == 0 && v[1] == 0 && v[2] == 0) {
        XmLogger::information("ximulib_Cfg_SetGyroBiases || Zero gyro bias vector is set >>> disable 'useGyroBiasFromConfig'\n");
        xcfg.algParams.useGyroBiasFromConfig = 0;
    } else {
        xcfg.algParams.useGyroBiasFromConfig = 1;
    }
    return true;
}

}  // namespace

XMImuType ximulib_Cfg_ImuType() {
    return xcfg.imuParams.imuType;
}

// Hands the type to the configuration's own method and does not assign imuType here. Writing the
// field directly would bypass whatever else that method does with the type.
bool ximulib_Cfg_SetImuType(XMImuType v) {
    xcfg.setImuTypeWithParamsSetup(v);
    return true;
}

// A stored value counts as set only when it is positive, so zero and negative numbers read as
// false.
bool ximulib_Cfg_ImuBiasesCalibratedFlag() {
    return xcfg.imuParams.accAndGyroBiasesCalibratedFlag > 0;
}

bool ximulib_Cfg_SetImuBiasesCalibratedFlag(bool v) {
    xcfg.imuParams.accAndGyroBiasesCalibratedFlag = v ? 1 : 0;
    return true;
}

bool ximulib_Cfg_ShouldApplyImuThermoModelsCoefsFlag() {
    return xcfg.imuParams.shouldApplyThermoModelsCoefsFlag > 0;
}

bool ximulib_Cfg_SetShouldApplyImuThermoModelsCoefsFlag(bool v) {
    xcfg.imuParams.shouldApplyThermoModelsCoefsFlag = v ? 1 : 0;
    return true;
}

double ximulib_Cfg_Imudt() {
    return xcfg.imuParams.imudt;
}

// The smallest accepted step is 0.0001 itself, and there is no upper limit. The condition is
// written as a negated "at least" so that a NaN, which fails every comparison, is refused as well;
// turning it into v < 0.0001 would let NaN through.
bool ximulib_Cfg_SetImudt(double v) {
    if (!(v >= 0.0001)) {
        return false;
    }
    xcfg.imuParams.imudt = v;
    return true;
}

double ximulib_Cfg_GyroBiasTau() {
    return xcfg.imuParams.tau_gyro;
}

// Zero is refused and 10000 is accepted. The negated range test also turns away NaN, and the same
// form is used by the other setters for single bounded values below.
bool ximulib_Cfg_SetGyroBiasTau(double v) {
    if (!(v > 0 && v <= 10000)) {
        return false;
    }
    xcfg.imuParams.tau_gyro = v;
    return true;
}

double ximulib_Cfg_AccBiasTau() {
    return xcfg.imuParams.tau_acc;
}

// Same range as the gyro time constant, but kept in a field of its own; setting one does not touch
// the other.
bool ximulib_Cfg_SetAccBiasTau(double v) {
    if (!(v > 0 && v <= 10000)) {
        return false;
    }
    xcfg.imuParams.tau_acc = v;
    return true;
}

double ximulib_Cfg_AccBiasDriftRms() {
    return xcfg.imuParams.accBiasNoise;
}

// Must be above zero and at most 100, so a drift cannot be switched off by passing 0 here.
bool ximulib_Cfg_SetAccBiasDriftRms(double v) {
    if (!(v > 0 && v <= 100)) {
        return false;
    }
    xcfg.imuParams.accBiasNoise = v;
    return true;
}

double ximulib_Cfg_GyroBiasDriftRms() {
    return xcfg.imuParams.gyroBiasNoise;
}

// The upper limit is 100 degrees expressed in radians: 1.7453292519943295 times 57.29577951308232
// gives 100. Callers pass radians, so 2.0 is refused although it looks small.
bool ximulib_Cfg_SetGyroBiasDriftRms(double v) {
    if (!(v > 0 && v <= 1.7453292519943295)) {
        return false;
    }
    xcfg.imuParams.gyroBiasNoise = v;
    return true;
}

double ximulib_Cfg_AccNoise() {
    return xcfg.imuParams.accNoise;
}

// Zero is refused here too; the accepted range is above 0 up to and including 100.
bool ximulib_Cfg_SetAccNoise(double v) {
    if (!(v > 0 && v <= 100)) {
        return false;
    }
    xcfg.imuParams.accNoise = v;
    return true;
}

double ximulib_Cfg_GyroNoise() {
    return xcfg.imuParams.gyroNoise;
}

// Uses the same radian limit as the gyro bias drift, equal to 100 degrees.
bool ximulib_Cfg_SetGyroNoise(double v) {
    if (!(v > 0 && v <= 1.7453292519943295)) {
        return false;
    }
    xcfg.imuParams.gyroNoise = v;
    return true;
}

// Fills three doubles supplied by the caller. It returns the stored biases whether or not
// useAccBiasFromConfig is on.
void ximulib_Cfg_AccBiases(double* v) {
    xmCfgCopy<3>(xcfg.imuParams.accBias, v);
}

// Goes through the helper and not through xmCfgStore, because a new bias vector also has to update
// useAccBiasFromConfig.
bool ximulib_Cfg_SetAccBiases(const double* v) {
    return ximuSetAccBiases(v);
}

void ximulib_Cfg_GyroBiases(double* v) {
    xmCfgCopy<3>(xcfg.imuParams.gyroBias, v);
}

// As with the accelerometer, the flag for using the stored bias changes along with the vector.
// Values are in radians.
bool ximulib_Cfg_SetGyroBiases(const double* v) {
    return ximuSetGyroBiases(v);
}

void ximulib_Cfg_AccScales(double* v) {
    xmCfgCopy<3>(xcfg.imuParams.accScale, v);
}

// Each scale must lie within -10 to 10, ends included, and zero is accepted. The test is "not
// greater than", which is not the same as "at most" for a NaN, so rewriting it would change which
// input is stored.
bool ximulib_Cfg_SetAccScales(const double* v) {
    return xmCfgStore<3>(xcfg.imuParams.accScale, v, [](double x) { return !(std::fabs(x) > 10); });
}

void ximulib_Cfg_GyroScales(double* v) {
    xmCfgCopy<3>(xcfg.imuParams.gyroScale, v);
}

bool ximulib_Cfg_SetGyroScales(const double* v) {
    return xmCfgStore<3>(xcfg.imuParams.gyroScale, v, [](double x) { return !(std::fabs(x) > 10); });
}

// The caller's table needs three rows of four, 12 doubles in all. They are copied in memory order,
// so element [1][2] is the seventh value, at index 6.
void ximulib_Cfg_AccThermoModelCoefs(double (*t)[4]) {
    xmCfgCopy<12>(&xcfg.imuParams.accThermoModelCoefs[0][0], &t[0][0]);
}

// Coefficients have no limits of their own, so the twelve values are stored as they come and the
// result is true.
bool ximulib_Cfg_SetAccThermoModelCoefs(const double (*t)[4]) {
    return xmCfgStore<12>(&xcfg.imuParams.accThermoModelCoefs[0][0], &t[0][0], xmCfgAny);
}

void ximulib_Cfg_GyroThermoModelCoefs(double (*t)[4]) {
    xmCfgCopy<12>(&xcfg.imuParams.gyroThermoModelCoefs[0][0], &t[0][0]);
}

bool ximulib_Cfg_SetGyroThermoModelCoefs(const double (*t)[4]) {
    return xmCfgStore<12>(&xcfg.imuParams.gyroThermoModelCoefs[0][0], &t[0][0], xmCfgAny);
}

// Returns the two limits through references, the minimum in a and the maximum in b.
void ximulib_Cfg_ImuThermoModelsTemperatureLimits(double& a, double& b) {
    a = xcfg.imuParams.thermoModelsMinTemperature;
    b = xcfg.imuParams.thermoModelsMaxTemperature;
}

// Only the order of the pair is checked: 20 and 60 pass, 60 and 20 are refused, and equal limits
// are allowed. Both are written together, so a pair in the wrong order never replaces half of the
// old one.
bool ximulib_Cfg_SetImuThermoModelsTemperatureLimits(double a, double b) {
    if (b < a) {
        return false;
    }
    xcfg.imuParams.thermoModelsMinTemperature = a;
    xcfg.imuParams.thermoModelsMaxTemperature = b;
    return true;
}

// The configuration keeps the matrix as nine values in a row, while callers see three rows of
// three. Element [1][2] is therefore stored at index 5.
void ximulib_Cfg_DcmAccMisalign(double (*m)[3]) {
    xmCfgCopy<9>(xcfg.imuParams.DCM_AccMisalign, &m[0][0]);
}

// Elements are not limited here, unlike the frame rotation setters further down, which keep each
// one within -1 to 1.
bool ximulib_Cfg_SetDcmAccMisalign(const double (*m)[3]) {
    return xmCfgStore<9>(xcfg.imuParams.DCM_AccMisalign, &m[0][0], xmCfgAny);
}

void ximulib_Cfg_DcmGyroMisalign(double (*m)[3]) {
    xmCfgCopy<9>(xcfg.imuParams.DCM_GyroMisalign, &m[0][0]);
}

bool ximulib_Cfg_SetDcmGyroMisalign(const double (*m)[3]) {
    return xmCfgStore<9>(xcfg.imuParams.DCM_GyroMisalign, &m[0][0], xmCfgAny);
}

double ximulib_Cfg_AccMaxValue() {
    return xcfg.imuParams.accMaxValue_g;
}

// The value is in g, as the field name says. Zero is refused, 10 is the largest accepted.
bool ximulib_Cfg_SetAccMaxValue(double v) {
    if (!(v > 0 && v <= 10)) {
        return false;
    }
    xcfg.imuParams.accMaxValue_g = v;
    return true;
}

double ximulib_Cfg_GyroMaxValue() {
    return xcfg.imuParams.gyroMaxValue_dps;
}

// The value is in degrees per second, in contrast to the gyro biases and noise above, which are in
// radians. 2000 is accepted, 3000 is the last accepted value.
bool ximulib_Cfg_SetGyroMaxValue(double v) {
    if (!(v > 0 && v <= 3000)) {
        return false;
    }
    xcfg.imuParams.gyroMaxValue_dps = v;
    return true;
}

void ximulib_Cfg_DcmImuMF2ImuBF(double (*m)[3]) {
    xmCfgCopy<9>(xcfg.imuParams.DCM_ImuMF2ImuBF, &m[0][0]);
}

// A direction cosine cannot exceed 1 in size, so each element is held to that range. The limit has
// no margin: one element of 1.0000001 from rounding refuses all nine. Whether the rows are
// orthogonal or of unit length is not checked.
bool ximulib_Cfg_SetDcmImuMF2ImuBF(const double (*m)[3]) {
    return xmCfgStore<9>(xcfg.imuParams.DCM_ImuMF2ImuBF, &m[0][0], [](double x) { return !(std::fabs(x) > 1); });
}

void ximulib_Cfg_DcmImuBF2VehicleBF(double (*m)[3]) {
    xmCfgCopy<9>(xcfg.imuParams.DCM_ImuBF2VehicleBF, &m[0][0]);
}

// Same element limit as the matrix above, for the next rotation in the chain, from IMU body frame
// to vehicle body frame.
bool ximulib_Cfg_SetDcmImuBF2VehicleBF(const double (*m)[3]) {
    return xmCfgStore<9>(xcfg.imuParams.DCM_ImuBF2VehicleBF, &m[0][0], [](double x) { return !(std::fabs(x) > 1); });
}

void ximulib_Cfg_ImuToGnssPcVector(double* v) {
    xmCfgCopy<3>(xcfg.imuParams.gps_imu, v);
}

// Each component may be up to 30 either way. The check is per axis and not on the length, so {30,
// 30, 30} passes although it is about 52 long.
bool ximulib_Cfg_SetImuToGnssPcVector(const double* v) {
    return xmCfgStore<3>(xcfg.imuParams.gps_imu, v, [](double x) { return !(std::fabs(x) > 30); });
}

double ximulib_Cfg_ImuDelay() {
    return xcfg.imuParams.delay;
}

// Zero is a valid delay, unlike zero for the noise and time constants. Both ends of 0 to 0.1 are
// accepted, negative delays are not.
bool ximulib_Cfg_SetImuDelay(double v) {
    if (!(v >= 0 && v <= 0.1)) {
        return false;
    }
    xcfg.imuParams.delay = v;
    return true;
}

double ximulib_Cfg_InclDt() {
    return xcfg.inclinometerParams.dt;
}

// Same lower bound as for the IMU step, 0.0001, kept separately for the inclinometer.
bool ximulib_Cfg_SetInclDt(double v) {
    if (!(v >= 0.0001)) {
        return false;
    }
    xcfg.inclinometerParams.dt = v;
    return true;
}

bool ximulib_Cfg_InclBiasesValidFlag() {
    return xcfg.inclinometerParams.biasValidFlag > 0;
}

// This flag has to be set by the caller: storing inclinometer biases does not switch it on, in
// contrast to the accelerometer and gyro bias setters.
bool ximulib_Cfg_SetInclBiasesValidFlag(bool v) {
    xcfg.inclinometerParams.biasValidFlag = v ? 1 : 0;
    return true;
}

void ximulib_Cfg_InclBiases(double* v) {
    xmCfgCopy<3>(xcfg.inclinometerParams.bias, v);
}

// Uses the same limit of 500 per component as the accelerometer biases but stores nothing else.
// biasValidFlag keeps its previous value, even for an all-zero vector.
bool ximulib_Cfg_SetInclBiases(const double* v) {
    return xmCfgStore<3>(xcfg.inclinometerParams.bias, v, [](double x) { return !(std::fabs(x) > 500); });
}

bool ximulib_Cfg_ShouldApplyInclThermoModelsCoefsFlag() {
    return xcfg.inclinometerParams.shouldApplyThermoModelCoefsFlag > 0;
}

bool ximulib_Cfg_SetShouldApplyInclThermoModelsCoefsFlag(bool v) {
    xcfg.inclinometerParams.shouldApplyThermoModelCoefsFlag = v ? 1 : 0;
    return true;
}

void ximulib_Cfg_InclThermoModelCoefs(double (*t)[4]) {
    xmCfgCopy<12>(&xcfg.inclinometerParams.thermoModelCoefs[0][0], &t[0][0]);
}

// Twelve coefficients, three rows of four, stored without limits as for the accelerometer and
// gyro.
bool ximulib_Cfg_SetInclThermoModelCoefs(const double (*t)[4]) {
    return xmCfgStore<12>(&xcfg.inclinometerParams.thermoModelCoefs[0][0], &t[0][0], xmCfgAny);
}

void ximulib_Cfg_InclThermoModelsTemperatureLimits(double& a, double& b) {
    a = xcfg.inclinometerParams.thermoModelMinTemperature;
    b = xcfg.inclinometerParams.thermoModelMaxTemperature;
}

// Keeps the same rule as the IMU limits, minimum not above maximum, on a separate pair of fields.
bool ximulib_Cfg_SetInclThermoModelsTemperatureLimits(double a, double b) {
    if (b < a) {
        return false;
    }
    xcfg.inclinometerParams.thermoModelMinTemperature = a;
    xcfg.inclinometerParams.thermoModelMaxTemperature = b;
    return true;
}

void ximulib_Cfg_DcmInclMisalign(double (*m)[3]) {
    xmCfgCopy<9>(xcfg.inclinometerParams.DCM_Misalign, &m[0][0]);
}

// Stored without element limits, like the accelerometer and gyro misalignment matrices.
bool ximulib_Cfg_SetDcmInclMisalign(const double (*m)[3]) {
    return xmCfgStore<9>(xcfg.inclinometerParams.DCM_Misalign, &m[0][0], xmCfgAny);
}

void ximulib_Cfg_DcmInclMF2InclBF(double (*m)[3]) {
    xmCfgCopy<9>(xcfg.inclinometerParams.DCM_MF2BF, &m[0][0]);
}

// A frame rotation, so elements are held within -1 to 1, and one element outside that range leaves
// the old matrix in place.
bool ximulib_Cfg_SetDcmInclMF2InclBF(const double (*m)[3]) {
    return xmCfgStore<9>(xcfg.inclinometerParams.DCM_MF2BF, &m[0][0], [](double x) { return !(std::fabs(x) > 1); });
}

double ximulib_Cfg_InclDelay() {
    return xcfg.inclinometerParams.delay;
}

// Accepts 0 to 0.1 with both ends, as for the IMU delay.
bool ximulib_Cfg_SetInclDelay(double v) {
    if (!(v >= 0 && v <= 0.1)) {
        return false;
    }
    xcfg.inclinometerParams.delay = v;
    return true;
}

double ximulib_Cfg_Gnssdt() {
    return xcfg.gpsParams.gpsdt;
}

// Any positive step is accepted, without the 0.0001 minimum of the IMU and inclinometer steps, so
// 0.00001 passes here and fails there. Zero, negative values and NaN are refused.
bool ximulib_Cfg_SetGnssdt(double v) {
    if (!(v > 0)) {
        return false;
    }
    xcfg.gpsParams.gpsdt = v;
    return true;
}

bool ximulib_Cfg_UseAccBiasFromConfigFlag() {
    return xcfg.algParams.useAccBiasFromConfig > 0;
}

// The last writer wins between this and ximulib_Cfg_SetAccBiases, which sets the same flag from
// its vector. To store a non-zero bias without using it, set the bias first and clear the flag
// afterwards.
bool ximulib_Cfg_SetUseAccBiasFromConfigFlag(bool v) {
    xcfg.algParams.useAccBiasFromConfig = v ? 1 : 0;
    return true;
}

bool ximulib_Cfg_UseGyroBiasFromConfigFlag() {
    return xcfg.algParams.useGyroBiasFromConfig > 0;
}

// The same order applies as for the accelerometer flag: a later ximulib_Cfg_SetGyroBiases
// overwrites what is set here.
bool ximulib_Cfg_SetUseGyroBiasFromConfigFlag(bool v) {
    xcfg.algParams.useGyroBiasFromConfig = v ? 1 : 0;
    return true;
}

// Tests for non-zero where the sensor flags test for positive, so a stored negative number reads
// as true here. Values written by the setter are 1 or 0 and read the same under either test.
bool ximulib_Cfg_ShouldRunELevelModeFlag() {
    return xcfg.algParams.shouldRunELevelModeFlag != 0;
}

bool ximulib_Cfg_SetShouldRunELevelModeFlag(bool v) {
    xcfg.algParams.shouldRunELevelModeFlag = v ? 1 : 0;
    return true;
}

bool ximulib_Cfg_NeedDynamicCalibrationFlag() {
    return xcfg.algParams.needDynamicCalibrationFlag != 0;
}

bool ximulib_Cfg_SetNeedDynamicCalibrationFlag(bool v) {
    xcfg.algParams.needDynamicCalibrationFlag = v ? 1 : 0;
    return true;
}

bool ximulib_Cfg_UseFastDynamicCalibrationFlag() {
    return xcfg.algParams.useFastDynamicCalibrationFlag != 0;
}

// Changes only this flag. needDynamicCalibrationFlag is separate, so neither setter turns the
// other one on or off.
bool ximulib_Cfg_SetUseFastDynamicCalibrationFlag(bool v) {
    xcfg.algParams.useFastDynamicCalibrationFlag = v ? 1 : 0;
    return true;
}

bool ximulib_Cfg_NeedStaticEstOfImuBiasesFlag() {
    return xcfg.algParams.needStaticEstOfImuBiasesFlag != 0;
}

bool ximulib_Cfg_SetNeedStaticEstOfImuBiasesFlag(bool v) {
    xcfg.algParams.needStaticEstOfImuBiasesFlag = v ? 1 : 0;
    return true;
}

// The mode is stored as a plain number and cast back on reading. The cast checks nothing, so a
// number without a named mode is handed to the caller as it is.
XMImuBiasesStaticEstMode ximulib_Cfg_ImuBiasesStaticEstMode() {
    return static_cast<XMImuBiasesStaticEstMode>(xcfg.algParams.imuBiasesStaticEstMode);
}

// Takes the value without comparing it with the named modes, so the true result does not confirm
// that the mode is a known one.
bool ximulib_Cfg_SetImuBiasesStaticEstMode(XMImuBiasesStaticEstMode v) {
    xcfg.algParams.imuBiasesStaticEstMode = v;
    return true;
}

XMCfgPrestartImuBiasEstMode ximulib_Cfg_PrestartImuBiasEstMode() {
    return static_cast<XMCfgPrestartImuBiasEstMode>(xcfg.algParams.prestartImuBiasEstMode);
}

// Independent of shouldMakePrestartGyroBiasEstFlag, which has its own setter; choosing a mode does
// not change that flag.
bool ximulib_Cfg_SetPrestartImuBiasEstMode(XMCfgPrestartImuBiasEstMode v) {
    xcfg.algParams.prestartImuBiasEstMode = v;
    return true;
}

bool ximulib_Cfg_ShouldMakePrestartGyroBiasEstFlag() {
    return xcfg.algParams.shouldMakePrestartGyroBiasEstFlag != 0;
}

bool ximulib_Cfg_SetShouldMakePrestartGyroBiasEstFlag(bool v) {
    xcfg.algParams.shouldMakePrestartGyroBiasEstFlag = v ? 1 : 0;
    return true;
}

double ximulib_Cfg_CalibrationTimeStage1() {
    return xcfg.algParams.calibrationTimeStage1;
}

// Stored as given, without a range check, so the result is true for every input. The same goes for
// stage 2 below.
bool ximulib_Cfg_SetCalibrationTimeStage1(double v) {
    xcfg.algParams.calibrationTimeStage1 = v;
    return true;
}

double ximulib_Cfg_CalibrationTimeStage2() {
    return xcfg.algParams.calibrationTimeStage2;
}

bool ximulib_Cfg_SetCalibrationTimeStage2(double v) {
    xcfg.algParams.calibrationTimeStage2 = v;
    return true;
}

double ximulib_Cfg_MaxDeadReckonNavTime() {
    return xcfg.algParams.maxDeadReckonNavTime;
}

// Accepts 0 to 3600 with both ends. Zero is therefore a legal setting and not a refused one, while
// -1 cannot be used as a marker for "no limit".
bool ximulib_Cfg_SetMaxDeadReckonNavTime(double v) {
    if (!(v >= 0 && v <= 3600)) {
        return false;
    }
    xcfg.algParams.maxDeadReckonNavTime = v;
    return true;
}

bool ximulib_Cfg_ShouldUseOnlyRtkFixedForPosCorrFlag() {
    return xcfg.algParams.shouldUseOnlyRtkFixedForPosCorrFlag != 0;
}

// Stores 1 or 0; the getter above tests for non-zero, so a set flag reads back as true.
bool ximulib_Cfg_SetShouldUseOnlyRtkFixedForPosCorrFlag(bool v) {
    xcfg.algParams.shouldUseOnlyRtkFixedForPosCorrFlag = v ? 1 : 0;
    return true;
}

bool ximulib_Cfg_ShouldCalcIntegratedSolutionAtImuRateFlag() {
    return xcfg.algParams.shouldCalcIntegratedSolutionAtImuRateFlag != 0;
}

bool ximulib_Cfg_SetShouldCalcIntegratedSolutionAtImuRateFlag(bool v) {
    xcfg.algParams.shouldCalcIntegratedSolutionAtImuRateFlag = v ? 1 : 0;
    return true;
}

XMCfgDynamicAzimuthAlignmentMode ximulib_Cfg_DynamicAzimuthAlignmentMode() {
    return static_cast<XMCfgDynamicAzimuthAlignmentMode>(xcfg.algParams.dynamicAzimuthAlignmentMode);
}

// The number is stored unchecked, as with the other mode setters, and the getter returns it by a
// plain cast.
bool ximulib_Cfg_SetDynamicAzimuthAlignmentMode(XMCfgDynamicAzimuthAlignmentMode v) {
    xcfg.algParams.dynamicAzimuthAlignmentMode = v;
    return true;
}

double ximulib_Cfg_s2ts() {
    return xcfg.algParams.s2ts;
}

// No limits apply, so the value is stored exactly as passed.
bool ximulib_Cfg_SetS2TS(double v) {
    xcfg.algParams.s2ts = v;
    return true;
}

bool ximulib_Cfg_VhdEnabledFlag() {
    return xcfg.visorParams.visorEnabledFlag > 0;
}

// Enabled and used are two separate flags. Clearing this one leaves visorIsUsedFlag as it was, so
// a caller who wants both off has to call both setters.
bool ximulib_Cfg_SetVhdEnabledFlag(bool v) {
    xcfg.visorParams.visorEnabledFlag = v ? 1 : 0;
    return true;
}

bool ximulib_Cfg_VhdIsUsedFlag() {
    return xcfg.visorParams.visorIsUsedFlag > 0;
}

bool ximulib_Cfg_SetVhdIsUsedFlag(bool v) {
    xcfg.visorParams.visorIsUsedFlag = v ? 1 : 0;
    return true;
}

bool ximulib_Cfg_VhdZsfEstIsUsedFlag() {
    return xcfg.visorParams.visorZsfEstIsUsedFlag > 0;
}

bool ximulib_Cfg_SetVhdZsfEstIsUsedFlag(bool v) {
    xcfg.visorParams.visorZsfEstIsUsedFlag = v ? 1 : 0;
    return true;
}

bool ximulib_Cfg_VhdCalibratedFlag() {
    return xcfg.visorParams.visorCalibrated > 0;
}

// Set by the caller alone: storing calibration angles below does not mark the device as
// calibrated.
bool ximulib_Cfg_SetVhdCalibratedFlag(bool v) {
    xcfg.visorParams.visorCalibrated = v ? 1 : 0;
    return true;
}

void ximulib_Cfg_VhdCalibrationAngles(double& a, double& b) {
    a = xcfg.visorParams.fi1;
    b = xcfg.visorParams.fi2;
}

// Angles come in radians and are stored that way, with limits of 180 degrees for the first and 90
// for the second. Both are tested before either is stored: with a = 1.0 and b = 1.6 the second is
// about 91.7 degrees, so neither field changes.
bool ximulib_Cfg_SetVhdCalibrationAngles(double a, double b) {
    if (std::fabs(a * 57.29577951308232) > 180 || std::fabs(b * 57.29577951308232) > 90) {
        return false;
    }
    xcfg.visorParams.fi1 = a;
    xcfg.visorParams.fi2 = b;
    return true;
}

bool ximulib_Cfg_VhdEmulationFlag() {
    return xcfg.visorParams.emulationMode > 0;
}

bool ximulib_Cfg_SetVhdEmulationFlag(bool v) {
    xcfg.visorParams.emulationMode = v ? 1 : 0;
    return true;
}

double ximulib_Cfg_Vhddt() {
    return xcfg.visorParams.dt;
}

// Positive values only, with no minimum step and no upper limit, as for the GNSS step.
bool ximulib_Cfg_SetVhddt(double v) {
    if (!(v > 0)) {
        return false;
    }
    xcfg.visorParams.dt = v;
    return true;
}

// Writes four flags, one per encoder, so the caller's array must have room for four. A shorter one
// would be written past its end.
void ximulib_Cfg_EncodersEnabledFlags(bool* flags) {
    xmCfgFlagsOut<4>(xcfg.odomEncodersParams.encoderEnabledFlags, flags);
}

// Replaces all four flags at once. To change a single encoder, read the four flags first, alter
// one and write them back.
bool ximulib_Cfg_SetEncodersEnabledFlags(const bool* flags) {
    return xmCfgFlagsIn<4>(xcfg.odomEncodersParams.encoderEnabledFlags, flags);
}

bool ximulib_Cfg_EncodersAreUsedFlag() {
    return xcfg.odomEncodersParams.encoderIsUsedFlag > 0;
}

// One flag for the encoders as a group, stored apart from the four enabled flags, which stay
// unchanged.
bool ximulib_Cfg_SetEncodersAreUsedFlag(bool v) {
    xcfg.odomEncodersParams.encoderIsUsedFlag = v ? 1 : 0;
    return true;
}

void ximulib_Cfg_EncodersDataIsUnsignedFlags(bool* flags) {
    xmCfgFlagsOut<4>(xcfg.odomEncodersParams.encoderDataIsUnsignedFlags, flags);
}

bool ximulib_Cfg_SetEncodersDataIsUnsignedFlags(const bool* flags) {
    return xmCfgFlagsIn<4>(xcfg.odomEncodersParams.encoderDataIsUnsignedFlags, flags);
}

// Returns -1.0 for an index outside 0 to 3. Neither radius setter accepts a negative number, so
// -1.0 cannot be mistaken for a radius stored through them.
double ximulib_Cfg_EncoderWheelRadiusForIndex(int index) {
    if (index < 0 || index >= 4) {
        return -1.0;
    }
    return xcfg.odomEncodersParams.encoderWheelRadius_m[index];
}

// The index is tested before it is used on the array, and the radius must be above 0 and at most
// 10. Index 4 is refused because the four encoders are counted from 0.
bool ximulib_Cfg_SetEncoderWheelRadiusForIndex(int index, double v) {
    if (index < 0 || index >= 4 || !(v > 0 && v <= 10)) {
        return false;
    }
    xcfg.odomEncodersParams.encoderWheelRadius_m[index] = v;
    return true;
}

void ximulib_Cfg_EncodersWheelRadiuses(double* v) {
    xmCfgCopy<4>(xcfg.odomEncodersParams.encoderWheelRadius_m, v);
}

// Checks all four radii before storing, so one bad wheel keeps the four old values. The range here
// includes 0, whereas the setter for a single wheel starts above 0.
bool ximulib_Cfg_SetEncodersWheelRadiuses(const double* v) {
    return xmCfgStore<4>(xcfg.odomEncodersParams.encoderWheelRadius_m, v, [](double x) { return !(x < 0 || x > 10); });
}

// A bad index gives -1234.5678. Tick counts may be negative, so callers should check the index and
// not the sign of the result.
double ximulib_Cfg_EncoderTicksPerRevolutionForIndex(int index) {
    if (index < 0 || index >= 4) {
        return -1234.5678;
    }
    return xcfg.odomEncodersParams.encoderTicksPerRevolution[index];
}

// Accepts -10000 to 10000 with both ends, negative numbers and zero included. Written as "not at
// most", the test refuses NaN too.
bool ximulib_Cfg_SetEncoderTicksPerRevolutionForIndex(int index, double v) {
    if (index < 0 || index >= 4 || !(std::fabs(v) <= 10000)) {
        return false;
    }
    xcfg.odomEncodersParams.encoderTicksPerRevolution[index] = v;
    return true;
}

void ximulib_Cfg_EncodersTicksPerRevolution(double* v) {
    xmCfgCopy<4>(xcfg.odomEncodersParams.encoderTicksPerRevolution, v);
}

// The pointer is not const, but the array is only read. All four values are checked before the
// first is stored.
bool ximulib_Cfg_SetEncodersTicksPerRevolution(double* v) {
    return xmCfgStore<4>(xcfg.odomEncodersParams.encoderTicksPerRevolution, v, [](double x) { return !(std::fabs(x) > 10000); });
}

// Returns no status, so a bad index is shown by filling the three outputs with -99.9. The
// coordinate setter below limits components to 10, so this cannot be a position stored through it.
void ximulib_Cfg_EncoderCoordinatesForIndex(int index, double* v) {
    if (index < 0 || index >= 4) {
        v[0] = v[1] = v[2] = -99.9;
        return;
    }
    xmCfgCopy<3>(xcfg.odomEncodersParams.encoder_imu_BF[index], v);
}

bool ximulib_Cfg_SetEncoderCoordinatesForIndex(int index, const double* v) {
    // The order matters: && stops at a bad index, so encoder_imu_BF[index] is not reached with an
    // index outside 0 to 3. Each component may be at most 10 either way.
    return index >= 0 && index < 4 && xmCfgStore<3>(xcfg.odomEncodersParams.encoder_imu_BF[index], v, [](double x) { return !(std::fabs(x) > 10); });
}

double ximulib_Cfg_Encodersdt() {
    return xcfg.odomEncodersParams.dt_sec;
}

// Positive values only; the field name gives the unit, seconds.
bool ximulib_Cfg_SetEncodersdt(double v) {
    if (!(v > 0)) {
        return false;
    }
    xcfg.odomEncodersParams.dt_sec = v;
    return true;
}

double ximulib_Cfg_EncodersDelay() {
    return xcfg.odomEncodersParams.delay;
}

// Same range as for the IMU and inclinometer delays, 0 to 0.1 with both ends.
bool ximulib_Cfg_SetEncodersDelay(double v) {
    if (!(v >= 0 && v <= 0.1)) {
        return false;
    }
    xcfg.odomEncodersParams.delay = v;
    return true;
}

// The velocity source has a single flag, yet it keeps the array form of the encoder functions. The
// caller needs room for one bool only.
void ximulib_Cfg_OdomVeloEnabledFlags(bool* flags) {
    xmCfgFlagsOut<1>(xcfg.odomVeloParams.veloEnabledFlags, flags);
}

bool ximulib_Cfg_SetOdomVeloEnabledFlags(const bool* flags) {
    return xmCfgFlagsIn<1>(xcfg.odomVeloParams.veloEnabledFlags, flags);
}

bool ximulib_Cfg_OdomVeloIsUsedFlag() {
    return xcfg.odomVeloParams.veloIsUsedFlag > 0;
}

// Like the encoders, the source has an enabled flag and a used flag, and setting one leaves the
// other alone.
bool ximulib_Cfg_SetOdomVeloIsUsedFlag(bool v) {
    xcfg.odomVeloParams.veloIsUsedFlag = v ? 1 : 0;
    return true;
}

void ximulib_Cfg_OdomVeloDataIsUnsignedFlags(bool* flags) {
    xmCfgFlagsOut<1>(xcfg.odomVeloParams.veloDataIsUnsignedFlags, flags);
}

bool ximulib_Cfg_SetOdomVeloDataIsUnsignedFlags(const bool* flags) {
    return xmCfgFlagsIn<1>(xcfg.odomVeloParams.veloDataIsUnsignedFlags, flags);
}

// There is one velocity source, so 0 is the only valid index, and the field is a single number and
// not an array. Other indices give -1234.5678; since negative shifts are accepted, check the index
// and not the sign.
double ximulib_Cfg_OdomVeloBaseShiftForIndex(int index) {
    if (index != 0) {
        return -1234.5678;
    }
    return xcfg.odomVeloParams.veloBaseShift;
}

// Both the index and the size of the value are checked before the store; -10000 to 10000 is
// accepted, zero included.
bool ximulib_Cfg_SetOdomVeloBaseShiftForIndex(int index, double v) {
    if (index != 0 || !(std::fabs(v) <= 10000)) {
        return false;
    }
    xcfg.odomVeloParams.veloBaseShift = v;
    return true;
}

double ximulib_Cfg_OdomVeloBaseSfForIndex(int index) {
    if (index != 0) {
        return -1234.5678;
    }
    return xcfg.odomVeloParams.veloBaseSF;
}

// Has the same limits as the shift. A scale factor of 0 or below is accepted, so it is stored
// without complaint.
bool ximulib_Cfg_SetOdomVeloBaseSfForIndex(int index, double v) {
    if (index != 0 || !(std::fabs(v) <= 10000)) {
        return false;
    }
    xcfg.odomVeloParams.veloBaseSF = v;
    return true;
}

// Index 0 copies the stored position; any other index fills the outputs with -99.9, as the encoder
// version does.
void ximulib_Cfg_OdomVeloCoordinatesForIndex(int index, double* v) {
    if (index < 0 || index >= 1) {
        v[0] = v[1] = v[2] = -99.9;
        return;
    }
    xmCfgCopy<3>(xcfg.odomVeloParams.velo_imu_BF, v);
}

// The index is ignored once it has passed the check, because velo_imu_BF holds one position of
// three components. A refused index or component gives false, and the stored position stays.
bool ximulib_Cfg_SetOdomVeloCoordinatesForIndex(int index, const double* v) {
    return index >= 0 && index < 1 && xmCfgStore<3>(xcfg.odomVeloParams.velo_imu_BF, v, [](double x) { return !(std::fabs(x) > 10); });
}

double ximulib_Cfg_OdomVelodt() {
    return xcfg.odomVeloParams.dt_sec;
}

// Seconds, greater than zero, with no upper limit.
bool ximulib_Cfg_SetOdomVelodt(double v) {
    if (!(v > 0)) {
        return false;
    }
    xcfg.odomVeloParams.dt_sec = v;
    return true;
}

double ximulib_Cfg_OdomVeloDelay() {
    return xcfg.odomVeloParams.delay;
}

// Range 0 to 0.1 with both ends, the same as the other sensor delays.
bool ximulib_Cfg_SetOdomVeloDelay(double v) {
    if (!(v >= 0 && v <= 0.1)) {
        return false;
    }
    xcfg.odomVeloParams.delay = v;
    return true;
}

// From here on each function wraps the ximulib_ function of the same name in ximuApiLocked and
// returns its result, so limits and side effects are those described above. A new check belongs in
// the ximulib_ function, where both ways in share it.
XMImuType ximufmwlib_Cfg_ImuType() { return ximuApiLocked([&] { return ximulib_Cfg_ImuType(); }); }
bool ximufmwlib_Cfg_SetImuType(XMImuType v) { return ximuApiLocked([&] { return ximulib_Cfg_SetImuType(v); }); }
bool ximufmwlib_Cfg_ImuBiasesCalibratedFlag() { return ximuApiLocked([&] { return ximulib_Cfg_ImuBiasesCalibratedFlag(); }); }
bool ximufmwlib_Cfg_SetImuBiasesCalibratedFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetImuBiasesCalibratedFlag(v); }); }
bool ximufmwlib_Cfg_ShouldApplyImuThermoModelsCoefsFlag() { return ximuApiLocked([&] { return ximulib_Cfg_ShouldApplyImuThermoModelsCoefsFlag(); }); }
bool ximufmwlib_Cfg_SetShouldApplyImuThermoModelsCoefsFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetShouldApplyImuThermoModelsCoefsFlag(v); }); }
double ximufmwlib_Cfg_Imudt() { return ximuApiLocked([&] { return ximulib_Cfg_Imudt(); }); }
bool ximufmwlib_Cfg_SetImudt(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetImudt(v); }); }
double ximufmwlib_Cfg_GyroBiasTau() { return ximuApiLocked([&] { return ximulib_Cfg_GyroBiasTau(); }); }
bool ximufmwlib_Cfg_SetGyroBiasTau(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetGyroBiasTau(v); }); }
double ximufmwlib_Cfg_AccBiasTau() { return ximuApiLocked([&] { return ximulib_Cfg_AccBiasTau(); }); }
bool ximufmwlib_Cfg_SetAccBiasTau(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetAccBiasTau(v); }); }
double ximufmwlib_Cfg_AccBiasDriftRms() { return ximuApiLocked([&] { return ximulib_Cfg_AccBiasDriftRms(); }); }
bool ximufmwlib_Cfg_SetAccBiasDriftRms(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetAccBiasDriftRms(v); }); }
double ximufmwlib_Cfg_GyroBiasDriftRms() { return ximuApiLocked([&] { return ximulib_Cfg_GyroBiasDriftRms(); }); }
bool ximufmwlib_Cfg_SetGyroBiasDriftRms(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetGyroBiasDriftRms(v); }); }
double ximufmwlib_Cfg_AccNoise() { return ximuApiLocked([&] { return ximulib_Cfg_AccNoise(); }); }
bool ximufmwlib_Cfg_SetAccNoise(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetAccNoise(v); }); }
double ximufmwlib_Cfg_GyroNoise() { return ximuApiLocked([&] { return ximulib_Cfg_GyroNoise(); }); }
bool ximufmwlib_Cfg_SetGyroNoise(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetGyroNoise(v); }); }
// Returning the result of a void call is legal in C++ and lets the functions without a result keep
// the same one-line form as the rest.
void ximufmwlib_Cfg_AccBiases(double* v) { return ximuApiLocked([&] { return ximulib_Cfg_AccBiases(v); }); }
// The three biases and useAccBiasFromConfig change inside one ximuApiLocked call. Building the
// same change from separate wrapper calls would split it into several.
bool ximufmwlib_Cfg_SetAccBiases(const double* v) { return ximuApiLocked([&] { return ximulib_Cfg_SetAccBiases(v); }); }
void ximufmwlib_Cfg_GyroBiases(double* v) { return ximuApiLocked([&] { return ximulib_Cfg_GyroBiases(v); }); }
bool ximufmwlib_Cfg_SetGyroBiases(const double* v) { return ximuApiLocked([&] { return ximulib_Cfg_SetGyroBiases(v); }); }
void ximufmwlib_Cfg_AccScales(double* v) { return ximuApiLocked([&] { return ximulib_Cfg_AccScales(v); }); }
bool ximufmwlib_Cfg_SetAccScales(const double* v) { return ximuApiLocked([&] { return ximulib_Cfg_SetAccScales(v); }); }
void ximufmwlib_Cfg_GyroScales(double* v) { return ximuApiLocked([&] { return ximulib_Cfg_GyroScales(v); }); }
bool ximufmwlib_Cfg_SetGyroScales(const double* v) { return ximuApiLocked([&] { return ximulib_Cfg_SetGyroScales(v); }); }
// The caller's table is filled inside the wrapped call. The lambda holds the pointer by reference,
// which works because the call is finished before the wrapper returns.
void ximufmwlib_Cfg_AccThermoModelCoefs(double (*t)[4]) { return ximuApiLocked([&] { return ximulib_Cfg_AccThermoModelCoefs(t); }); }
bool ximufmwlib_Cfg_SetAccThermoModelCoefs(const double (*t)[4]) { return ximuApiLocked([&] { return ximulib_Cfg_SetAccThermoModelCoefs(t); }); }
void ximufmwlib_Cfg_GyroThermoModelCoefs(double (*t)[4]) { return ximuApiLocked([&] { return ximulib_Cfg_GyroThermoModelCoefs(t); }); }
bool ximufmwlib_Cfg_SetGyroThermoModelCoefs(const double (*t)[4]) { return ximuApiLocked([&] { return ximulib_Cfg_SetGyroThermoModelCoefs(t); }); }
void ximufmwlib_Cfg_ImuThermoModelsTemperatureLimits(double& a, double& b) { return ximuApiLocked([&] { return ximulib_Cfg_ImuThermoModelsTemperatureLimits(a, b); }); }
// The two limits travel in one call, so the check of their order and both writes stay together.
bool ximufmwlib_Cfg_SetImuThermoModelsTemperatureLimits(double a, double b) { return ximuApiLocked([&] { return ximulib_Cfg_SetImuThermoModelsTemperatureLimits(a, b); }); }
void ximufmwlib_Cfg_DcmAccMisalign(double (*m)[3]) { return ximuApiLocked([&] { return ximulib_Cfg_DcmAccMisalign(m); }); }
bool ximufmwlib_Cfg_SetDcmAccMisalign(const double (*m)[3]) { return ximuApiLocked([&] { return ximulib_Cfg_SetDcmAccMisalign(m); }); }
void ximufmwlib_Cfg_DcmGyroMisalign(double (*m)[3]) { return ximuApiLocked([&] { return ximulib_Cfg_DcmGyroMisalign(m); }); }
bool ximufmwlib_Cfg_SetDcmGyroMisalign(const double (*m)[3]) { return ximuApiLocked([&] { return ximulib_Cfg_SetDcmGyroMisalign(m); }); }
double ximufmwlib_Cfg_AccMaxValue() { return ximuApiLocked([&] { return ximulib_Cfg_AccMaxValue(); }); }
bool ximufmwlib_Cfg_SetAccMaxValue(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetAccMaxValue(v); }); }
double ximufmwlib_Cfg_GyroMaxValue() { return ximuApiLocked([&] { return ximulib_Cfg_GyroMaxValue(); }); }
bool ximufmwlib_Cfg_SetGyroMaxValue(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetGyroMaxValue(v); }); }
void ximufmwlib_Cfg_DcmImuMF2ImuBF(double (*m)[3]) { return ximuApiLocked([&] { return ximulib_Cfg_DcmImuMF2ImuBF(m); }); }
bool ximufmwlib_Cfg_SetDcmImuMF2ImuBF(const double (*m)[3]) { return ximuApiLocked([&] { return ximulib_Cfg_SetDcmImuMF2ImuBF(m); }); }
void ximufmwlib_Cfg_DcmImuBF2VehicleBF(double (*m)[3]) { return ximuApiLocked([&] { return ximulib_Cfg_DcmImuBF2VehicleBF(m); }); }
bool ximufmwlib_Cfg_SetDcmImuBF2VehicleBF(const double (*m)[3]) { return ximuApiLocked([&] { return ximulib_Cfg_SetDcmImuBF2VehicleBF(m); }); }
void ximufmwlib_Cfg_ImuToGnssPcVector(double* v) { return ximuApiLocked([&] { return ximulib_Cfg_ImuToGnssPcVector(v); }); }
bool ximufmwlib_Cfg_SetImuToGnssPcVector(const double* v) { return ximuApiLocked([&] { return ximulib_Cfg_SetImuToGnssPcVector(v); }); }
double ximufmwlib_Cfg_ImuDelay() { return ximuApiLocked([&] { return ximulib_Cfg_ImuDelay(); }); }
bool ximufmwlib_Cfg_SetImuDelay(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetImuDelay(v); }); }
double ximufmwlib_Cfg_InclDt() { return ximuApiLocked([&] { return ximulib_Cfg_InclDt(); }); }
bool ximufmwlib_Cfg_SetInclDt(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetInclDt(v); }); }
bool ximufmwlib_Cfg_InclBiasesValidFlag() { return ximuApiLocked([&] { return ximulib_Cfg_InclBiasesValidFlag(); }); }
bool ximufmwlib_Cfg_SetInclBiasesValidFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetInclBiasesValidFlag(v); }); }
void ximufmwlib_Cfg_InclBiases(double* v) { return ximuApiLocked([&] { return ximulib_Cfg_InclBiases(v); }); }
bool ximufmwlib_Cfg_SetInclBiases(const double* v) { return ximuApiLocked([&] { return ximulib_Cfg_SetInclBiases(v); }); }
bool ximufmwlib_Cfg_ShouldApplyInclThermoModelsCoefsFlag() { return ximuApiLocked([&] { return ximulib_Cfg_ShouldApplyInclThermoModelsCoefsFlag(); }); }
bool ximufmwlib_Cfg_SetShouldApplyInclThermoModelsCoefsFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetShouldApplyInclThermoModelsCoefsFlag(v); }); }
void ximufmwlib_Cfg_InclThermoModelCoefs(double (*t)[4]) { return ximuApiLocked([&] { return ximulib_Cfg_InclThermoModelCoefs(t); }); }
bool ximufmwlib_Cfg_SetInclThermoModelCoefs(const double (*t)[4]) { return ximuApiLocked([&] { return ximulib_Cfg_SetInclThermoModelCoefs(t); }); }
void ximufmwlib_Cfg_InclThermoModelsTemperatureLimits(double& a, double& b) { return ximuApiLocked([&] { return ximulib_Cfg_InclThermoModelsTemperatureLimits(a, b); }); }
bool ximufmwlib_Cfg_SetInclThermoModelsTemperatureLimits(double a, double b) { return ximuApiLocked([&] { return ximulib_Cfg_SetInclThermoModelsTemperatureLimits(a, b); }); }
void ximufmwlib_Cfg_DcmInclMisalign(double (*m)[3]) { return ximuApiLocked([&] { return ximulib_Cfg_DcmInclMisalign(m); }); }
bool ximufmwlib_Cfg_SetDcmInclMisalign(const double (*m)[3]) { return ximuApiLocked([&] { return ximulib_Cfg_SetDcmInclMisalign(m); }); }
void ximufmwlib_Cfg_DcmInclMF2InclBF(double (*m)[3]) { return ximuApiLocked([&] { return ximulib_Cfg_DcmInclMF2InclBF(m); }); }
bool ximufmwlib_Cfg_SetDcmInclMF2InclBF(const double (*m)[3]) { return ximuApiLocked([&] { return ximulib_Cfg_SetDcmInclMF2InclBF(m); }); }
double ximufmwlib_Cfg_InclDelay() { return ximuApiLocked([&] { return ximulib_Cfg_InclDelay(); }); }
bool ximufmwlib_Cfg_SetInclDelay(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetInclDelay(v); }); }
double ximufmwlib_Cfg_Gnssdt() { return ximuApiLocked([&] { return ximulib_Cfg_Gnssdt(); }); }
bool ximufmwlib_Cfg_SetGnssdt(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetGnssdt(v); }); }
bool ximufmwlib_Cfg_UseAccBiasFromConfigFlag() { return ximuApiLocked([&] { return ximulib_Cfg_UseAccBiasFromConfigFlag(); }); }
// Call this after the wrapper for the accelerometer biases if the flag should differ from what the
// vector implies, as that one sets it again.
bool ximufmwlib_Cfg_SetUseAccBiasFromConfigFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetUseAccBiasFromConfigFlag(v); }); }
bool ximufmwlib_Cfg_UseGyroBiasFromConfigFlag() { return ximuApiLocked([&] { return ximulib_Cfg_UseGyroBiasFromConfigFlag(); }); }
bool ximufmwlib_Cfg_SetUseGyroBiasFromConfigFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetUseGyroBiasFromConfigFlag(v); }); }
bool ximufmwlib_Cfg_NeedDynamicCalibrationFlag() { return ximuApiLocked([&] { return ximulib_Cfg_NeedDynamicCalibrationFlag(); }); }
bool ximufmwlib_Cfg_SetNeedDynamicCalibrationFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetNeedDynamicCalibrationFlag(v); }); }
bool ximufmwlib_Cfg_UseFastDynamicCalibrationFlag() { return ximuApiLocked([&] { return ximulib_Cfg_UseFastDynamicCalibrationFlag(); }); }
bool ximufmwlib_Cfg_SetUseFastDynamicCalibrationFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetUseFastDynamicCalibrationFlag(v); }); }
bool ximufmwlib_Cfg_NeedStaticEstOfImuBiasesFlag() { return ximuApiLocked([&] { return ximulib_Cfg_NeedStaticEstOfImuBiasesFlag(); }); }
bool ximufmwlib_Cfg_SetNeedStaticEstOfImuBiasesFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetNeedStaticEstOfImuBiasesFlag(v); }); }
XMImuBiasesStaticEstMode ximufmwlib_Cfg_ImuBiasesStaticEstMode() { return ximuApiLocked([&] { return ximulib_Cfg_ImuBiasesStaticEstMode(); }); }
bool ximufmwlib_Cfg_SetImuBiasesStaticEstMode(XMImuBiasesStaticEstMode v) { return ximuApiLocked([&] { return ximulib_Cfg_SetImuBiasesStaticEstMode(v); }); }
XMCfgPrestartImuBiasEstMode ximufmwlib_Cfg_PrestartImuBiasEstMode() { return ximuApiLocked([&] { return ximulib_Cfg_PrestartImuBiasEstMode(); }); }
bool ximufmwlib_Cfg_SetPrestartImuBiasEstMode(XMCfgPrestartImuBiasEstMode v) { return ximuApiLocked([&] { return ximulib_Cfg_SetPrestartImuBiasEstMode(v); }); }
bool ximufmwlib_Cfg_ShouldMakePrestartGyroBiasEstFlag() { return ximuApiLocked([&] { return ximulib_Cfg_ShouldMakePrestartGyroBiasEstFlag(); }); }
bool ximufmwlib_Cfg_SetShouldMakePrestartGyroBiasEstFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetShouldMakePrestartGyroBiasEstFlag(v); }); }
double ximufmwlib_Cfg_CalibrationTimeStage1() { return ximuApiLocked([&] { return ximulib_Cfg_CalibrationTimeStage1(); }); }
bool ximufmwlib_Cfg_SetCalibrationTimeStage1(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetCalibrationTimeStage1(v); }); }
double ximufmwlib_Cfg_CalibrationTimeStage2() { return ximuApiLocked([&] { return ximulib_Cfg_CalibrationTimeStage2(); }); }
bool ximufmwlib_Cfg_SetCalibrationTimeStage2(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetCalibrationTimeStage2(v); }); }
double ximufmwlib_Cfg_MaxDeadReckonNavTime() { return ximuApiLocked([&] { return ximulib_Cfg_MaxDeadReckonNavTime(); }); }
bool ximufmwlib_Cfg_SetMaxDeadReckonNavTime(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetMaxDeadReckonNavTime(v); }); }
bool ximufmwlib_Cfg_ShouldUseOnlyRtkFixedForPosCorrFlag() { return ximuApiLocked([&] { return ximulib_Cfg_ShouldUseOnlyRtkFixedForPosCorrFlag(); }); }
bool ximufmwlib_Cfg_SetShouldUseOnlyRtkFixedForPosCorrFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetShouldUseOnlyRtkFixedForPosCorrFlag(v); }); }
bool ximufmwlib_Cfg_ShouldCalcIntegratedSolutionAtImuRateFlag() { return ximuApiLocked([&] { return ximulib_Cfg_ShouldCalcIntegratedSolutionAtImuRateFlag(); }); }
bool ximufmwlib_Cfg_SetShouldCalcIntegratedSolutionAtImuRateFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetShouldCalcIntegratedSolutionAtImuRateFlag(v); }); }
XMCfgDynamicAzimuthAlignmentMode ximufmwlib_Cfg_DynamicAzimuthAlignmentMode() { return ximuApiLocked([&] { return ximulib_Cfg_DynamicAzimuthAlignmentMode(); }); }
bool ximufmwlib_Cfg_SetDynamicAzimuthAlignmentMode(XMCfgDynamicAzimuthAlignmentMode v) { return ximuApiLocked([&] { return ximulib_Cfg_SetDynamicAzimuthAlignmentMode(v); }); }
double ximufmwlib_Cfg_s2ts() { return ximuApiLocked([&] { return ximulib_Cfg_s2ts(); }); }
bool ximufmwlib_Cfg_SetS2TS(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetS2TS(v); }); }
bool ximufmwlib_Cfg_VhdEnabledFlag() { return ximuApiLocked([&] { return ximulib_Cfg_VhdEnabledFlag(); }); }
bool ximufmwlib_Cfg_SetVhdEnabledFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetVhdEnabledFlag(v); }); }
bool ximufmwlib_Cfg_VhdIsUsedFlag() { return ximuApiLocked([&] { return ximulib_Cfg_VhdIsUsedFlag(); }); }
bool ximufmwlib_Cfg_SetVhdIsUsedFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetVhdIsUsedFlag(v); }); }
bool ximufmwlib_Cfg_VhdZsfEstIsUsedFlag() { return ximuApiLocked([&] { return ximulib_Cfg_VhdZsfEstIsUsedFlag(); }); }
bool ximufmwlib_Cfg_SetVhdZsfEstIsUsedFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetVhdZsfEstIsUsedFlag(v); }); }
bool ximufmwlib_Cfg_VhdCalibratedFlag() { return ximuApiLocked([&] { return ximulib_Cfg_VhdCalibratedFlag(); }); }
bool ximufmwlib_Cfg_SetVhdCalibratedFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetVhdCalibratedFlag(v); }); }
// The angles are written straight into the caller's variables through the captured references,
// both in the same wrapped call.
void ximufmwlib_Cfg_VhdCalibrationAngles(double& a, double& b) { return ximuApiLocked([&] { return ximulib_Cfg_VhdCalibrationAngles(a, b); }); }
bool ximufmwlib_Cfg_SetVhdCalibrationAngles(double a, double b) { return ximuApiLocked([&] { return ximulib_Cfg_SetVhdCalibrationAngles(a, b); }); }
bool ximufmwlib_Cfg_VhdEmulationFlag() { return ximuApiLocked([&] { return ximulib_Cfg_VhdEmulationFlag(); }); }
bool ximufmwlib_Cfg_SetVhdEmulationFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetVhdEmulationFlag(v); }); }
double ximufmwlib_Cfg_Vhddt() { return ximuApiLocked([&] { return ximulib_Cfg_Vhddt(); }); }
bool ximufmwlib_Cfg_SetVhddt(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetVhddt(v); }); }
void ximufmwlib_Cfg_EncodersEnabledFlags(bool* flags) { return ximuApiLocked([&] { return ximulib_Cfg_EncodersEnabledFlags(flags); }); }
bool ximufmwlib_Cfg_SetEncodersEnabledFlags(const bool* flags) { return ximuApiLocked([&] { return ximulib_Cfg_SetEncodersEnabledFlags(flags); }); }
bool ximufmwlib_Cfg_EncodersAreUsedFlag() { return ximuApiLocked([&] { return ximulib_Cfg_EncodersAreUsedFlag(); }); }
bool ximufmwlib_Cfg_SetEncodersAreUsedFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetEncodersAreUsedFlag(v); }); }
void ximufmwlib_Cfg_EncodersDataIsUnsignedFlags(bool* flags) { return ximuApiLocked([&] { return ximulib_Cfg_EncodersDataIsUnsignedFlags(flags); }); }
bool ximufmwlib_Cfg_SetEncodersDataIsUnsignedFlags(const bool* flags) { return ximuApiLocked([&] { return ximulib_Cfg_SetEncodersDataIsUnsignedFlags(flags); }); }
double ximufmwlib_Cfg_EncoderWheelRadiusForIndex(int index) { return ximuApiLocked([&] { return ximulib_Cfg_EncoderWheelRadiusForIndex(index); }); }
// The false result for a bad index or radius is passed on unchanged, so callers can tell a refusal
// from a store here too.
bool ximufmwlib_Cfg_SetEncoderWheelRadiusForIndex(int index, double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetEncoderWheelRadiusForIndex(index, v); }); }
void ximufmwlib_Cfg_EncodersWheelRadiuses(double* v) { return ximuApiLocked([&] { return ximulib_Cfg_EncodersWheelRadiuses(v); }); }
bool ximufmwlib_Cfg_SetEncodersWheelRadiuses(const double* v) { return ximuApiLocked([&] { return ximulib_Cfg_SetEncodersWheelRadiuses(v); }); }
double ximufmwlib_Cfg_EncoderTicksPerRevolutionForIndex(int index) { return ximuApiLocked([&] { return ximulib_Cfg_EncoderTicksPerRevolutionForIndex(index); }); }
bool ximufmwlib_Cfg_SetEncoderTicksPerRevolutionForIndex(int index, double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetEncoderTicksPerRevolutionForIndex(index, v); }); }
void ximufmwlib_Cfg_EncodersTicksPerRevolution(double* v) { return ximuApiLocked([&] { return ximulib_Cfg_EncodersTicksPerRevolution(v); }); }
bool ximufmwlib_Cfg_SetEncodersTicksPerRevolution(double* v) { return ximuApiLocked([&] { return ximulib_Cfg_SetEncodersTicksPerRevolution(v); }); }
// Gives no status for a bad index either; look for -99.9 in the outputs or check the index
// beforehand.
void ximufmwlib_Cfg_EncoderCoordinatesForIndex(int index, double* v) { return ximuApiLocked([&] { return ximulib_Cfg_EncoderCoordinatesForIndex(index, v); }); }
bool ximufmwlib_Cfg_SetEncoderCoordinatesForIndex(int index, const double* v) { return ximuApiLocked([&] { return ximulib_Cfg_SetEncoderCoordinatesForIndex(index, v); }); }
double ximufmwlib_Cfg_Encodersdt() { return ximuApiLocked([&] { return ximulib_Cfg_Encodersdt(); }); }
bool ximufmwlib_Cfg_SetEncodersdt(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetEncodersdt(v); }); }
double ximufmwlib_Cfg_EncodersDelay() { return ximuApiLocked([&] { return ximulib_Cfg_EncodersDelay(); }); }
bool ximufmwlib_Cfg_SetEncodersDelay(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetEncodersDelay(v); }); }
void ximufmwlib_Cfg_OdomVeloEnabledFlags(bool* flags) { return ximuApiLocked([&] { return ximulib_Cfg_OdomVeloEnabledFlags(flags); }); }
bool ximufmwlib_Cfg_SetOdomVeloEnabledFlags(const bool* flags) { return ximuApiLocked([&] { return ximulib_Cfg_SetOdomVeloEnabledFlags(flags); }); }
bool ximufmwlib_Cfg_OdomVeloIsUsedFlag() { return ximuApiLocked([&] { return ximulib_Cfg_OdomVeloIsUsedFlag(); }); }
bool ximufmwlib_Cfg_SetOdomVeloIsUsedFlag(bool v) { return ximuApiLocked([&] { return ximulib_Cfg_SetOdomVeloIsUsedFlag(v); }); }
void ximufmwlib_Cfg_OdomVeloDataIsUnsignedFlags(bool* flags) { return ximuApiLocked([&] { return ximulib_Cfg_OdomVeloDataIsUnsignedFlags(flags); }); }
bool ximufmwlib_Cfg_SetOdomVeloDataIsUnsignedFlags(const bool* flags) { return ximuApiLocked([&] { return ximulib_Cfg_SetOdomVeloDataIsUnsignedFlags(flags); }); }
double ximufmwlib_Cfg_OdomVeloBaseShiftForIndex(int index) { return ximuApiLocked([&] { return ximulib_Cfg_OdomVeloBaseShiftForIndex(index); }); }
bool ximufmwlib_Cfg_SetOdomVeloBaseShiftForIndex(int index, double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetOdomVeloBaseShiftForIndex(index, v); }); }
double ximufmwlib_Cfg_OdomVeloBaseSfForIndex(int index) { return ximuApiLocked([&] { return ximulib_Cfg_OdomVeloBaseSfForIndex(index); }); }
bool ximufmwlib_Cfg_SetOdomVeloBaseSfForIndex(int index, double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetOdomVeloBaseSfForIndex(index, v); }); }
void ximufmwlib_Cfg_OdomVeloCoordinatesForIndex(int index, double* v) { return ximuApiLocked([&] { return ximulib_Cfg_OdomVeloCoordinatesForIndex(index, v); }); }
// Only index 0 can succeed, as in the function it wraps.
bool ximufmwlib_Cfg_SetOdomVeloCoordinatesForIndex(int index, const double* v) { return ximuApiLocked([&] { return ximulib_Cfg_SetOdomVeloCoordinatesForIndex(index, v); }); }
double ximufmwlib_Cfg_OdomVelodt() { return ximuApiLocked([&] { return ximulib_Cfg_OdomVelodt(); }); }
bool ximufmwlib_Cfg_SetOdomVelodt(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetOdomVelodt(v); }); }
double ximufmwlib_Cfg_OdomVeloDelay() { return ximuApiLocked([&] { return ximulib_Cfg_OdomVeloDelay(); }); }
bool ximufmwlib_Cfg_SetOdomVeloDelay(double v) { return ximuApiLocked([&] { return ximulib_Cfg_SetOdomVeloDelay(v); }); }
