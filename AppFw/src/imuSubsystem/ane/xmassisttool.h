#pragma once

#include "imuSubsystem/hardware/xmbinarymessages.h"

// Where the IMU samples come from.
enum XMImuDataSource : int {
    kXMImuDataSource_ImuController = 0,
    kXMImuDataSource_ExternalSources = 1,
};

// The procedures' states; the IMU task sets one to 0 and calls its procedure once per pass.
extern int xmPrestartSetupProcState;         // 0 begin .. 5 finished, 6 failed
extern int xmReadCfgFromImuStorageProcState;  // 0 begin .. 4 finished, 5 failed
extern int xmSaveCfgToImuStorageProcState;    // 0 begin .. 5 finished, 6 failed

void ximuAssistTool_clearImuData(XMImuDataSource source);
void ximuAssistTool_clearInclData(XMImuDataSource source);
bool ximuAssistTool_getImuData(XMImuDataSource source, sExternalImuRawData* data);
bool ximuAssistTool_getInclData(XMImuDataSource source, sExternalInclinometerRawData* data);

// One step each; none blocks.
void ximuAssistTool_imuPrestartSetupProc(XMImuDataSource source, bool skipStoredCfg);
void ximuAssistTool_readCfgFromImuStorageProc(XMImuDataSource source, bool apply);
void ximuAssistTool_saveCfgToImuStorageProc(XMImuDataSource source);
// The stop sub-procedure's step: 4 stopped, 5 failed, else still going.
int ximuAssistTool_stopImuDataProc(XMImuDataSource source);
// Starts the stop sub-procedure over (the procedures do this themselves).
void ximuAssistTool_resetStopImuDataProc();
