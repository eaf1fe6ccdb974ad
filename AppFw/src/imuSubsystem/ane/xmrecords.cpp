/*
 * Sets defaults for the engine's records, converts incoming measurements to the engine's working
 * form and writes solutions to the log. Input flows from an XM measurement through an idInit-style
 * method into its X counterpart, which widens floats to double and turns visor degrees into
 * radians. Defaults pair zero values and cleared flags with large error figures where a record has
 * them, so a record nobody filled does not look accurate. The print methods share the small
 * helpers at the top and change radians to degrees only in the text.
 */
#include "imuSubsystem/ane/xmrecords.h"

#include <cstring>
#include <string>

#include "imuSubsystem/tools/xmlog.h"
#include "imuSubsystem/tools/xmutils.h"

namespace {

constexpr double kRecR2D = 57.29577951308232;
constexpr double kRecD2R = 0.017453292519943295;

// Passes the text on as it is; callers put the line breaks into their strings, which lets one
// printed line be built from several calls.
void recLog(const std::string& s) { XmLogger::information(s); }

// Writes all nine elements, so off-diagonal leftovers are cleared too.
void setDiag(float (&m)[3][3], float d) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m[i][j] = i == j ? d : 0.0f;
        }
    }
}

const char* yesNo(std::uint8_t flag) { return flag ? "YES" : "NO"; }

// The elem argument is a printf format for exactly one double, which is why float elements are
// cast first. The label must bring its own opening bracket, as only the closing one is added here.
// A scale of kRecR2D shows a stored 0.5236 as 30.000.
template <typename T>
void printVector(const char* label, const T* v, const char* elem, double scale = 1.0) {
    recLog(label);
    for (int i = 0; i < 3; ++i) {
        recLog(format_string(elem, static_cast<double>(v[i]) * scale));
    }
    recLog("]\n");
}

void printCov(const char* label, const float (&m)[3][3]) {
    recLog(label);
    for (int i = 0; i < 3; ++i) {
        recLog("\t  [ ");
        for (int j = 0; j < 3; ++j) {
            recLog(format_string("%20.16f ", static_cast<double>(m[i][j])));
        }
        recLog(" ]\n");
    }
}

void printEnd() { recLog("==========================================\n\n"); }

}  // namespace

// Clearing by memset also zeroes padding, and it is valid only while these records stay plain
// data. A member with a constructor, such as a std::string, or a virtual method would be corrupted
// by it.
void XMImuMeasurement::init() { std::memset(this, 0, sizeof(*this)); }
void XMInclinometerMeasurement::init() { std::memset(this, 0, sizeof(*this)); }
void XMOdomMeasurement::init() { std::memset(this, 0, sizeof(*this)); }

void XMGnssMeasurement::init() {
    // The memset has to come first, because it would wipe the RMS defaults set below.
    std::memset(this, 0, sizeof(*this));
    for (int i = 0; i < 3; ++i) {
        posRms[i] = 1000.0f;
        veloRms[i] = 1000.0f;
    }
}

void XMVhdMeasurement::init() {
    std::memset(this, 0, sizeof(*this));
    // These defaults are in degrees like the rest of the record; vdInit turns 1000 into about
    // 17.45 radians.
    headingRms = 1000.0f;
    inclinationRms = 1000.0f;
}

// The acc and gyro fields receive velocity and angle increments over one sample, not rates, and no
// division by the period happens here. The native time, producer flags and raw values are left
// behind.
void XIMUData::idInit(const XMImuMeasurement& m) {
    for (int i = 0; i < 3; ++i) {
        acc[i] = m.deltaVelocity[i];
        gyro[i] = m.deltaAngle[i];
    }
    temperature = m.temperature;
    temperatureValidFlag = m.temperatureValidFlag;
    time = m.time;
}

// Copies the readings even when dataValidFlag is 0, so the reader has to check the flag.
void XInclinometerData::incldInit(const XMInclinometerMeasurement& m) {
    for (int i = 0; i < 3; ++i) {
        acc[i] = m.acc[i];
    }
    temperature = m.temperature;
    dataValidFlag = m.dataValidFlag;
    temperatureValidFlag = m.temperatureValidFlag;
    time = m.time;
}

// Marks the epoch as having no solution and no velocity. opeGnssUpdate counts such a record as a
// bad epoch.
void XGPSData::init() {
    for (int i = 0; i < 3; ++i) {
        pos[i] = 0.0;
        velo[i] = 0.0;
        posRms[i] = 1000.0;
        veloRms[i] = 1000.0;
    }
    solType = 0;
    hasVelo = 0;
    time = 0;
    requestTime = 0;
}

void XGPSData::gdInit(const XMGnssMeasurement& m) {
    // Must be set before the loop, which may clear it again; assigned afterwards, it would hide a
    // missing component.
    hasVelo = m.hasVelo;
    for (int i = 0; i < 3; ++i) {
        pos[i] = m.antEcefPos[i];
        velo[i] = m.antEcefVelo[i];
        // One missing component out of three is enough to reject the whole velocity. The marker
        // itself is still copied into velo, so hasVelo must be checked before velo is used.
        if (rcvIsNan(m.antEcefVelo[i])) {
            hasVelo = 0;
        }
        posRms[i] = m.posRms[i];
        veloRms[i] = m.veloRms[i];
    }
    solType = m.solType;
    time = m.time;
    // Keeps the low 32 bits and reads them as signed: 4294967297 becomes 1 and 4294967295 becomes
    // -1.
    requestTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(m.requestTime & 0xFFFFFFFF));
}

// The heading, inclination and both RMS values are scaled alike, so 90 degrees becomes about
// 1.5708. The status is passed on without being judged.
void XVisorData::vdInit(const XMVhdMeasurement& m) {
    heading = static_cast<double>(m.heading) * kRecD2R;
    inclination = static_cast<double>(m.inclination) * kRecD2R;
    headingRms = static_cast<double>(m.headingRms) * kRecD2R;
    inclinationRms = static_cast<double>(m.inclinationRms) * kRecD2R;
    time = m.time;
    status = m.status;
}

// The channel index is not carried over, so the caller has to hand it separately to opeOdomUpdate
// and odcUpdate.
void XOdomData::odInit(const XMOdomMeasurement& m) {
    status = m.status;
    time = m.time;
    velo = m.velo;
    veloRms = m.veloRms;
}

// A variance of 1.0e6 stands for a deviation of 1000 in the unit of the quantity, and the attitude
// RMS defaults are 1000 radians.
void XMIntegratedSolution::init() {
    std::memset(this, 0, sizeof(*this));
    setDiag(antEcefPosCov_m2, 1.0e6f);
    setDiag(antEnuPosCov_m2, 1.0e6f);
    setDiag(antEcefVeloCov_mps2, 1.0e6f);
    setDiag(antEnuVeloCov_mps2, 1.0e6f);
    setDiag(antVehicleFrameVeloCov_mps2, 1.0e6f);
    for (int i = 0; i < 3; ++i) {
        vhdFrameAttitudeRms[i] = 1000.0f;
        vehicleFrameAttitudeRms[i] = 1000.0f;
    }
}

// Clears the flags alone. Positions, velocities and covariances keep their last values, so a
// reader that skips the flags would take old data for new.
void XMIntegratedSolution::invalidateFlags() {
    posValidFlag = 0;
    veloValidFlag = 0;
    vhdFrameAttitudeValidFlag = 0;
    vehicleFrameAttitudeValidFlag = 0;
}

// Attitude and angular rates are shown in degrees; positions, including antLLaPos_rrm, appear as
// stored. Values are printed whatever their flags say.
void XMIntegratedSolution::print() const {
    recLog("======== XMIntegratedSolution ========\n");
    recLog(format_string("\ttimestamp = %d\n", timestamp));
    recLog("\n");
    recLog(format_string("\tposValidFlag: %s\n", yesNo(posValidFlag)));
    printVector("\tantEcefPos_m = [ ", antEcefPos_m, "%.5f ");
    printCov("\tantEcefPosCov_m2:\n", antEcefPosCov_m2);
    printVector("\tantLLaPos_rrm = [ ", antLLaPos_rrm, "%.5f ");
    printCov("\tantEnuPosCov_m2:\n", antEnuPosCov_m2);
    recLog("\n");
    recLog(format_string("\tveloValidFlag: %s\n", yesNo(veloValidFlag)));
    printVector("\tantEcefVelo_mps = [ ", antEcefVelo_mps, "%.5f ");
    printCov("\tantEcefVeloCov_mps2:\n", antEcefVeloCov_mps2);
    printVector("\tantEnuVelo_mps = [ ", antEnuVelo_mps, "%.5f ");
    printCov("\tantEnuVeloCov_mps2:\n", antEnuVeloCov_mps2);
    printVector("\tantVehicleFrameVelo_mps = [ ", antVehicleFrameVelo_mps, "%.5f ");
    printCov("\tantVehicleFrameVeloCov_mps2:\n", antVehicleFrameVeloCov_mps2);
    recLog("\n");
    recLog(format_string("\tvhdFrameAttitudeValidFlag: %s\n", yesNo(vhdFrameAttitudeValidFlag)));
    printVector("\tvhdFrameAttitude, deg = [ ", vhdFrameAttitude, "%.3f ", kRecR2D);
    printVector("\tvhdFrameAttitudeRms, deg = [ ", vhdFrameAttitudeRms, "%.3f ", kRecR2D);
    printVector("\tvhdFrameAngularVelo, dps = [ ", vhdFrameAngularVelo, "%.3f ", kRecR2D);
    recLog(format_string("\tvhdHeadingRate, dps = %.3f\n", vhdHeadingRate * kRecR2D));
    recLog("\n");
    recLog(format_string("\tvehicleFrameAttitudeValidFlag: %s\n", yesNo(vehicleFrameAttitudeValidFlag)));
    printVector("\tvehicleFrameAttitude, deg = [ ", vehicleFrameAttitude, "%.3f ", kRecR2D);
    printVector("\tvehicleFrameAttitudeRms, deg = [ ", vehicleFrameAttitudeRms, "%.3f ", kRecR2D);
    printVector("\tvehicleFrameAngularVelo, dps = [ ", vehicleFrameAngularVelo, "%.3f ", kRecR2D);
    printEnd();
}

void XMShort3DCamSolution::init() { std::memset(this, 0, sizeof(*this)); }

// u1SolType, the time and the numbers stay as they were; only the two validity flags change.
void XMShort3DCamSolution::invalidateFlags() {
    bPosSolValid = 0;
    bAttValid = 0;
}

void XMShort3DCamSolution::print() const {
    recLog("======== XMShort3DSolution ========\n");
    recLog(format_string("\tlTime = %d\n", lTime));
    recLog(format_string("\tu1SolType = %d\n", u1SolType));
    recLog("\n");
    recLog(format_string("\tbPosSolValid: %s\n", yesNo(bPosSolValid)));
    printVector("\tdAntEcefPos_m = [ ", dAntEcefPos_m, "%.3f ");
    printVector("\tfAntEcefVel_mps = [ ", fAntEcefVel_mps, "%.3f ");
    recLog("\n");
    recLog(format_string("\tbAttValid: %s\n", yesNo(bAttValid)));
    printVector("\tfAttVhdAngles, deg = [ ", fAttVhdAngles, "%.3f ", kRecR2D);
    printVector("\tfVhdAngVel, dps = [ ", fVhdAngVel_rps, "%.3f ", kRecR2D);
    printEnd();
}

void XMAttitudeIndicatorSolution::init() {
    std::memset(this, 0, sizeof(*this));
    pos3DRms_m = 1.0e6f;
    vel3DRms_mps = 1000.0f;
    // A full turn in radians, which print shows as 360.000 degrees.
    att3DRms = 6.2831855f;
}

void XMAttitudeIndicatorSolution::print() const {
    recLog("======== XMAttitudeIndicatorSolution ========\n");
    recLog(format_string("\ttime = %d\n", time));
    recLog(format_string("\tflags = %d\n", flags));
    recLog(format_string("\tsolType = %d\n", solType));
    recLog(format_string("\taneState = %d\n", aneState));
    recLog("\n");
    printVector("\tantEcefPos_m = [ ", antEcefPos_m, "%.3f ");
    recLog(format_string("\tpos3DRms_m = %.3f\n", pos3DRms_m));
    printVector("\tantEcefVelo_mps = [ ", antEcefVelo_mps, "%.3f ");
    recLog(format_string("\tvel3DRms_mps = %.3f\n", vel3DRms_mps));
    recLog("\n");
    printVector("\tattitude, deg = [ ", attitude, "%.3f ", kRecR2D);
    recLog(format_string("\tatt3DRms, deg = %.3f\n", att3DRms * kRecR2D));
    printEnd();
}

// This record has no error figures, so after init the two zero validity flags are what tells a
// reader that the zeros are not a solution.
void XMDemoComplexSol3D::init() { std::memset(this, 0, sizeof(*this)); }

void XMDemoComplexSol3D::print() const {
    recLog("=========== XMDemoComplexSol3D ===========\n");
    recLog(format_string("\tsolTime = %d\n", solTime));
    recLog(format_string("\tposSolValid: %s\n", yesNo(posSolValid)));
    recLog(format_string("\tattitudeSolValid: %s\n", yesNo(attitudeSolValid)));
    recLog(format_string("\tsolType = %d\n", solType));
    recLog("\n");
    recLog(format_string("\tantHeight = %.3f\n", antHeight));
    recLog(format_string("\tantVelocity = %.3f\n", antVelocity));
    recLog("\n");
    recLog(format_string("\theading = %.2f\n", heading * kRecR2D));
    recLog(format_string("\tinclination = %.2f\n", inclination * kRecR2D));
    recLog(format_string("\tspin = %.2f\n", spin * kRecR2D));
    printEnd();
}

// The diagonals are variances: 1000 corresponds to a deviation of about 31.6.
void XMInertialIncrementsData::init() {
    std::memset(this, 0, sizeof(*this));
    setDiag(posIncCov, 1000.0f);
    setDiag(veloCov, 1000.0f);
    setDiag(acclCov, 1000.0f);
}

// The vectors and covariances are logged without scaling, also when valid is 0.
void XMInertialIncrementsData::print() const {
    recLog("======== XMInertialIncrementsData ========\n");
    recLog(format_string("\tValid: %s\n", yesNo(valid)));
    recLog(format_string("\tStart ts = %d, End ts = %d\n", startTs, endTs));
    recLog("\n");
    printVector("\tPosInc = [ ", posInc, "%.5f ");
    printCov("\tPosIncCov:\n", posIncCov);
    recLog("\n");
    printVector("\tVelo = [ ", velo, "%.5f ");
    printCov("\tVeloCov:\n", veloCov);
    recLog("\n");
    printVector("\tAccl = [ ", accl, "%.5f ");
    printCov("\tAcclCov:\n", acclCov);
    printEnd();
}
