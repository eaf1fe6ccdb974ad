/*
 * Declares the plain records through which the engine receives measurements and hands out
 * solutions. Sensor input comes in XM measurement structs, mostly in float, and is converted into
 * the X structs that the filters read in double. Solution records go the other way and carry
 * validity flags beside their values. Several init methods clear the whole object with memset, so
 * these types must stay free of constructors, virtual methods and owning members.
 */
#pragma once

#include <cstdint>

// Records crossing the engine's boundary. Times are engine milliseconds; angles radians unless named.

// One IMU sample: increments over one IMU period in the IMU measurement frame.
struct XMImuMeasurement {
    std::int32_t time;
    std::int32_t nativeTime;
    std::uint8_t producerFlags[2];
    // Becomes XIMUData::acc without scaling, still as an increment.
    float deltaVelocity[3];
    float deltaAngle[3];
    std::uint32_t rawValues[3];
    float temperature;
    std::uint8_t producerFlags2[3];
    // Describes temperature alone; the increments have no flag that idInit passes on.
    std::uint8_t temperatureValidFlag;

    void init();
};

struct XMInclinometerMeasurement {
    std::int32_t time;
    std::int32_t nativeTime;
    std::uint8_t producerFlags[2];
    float acc[3];
    float temperature;
    std::uint8_t dataValidFlag;
    std::uint8_t temperatureValidFlag;

    void init();
};

// One GNSS epoch; solType 0 none, 1 stand-alone, 2 differential, 3 RTK float, 4 RTK fixed.
struct XMGnssMeasurement {
    std::int32_t time;
    // Wider than the engine's copy: gdInit keeps only the low 32 bits.
    std::int64_t requestTime;
    std::uint8_t reserved;
    std::uint8_t solType;
    // A set flag is not final, since gdInit clears it in its own copy when a velocity component is
    // missing.
    std::uint8_t hasVelo;
    double antEcefPos[3];
    float antEcefVelo[3];
    // init sets both RMS arrays to 1000 so that an unfilled epoch carries almost no weight.
    float posRms[3];
    float veloRms[3];

    void init();
};

// One visor heading device measurement, degrees.
struct XMVhdMeasurement {
    std::int32_t time;
    std::uint8_t reserved;
    std::uint8_t status;
    float heading;
    float inclination;
    float headingRms;
    float inclinationRms;

    void init();
};

// One odometer reading; channels 0 to 3 wheel encoders, 4 the velocity input.
struct XMOdomMeasurement {
    std::int32_t time;
    // Selects the odometer channel. XOdomData has no such field, so the index must travel beside
    // the converted record.
    std::uint8_t odomChannelIndex;
    std::uint8_t status;
    double velo;
    float veloRms;

    void init();
};

// Working form of an IMU sample. Despite their names, acc and gyro hold the velocity and angle
// increments of one sample, so using them as rates needs a division by the sample period.
struct XIMUData {
    double acc[3];
    double gyro[3];
    double temperature;
    std::uint8_t temperatureValidFlag;
    std::int32_t time;

    void idInit(const XMImuMeasurement& m);
};

// Working form of an inclinometer sample; dataValidFlag travels with it because conversion does
// not reject bad samples.
struct XInclinometerData {
    double acc[3];
    double temperature;
    std::uint8_t dataValidFlag;
    std::uint8_t temperatureValidFlag;
    std::int32_t time;

    void incldInit(const XMInclinometerMeasurement& m);
};

struct XGPSData {
    double pos[3];
    double velo[3];
    std::uint8_t solType;
    // Velocity may be used only when this is nonzero, as velo can still hold the missing-value
    // marker.
    std::uint8_t hasVelo;
    double posRms[3];
    double veloRms[3];
    std::int32_t time;
    std::int32_t requestTime;

    void init();
    // A velocity component carrying the missing-value marker clears hasVelo.
    void gdInit(const XMGnssMeasurement& m);
};

// Working form of a visor measurement with all four angles in radians, whereas the incoming record
// uses degrees.
struct XVisorData {
    double heading;
    double inclination;
    double headingRms;
    double inclinationRms;
    std::int32_t time;
    std::uint8_t status;

    void vdInit(const XMVhdMeasurement& m);
};

struct XOdomData {
    std::uint8_t status;
    std::int32_t time;
    double velo;
    // Widened from the incoming float; the odometer filters use a fixed noise figure instead of
    // this value.
    double veloRms;

    void odInit(const XMOdomMeasurement& m);
};

// The IMU/GNSS solution transferred to the antenna.
struct XMIntegratedSolution {
    std::int32_t timestamp;
    // Stays 0 after init and invalidateFlags until a solution is filled in; check it before
    // reading the positions.
    std::uint8_t posValidFlag;
    double antEcefPos_m[3];
    float antEcefPosCov_m2[3][3];
    double antLLaPos_rrm[3];
    float antEnuPosCov_m2[3][3];
    std::uint8_t veloValidFlag;
    float antEcefVelo_mps[3];
    float antEcefVeloCov_mps2[3][3];
    float antEnuVelo_mps[3];
    float antEnuVeloCov_mps2[3][3];
    float antVehicleFrameVelo_mps[3];
    float antVehicleFrameVeloCov_mps2[3][3];
    std::uint8_t vhdFrameAttitudeValidFlag;
    // Stored in radians; print multiplies by 57.29578 for display only.
    float vhdFrameAttitude[3];
    float vhdFrameAttitudeRms[3];
    float vhdFrameAngularVelo[3];
    float vhdHeadingRate;
    std::uint8_t vehicleFrameAttitudeValidFlag;
    float vehicleFrameAttitude[3];
    float vehicleFrameAttitudeRms[3];
    float vehicleFrameAngularVelo[3];

    void init();
    // Cheaper than init when a solution is lost: it drops validity and leaves the numbers in
    // place.
    void invalidateFlags();
    void print() const;
};

// Shorter solution record without covariances; position and attitude are flagged separately, so
// one can be valid without the other.
struct XMShort3DCamSolution {
    std::int32_t lTime;
    std::uint8_t u1SolType;
    std::uint8_t bPosSolValid;
    double dAntEcefPos_m[3];
    float fAntEcefVel_mps[3];
    std::uint8_t bAttValid;
    float fAttVhdAngles[3];
    float fVhdAngVel_rps[3];

    void init();
    void invalidateFlags();
    void print() const;
};

struct XMAttitudeIndicatorSolution {
    std::int32_t time;
    std::uint8_t flags;
    double antEcefPos_m[3];
    float pos3DRms_m;
    float antEcefVelo_mps[3];
    float vel3DRms_mps;
    float attitude[3];
    // Radians, starting at a full turn, so a small value means that a real estimate was written.
    float att3DRms;
    std::uint8_t solType;
    std::uint8_t aneState;

    void init();
    void print() const;
};

struct XMDemoComplexSol3D {
    std::int32_t solTime;
    std::uint8_t posSolValid;
    std::uint8_t attitudeSolValid;
    std::int32_t solType;
    double antHeight;
    double antVelocity;
    double heading;
    double inclination;
    double spin;

    void init();
    void print() const;
};

struct XMInertialIncrementsData {
    // After init this is 0 and the increments are zero with variances of 1000, so a zero increment
    // counts as a measurement only with this flag set.
    std::uint8_t valid;
    std::int32_t startTs;
    std::int32_t endTs;
    double posInc[3];
    float posIncCov[3][3];
    double velo[3];
    float veloCov[3][3];
    double accl[3];
    float acclCov[3][3];

    void init();
    void print() const;
};
