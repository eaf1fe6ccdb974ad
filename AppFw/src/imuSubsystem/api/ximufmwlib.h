/*
 * Declares the engine API in two layers from a single table, so that the plain ximulib_ functions
 * and their locked ximufmwlib_ twins cannot drift apart. Each table row holds a result type, a
 * name, a parameter list and the matching argument list; one expansion here declares both
 * functions, and another in ximufmwlib.cpp defines the locked one through ximuApiLocked. The
 * ximulib_ body is written by hand, so a new function takes a row and that body. The run mode and
 * run state enums give the values that go in and come out.
 */
#pragma once

#include <cstdint>
#include <type_traits>

#include "imuSubsystem/ane/ximucfg.h"
#include "imuSubsystem/ane/xmrecords.h"
#include "imuSubsystem/ane/xmvengine.h"
#include "imuSubsystem/api/xmmutex.h"

// Run modes of ximulib_Run: 0 and above 8 stop the engine.
enum XMXimuEngineRunMode : std::int32_t {
    // The numbers are also kept in the settings block as the stored run mode, so renumbering would
    // change what existing blocks mean.
    kXMXimuEngineRunMode_Stop = 0,
    // While the engine is in its e_leveling state, the run state reads ELeveling.
    kXMXimuEngineRunMode_ELevel = 1,
    // Raises none of the request flags: it is a plain start with all four cleared.
    kXMXimuEngineRunMode_Navigation = 2,
    // Its engine states are spread over two run states: waiting for the stop reads WaitStop, the
    // estimate itself reads Align rather than Calib.
    kXMXimuEngineRunMode_PrestartGyroBiasEst = 3,
    // The three static modes raise the same request flag and differ only in
    // imuBiasesStaticEstMode: 1 here, 0 for gyro, 2 for the whole IMU.
    kXMXimuEngineRunMode_StaticAccBiasEst = 4,
    kXMXimuEngineRunMode_StaticGyroBiasEst = 5,
    kXMXimuEngineRunMode_StaticImuBiasEst = 6,
    // Differs from the fast variant only in useFastDynamicCalibrationFlag, 0 here and 1 there.
    kXMXimuEngineRunMode_DynamicCalibration = 7,
    kXMXimuEngineRunMode_FastDynamicCalibration = 8,
};

// Run states of ximulib_GetRunState.
enum XMXimuEngineRunState : std::int32_t {
    // Also stands for engine states that ximulib_GetRunState does not list.
    kXMXimuRunState_Idle = 0,
    // Covers the wait before the prestart bias estimate as well as the ordinary one.
    kXMXimuRunState_WaitStop = 1,
    kXMXimuRunState_WaitStart = 2,
    // Covers prestart bias estimation, alignment and the yaw test.
    kXMXimuRunState_Align = 3,
    // Covers the static bias estimate and both calibration stages.
    kXMXimuRunState_Calib = 4,
    // Working with GNSS ok, and with RTK fixed ok too if only RTK fixed may correct the position.
    kXMXimuRunState_NavComplex = 5,
    // Still a working state, so the solution readers go on answering; only the GNSS support is
    // missing or not accepted for position correction.
    kXMXimuRunState_NavDeadReck = 6,
    kXMXimuRunState_ELeveling = 7,
};

// The process-wide engine configuration and the engine built on it. The ximulib_* layer touches
// them without a lock; everything outside it calls the ximufmwlib_* twins, which hold ximuApiMutex.
extern XIMUCFG xcfg;
// Holds results as well as state: the readers copy from its roundedSolution, instantSolution and
// gps members, which is why reads need the mutex as much as updates do.
extern XMVEngine xmvEngine;
// One mutex serves the whole API, so a long call in one thread delays measurements coming in from
// another.
extern XMMutex ximuApiMutex;

// X(result, name, parameters, arguments): every function of both layers.
#define XIMU_API_FUNCTIONS(X)                                                                                  \
    X(void, Run, (XMXimuEngineRunMode mode), (mode))                                                         \
    X(void, Stop, (), ())                                                                                    \
    X(void, Print, (), ())                                                                                   \
    X(XMXimuEngineRunMode, GetRunMode, (), ())                                                               \
    X(int, GetRunState, (), ())                                                                              \
    X(int, GetCalibProgressInPercents, (), ())                                                               \
    X(bool, NeedSaveConfig, (), ())                                                                          \
    X(bool, NeedCollectAndSaveConfig, (), ())                                                                \
    X(void, ResetNeedSaveConfig, (), ())                                                                     \
    X(void, ResetNeedCollectAndSaveConfig, (), ())                                                           \
    X(void, SaveInfoInConfig, (), ())                                                                        \
    X(void, ProcessImuData, (const XMImuMeasurement& m), (m))                                                \
    X(void, ProcessInclData, (const XMInclinometerMeasurement& m), (m))                                      \
    X(void, ProcessGnssData, (const XMGnssMeasurement& m), (m))                                              \
    X(void, ProcessVhdData, (const XMVhdMeasurement& m), (m))                                                \
    X(void, ProcessOdomData, (const XMOdomMeasurement& m), (m))                                              \
    X(void, UpdateIntegratedSolutions, (int ts), (ts))                                                       \
    X(void, UpdateInertialIncrementsData, (int ts), (ts))                                                    \
    X(void, GetInertialIncrementsData, (XMInertialIncrementsData & out), (out))                              \
    X(int, GetDebugSolution, (xqm::VisorSolution2 & out, int ts), (out, ts))                                 \
    X(int, GetSolutionForVhd,                                                                                \
      (long& ts, double& heading, double& inclination, double& spin, double& headingRms,                     \
       double& inclinationRms, double& spinRms, double& headingRate),                                        \
      (ts, heading, inclination, spin, headingRms, inclinationRms, spinRms, headingRate))                    \
    X(int, GetCurrentSolutionForVhd,                                                                         \
      (long& ts, double& heading, double& inclination, double& spin, double& headingRms,                     \
       double& inclinationRms, double& spinRms, double& headingRate, double* angularVelo),                   \
      (ts, heading, inclination, spin, headingRms, inclinationRms, spinRms, headingRate, angularVelo))       \
    X(void, GetDemoComplexSol3D, (XMDemoComplexSol3D & out), (out))                                          \
    X(void, GetRawAndProcessedEcefPositionFor3DCam,                                                          \
      (long& rawTs, double* rawPos, std::uint8_t& rawSolType, long ts, double* pos, double* vel,             \
       std::uint8_t& valid),                                                                                 \
      (rawTs, rawPos, rawSolType, ts, pos, vel, valid))                                                      \
    X(void, GetCurrentRawAndProcessedEcefPositionFor3DCam,                                                   \
      (long& rawTs, double* rawPos, std::uint8_t& rawSolType, long& ts, double* pos, double* vel,            \
       std::uint8_t& valid),                                                                                 \
      (rawTs, rawPos, rawSolType, ts, pos, vel, valid))                                                      \
    X(void, GetInstantShort3DCamSolution, (XMShort3DCamSolution & out), (out))                               \
    X(void, GetAttitudeIndicatorSolution, (XMAttitudeIndicatorSolution & out), (out))                        \
    X(bool, GetComplexPosAndVeloSolution,                                                                    \
      (long ts, double* pos, float (*posCov)[3], double* vel, float (*velCov)[3], double* lla,               \
       float (*enuPosCov)[3], double* enuVel, float (*enuVelCov)[3]),                                        \
      (ts, pos, posCov, vel, velCov, lla, enuPosCov, enuVel, enuVelCov))                                     \
    X(void, FormNmeaGGAMsgForTimestamp, (long ts, char* buffer), (ts, buffer))                               \
    X(void, FormNmeaVTGMsgForTimestamp, (long ts, char* buffer), (ts, buffer))                               \
    X(void, FormNmeaV3DMsgOfVehicleFrameForTimestamp, (long ts, char* buffer), (ts, buffer))                 \
    X(void, FormNmeaV3DMsgOfVisorFrameForTimestamp, (long ts, char* buffer), (ts, buffer))                   \
    X(void, FormNmeaVHDMsgOfVisorFrameForTimestamp, (long ts, char* buffer), (ts, buffer))                   \
    X(int, GetCopyOfConfig, (XIMUCFG & out), (out))                                                         \
    X(int, ApplyConfig, (const XIMUCFG& cfg), (cfg))                                                        \
    X(int, SetProvidedConfigToDefault, (XIMUCFG & cfg), (cfg))                                              \
    X(void, Cfg_Print, (), ())                                                                               \
    X(void, Cfg_Reset, (), ())

// Both declarations use the row's parameter list. A ximulib_ body with different parameters would
// be a separate overload, leaving the declared function undefined at link time.
#define XIMU_DECLARE_BOTH(result, name, params, args) \
    result ximulib_##name params;                     \
    result ximufmwlib_##name params;
XIMU_API_FUNCTIONS(XIMU_DECLARE_BOTH)

// Runs one core call under ximuApiMutex.
template <class F>
decltype(auto) ximuApiLocked(F&& call) {
    // The lock covers exactly one call. Two calls in a row, such as updating the solutions and
    // then reading them, are not one unit, and another thread may get in between.
    ximuApiMutex.lock();
    // A void result cannot be stored in a variable, so that case needs its own branch, chosen at
    // compile time.
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        ximuApiMutex.unlock();
    } else {
        // The result is stored before unlocking, so it is taken while the engine cannot change.
        auto result = call();
        ximuApiMutex.unlock();
        // Without parentheses around the name, decltype(auto) deduces a plain value; writing
        // (result) would return a reference to a local.
        return result;
    }
}

#include "imuSubsystem/api/ximucfgaccess.h"
