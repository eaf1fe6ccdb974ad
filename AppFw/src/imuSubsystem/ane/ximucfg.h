/*
 * Holds the parameter set of an inertial navigation engine as plain structures, one for each
 * sensor or algorithm group, gathered in one aggregate. The groups consist of scalars and
 * fixed-size arrays without pointers, so assigning the aggregate copies the whole configuration.
 * The engine library relies on this to hand out and take in complete snapshots. Callers change
 * fields in their own copy and then apply it as a whole.
 */
#pragma once

#include <cstdint>

// IMU types; only type 1 has hardware defaults.
enum XMImuType : std::int32_t {
    // Zero doubles as "type not known": the prestart set-up and both storage procedures give up
    // when the source reports it.
    kXMImuType_NONE = 0,
    kXMImuType_QIMU_ANTENNA = 1,
    kXMImuType_KVH_5100 = 2,
    kXMImuType_BIMU = 3,
    kXMImuType_QIMU_RECEIVER = 4,
    kXMImuType_LIRA_IMU = 5,
};

// Text of an IMU type in log lines; empty for a value outside 1 to 5.
const char* xmImuTypeText(XMImuType type);

// Parameter groups of the engine. Units: s, m, m/s, m/s^2, rad, rad/s; flags are 0 or 1.
struct IMUParams {
    char name[16];
    XMImuType imuType;
    std::int32_t accAndGyroBiasesCalibratedFlag;
    std::int32_t shouldApplyThermoModelsCoefsFlag;
    double imudt;
    double tau_gyro;
    double tau_acc;
    double accBiasNoise;
    double gyroBiasNoise;
    double accNoise;
    double gyroNoise;
    double accBias[3];
    double gyroBias[3];
    double accScale[3];
    double gyroScale[3];
    double accThermoModelCoefs[3][4];
    double gyroThermoModelCoefs[3][4];
    // One temperature range serves both thermal models; the prestart set-up takes it from the
    // gyro's calibration record.
    double thermoModelsMinTemperature;
    double thermoModelsMaxTemperature;
    // A 3x3 matrix stored row by row, so row r, column c is element 3*r + c: row 1, column 2 is
    // element 5.
    double DCM_AccMisalign[9];
    double DCM_GyroMisalign[9];
    double accMaxValue_g;
    double gyroMaxValue_dps;
    double DCM_ImuMF2ImuBF[9];
    double DCM_ImuBF2VehicleBF[9];
    // The prestart set-up replaces this with the receiver's lever arm when the host has one.
    double gps_imu[3];
    double delay;

    void setDefault();
    bool setImuTypeWithParamsSetup(XMImuType type);
    void setupDcmImuMF2ImuBFforImuType(XMImuType type);
    void setupGpsToImuVectorForImuType(XMImuType type);
    void print() const;
};

// Unlike the IMU group, where one flag and one temperature range cover two sensors, the
// inclinometer has its own.
struct InclinometerParams {
    double dt;
    std::int32_t biasValidFlag;
    double bias[3];
    // The prestart set-up raises this for a valid thermal model and otherwise leaves the
    // configured value alone.
    std::int32_t shouldApplyThermoModelCoefsFlag;
    double thermoModelCoefs[3][4];
    double thermoModelMinTemperature;
    double thermoModelMaxTemperature;
    double DCM_Misalign[9];
    double DCM_MF2BF[9];
    double delay;

    void setDefault();
    void print() const;
};

// Initial standard deviations of the filter states.
struct P0 {
    double P0_orientation[3];
    double P0_velocity[3];
    double P0_coord[3];
    double P0_accBias[3];
    double P0_gyroBias[3];

    void setDefault();
    void print() const;
};

struct GpsParams {
    double gpsdt;
    double veloRmsScale;
    double gpsToUtcDt_sec;

    void setDefault();
    void print() const;
};

struct AlgParams {
    double g;
    double initialStationaryPeriod;
    std::int32_t useAccBiasFromConfig;
    std::int32_t useGyroBiasFromConfig;
    std::int32_t shouldRunELevelModeFlag;
    std::int32_t needDynamicCalibrationFlag;
    std::int32_t useFastDynamicCalibrationFlag;
    std::int32_t needStaticEstOfImuBiasesFlag;
    std::int32_t imuBiasesStaticEstMode;
    std::int32_t prestartImuBiasEstMode;
    std::int32_t shouldMakePrestartGyroBiasEstFlag;
    std::int32_t haveGyroBiasStaticPrestartEstInConfig;
    std::int32_t haveAccBiasStaticPrestartEstInConfig;
    double prestartEstGyroData[3];
    double prestartEstAccData[3];
    double calibrationTimeStage1;
    double calibrationTimeStage2;
    double maxDeadReckonNavTime;
    std::int32_t shouldUseOnlyRtkFixedForPosCorrFlag;
    std::int32_t shouldCalcIntegratedSolutionAtImuRateFlag;
    std::int32_t dynamicAzimuthAlignmentMode;
    // Divides the host's GNSS interval in milliseconds to give seconds; unless it is positive, the
    // prestart set-up keeps the configured periods.
    double s2ts;

    void setDefault();
    void print() const;
};

struct VisorParams {
    std::int32_t visorPresentedFlag;
    std::int32_t visorEnabledFlag;
    std::int32_t visorIsUsedFlag;
    std::int32_t visorZsfEstIsUsedFlag;
    std::int32_t visorCalibrated;
    double fi1;
    double fi2;
    std::int32_t emulationMode;
    double headingRmsScale;
    double inclinationRmsScale;
    // Receives the same value as gpsParams.gpsdt in the prestart set-up.
    double dt;

    void setDefault();
    void print() const;
};

struct OdomEncodersParams {
    // The index 0 to 3 picks the encoder here and in the other four-element arrays.
    std::int32_t encoderEnabledFlags[4];
    std::int32_t encoderIsUsedFlag;
    std::int32_t encoderDataIsUnsignedFlags[4];
    double encoderWheelRadius_m[4];
    double encoderTicksPerRevolution[4];
    double encoderAddSF[4];
    double encoder_imu_BF[4][3];
    double dt_sec;
    double delay;

    void setDefault();
    void print() const;
};

struct OdomVeloParams {
    std::int32_t veloEnabledFlags[1];
    std::int32_t veloIsUsedFlag;
    std::int32_t veloDataIsUnsignedFlags[1];
    double veloBaseShift;
    double veloBaseSF;
    double velo_imu_BF[3];
    double dt_sec;
    double delay;

    void setDefault();
    void print() const;
};

// The engine's whole parameter set; a plain value.
struct XIMUCFG {
    IMUParams imuParams;
    InclinometerParams inclinometerParams;
    P0 p0;
    GpsParams gpsParams;
    AlgParams algParams;
    VisorParams visorParams;
    OdomEncodersParams odomEncodersParams;
    OdomVeloParams odomVeloParams;

    XIMUCFG();
    void setDefault();
    // The prestart set-up passes a number cast straight from the device's answer, so it may match
    // no enumerator. On false that set-up ends as failed and does not apply its copy.
    bool setImuTypeWithParamsSetup(XMImuType type);
    void print() const;
};
