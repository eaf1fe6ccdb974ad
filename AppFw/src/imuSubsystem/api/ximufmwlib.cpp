/*
 * Drives one process-wide engine: a run mode becomes flags in xcfg followed by a start,
 * measurements are passed on to the engine, and results are copied out as arrays, records or NMEA
 * text. Readers that check a requested time use roundedSolution, so the solutions have to be
 * updated for that time before asking; the instant and current readers for the 3D camera use
 * instantSolution instead. Validity flags decide what is copied, and a refused request made while
 * the engine is working is logged. The macro at the end generates the ximufmwlib_ functions, which
 * call the ximulib_ ones with ximuApiMutex held.
 */
#include "imuSubsystem/api/ximufmwlib.h"

#include <cmath>

#include "imuSubsystem/tools/xmlog.h"
#include "imuSubsystem/tools/xmnmea.h"

// Defined in this order so that the engine is built on a configuration that already holds its defaults.
XIMUCFG xcfg;
XMVEngine xmvEngine(xcfg);
XMMutex ximuApiMutex;

namespace {

// Mode last passed to ximulib_Run. It records the request, while ximulib_GetRunState reports what
// the engine is doing.
XMXimuEngineRunMode ximuRunMode = kXMXimuEngineRunMode_Stop;
// 180 / pi. Solution angles are in radians and the formatters take degrees: 0.5 rad becomes about
// 28.65.
constexpr double kXmRad2Deg = 57.29577951308232;

bool ximuWorking() { return xmvEngine.state == XMVEngine::working; }

// The rounded solution answers for a time stamp only while working and made for exactly that time.
bool ximuRoundedAnswers(long ts) {
    // The requested time is narrowed to 32 bits to match the stored stamp, so where long has 64
    // bits the upper half of ts takes no part in the comparison.
    return ximuWorking() && xmvEngine.roundedSolution.timestamp == static_cast<std::int32_t>(ts);
}

std::uint8_t ximuGnssSolType() { return xmvEngine.gps.solType; }

// Takes the GPS to UTC offset, held in seconds and scaled by s2ts, off the time stamp. With an
// offset of 18 and s2ts of 1000, ts 100000 gives 82000.
std::uint32_t ximuUtcTime(long ts) {
    const double utc = static_cast<double>(ts) - xcfg.gpsParams.gpsToUtcDt_sec * xcfg.algParams.s2ts;
    // Going through a signed 64-bit integer drops the fraction and keeps a negative result
    // defined: casting a double of -1 or less straight to an unsigned type is undefined behaviour,
    // whereas -13000 wraps here to 4294954296.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(utc));
}

// Common body of the V3D and VHD messages; vehicle picks the vehicle-frame or the vhd-frame
// angles. A message is formed on every call, with kNone and mode 0 when the angles cannot be used.
// errorText serves as a format string and must take three integers in this order: requested time,
// solution time, valid flag.
void ximuFormAttitude(long ts, char* buffer, XMNmeaAttitudeFormatter::AttitudeDataType kind, bool vehicle,
                      const char* errorText) {
    XMNmeaAttitudeFormatter f;
    f.attitudeDataType = kind;
    f.utcTime_msec = static_cast<int>(ximuUtcTime(ts));
    const XMIntegratedSolution& r = xmvEngine.roundedSolution;
    const std::uint8_t flag = vehicle ? r.vehicleFrameAttitudeValidFlag : r.vhdFrameAttitudeValidFlag;
    if (ximuRoundedAnswers(ts) && flag) {
        const float* att = vehicle ? r.vehicleFrameAttitude : r.vhdFrameAttitude;
        const float* rms = vehicle ? r.vehicleFrameAttitudeRms : r.vhdFrameAttitudeRms;
        f.attitudeSolutionType = XMNmeaAttitudeFormatter::kX;
        // The angle and rms arrays share one order: heading, pitch, roll.
        f.heading_deg = att[0] * kXmRad2Deg;
        f.pitch_deg = att[1] * kXmRad2Deg;
        f.roll_deg = att[2] * kXmRad2Deg;
        f.headingRms_deg = rms[0] * kXmRad2Deg;
        f.pitchRms_deg = rms[1] * kXmRad2Deg;
        f.rollRms_deg = rms[2] * kXmRad2Deg;
        // GNSS solution types 0, 2, 3 and 4 become modes 0, 2, 5 and 6; type 1 and unlisted types
        // become 1. With type 0 the angles are still sent, so mode 0 alone does not mean that
        // there is no attitude.
        int mode = 1;
        switch (ximuGnssSolType()) {
        case 0: mode = 0; break;
        case 2: mode = 2; break;
        case 3: mode = 5; break;
        case 4: mode = 6; break;
        default: mode = 1; break;
        }
        f.positioningMode = static_cast<XMNmeaAttitudeFormatter::PositioningMode>(mode);
    } else {
        f.attitudeSolutionType = XMNmeaAttitudeFormatter::kNone;
        f.positioningMode = static_cast<XMNmeaAttitudeFormatter::PositioningMode>(0);
        // Having no solution is reported only while working; in the other states the empty message
        // goes out without a log entry.
        if (ximuWorking()) {
            XmLogger::error(format_string(errorText, static_cast<int>(ts), r.timestamp, flag));
        }
    }
    f.formMsg(buffer);
}

}  // namespace

void ximulib_Run(XMXimuEngineRunMode mode) {
    AlgParams& a = xcfg.algParams;
    // xcfg keeps its values between runs, so all four request flags are cleared before the mode
    // raises its own. Otherwise Navigation after StaticGyroBiasEst would still carry
    // needStaticEstOfImuBiasesFlag = 1.
    a.needStaticEstOfImuBiasesFlag = 0;
    a.shouldMakePrestartGyroBiasEstFlag = 0;
    a.shouldRunELevelModeFlag = 0;
    a.needDynamicCalibrationFlag = 0;
    ximuRunMode = mode;
    switch (mode) {
    case kXMXimuEngineRunMode_ELevel: a.shouldRunELevelModeFlag = 1; break;
    case kXMXimuEngineRunMode_Navigation: break;
    case kXMXimuEngineRunMode_PrestartGyroBiasEst: a.shouldMakePrestartGyroBiasEstFlag = 1; break;
    case kXMXimuEngineRunMode_StaticAccBiasEst:
        a.needStaticEstOfImuBiasesFlag = 1;
        // The reset above does not cover imuBiasesStaticEstMode, so each static case sets it. A
        // new static mode must do so too, or it inherits the value of the previous run.
        a.imuBiasesStaticEstMode = 1;
        break;
    case kXMXimuEngineRunMode_StaticGyroBiasEst:
        a.needStaticEstOfImuBiasesFlag = 1;
        a.imuBiasesStaticEstMode = 0;
        break;
    case kXMXimuEngineRunMode_StaticImuBiasEst:
        a.needStaticEstOfImuBiasesFlag = 1;
        a.imuBiasesStaticEstMode = 2;
        break;
    case kXMXimuEngineRunMode_DynamicCalibration:
        a.needDynamicCalibrationFlag = 1;
        // Written out for the same reason: an earlier fast calibration leaves this flag at 1.
        a.useFastDynamicCalibrationFlag = 0;
        break;
    case kXMXimuEngineRunMode_FastDynamicCalibration:
        a.needDynamicCalibrationFlag = 1;
        a.useFastDynamicCalibrationFlag = 1;
        break;
    default:
        // Reached by the Stop mode and by numbers outside the enum, which can arrive through a
        // cast from a stored setting.
        xmvEngine.veStop();
        return;
    }
    // Comes last, when the flags for the new mode are complete.
    xmvEngine.veStart();
}

void ximulib_Stop() { xmvEngine.veStop(); }
void ximulib_Print() { xmvEngine.vePrint(); }
XMXimuEngineRunMode ximulib_GetRunMode() { return ximuRunMode; }

// Folds the finer engine states into the few run states callers see. Only working needs a further
// look, at the GNSS and RTK states.
int ximulib_GetRunState() {
    switch (xmvEngine.state) {
    case XMVEngine::prestart_bias_est_wait_stop:
    case XMVEngine::wait_stop: return kXMXimuRunState_WaitStop;
    case XMVEngine::wait_start: return kXMXimuRunState_WaitStart;
    case XMVEngine::prestart_bias_est:
    case XMVEngine::alignment:
    case XMVEngine::yaw_test: return kXMXimuRunState_Align;
    case XMVEngine::static_bias_est:
    case XMVEngine::calibration_1:
    case XMVEngine::calibration_2: return kXMXimuRunState_Calib;
    case XMVEngine::working:
        // Tested first, so without a usable GNSS solution the answer is dead reckoning whatever
        // rtkFixedSolState holds.
        if (xmvEngine.gnssSolState.ok == 0) {
            return kXMXimuRunState_NavDeadReck;
        }
        if (xmvEngine.rtkFixedSolState.ok != 0) {
            return kXMXimuRunState_NavComplex;
        }
        // GNSS is ok here but RTK fixed is not. If only RTK fixed may correct the position, this
        // counts as dead reckoning (6), otherwise as the complex solution (5).
        return xcfg.algParams.shouldUseOnlyRtkFixedForPosCorrFlag ? kXMXimuRunState_NavDeadReck
                                                                   : kXMXimuRunState_NavComplex;
    case XMVEngine::e_leveling: return kXMXimuRunState_ELeveling;
    // Engine states without a case of their own end up as Idle, so a state added to the engine
    // needs a case here to be visible.
    default: return kXMXimuRunState_Idle;
    }
}

int ximulib_GetCalibProgressInPercents() { return xmvEngine.getCalibrationProgress(); }
// Reading does not clear the flag. The caller resets it after acting on it, or the next poll asks
// for the save again.
bool ximulib_NeedSaveConfig() { return xmvEngine.needSaveConfigFlag != 0; }
bool ximulib_NeedCollectAndSaveConfig() { return xmvEngine.needCollectAndSaveConfigFlag != 0; }
void ximulib_ResetNeedSaveConfig() { xmvEngine.needSaveConfigFlag = 0; }
void ximulib_ResetNeedCollectAndSaveConfig() { xmvEngine.needCollectAndSaveConfigFlag = 0; }
void ximulib_SaveInfoInConfig() { xmvEngine.saveInfoInConfig(); }

void ximulib_ProcessImuData(const XMImuMeasurement& m) { xmvEngine.imuData(m); }
void ximulib_ProcessInclData(const XMInclinometerMeasurement& m) { xmvEngine.inclData(m); }
void ximulib_ProcessGnssData(const XMGnssMeasurement& m) { xmvEngine.gpsData(m); }
void ximulib_ProcessVhdData(const XMVhdMeasurement& m) { xmvEngine.visorData(m); }
void ximulib_ProcessOdomData(const XMOdomMeasurement& m) { xmvEngine.odomData(m); }

// Hands one ts to all three updates. Readers that take a time compare it with
// roundedSolution.timestamp, so asking for a different time afterwards yields no solution.
void ximulib_UpdateIntegratedSolutions(int ts) {
    xmvEngine.updateRoundedNavState(ts);
    xmvEngine.updateRoundedIntegratedSolution(ts);
    xmvEngine.updateDemoComplexSol3D(ts);
}
void ximulib_UpdateInertialIncrementsData(int ts) { xmvEngine.updateInertialIncrementsData(ts); }
void ximulib_GetInertialIncrementsData(XMInertialIncrementsData& out) { xmvEngine.getInertialIncrementsData(out); }
int ximulib_GetDebugSolution(xqm::VisorSolution2& out, int ts) { return xmvEngine.getSolution2(out, ts); }

int ximulib_GetSolutionForVhd(long& ts, double& heading, double& inclination, double& spin, double& headingRms,
                              double& inclinationRms, double& spinRms, double& headingRate) {
    return xmvEngine.getVisorSolution(ts, heading, inclination, spin, headingRms, inclinationRms, spinRms,
                                      headingRate);
}

int ximulib_GetCurrentSolutionForVhd(long& ts, double& heading, double& inclination, double& spin,
                                     double& headingRms, double& inclinationRms, double& spinRms,
                                     double& headingRate, double* angularVelo) {
    return xmvEngine.getCurrentVisorSolution(ts, heading, inclination, spin, headingRms, inclinationRms, spinRms,
                                             headingRate, angularVelo);
}

void ximulib_GetDemoComplexSol3D(XMDemoComplexSol3D& out) { xmvEngine.getDemoComplexSol3D(out); }

// Raw and integrated data carry separate validity: rawSolType for the first, valid for the second.
// Outside the working state both become 0 and the other outputs keep what the caller had in them,
// so check these two before using the arrays.
void ximulib_GetRawAndProcessedEcefPositionFor3DCam(long& rawTs, double* rawPos, std::uint8_t& rawSolType, long ts,
                                                    double* pos, double* vel, std::uint8_t& valid) {
    valid = 0;
    if (!ximuWorking()) {
        rawSolType = 0;
        return;
    }
    rawTs = xmvEngine.gps.time;
    for (int i = 0; i < 3; ++i) {
        rawPos[i] = xmvEngine.gps.pos[i];
    }
    rawSolType = ximuGnssSolType();
    const XMIntegratedSolution& r = xmvEngine.roundedSolution;
    // The raw values are already handed over, so a mismatch costs only pos and vel. With a
    // solution made for 1000 and ts = 1100, the raw data is returned with valid = 0 and an error
    // is logged.
    if (ximuRoundedAnswers(ts) && r.posValidFlag && r.veloValidFlag) {
        for (int i = 0; i < 3; ++i) {
            pos[i] = r.antEcefPos_m[i];
            vel[i] = r.antEcefVelo_mps[i];
        }
        valid = 1;
        return;
    }
    XmLogger::error(format_string("ximulib_GetRawAndProcessedEcefPositionFor3DCam() || Can not get integrated "
                                  "solution params! Requested ts = %d, integrated sol ts = %d, pos valid = %d, "
                                  "velo valid = %d\n",
                                  static_cast<int>(ts), r.timestamp, r.posValidFlag, r.veloValidFlag));
}

// Counterpart of the time-stamped reader that accepts whatever time instantSolution has. ts is
// therefore an output, written only together with valid = 1.
void ximulib_GetCurrentRawAndProcessedEcefPositionFor3DCam(long& rawTs, double* rawPos, std::uint8_t& rawSolType,
                                                           long& ts, double* pos, double* vel,
                                                           std::uint8_t& valid) {
    valid = 0;
    if (!ximuWorking()) {
        rawSolType = 0;
        return;
    }
    rawTs = xmvEngine.gps.time;
    for (int i = 0; i < 3; ++i) {
        rawPos[i] = xmvEngine.gps.pos[i];
    }
    rawSolType = ximuGnssSolType();
    const XMIntegratedSolution& r = xmvEngine.instantSolution;
    if (r.posValidFlag && r.veloValidFlag) {
        ts = r.timestamp;
        for (int i = 0; i < 3; ++i) {
            pos[i] = r.antEcefPos_m[i];
            vel[i] = r.antEcefVelo_mps[i];
        }
        valid = 1;
        return;
    }
    XmLogger::error(format_string("ximulib_GetCurrentRawAndProcessedEcefPositionFor3DCam() || Can not get "
                                  "integrated solution params! Integrated sol ts = %d, pos valid = %d, velo valid "
                                  "= %d\n",
                                  r.timestamp, r.posValidFlag, r.veloValidFlag));
}

// Position and attitude are judged independently, so the record may carry one without the other;
// test bPosSolValid and bAttValid separately.
void ximulib_GetInstantShort3DCamSolution(XMShort3DCamSolution& out) {
    // Done before the state check so that the early return is covered too when a caller reuses its
    // record.
    out.invalidateFlags();
    if (!ximuWorking()) {
        out.lTime = 0;
        out.u1SolType = 0;
        return;
    }
    const XMIntegratedSolution& r = xmvEngine.instantSolution;
    out.lTime = r.timestamp;
    out.u1SolType = ximuGnssSolType();
    // One flag stands for both values, so position and velocity must both be valid to set it.
    if (r.posValidFlag && r.veloValidFlag) {
        out.bPosSolValid = 1;
        for (int i = 0; i < 3; ++i) {
            out.dAntEcefPos_m[i] = r.antEcefPos_m[i];
            out.fAntEcefVel_mps[i] = r.antEcefVelo_mps[i];
        }
    } else {
        out.bPosSolValid = 0;
        XmLogger::error(format_string("ximulib_GetInstantShort3DCamSolution() || Got non valid "
                                      "short3DSol.bPosSolValid flag somehow! Integrated sol ts = %d, pos valid = "
                                      "%d, velo valid = %d\n",
                                      r.timestamp, r.posValidFlag, r.veloValidFlag));
    }
    out.bAttValid = r.vhdFrameAttitudeValidFlag;
    if (out.bAttValid) {
        for (int i = 0; i < 3; ++i) {
            out.fAttVhdAngles[i] = r.vhdFrameAttitude[i];
            out.fVhdAngVel_rps[i] = r.vhdFrameAngularVelo[i];
        }
    }
}

// The run state and GNSS type are filled in even when the engine is not working; the rest needs
// position, velocity and vehicle attitude to be valid together. No time is requested or compared,
// so out.time tells the caller which moment the solution belongs to.
void ximulib_GetAttitudeIndicatorSolution(XMAttitudeIndicatorSolution& out) {
    out.init();
    // Uses the ximulib_ function because the locked twin of this one already holds ximuApiMutex
    // here.
    out.aneState = static_cast<std::uint8_t>(ximulib_GetRunState());
    out.solType = ximuGnssSolType();
    if (!ximuWorking()) {
        return;
    }
    const XMIntegratedSolution& r = xmvEngine.roundedSolution;
    if (r.posValidFlag && r.veloValidFlag && r.vehicleFrameAttitudeValidFlag) {
        out.time = r.timestamp;
        out.flags = 0;
        double p = 0, v = 0, a = 0;
        for (int i = 0; i < 3; ++i) {
            out.antEcefPos_m[i] = r.antEcefPos_m[i];
            out.antEcefVelo_mps[i] = r.antEcefVelo_mps[i];
            out.attitude[i] = r.vehicleFrameAttitude[i];
            // The covariance diagonals are already variances and are simply added, whereas the
            // attitude rms values have to be squared first.
            p += r.antEcefPosCov_m2[i][i];
            v += r.antEcefVeloCov_mps2[i][i];
            a += static_cast<double>(r.vehicleFrameAttitudeRms[i]) * r.vehicleFrameAttitudeRms[i];
        }
        // Root of the summed variances: 0.04, 0.04 and 0.01 give 0.09, hence 0.3 m.
        out.pos3DRms_m = static_cast<float>(std::sqrt(p));
        out.vel3DRms_mps = static_cast<float>(std::sqrt(v));
        out.att3DRms = static_cast<float>(std::sqrt(a));
        return;
    }
    XmLogger::error("ximulib_GetAttitudeIndicatorSolution || Pos or velo or attitude is not valid! Can not fill "
                    "solution!\n");
    XmLogger::error(format_string("\tposValidFlag = %d, veloValidFlag  = %d, vehicleFrameAttitudeValidFlag = %d\n",
                                  r.posValidFlag, r.veloValidFlag, r.vehicleFrameAttitudeValidFlag));
}

// On true all eight arrays are filled; on false none has been written. Vectors need room for three
// elements and matrices for 3 by 3, matching the loops.
bool ximulib_GetComplexPosAndVeloSolution(long ts, double* pos, float (*posCov)[3], double* vel,
                                          float (*velCov)[3], double* lla, float (*enuPosCov)[3], double* enuVel,
                                          float (*enuVelCov)[3]) {
    const XMIntegratedSolution& r = xmvEngine.roundedSolution;
    if (ximuRoundedAnswers(ts) && r.posValidFlag && r.veloValidFlag) {
        for (int i = 0; i < 3; ++i) {
            pos[i] = r.antEcefPos_m[i];
            vel[i] = r.antEcefVelo_mps[i];
            lla[i] = r.antLLaPos_rrm[i];
            enuVel[i] = r.antEnuVelo_mps[i];
            for (int j = 0; j < 3; ++j) {
                posCov[i][j] = r.antEcefPosCov_m2[i][j];
                velCov[i][j] = r.antEcefVeloCov_mps2[i][j];
                enuPosCov[i][j] = r.antEnuPosCov_m2[i][j];
                enuVelCov[i][j] = r.antEnuVeloCov_mps2[i][j];
            }
        }
        return true;
    }
    // A false result without a log entry means the engine is not working; with one, the time or a
    // valid flag did not fit.
    if (ximuWorking()) {
        XmLogger::error(format_string("ximulib_GetComplexPosAndVeloSolution() || Can not get integrated solution "
                                      "params! Requested ts = %d, integrated sol ts = %d, pos valid = %d, velo "
                                      "valid = %d\n",
                                      static_cast<int>(ts), r.timestamp, r.posValidFlag, r.veloValidFlag));
    }
    return false;
}

void ximulib_FormNmeaGGAMsgForTimestamp(long ts, char* buffer) {
    XMNmeaGGAFormatter f;
    f.utcTime_msec = static_cast<int>(ximuUtcTime(ts));
    // Stays 0 when no solution is accepted; the message is formed either way.
    f.solutionType = 0;
    const XMIntegratedSolution& r = xmvEngine.roundedSolution;
    if (ximuRoundedAnswers(ts) && r.posValidFlag) {
        f.latitude_deg = r.antLLaPos_rrm[0] * kXmRad2Deg;
        f.longitude_deg = r.antLLaPos_rrm[1] * kXmRad2Deg;
        // Already a height in metres, unlike the two angles before it, so it is not converted.
        f.altitude_m = r.antLLaPos_rrm[2];
        // A GNSS type of 0 would be indistinguishable from the no-solution value set above, so a
        // valid integrated position is sent as 6 in that case. Other types pass unchanged, 4 as 4.
        f.solutionType = ximuGnssSolType() == 0 ? 6 : ximuGnssSolType();
    } else if (ximuWorking()) {
        XmLogger::error(format_string("ximulib_FormNmeaGGAMsgForTimestamp() || Can not get integrated solution "
                                      "params! Requested ts = %d, integrated sol ts = %d, pos valid = %d\n",
                                      static_cast<int>(ts), r.timestamp, r.posValidFlag));
    }
    f.formMsg(buffer);
}

void ximulib_FormNmeaVTGMsgForTimestamp(long ts, char* buffer) {
    XMNmeaVTGFormatter f;
    // Kept when no solution is accepted; the mapping below yields only 0, 1 or 2, so 5 stays
    // distinct.
    f.positioningMode = static_cast<XMNmeaVTGFormatter::VTGPositioningMode>(5);
    const XMIntegratedSolution& r = xmvEngine.roundedSolution;
    if (ximuRoundedAnswers(ts) && r.veloValidFlag && r.vehicleFrameAttitudeValidFlag) {
        // The course is the vehicle heading, not the direction of the velocity, which is why the
        // attitude flag is required as well.
        f.trueCourse_deg = r.vehicleFrameAttitude[0] * kXmRad2Deg;
        f.magnCourse_deg = 0;
        // Uses the first two ENU components and leaves out the vertical one: 3 and 4 m/s give 5
        // m/s.
        f.horizontalSpeed_mps = std::sqrt(static_cast<double>(r.antEnuVelo_mps[0]) * r.antEnuVelo_mps[0] +
                                          static_cast<double>(r.antEnuVelo_mps[1]) * r.antEnuVelo_mps[1]);
        const std::uint8_t t = ximuGnssSolType();
        // Type 1 gives 0, types 2 to 4 give 1, and the rest, 0 included, give 2.
        const int mode = t == 1 ? 0 : (t >= 2 && t <= 4) ? 1 : 2;
        f.positioningMode = static_cast<XMNmeaVTGFormatter::VTGPositioningMode>(mode);
    } else if (ximuWorking()) {
        XmLogger::error(format_string("ximulib_FormNmeaVTGMsgForTimestamp() || Can not get integrated solution "
                                      "params! Requested ts = %d, integrated sol ts = %d, velo valid = %d, vehicle "
                                      "attitude valid = %d\n",
                                      static_cast<int>(ts), r.timestamp, r.veloValidFlag,
                                      r.vehicleFrameAttitudeValidFlag));
    }
    f.formMsg(buffer);
}

void ximulib_FormNmeaV3DMsgOfVehicleFrameForTimestamp(long ts, char* buffer) {
    ximuFormAttitude(ts, buffer, XMNmeaAttitudeFormatter::kV3D, true,
                     "ximulib_FormNmeaV3DMsgOfVehicleFrameForTimestamp() || Can not get integrated solution "
                     "params! Requested ts = %d, integrated sol ts = %d, vehicle attitude valid = %d\n");
}

void ximulib_FormNmeaV3DMsgOfVisorFrameForTimestamp(long ts, char* buffer) {
    ximuFormAttitude(ts, buffer, XMNmeaAttitudeFormatter::kV3D, false,
                     "ximulib_FormNmeaAttitudeMsgOfVisorFrameForTimestamp() || Can not get integrated solution "
                     "params! Requested ts = %d, integrated sol ts = %d, visor attitude valid = %d\n");
}

void ximulib_FormNmeaVHDMsgOfVisorFrameForTimestamp(long ts, char* buffer) {
    ximuFormAttitude(ts, buffer, XMNmeaAttitudeFormatter::kVHD, false,
                     "ximulib_FormNmeaAttitudeMsgOfVisorFrameForTimestamp() || Can not get integrated solution "
                     "params! Requested ts = %d, integrated sol ts = %d, visor attitude valid = %d\n");
}

int ximulib_GetCopyOfConfig(XIMUCFG& out) {
    out = xcfg;
    return 0;
}
// Overwrites the whole configuration, including the request flags set by ximulib_Run, without
// stopping or restarting the engine. To change single fields, take a copy with
// ximulib_GetCopyOfConfig, edit it and apply it.
int ximulib_ApplyConfig(const XIMUCFG& cfg) {
    xcfg = cfg;
    return 0;
}
// Changes only the caller's record; ximulib_Cfg_Reset is the one that resets xcfg.
int ximulib_SetProvidedConfigToDefault(XIMUCFG& cfg) {
    cfg.setDefault();
    return 0;
}
void ximulib_Cfg_Print() { xcfg.print(); }
void ximulib_Cfg_Reset() { xcfg.setDefault(); }

// params and args arrive as parenthesised lists and are pasted straight after the names, which
// keeps their commas from splitting the macro arguments. The row for GetRunState becomes a
// ximufmwlib_GetRunState() whose lambda returns ximulib_GetRunState(). Returning the call also
// works for void functions.
#define XIMU_DEFINE_LOCKED(result, name, params, args) \
    result ximufmwlib_##name params {                  \
        return ximuApiLocked([&] { return ximulib_##name args; }); \
    }
XIMU_API_FUNCTIONS(XIMU_DEFINE_LOCKED)
