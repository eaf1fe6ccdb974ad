#pragma once

#include <cstdint>

#include "imuSubsystem/ane/xmassisttool.h"
#include "imuSubsystem/api/ximufmwlib.h"
#include "imuSubsystem/api/xmlogbuf.h"
#include "imuSubsystem/hardware/xmbinarymessages.h"
#include "imuSubsystem/hardware/xmexternalsource.h"
#include "imuSubsystem/tools/xmtask.h"

// Receiver-output substitution: bit 0 and bit 1 select the two substitution flags.
enum XMComplexSolutionRcvOutSubstitutionMode : std::int32_t {};

// Layer states of ximuStateProcessing.
enum XMXimuLayerState : std::int32_t {
    kXimuLayerIdle = 0,
    kXimuLayerStartRequested = 1,
    kXimuLayerRunning = 2,
    kXimuLayerStopRequested = 3,
    kXimuLayerPrestartSetup = 15,
    kXimuLayerStartingNavigation = 16,
    kXimuLayerSavingConfig = 17,
    kXimuLayerSaveToImuStorageRequested = 22,
    kXimuLayerSavingToImuStorage = 23,
    kXimuLayerReadFromImuStorageRequested = 24,
    kXimuLayerReadingFromImuStorage = 25,
};

// Unlocked accessors (the run-settings block, initialisation and single writers).
bool getXimuEnabledFlag();
bool setXimuEnabledFlag(bool on);
XMXimuEngineRunMode getXimuRunMode();
bool setXimuRunMode(XMXimuEngineRunMode mode);
XMComplexSolutionRcvOutSubstitutionMode getXimuComplexSolutionRcvOutDirectSubstitutionMode();
bool setXimuComplexSolutionRcvOutDirectSubstitutionMode(XMComplexSolutionRcvOutSubstitutionMode mode);
int getXimuIntegratedSolutionOutputPort();
bool setXimuIntegratedSolutionOutputPort(int port);
// The layer state (tests and the epoch trace).
int ximuGetLayerState();

// Requests, read later by the epoch steps.
void ximuSaveCfgToImuStorage();
void ximuReadCfgFromImuStorage();
void ximuPrint();
void ximuPrintRawImuData(int n);
void ximuPrintRawInclData(int n);
void ximuPrintRawOdomData(int n);

// Locked functions: each holds ximuTasksSyncMutex for its body.
bool ximuGetXimuEnabledFlag();
XMXimuEngineRunMode ximuGetXimuRunMode();
XMComplexSolutionRcvOutSubstitutionMode ximuGetXimuComplexSolutionRcvOutDirectSubstitutionMode();
int ximuGetXimuIntegratedSolutionOutputPort();
bool ximuGetXimuDebugPrintEnabledFlag();
int ximuGetXmDprintPort();
bool ximuSetCfgPrestartExternalInitFlag(bool on);
bool ximuSetXimuEnabledFlag(bool on, bool save);
bool ximuRun(XMXimuEngineRunMode mode, bool save);
bool ximuSetXimuIntegratedSolutionOutputPort(int port, bool save);
bool ximuSetXimuComplexSolutionRcvOutDirectSubstitutionMode(XMComplexSolutionRcvOutSubstitutionMode mode, bool save);
bool ximuSetXmDprintPort(int port, bool save);
bool ximuSetXimuDebugPrintEnabledFlag(bool on, bool save);
bool ximuGetInertialIncrementsData(XMInertialIncrementsData& out);
bool ximuGetAttitudeIndicatorSolution(XMAttitudeIndicatorSolution& out);
bool ximuGetDemoComplexSol3D(XMDemoComplexSol3D& out);
bool ximuTasksSyncMutexLock();
bool ximuTasksSyncMutexUnlock();

// Epoch steps, in the driver's order.
bool ximuFlagsProcessing();
bool ximuStateProcessing();
bool ximuImuOutageProcessing();
bool ximuTakeNewGnssSolution();
bool ximuProcessGpsData();
bool ximuUpdateIntegratedSolutions();
bool ximuSaveDebugSolution();

// The data task "XMUE" and its parts.
bool ximuProcessImuData();
bool ximuProcessInclinometerData();
bool ximuProcessWheelEncoderData();
bool sendShort3DCamIntegratedSolutionToPort();
void ximuExternalSourcesTaskFunction(void* arg);
void ximu_callback(XMEscDataStructType type, int count, void* context);
XMTask& ximuDataTask();
// Builds the 74-byte "3D" message of a short 3D-camera solution into out; returns 74.
int ximuFormShort3DCamMsg(const XMShort3DCamSolution& s, unsigned char* out);

// Further data and output functions of the layer's API.
bool ximuTakeNewVhdSolution();
bool ximuProcessVisorData();
bool ximuUpdateInertialIncrementsData();
bool ximuGet2DComplexAnglesInVisorFormat(long& ts, double& a1, double& a2, double& rms1, double& rms2,
                                         double& further);
bool ximuGet3DComplexAnglesInVisorFormat(long& ts, double& a1, double& a2, double& a3, double& rms1, double& rms2,
                                         double& rms3, double& further);
bool ximuGetCurrent3DComplexAnglesInVisorFormat(long& ts, double& a1, double& a2, double& a3, double& rms1,
                                                double& rms2, double& rms3, double& further, double* angularVelo);
void ximuGetRawAndProcessedEcefPositionFor3DCam(long& rawTs, double* rawPos, unsigned char& rawFlag, long& ts,
                                                double* pos, double* vel, unsigned char& flag);
void ximuGetCurrentRawAndProcessedEcefPositionFor3DCam(long& rawTs, double* rawPos, unsigned char& rawFlag,
                                                       long& ts, double* pos, double* vel, unsigned char& flag);
bool ximuGetComplexNavigationSolution(long ts, sExternalNavigationData& out);
bool ximuSubstituteIMUcomplexCoordAndVelAndRMSToRcvOut();

// Once, from the sensor reader's final initialisation.
bool ximuInit();

// The GNSS measurement of the host's epoch record, as the dynamic-tilt update builds it too.
XMGnssMeasurement ximuGnssMeasurementFromApi(const XMApiGnssData& g);
