/*
 * Drives a navigation engine through a small state machine and feeds it IMU, inclinometer,
 * odometer, GNSS and heading measurements. Controller callbacks only post a semaphore; the data
 * task wakes on it, drains the input buffers and hands the samples on, while GNSS and heading
 * records arrive through small buffers filled by separate take functions. The requested mode, the
 * layer state and the engine's processing calls are serialised by one tasks mutex, with two
 * atomics as quick checks outside it. ximuInit has to run first, and after it ximuFlagsProcessing
 * and ximuStateProcessing must be called repeatedly, as each call moves the state by one step at a
 * time.
 */
#include "imuSubsystem/api/ximutasks.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "imuSubsystem/ane/xmximucfgsettings.h"
#include "imuSubsystem/api/ximusettings.h"
#include "imuSubsystem/hardware/xmescfmwlib.h"
#include "imuSubsystem/hardware/xmimucontroller.h"
#include "imuSubsystem/tools/rbuf.h"
#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmlog.h"
#include "imuSubsystem/tools/xmsemaphore.h"
#include "imuSubsystem/tools/xmutils.h"

namespace {

constexpr double kXimuRad2Deg = 57.29577951308232;

constexpr unsigned int kXimuDataTaskStack = 0x40000;

// The data task never ends, so what it waits on and touches lives until exit.
struct XimuTaskObjects {
    // Guards the engine and the settings below; the helpers that change the state from inside a
    // locked section expect it to be held already.
    XMMutex tasksSyncMutex;
    // Holds the data task back while the layer is disabled; setXimuEnabledFlag opens and closes
    // it.
    XMBinSemaphore enableGate;
    XMBinSemaphore dataSemaphore;
    // The engine's filter step keeps its 15-state matrices on this stack: 22 KiB overflowed it once
    // navigation ran, so the task gets room for them.
    XMTask task{"XMUE", kXimuDataTaskStack, 17, ximuExternalSourcesTaskFunction, nullptr};
};

// Built on the first call, so the references below and the task itself can be reached during
// static initialisation. The object is deliberately left undeleted: no destructor runs at exit
// under a task that may still be waiting on one of its semaphores.
XimuTaskObjects& ximuObjects() {
    static XimuTaskObjects* const objects = new XimuTaskObjects();
    return *objects;
}

XMMutex& ximuTasksSyncMutex = ximuObjects().tasksSyncMutex;
XMBinSemaphore& ximuEnableGate = ximuObjects().enableGate;
XMBinSemaphore& ximuDataSemaphore = ximuObjects().dataSemaphore;

// The controllers' threads and the data task read these two without the tasks mutex, while the
// epoch thread and command threads change them under it.
std::atomic<bool> ximuEnabled{false};
std::atomic<std::int32_t> ximuLayerState{kXimuLayerIdle};

bool ximuInitialized = false;
XMXimuEngineRunMode ximuMode = kXMXimuEngineRunMode_Stop;
XMComplexSolutionRcvOutSubstitutionMode ximuSubstitutionMode{};
// A negative port means that no solution message is sent.
std::int32_t ximuOutputPort = -1;
XMImuDataSource ximuDataSource = kXMImuDataSource_ImuController;
bool ximuPrestartExternalInit = false;
bool ximuSaveToImuStorageRequest = false;
bool ximuReadFromImuStorageRequest = false;
// Set to 10 by ximuPrint and counted down by ximuFlagsProcessing; the status is printed on the
// pass that finds 10.
std::int32_t ximuPrintCountdown = 0;
std::int32_t ximuRawImuPrint = 0;
std::int32_t ximuRawInclPrint = 0;
std::int32_t ximuRawOdomPrint = 0;
std::int32_t ximuImuInterval = 0;
std::int32_t ximuImuDelay = 0;
std::int32_t ximuInclDelay = 0;
std::int32_t ximuEncodersDelay = 0;
std::int32_t ximuOdomVeloDelay = 0;
// Receive time of the last IMU sample before its delay is subtracted. Zero stands for no sample
// since the last start, which is why the gap and outage checks skip it.
std::int32_t ximuLastImuTs = 0;
std::int32_t ximuLastImuNativeTs = 0;
std::int32_t ximuLastGnssTs = 0;
std::int32_t ximuLastValidGnssTs = 0;
std::uint8_t ximuLastGnssSolType = 0;
// Set when an outage has requested a restart and cleared by the start sequence, so one outage is
// reported once.
bool ximuOutageLatch = false;
bool ximuSubstitutionActive = false;
std::int32_t ximuImuCount = 0;
std::int32_t ximuInclCount = 0;

// Hand-over from ximuTakeNewGnssSolution to ximuProcessGpsData. It is filled outside the tasks
// mutex, and a clean start empties it so that no record from the previous run reaches the
// restarted engine.
XMLBuf<XMGnssMeasurement, 1> rawGnssSolutionsBuf;
XMLBuf<XMVhdMeasurement, 1> rawVhdSolutionsBuf;

sExternalImuRawData ximuImuSample;
sExternalInclinometerRawData inclinometerMeasurements;
sExternalOdometerRawData wheelEncoderMeasurements;
xqm::QimuData logImuData;
xqm::InclData logInclData;
xqm::WheelEncoderData logWheelEncoderData;
xqm::OdomVeloData logOdomVeloData;
XMShort3DCamSolution short3DCamSolution;
unsigned char short3DCamSolMsgBuf[150];
xqm::VisorSolution2 ximuDebugSolution;

// A snapshot taken without the mutex, used as a cheap early exit. The state can still change
// between this test and the moment the caller obtains the lock.
bool ximuRunning() { return ximuLayerState.load() == kXimuLayerRunning && ximuEnabled.load(); }
void ximuSetState(std::int32_t s) { ximuLayerState.store(s); }

// Call with the tasks mutex held. The run mode and the enabled flag stay as they are, so enabling
// the layer again later with a mode other than Stop requests a new start.
void ximuStopEngine() {
    ximufmwlib_Stop();
    ximuSetState(kXimuLayerIdle);
    xmClearLogBuffers();
}

// Zero means nothing received yet. Without the reset, the first sample after a restart would be
// compared with one from the previous run and reported as a gap or as lost packets.
void ximuResetTimeTags() {
    ximuLastImuTs = 0;
    ximuLastImuNativeTs = 0;
    ximuLastGnssTs = 0;
    ximuLastValidGnssTs = 0;
    ximuOutageLatch = false;
    ximuLastGnssSolType = 0;
}

// Nearest integer of a configured delay in time stamps; out of 0 to 110 fails the start check.
bool ximuDelayInRange(double seconds, double s2ts, std::int32_t& delay, const char* line) {
    delay = roundX(seconds * s2ts);
    // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295 and fails like
    // 111 does. With 1000 stamps per second, 0.02 s gives 20 and passes, while 0.12 s gives 120,
    // is logged and leaves the delay at zero.
    if (static_cast<std::uint32_t>(delay) > 110u) {
        XmLogger::error(format_string(line, delay));
        delay = 0;
        return false;
    }
    return true;
}

// Last step before running, entered once the prestart setup has finished, with the tasks mutex
// held. It turns the engine's configured interval and delays from seconds into time stamps, and
// starts the engine only if all of them are usable.
void ximuStartNavigation() {
    XmLogger::error("ximuStateProcessing || Starting navigation algorithm!\n");
    // The processing functions take no samples until the layer is running, so whatever arrived
    // during the setup is still buffered. Emptying the buffers again keeps the engine from
    // starting on old data.
    ximuAssistTool_clearImuData(ximuDataSource);
    ximuAssistTool_clearInclData(ximuDataSource);
    ximuLastImuTs = 0;
    ximuLastImuNativeTs = 0;
    ximuOutageLatch = false;
    const double s = ximufmwlib_Cfg_s2ts();
    bool ok = true;
    // With an interval of 0.01 s and 1000 stamps per second this is 10. It sets the gap threshold
    // and is the divisor when lost packets are counted, so zero blocks the start.
    ximuImuInterval = roundX(ximufmwlib_Cfg_Imudt() * s);
    if (ximuImuInterval == 0) {
        XmLogger::error("ximuStateProcessing || imuDataTimeinterval_ms is equal to ZERO!\n");
        ok = false;
    }
    // The call stands to the left of "&& ok" on purpose. Written the other way round,
    // short-circuiting would skip it after an earlier failure, and the remaining delays would be
    // neither stored nor reported.
    ok = ximuDelayInRange(ximufmwlib_Cfg_ImuDelay(), s, ximuImuDelay,
                          "ximuStateProcessing || imuDelay out of allowed range: %d [ms]\n") && ok;
    ok = ximuDelayInRange(ximufmwlib_Cfg_InclDelay(), s, ximuInclDelay,
                          "ximuStateProcessing || inclDelay out of allowed range: %d [ms]\n") && ok;
    ok = ximuDelayInRange(ximufmwlib_Cfg_EncodersDelay(), s, ximuEncodersDelay,
                          "ximuStateProcessing || encodersDelay out of allowed range: %d [ms]\n") && ok;
    ok = ximuDelayInRange(ximufmwlib_Cfg_OdomVeloDelay(), s, ximuOdomVeloDelay,
                          "ximuStateProcessing || odomVeloDelay out of allowed range: %d [ms]\n") && ok;
    if (!ok) {
        // A bad configuration goes to idle instead of retrying on the next pass; the layer stays
        // there until something requests another state.
        ximuSetState(kXimuLayerIdle);
        return;
    }
    // The engine is started before the running state is published, because other threads read that
    // state without the mutex.
    ximufmwlib_Run(ximuMode);
    ximuSetState(kXimuLayerRunning);
}

// First step of a start, also used for restarts after an outage or a GNSS period change. It stops
// the engine and empties the inputs, so it works from any earlier state. The caller holds the
// tasks mutex. A failure to clear the odometer buffer is logged and does not stop the start.
void ximuCleanStart() {
    XmLogger::information("ximuStateProcessing || ximu start....\n");
    ximufmwlib_Stop();
    ximuAssistTool_clearImuData(ximuDataSource);
    ximuAssistTool_clearInclData(ximuDataSource);
    if (!escControllerClearData(ODOMETERS_MEASUREMENTS)) {
        XmLogger::information("ximuClearOdomDataInputBuffer || Failed to clear esc ODOM data buffer\n");
    }
    rawGnssSolutionsBuf.clear();
    rawVhdSolutionsBuf.clear();
    ximuResetTimeTags();
    xmClearLogBuffers();
    // The setup procedure keeps its progress in this variable. A value of 5 or 6 left by an
    // earlier run would be taken by ximuStateProcessing as the result of this one.
    xmPrestartSetupProcState = 0;
    // The enabled flag is checked here, so a start may be requested while the layer is disabled;
    // the request then ends in idle with a log line.
    if (ximuEnabled.load()) {
        ximuSetState(kXimuLayerPrestartSetup);
    } else {
        XmLogger::information("ximuStateProcessing || XIMU engine is NOT enabled! Can not start!\n");
        ximuSetState(kXimuLayerIdle);
    }
}

// Runs body under the tasks mutex and returns its result by value, taken before the unlock. A
// return inside the body leaves only the lambda, so the unlock still follows. The void case needs
// its own branch because there is no result to store. Bodies use the plain helpers, such as
// setXimuEnabledFlag, and not the functions that lock for themselves.
template <class F>
decltype(auto) ximuTasksLocked(F&& body) {
    ximuTasksSyncMutex.lock();
    if constexpr (std::is_void_v<decltype(body())>) {
        body();
        ximuTasksSyncMutex.unlock();
    } else {
        auto result = body();
        ximuTasksSyncMutex.unlock();
        return result;
    }
}

}  // namespace

XMTask& ximuDataTask() { return ximuObjects().task; }

bool getXimuEnabledFlag() { return ximuEnabled.load(); }

// Changes the flag and the gate together but takes no lock and leaves the layer state alone;
// ximuSetXimuEnabledFlag does both. An unchanged value returns early, so repeated enabling does
// not post the gate again.
bool setXimuEnabledFlag(bool on) {
    if (on == ximuEnabled.load()) {
        return true;
    }
    if (on) {
        // The flag is stored before the post, so a data task waiting at the gate wakes up to an
        // enabled layer.
        ximuEnabled.store(true);
        ximuEnableGate.post();
    } else {
        // A zero timeout takes back a token the data task has not used. If it were left there, the
        // task would pass the gate once although the layer is disabled.
        ximuEnableGate.wait(0L);
        ximuEnabled.store(false);
    }
    return true;
}

XMXimuEngineRunMode getXimuRunMode() { return ximuMode; }
// Only stores the mode, without locking or touching the state. ximuRun is the locked way that also
// starts or stops the engine.
bool setXimuRunMode(XMXimuEngineRunMode mode) {
    ximuMode = mode;
    return true;
}
XMComplexSolutionRcvOutSubstitutionMode getXimuComplexSolutionRcvOutDirectSubstitutionMode() {
    return ximuSubstitutionMode;
}
bool setXimuComplexSolutionRcvOutDirectSubstitutionMode(XMComplexSolutionRcvOutSubstitutionMode mode) {
    ximuSubstitutionMode = mode;
    return true;
}
int getXimuIntegratedSolutionOutputPort() { return ximuOutputPort; }
bool setXimuIntegratedSolutionOutputPort(int port) {
    ximuOutputPort = port;
    return true;
}
int ximuGetLayerState() { return ximuLayerState.load(); }

// Leaves a request that ximuFlagsProcessing turns into a state on its next pass; the storage work
// itself is then spread over calls of ximuStateProcessing.
void ximuSaveCfgToImuStorage() { ximuSaveToImuStorageRequest = true; }
void ximuReadCfgFromImuStorage() { ximuReadFromImuStorageRequest = true; }
void ximuPrint() { ximuPrintCountdown = 10; }
// A positive value switches the printing on and it stays on until a value of zero or less is set;
// n is not a number of lines.
void ximuPrintRawImuData(int n) { ximuRawImuPrint = n; }
void ximuPrintRawInclData(int n) { ximuRawInclPrint = n; }
void ximuPrintRawOdomData(int n) { ximuRawOdomPrint = n; }

bool ximuGetXimuEnabledFlag() {
    return ximuTasksLocked([] { return ximuEnabled.load(); });
}
XMXimuEngineRunMode ximuGetXimuRunMode() {
    return ximuTasksLocked([] { return ximuMode; });
}
XMComplexSolutionRcvOutSubstitutionMode ximuGetXimuComplexSolutionRcvOutDirectSubstitutionMode() {
    return ximuTasksLocked([] { return ximuSubstitutionMode; });
}
int ximuGetXimuIntegratedSolutionOutputPort() {
    return ximuTasksLocked([] { return ximuOutputPort; });
}
bool ximuGetXimuDebugPrintEnabledFlag() {
    return ximuTasksLocked([] { return getXimuDebugPrintEnabledFlag(); });
}
int ximuGetXmDprintPort() {
    return ximuTasksLocked([] { return getXmDprintPort(); });
}
// The flag is passed to the prestart procedure on each pass of that state. As in many functions
// here, the false returned is a fixed value and does not signal failure.
bool ximuSetCfgPrestartExternalInitFlag(bool on) {
    ximuTasksLocked([&] { ximuPrestartExternalInit = on; });
    return false;
}

// Disabling stops the engine at once and goes to idle. Enabling requests a start if the stored
// mode is not Stop, even when the layer was enabled before, so calling this with true on a running
// layer restarts it through the whole start sequence.
bool ximuSetXimuEnabledFlag(bool on, bool save) {
    ximuTasksLocked([&] {
        setXimuEnabledFlag(on);
        if (save) {
            ximuSettingsCollectAndSave();
        }
        if (!ximuEnabled.load()) {
            ximufmwlib_Stop();
            ximuSetState(kXimuLayerIdle);
        } else if (ximuMode != kXMXimuEngineRunMode_Stop) {
            ximuSetState(kXimuLayerStartRequested);
        }
    });
    return true;
}

// Stopping takes effect inside this call, while starting only sets a state, since the prestart
// setup needs repeated calls of ximuStateProcessing. Asking for a mode that already runs restarts
// it.
bool ximuRun(XMXimuEngineRunMode mode, bool save) {
    ximuTasksLocked([&] {
        ximuMode = mode;
        // A mode other than these three is kept in memory and requests a start, but returns before
        // the save, so it is not written to the settings even when save is true.
        if (mode != kXMXimuEngineRunMode_Stop && mode != kXMXimuEngineRunMode_Navigation &&
            mode != kXMXimuEngineRunMode_PrestartGyroBiasEst) {
            ximuSetState(kXimuLayerStartRequested);
            return;
        }
        if (save) {
            ximuSettingsCollectAndSave();
        }
        if (ximuMode != kXMXimuEngineRunMode_Stop) {
            ximuSetState(kXimuLayerStartRequested);
        } else {
            ximuStopEngine();
        }
    });
    return false;
}

bool ximuSetXimuIntegratedSolutionOutputPort(int port, bool save) {
    ximuTasksLocked([&] {
        ximuOutputPort = port;
        if (save) {
            ximuSettingsCollectAndSave();
        }
    });
    return true;
}

bool ximuSetXimuComplexSolutionRcvOutDirectSubstitutionMode(XMComplexSolutionRcvOutSubstitutionMode mode, bool save) {
    ximuTasksLocked([&] {
        ximuSubstitutionMode = mode;
        if (save) {
            ximuSettingsCollectAndSave();
        }
    });
    return true;
}

bool ximuSetXmDprintPort(int port, bool save) {
    // The value returned is the setter's own result; whether the settings could be saved does not
    // influence it.
    return ximuTasksLocked([&] {
        const bool r = setXmDprintPort(port);
        if (save) {
            ximuSettingsCollectAndSave();
        }
        return r;
    });
}

bool ximuSetXimuDebugPrintEnabledFlag(bool on, bool save) {
    return ximuTasksLocked([&] {
        const bool r = setXimuDebugPrintEnabledFlag(on);
        if (save) {
            ximuSettingsCollectAndSave();
        }
        return r;
    });
}

// The copy is made under the mutex, so it cannot mix values from before and after a filter step
// running on the data task. The result is in out; the return value is false in either case.
bool ximuGetInertialIncrementsData(XMInertialIncrementsData& out) {
    ximuTasksLocked([&] { ximufmwlib_GetInertialIncrementsData(out); });
    return false;
}
bool ximuGetAttitudeIndicatorSolution(XMAttitudeIndicatorSolution& out) {
    ximuTasksLocked([&] { ximufmwlib_GetAttitudeIndicatorSolution(out); });
    return false;
}
bool ximuGetDemoComplexSol3D(XMDemoComplexSol3D& out) {
    ximuTasksLocked([&] { ximufmwlib_GetDemoComplexSol3D(out); });
    return false;
}
// Lets a caller keep several operations together. It must be paired with ximuTasksSyncMutexUnlock,
// and while it is held the data task cannot pass samples to the engine.
bool ximuTasksSyncMutexLock() {
    ximuTasksSyncMutex.lock();
    return false;
}
bool ximuTasksSyncMutexUnlock() {
    ximuTasksSyncMutex.unlock();
    return false;
}

// Turns pending requests into layer states for ximuStateProcessing to carry out. The requests are
// tested in order and each one overwrites the state, so if a configuration save and a read from
// IMU storage are both pending, the read is the one that takes place.
bool ximuFlagsProcessing() {
    ximuTasksLocked([] {
        if (ximuPrintCountdown != 0) {
            // The old value is compared and then lowered: 10 prints and becomes 9, the next nine
            // passes count down to 0 in silence, and after that the block is skipped. Calling
            // ximuPrint again sets 10 and gives another print.
            if (ximuPrintCountdown-- == 10) {
                XmLogger::information(format_string("[%ld] ximu: state = %d\n", static_cast<long>(ximuLastImuTs),
                                                    ximuLayerState.load()));
                ximufmwlib_Print();
            }
        }
        if (ximufmwlib_NeedSaveConfig()) {
            XmLogger::information("ximuFlagsProcessing || Initate saving config...\n");
            ximufmwlib_ResetNeedSaveConfig();
            ximuSetState(kXimuLayerSavingConfig);
        }
        if (ximufmwlib_NeedCollectAndSaveConfig()) {
            XmLogger::information("ximuFlagsProcessing || Initiate collecting and saving config...\n");
            ximufmwlib_ResetNeedCollectAndSaveConfig();
            // The plain save request is dropped as well, because the saving state entered below
            // covers both.
            ximufmwlib_ResetNeedSaveConfig();
            // Done while the engine has not yet been stopped by the saving state, so what it has
            // gathered is in the configuration before that is written.
            ximufmwlib_SaveInfoInConfig();
            ximuSetState(kXimuLayerSavingConfig);
        }
        if (ximuSaveToImuStorageRequest) {
            XmLogger::information("ximuFlagsProcessing || Initiate saving config to imu storage...\n");
            ximuSaveToImuStorageRequest = false;
            ximuSetState(kXimuLayerSaveToImuStorageRequested);
        }
        if (ximuReadFromImuStorageRequest) {
            XmLogger::information("ximuFlagsProcessing || Initiate read config from imu storage...\n");
            ximuReadFromImuStorageRequest = false;
            ximuSetState(kXimuLayerReadFromImuStorageRequested);
        }
    });
    return false;
}

// Carries out one step of the current state per call. A normal start passes through start
// requested, prestart setup, starting navigation and running, and stays in the setup for as many
// calls as the procedure needs. Idle and running fall to the default and do nothing.
bool ximuStateProcessing() {
    ximuTasksLocked([] {
        switch (ximuLayerState.load()) {
        case kXimuLayerStartRequested: ximuCleanStart(); break;
        case kXimuLayerStopRequested:
            ximuStopEngine();
            XmLogger::information("ximuStateProcessing || ximu stopped\n");
            break;
        case kXimuLayerPrestartSetup:
            ximuAssistTool_imuPrestartSetupProc(ximuDataSource, ximuPrestartExternalInit);
            // 6 is failure and 5 is success; with other values the layer stays in this state and
            // the procedure goes on at the next call.
            if (xmPrestartSetupProcState == 6) {
                XmLogger::information("ximuStateProcessing || Prestart setup FAILED! Can not start algorithm!\n");
                ximuSetState(kXimuLayerIdle);
            } else if (xmPrestartSetupProcState == 5) {
                XmLogger::information("ximuStateProcessing || Prestart setup finished!\n");
                ximuSetState(kXimuLayerStartingNavigation);
            }
            break;
        case kXimuLayerStartingNavigation: ximuStartNavigation(); break;
        case kXimuLayerSavingConfig:
            // The engine is stopped before its configuration is collected, and the layer ends in
            // idle. Navigation does not resume by itself after a save; a new start has to be
            // requested.
            ximufmwlib_Stop();
            ximuCfgSettingsCollectAndSave();
            ximuSetState(kXimuLayerIdle);
            break;
        case kXimuLayerSaveToImuStorageRequested:
            ximufmwlib_Stop();
            // Reset before the working state is entered, so that the result of an earlier save is
            // not read as the end of this one.
            xmSaveCfgToImuStorageProcState = 0;
            ximuSetState(kXimuLayerSavingToImuStorage);
            break;
        case kXimuLayerSavingToImuStorage:
            ximuAssistTool_saveCfgToImuStorageProc(ximuDataSource);
            if (xmSaveCfgToImuStorageProcState == 6) {
                XmLogger::information("ximuStateProcessing || Saving cfg to IMU storage FAILED!\n");
                ximuSetState(kXimuLayerIdle);
            } else if (xmSaveCfgToImuStorageProcState == 5) {
                XmLogger::information("ximuStateProcessing || Saving cfg to IMU storage finished!\n");
                ximuSetState(kXimuLayerIdle);
            }
            break;
        case kXimuLayerReadFromImuStorageRequested:
            ximufmwlib_Stop();
            xmReadCfgFromImuStorageProcState = 0;
            ximuSetState(kXimuLayerReadingFromImuStorage);
            break;
        case kXimuLayerReadingFromImuStorage:
            ximuAssistTool_readCfgFromImuStorageProc(ximuDataSource, true);
            // This procedure ends with 4 for success and 5 for failure, one lower than the setup
            // and save procedures, where 5 is success. The tests cannot be shared between them.
            if (xmReadCfgFromImuStorageProcState == 5) {
                XmLogger::information("ximuStateProcessing || Reading cfg from IMU storage FAILED!\n");
                ximuSetState(kXimuLayerIdle);
            } else if (xmReadCfgFromImuStorageProcState == 4) {
                XmLogger::information("ximuStateProcessing || Reading cfg from IMU storage finished!\n");
                ximuSetState(kXimuLayerIdle);
            }
            break;
        default: break;
        }
    });
    return false;
}

// Restarts the engine when IMU samples stop arriving. It applies only to a running layer, since in
// the other states no samples are consumed and the last time tag does not advance.
bool ximuImuOutageProcessing() {
    if (ximuLayerState.load() != kXimuLayerRunning) {
        return false;
    }
    const std::int32_t now = static_cast<std::int32_t>(xmGetTime());
    ximuTasksLocked([&] {
        // The test needs a sample since the start, a time tag in the past and more than 200 stamps
        // of silence: with the last sample at 1000, a time of 1200 is still accepted and 1201 is
        // an outage.
        if (!ximuOutageLatch && ximuLastImuTs != 0 && ximuLastImuTs < now && now - ximuLastImuTs > 200) {
            ximuOutageLatch = true;
            XmLogger::error("ximuImuOutageProcessing || IMU outage detected! Will restart algorithm!\n");
            ximufmwlib_Stop();
            ximuSetState(kXimuLayerStartRequested);
        }
    });
    return false;
}

XMGnssMeasurement ximuGnssMeasurementFromApi(const XMApiGnssData& g) {
    XMGnssMeasurement m;
    m.init();
    // The names cross here: the record's time comes from timeReq, while its requestTime field
    // carries gnssTime.
    m.time = static_cast<std::int32_t>(g.timeReq);
    m.requestTime = static_cast<std::int64_t>(g.gnssTime);
    m.reserved = 0;
    m.solType = g.solutionType;
    m.hasVelo = g.solutionValid;
    for (int i = 0; i < 3; ++i) {
        m.antEcefPos[i] = g.pos[i];
        m.antEcefVelo[i] = g.vel[i];
        m.posRms[i] = g.posSigma[i];
        m.veloRms[i] = g.velSigma[i];
    }
    return m;
}

// Stores the current receiver solution for ximuProcessGpsData. It already does so while the layer
// is starting, not only when it runs.
bool ximuTakeNewGnssSolution() {
    if (ximuLayerState.load() == kXimuLayerIdle || !ximuEnabled.load()) {
        return false;
    }
    XMApiGnssData g;
    xmGetApiGnssData(g);
    rawGnssSolutionsBuf.put(ximuGnssMeasurementFromApi(g));
    return false;
}

// Feeds the buffered GNSS records to the engine, checking before each one that the receiver still
// delivers at the period the engine was set up for.
bool ximuProcessGpsData() {
    if (!ximuRunning()) {
        return false;
    }
    XMGnssMeasurement m;
    while (rawGnssSolutionsBuf.get(m)) {
        const bool restarted = ximuTasksLocked([&] {
            const int hostPeriod = xmGetPosMsInt();
            // A configured period of 0.1 s with 1000 stamps per second gives 100. If the host then
            // reports 200, the engine is stopped and a clean start requested, and the record in
            // hand is dropped.
            const int enginePeriod = roundX(ximufmwlib_Cfg_Gnssdt() * ximufmwlib_Cfg_s2ts());
            if (enginePeriod != hostPeriod) {
                XmLogger::information(format_string("XIMUEngine::checkIfGnssSolutionPeriodIsApplicable || Detected "
                                                    "posMsInt [%d] != setupGnssSolutionPeriod_ms [%d]!\n",
                                                    hostPeriod, enginePeriod));
                XmLogger::information("GNSS solution period changed! Algor will be restarted!\n");
                ximufmwlib_Stop();
                ximuSetState(kXimuLayerStartRequested);
                return true;
            }
            if (m.solType != ximuLastGnssSolType) {
                XmLogger::information(format_string("got GNSS solution #%d \n", m.solType));
                ximuLastGnssSolType = m.solType;
            }
            ximufmwlib_ProcessGnssData(m);
            ximuLastGnssTs = m.time;
            // Solution type 0 updates only the general time tag. The valid one stays behind, and
            // the receiver output substitution uses its age to tell how recent GNSS is.
            if (m.solType != 0) {
                ximuLastValidGnssTs = m.time;
            }
            return false;
        });
        if (restarted) {
            // The engine is stopped at this point, so later records are not passed to it; the
            // clean start empties the buffer.
            break;
        }
    }
    return false;
}

bool ximuUpdateIntegratedSolutions() {
    if (ximuRunning()) {
        ximuTasksLocked([] { ximufmwlib_UpdateIntegratedSolutions(static_cast<int>(xmGetTimeReq())); });
    }
    return false;
}

bool ximuUpdateInertialIncrementsData() {
    if (ximuRunning()) {
        ximuTasksLocked([] { ximufmwlib_UpdateInertialIncrementsData(static_cast<int>(xmGetTimeReq())); });
    }
    return false;
}

bool ximuSaveDebugSolution() {
    if (ximuRunning()) {
        ximuTasksLocked([] {
            // Asks for the solution at the time of the last GNSS record, and logs it only if the
            // engine has one.
            if (ximufmwlib_GetDebugSolution(ximuDebugSolution, ximuLastGnssTs)) {
                xmPutIntegratedSolutionToLogBuf(ximuDebugSolution);
            }
        });
    }
    return false;
}

// Drains the IMU buffer in a loop, because one semaphore wake may stand for several samples. Each
// sample is checked, converted, passed to the engine and logged. A sample with unsuitable status
// bits ends the loop and requests a stop.
bool ximuProcessImuData() {
    if (!ximuRunning()) {
        return false;
    }
    sExternalImuRawData& d = ximuImuSample;
    while (ximuAssistTool_getImuData(ximuDataSource, &d)) {
        const std::uint16_t f = d.status;
        const char* bad = nullptr;
        // Bits 0 to 2 must all be set, and bits 15 and 14 must mark gyro and accelerometer values
        // as short integrals, since the engine is given increments and not rates. Status 0xC017
        // passes and also sets the temperature flag from bit 4; 0x8017 is refused for its
        // accelerometer type.
        if ((f & 0x7) != 0x7) {
            bad = "XIMUEngine::getNextImuDataFromInputBuffer || Imu data is NOT valid. Algor will be stopped!\n";
        } else if ((f & 0x8000) == 0) {
            bad = "XIMUEngine::getNextImuDataFromInputBuffer || Gyro measurements type is not equal to SHORT "
                  "INTEGRALS. Algor will be stopped!\n";
        } else if ((f & 0x4000) == 0) {
            bad = "XIMUEngine::getNextImuDataFromInputBuffer || Acc measurements type is not equal to SHORT "
                  "INTEGRALS. Algor will be stopped!\n";
        }
        if (bad != nullptr) {
            XmLogger::information(bad);
            // Only the request is set here; ximuStateProcessing stops the engine later. An idle
            // layer is left idle.
            if (ximuLayerState.load() != kXimuLayerIdle) {
                ximuSetState(kXimuLayerStopRequested);
            }
            return false;
        }
        XMImuMeasurement m;
        m.time = d.receiverTimeTag;
        m.nativeTime = static_cast<std::int32_t>(d.sourceTimeTag);
        m.producerFlags[0] = 0;
        m.producerFlags[1] = 1;
        for (int i = 0; i < 3; ++i) {
            m.deltaVelocity[i] = d.dv[i];
            m.deltaAngle[i] = d.dtheta[i];
            m.rawValues[i] = d.raw[i];
        }
        m.temperature = d.temperature;
        m.producerFlags2[0] = 1;
        m.producerFlags2[1] = 1;
        m.producerFlags2[2] = static_cast<std::uint8_t>((f >> 3) & 1);
        m.temperatureValidFlag = static_cast<std::uint8_t>((f >> 4) & 1);
        ximuTasksLocked([&] {
            // Two stamps of jitter are tolerated: with an interval of 10, a step of 12 passes and
            // 13 is reported. Either message is only a log entry, and the sample still goes to the
            // engine.
            const std::int32_t gap = ximuImuInterval + 2;
            if (ximuLastImuTs != 0 && m.time - ximuLastImuTs > gap) {
                XmLogger::error(format_string("ximuProcessImuData || Huge IMU timestamp deviation detected! Last imu "
                                              "TS = %d ms, prev imu TS = %d ms, delta threshold = %d ms\n",
                                              m.time, ximuLastImuTs, gap));
            }
            if (ximuLastImuNativeTs != 0 && m.nativeTime - ximuLastImuNativeTs > gap) {
                // Native tags 100 and 130 with an interval of 10 give (30 - 10) / 10, so two
                // packets are missing. The zero test guards the division.
                const int lost =
                    ximuImuInterval != 0
                        ? roundX(static_cast<double>(m.nativeTime - ximuLastImuNativeTs - ximuImuInterval) /
                                 ximuImuInterval)
                        : 0;
                XmLogger::error(format_string("ximuProcessImuData || IMU data loss detected! Last imu native TS = %d "
                                              "ms, prev imu native TS = %d ms, expected timeinterval = %d ms, num of "
                                              "lost packets = %d\n",
                                              m.nativeTime, ximuLastImuNativeTs, ximuImuInterval, lost));
            }
            // Both tags are kept before the delay is subtracted, so the gap and outage checks
            // compare receive times.
            ximuLastImuTs = m.time;
            ximuLastImuNativeTs = m.nativeTime;
            // The delay moves the stamp back to when the motion happened. The condition keeps it
            // positive: with a delay of 20, a stamp of 50 becomes 30 and a stamp of 5 stays 5.
            if (m.time > ximuImuDelay) {
                m.time -= ximuImuDelay;
            }
            ximufmwlib_ProcessImuData(m);
            logImuData.time = static_cast<std::uint32_t>(m.time);
            for (int i = 0; i < 3; ++i) {
                logImuData.acc[i] = m.deltaVelocity[i];
                logImuData.gyro[i] = m.deltaAngle[i];
            }
            logImuData.temperature = m.temperature;
            logImuData.imuTime = static_cast<std::uint32_t>(m.nativeTime);
            xmPutImuDataToLogBuf(logImuData);
            ++ximuImuCount;
            // Prints one sample in ten. Dividing an increment by the interval turns it back into a
            // rate: 0.001 rad over 0.01 s is 0.1 rad/s, shown as about 5.73 degrees per second.
            if (ximuRawImuPrint > 0 && ximuImuCount % 10 == 0) {
                const double dt = ximufmwlib_Cfg_Imudt();
                XmLogger::information(format_string(
                    "[%d]: | Wx =%9.4f dps | Wy =%9.4f dps | Wz =%9.4f dps | Ax =%8.4f mpss | Ay =%8.4f mpss | Az "
                    "=%8.4f mpss |\n",
                    m.time, m.deltaAngle[0] / dt * kXimuRad2Deg, m.deltaAngle[1] / dt * kXimuRad2Deg,
                    m.deltaAngle[2] / dt * kXimuRad2Deg, m.deltaVelocity[0] / dt, m.deltaVelocity[1] / dt,
                    m.deltaVelocity[2] / dt));
            }
        });
    }
    return false;
}

// Works like the IMU path with one difference: a sample with invalid data is still passed on and
// logged with its valid flag at 0, and does not stop the engine.
bool ximuProcessInclinometerData() {
    if (!ximuRunning()) {
        return false;
    }
    sExternalInclinometerRawData& d = inclinometerMeasurements;
    while (ximuAssistTool_getInclData(ximuDataSource, &d)) {
        ximuTasksLocked([&] {
            const std::uint16_t f = d.status;
            XMInclinometerMeasurement m;
            m.time = d.receiverTimeTag > ximuInclDelay ? d.receiverTimeTag - ximuInclDelay : d.receiverTimeTag;
            m.nativeTime = static_cast<std::int32_t>(d.sourceTimeTag);
            m.producerFlags[0] = 0;
            // Bit 15 marks values that are integrals over the sample interval; the printout below
            // divides only those by the interval.
            m.producerFlags[1] = static_cast<std::uint8_t>((f >> 15) & 1);
            for (int i = 0; i < 3; ++i) {
                m.acc[i] = d.axes[i];
            }
            m.temperature = d.temperature;
            // Bit 0 must be set together with bit 1 for the data and with bit 2 for the
            // temperature. Status 0x8003 therefore has valid axes, given as integrals, and no
            // valid temperature.
            m.dataValidFlag = static_cast<std::uint8_t>((f & 0x3) == 0x3);
            m.temperatureValidFlag = static_cast<std::uint8_t>((f & 0x5) == 0x5);
            ximufmwlib_ProcessInclData(m);
            logInclData.time = static_cast<std::uint32_t>(m.time);
            logInclData.sourceTime = d.sourceTimeTag;
            logInclData.reserved = 0;
            logInclData.statusA = m.producerFlags[1];
            logInclData.dataValid = m.dataValidFlag;
            logInclData.temperatureValid = m.temperatureValidFlag;
            for (int i = 0; i < 3; ++i) {
                logInclData.axes[i] = m.acc[i];
            }
            logInclData.temperature = m.temperature;
            xmPutInclDataToLogBuf(logInclData);
            ++ximuInclCount;
            if (ximuRawInclPrint > 0) {
                const double dt = ximufmwlib_Cfg_InclDt();
                const int r = roundX(1.0 / dt);
                // Thins the printout to about ten lines per second. An interval of 0.02 s gives r
                // = 50 and every = 5, so each fifth sample is printed; 0.2 s gives r = 5 and every
                // = 0, so none is skipped. Testing every first also keeps a zero r away from the
                // modulo.
                const int every = r / 10;
                if (every == 0 || (r != 0 && (ximuInclCount % r) % every == 0)) {
                    if (m.producerFlags[1]) {
                        XmLogger::information(format_string(
                            "[%d] (si): | Ax = %8.4f mpss | Ay = %8.4f mpss | Az = %8.4f mpss |\n", m.time,
                            m.acc[0] / dt, m.acc[1] / dt, m.acc[2] / dt));
                    } else {
                        XmLogger::information(format_string(
                            "[%d] (im): | Ax = %8.4f mpss | Ay = %8.4f mpss | Az = %8.4f mpss |\n", m.time,
                            static_cast<double>(m.acc[0]), static_cast<double>(m.acc[1]),
                            static_cast<double>(m.acc[2])));
                    }
                }
            }
        });
    }
    return false;
}

// Splits each odometer record into five measurements: four wheel encoders on channels 0 to 3 and
// one direct velocity on channel 4. All five go to the engine and the log whether enabled or not;
// the enabled flags read here only control the printing.
bool ximuProcessWheelEncoderData() {
    if (!ximuRunning()) {
        return false;
    }
    bool encEnabled[4] = {};
    bool veloEnabled[1] = {};
    ximufmwlib_Cfg_EncodersEnabledFlags(encEnabled);
    ximufmwlib_Cfg_OdomVeloEnabledFlags(veloEnabled);
    const int t = static_cast<int>(xmGetTimeReq());
    sExternalOdometerRawData& d = wheelEncoderMeasurements;
    while (escControllerGetData(&d, ODOMETERS_MEASUREMENTS, 0)) {
        ximuTasksLocked([&] {
            const std::uint16_t f = d.status;
            const std::int32_t encTs =
                d.receiverTimeTag > ximuEncodersDelay ? d.receiverTimeTag - ximuEncodersDelay : d.receiverTimeTag;
            bool anyStatus = false;
            bool anyEnabled = false;
            for (int i = 0; i < 4; ++i) {
                // Bit 0 qualifies the whole record and bits 1 to 4 belong to the encoders. Status
                // 0x0B marks channels 0 and 2 as good; 0x0A marks none, because bit 0 is missing.
                const std::uint8_t status = (f & 1) ? static_cast<std::uint8_t>((f >> (i + 1)) & 1) : 0;
                anyStatus = anyStatus || status != 0;
                anyEnabled = anyEnabled || encEnabled[i];
                const std::int32_t ticks = static_cast<std::int32_t>(d.values[i]);
                logWheelEncoderData.channel = static_cast<std::uint8_t>(i);
                logWheelEncoderData.sourceTime = d.sourceTimeTag;
                logWheelEncoderData.time = encTs;
                logWheelEncoderData.status = status;
                logWheelEncoderData.ticks = ticks;
                xmPutWheelEncoderDataToLogBuf(logWheelEncoderData);
                XMOdomMeasurement m;
                m.init();
                m.time = encTs;
                m.odomChannelIndex = static_cast<std::uint8_t>(i);
                m.status = status;
                // Ticks become an angle, then a distance on the wheel's rim, then a speed. With
                // 100 ticks, 1000 per revolution, a radius of 0.5 m and an interval of 0.1 s:
                // 0.628 rad, 0.314 m and 3.14 m/s.
                m.velo = ticks * (6.28318530717958 / ximufmwlib_Cfg_EncoderTicksPerRevolutionForIndex(i)) *
                         ximufmwlib_Cfg_EncoderWheelRadiusForIndex(i) / ximufmwlib_Cfg_Encodersdt();
                m.veloRms = 0.08f;
                ximufmwlib_ProcessOdomData(m);
                if (ximuRawOdomPrint > 0 && encEnabled[i]) {
                    XmLogger::information(format_string("Encoder index = %d, measProc ts = [%d], odom ts = [%d], status "
                                                        "= %d, velo = %5.3f [mps], velo rms = %5.3f [mps]\n",
                                                        i, t, encTs, status, m.velo, static_cast<double>(m.veloRms)));
                }
            }
            // The direct velocity has its own configured delay, so its stamp can differ from that
            // of the encoders in the same record.
            const std::int32_t veloTs =
                d.receiverTimeTag > ximuOdomVeloDelay ? d.receiverTimeTag - ximuOdomVeloDelay : d.receiverTimeTag;
            const std::uint8_t veloStatus = (f & 1) ? static_cast<std::uint8_t>((f >> 5) & 1) : 0;
            float raw = 0;
            // The fifth word holds the bit pattern of a float. Copying the bytes keeps it, while a
            // cast would convert the integer value.
            std::memcpy(&raw, &d.values[4], sizeof(raw));
            logOdomVeloData.channel = 0;
            logOdomVeloData.sourceTime = d.sourceTimeTag;
            logOdomVeloData.time = veloTs;
            logOdomVeloData.status = veloStatus;
            logOdomVeloData.velocity = raw;
            xmPutOdomVeloDataToLogBuf(logOdomVeloData);
            XMOdomMeasurement m;
            m.init();
            m.time = veloTs;
            m.odomChannelIndex = 4;
            m.status = veloStatus;
            // The shift is removed before scaling: a raw value of 10.5 with shift 0.5 and scale 2
            // gives 20.
            m.velo = (raw - ximufmwlib_Cfg_OdomVeloBaseShiftForIndex(0)) * ximufmwlib_Cfg_OdomVeloBaseSfForIndex(0);
            m.veloRms = 0.08f;
            ximufmwlib_ProcessOdomData(m);
            if (ximuRawOdomPrint > 0) {
                if (veloEnabled[0]) {
                    XmLogger::information(format_string("Odom velo index = %d, measProc ts = [%d], odom ts = [%d], "
                                                        "status = %d, velo = %5.3f [mps], velo rms = %5.3f [mps]\n",
                                                        0, t, veloTs, veloStatus, m.velo,
                                                        static_cast<double>(m.veloRms)));
                }
                // These two messages explain an otherwise empty printout: data arrives, but the
                // engine has that input switched off.
                if (anyStatus && !anyEnabled) {
                    XmLogger::information("ximuProcessWheelEncoderData || Can not print encoders measurements, "
                                          "because no one is enabled in engine!\n");
                }
                if (veloStatus && !veloEnabled[0]) {
                    XmLogger::information("ximuProcessWheelEncoderData || Can not print odom velo measurements, "
                                          "because it is disabled in engine!\n");
                }
            }
        });
    }
    return false;
}

// Writes the message into out and returns its length of 74, so out must have room for that many
// bytes. The fields go out one after another without padding, whatever the layout of the structure
// in memory.
int ximuFormShort3DCamMsg(const XMShort3DCamSolution& s, unsigned char* out) {
    unsigned char* p = out;
    auto put = [&p](const void* v, int n) {
        // Little-endian fields, written byte by byte whatever the host order.
        const unsigned char* b = static_cast<const unsigned char*>(v);
        std::uint64_t u = 0;
        std::memcpy(&u, b, static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            *p++ = static_cast<unsigned char>(u >> (8 * i));
        }
    };
    // Copies exactly five characters; the terminating zero is not part of the message.
    std::memcpy(p, "3D044", 5);
    p += 5;
    put(&s.lTime, 4);
    *p++ = s.bPosSolValid;
    *p++ = s.u1SolType;
    for (double v : s.dAntEcefPos_m) {
        put(&v, 8);
    }
    for (float v : s.fAntEcefVel_mps) {
        put(&v, 4);
    }
    *p++ = s.bAttValid;
    for (float v : s.fAttVhdAngles) {
        put(&v, 4);
    }
    for (float v : s.fVhdAngVel_rps) {
        put(&v, 4);
    }
    // The fields before this take 5 + 4 + 2 + 24 + 12 + 1 + 12 + 12 = 72 bytes, and the checksum
    // covers them all, so it has to come last. Adding or resizing a field means moving these fixed
    // offsets and the returned length.
    out[72] = CRC1::crc8(out, 72);
    out[73] = 0x0A;
    return 74;
}

bool sendShort3DCamIntegratedSolutionToPort() {
    if (!ximuRunning() || ximuOutputPort < 0) {
        return false;
    }
    // The solution and the message buffer are shared by all calls, so the lock covers filling,
    // packing and sending.
    ximuTasksLocked([] {
        ximufmwlib_GetInstantShort3DCamSolution(short3DCamSolution);
        const int n = ximuFormShort3DCamMsg(short3DCamSolution, short3DCamSolMsgBuf);
        xmWriteDataToPort(ximuOutputPort, short3DCamSolMsgBuf, n);
    });
    return false;
}

// Called by the controllers when data has been parsed. It only wakes the data task, keeping the
// engine's work off the caller's thread. Posts made before the task wakes merge into one, as the
// semaphore is binary, so the processing functions read until their buffers are empty.
void ximu_callback(XMEscDataStructType type, int count, void*) {
    if (ximuLayerState.load() == kXimuLayerIdle || !ximuEnabled.load()) {
        return;
    }
    if (count > 0 && (type == EXTERNAL_IMU_RAW_DATA || type == EXTERNAL_INCLINOMETER_RAW_DATA ||
                      type == ODOMETERS_MEASUREMENTS)) {
        ximuDataSemaphore.post();
    }
}

void ximuExternalSourcesTaskFunction(void*) {
    for (;;) {
        ximuDataSemaphore.wait();
        // A wake that finds the layer disabled leads to the gate, where the task sleeps until
        // setXimuEnabledFlag opens it. The functions below check the running state themselves, so
        // passing the gate before navigation has started does no work on the engine.
        if (!ximuEnabled.load()) {
            ximuEnableGate.wait();
        }
        // The inertial data goes first, so that the message sent below already includes the
        // samples that caused this wake.
        ximuProcessImuData();
        ximuProcessInclinometerData();
        if (ximuRunning() && ximuOutputPort >= 0) {
            sendShort3DCamIntegratedSolutionToPort();
        }
        ximuProcessWheelEncoderData();
        api3DCam_Use3DCam();
    }
}

// Stores the current heading solution for ximuProcessVisorData, stamped with the request time and
// not with a time from the solution.
bool ximuTakeNewVhdSolution() {
    if (ximuLayerState.load() == kXimuLayerIdle || !ximuEnabled.load()) {
        return false;
    }
    ApiVisorSolution v;
    visorApi_GetVisorData(v);
    const std::uint32_t t = xmGetTimeReq();
    XMVhdMeasurement m;
    m.init();
    m.time = static_cast<std::int32_t>(t);
    m.reserved = 0;
    // In emulation the values read above are ignored: random heading and inclination with fixed
    // RMS values take their place, and the status is forced to 1.
    if (ximufmwlib_Cfg_VhdEmulationFlag()) {
        m.status = 1;
        m.heading = static_cast<float>(randgauss(5.0));
        m.inclination = static_cast<float>(randgauss(1.0));
        m.headingRms = 0.5f;
        m.inclinationRms = 1.0f;
    } else {
        m.status = v.valid;
        m.heading = static_cast<float>(v.heading);
        m.inclination = static_cast<float>(v.inclination);
        m.headingRms = static_cast<float>(v.headingRms);
        m.inclinationRms = static_cast<float>(v.inclinationRms);
    }
    rawVhdSolutionsBuf.put(m);
    return false;
}

bool ximuProcessVisorData() {
    if (!ximuRunning()) {
        return false;
    }
    XMVhdMeasurement m;
    while (rawVhdSolutionsBuf.get(m)) {
        ximuTasksLocked([&] { ximufmwlib_ProcessVhdData(m); });
    }
    return false;
}

// Returns true only if the engine supplied a solution. When the layer is not running the arguments
// are left untouched, so the caller has to check the result before using them.
bool ximuGet3DComplexAnglesInVisorFormat(long& ts, double& a1, double& a2, double& a3, double& rms1, double& rms2,
                                         double& rms3, double& further) {
    if (!ximuRunning()) {
        return false;
    }
    return ximuTasksLocked(
        [&] { return ximufmwlib_GetSolutionForVhd(ts, a1, a2, a3, rms1, rms2, rms3, further) != 0; });
}

bool ximuGet2DComplexAnglesInVisorFormat(long& ts, double& a1, double& a2, double& rms1, double& rms2,
                                         double& further) {
    if (!ximuRunning()) {
        return false;
    }
    // The engine call fills three angles; the third and its RMS land here and are dropped.
    double a3 = 0, rms3 = 0;
    return ximuTasksLocked(
        [&] { return ximufmwlib_GetSolutionForVhd(ts, a1, a2, a3, rms1, rms2, rms3, further) != 0; });
}

bool ximuGetCurrent3DComplexAnglesInVisorFormat(long& ts, double& a1, double& a2, double& a3, double& rms1,
                                                double& rms2, double& rms3, double& further, double* angularVelo) {
    if (!ximuRunning()) {
        return false;
    }
    return ximuTasksLocked([&] {
        return ximufmwlib_GetCurrentSolutionForVhd(ts, a1, a2, a3, rms1, rms2, rms3, further, angularVelo) != 0;
    });
}

void ximuGetRawAndProcessedEcefPositionFor3DCam(long& rawTs, double* rawPos, unsigned char& rawFlag, long& ts,
                                                double* pos, double* vel, unsigned char& flag) {
    if (!ximuRunning()) {
        // Only the stamps and flags are cleared; the position and velocity arrays keep their old
        // contents, so a caller must look at the flags first.
        rawTs = ts = 0;
        rawFlag = flag = 0;
        return;
    }
    const long t = static_cast<long>(xmGetTimeReq());
    ximuTasksLocked([&] { ximufmwlib_GetRawAndProcessedEcefPositionFor3DCam(rawTs, rawPos, rawFlag, t, pos, vel, flag); });
    ts = t;
}

void ximuGetCurrentRawAndProcessedEcefPositionFor3DCam(long& rawTs, double* rawPos, unsigned char& rawFlag,
                                                       long& ts, double* pos, double* vel, unsigned char& flag) {
    if (!ximuRunning()) {
        rawTs = ts = 0;
        rawFlag = flag = 0;
        return;
    }
    // The engine chooses the time and fills ts itself, whereas the function above asks for the
    // current request time and returns that.
    ximuTasksLocked(
        [&] { ximufmwlib_GetCurrentRawAndProcessedEcefPositionFor3DCam(rawTs, rawPos, rawFlag, ts, pos, vel, flag); });
}

namespace {

// Holds one engine answer: four vectors, each with the covariance matrix of the same index. In
// order they are ECEF position, ECEF velocity, geodetic position and ENU velocity, and the
// functions below pick them by that index.
struct XimuComplex {
    double v[4][3];
    float c[4][3][3];
    bool query(long t) {
        return ximufmwlib_GetComplexPosAndVeloSolution(t, v[0], c[0], v[1], c[1], v[2], c[2], v[3], c[3]);
    }
};

}  // namespace

// Fills out for the time ts. It does not test the running state but relies on the engine's answer.
// The time tags and header are written in both cases, the position and velocity only on success.
bool ximuGetComplexNavigationSolution(long ts, sExternalNavigationData& out) {
    return ximuTasksLocked([&] {
        XimuComplex q{};
        const bool ok = q.query(ts);
        out.receiverTimeTag = static_cast<std::int32_t>(ts);
        out.sourceTimeTag = static_cast<std::uint32_t>(ts);
        out.headerWord = 0;
        out.headerHalfWord = 0;
        out.headerByte = 0;
        if (!ok) {
            // Clears the low seven bits and keeps the caller's others, so out.status has to be set
            // before the call. An incoming 0x80FF becomes 0x8080 here, and 0x809F on the success
            // path, which sets bits 0 to 4 and clears 5 and 6.
            out.status = static_cast<std::uint16_t>(out.status & ~0x7Fu);
            return false;
        }
        out.status = static_cast<std::uint16_t>((out.status | 0x1Fu) & ~0x60u);
        out.pos_x = q.v[0][0];
        out.pos_y = q.v[0][1];
        out.pos_z = q.v[0][2];
        // The diagonal of the covariance holds variances, so the square root gives the RMS of each
        // axis.
        out.posRms_x = std::sqrt(q.c[0][0][0]);
        out.posRms_y = std::sqrt(q.c[0][1][1]);
        out.posRms_z = std::sqrt(q.c[0][2][2]);
        out.vel_x = static_cast<float>(q.v[1][0]);
        out.vel_y = static_cast<float>(q.v[1][1]);
        out.vel_z = static_cast<float>(q.v[1][2]);
        out.velRms_x = std::sqrt(q.c[1][0][0]);
        out.velRms_y = std::sqrt(q.c[1][1][1]);
        out.velRms_z = std::sqrt(q.c[1][2][2]);
        return true;
    });
}

bool ximuSubstituteIMUcomplexCoordAndVelAndRMSToRcvOut() {
    if (!ximuRunning() || ximuSubstitutionMode == 0) {
        return false;
    }
    const long t = static_cast<long>(xmGetTimeReq());
    ximuTasksLocked([&] {
        XimuComplex q{};
        if (!q.query(t)) {
            // The active flag remembers the previous epoch, so a message appears only when
            // substitution starts or breaks off and not at each epoch.
            if (ximuSubstitutionActive) {
                XmLogger::information(format_string("[%i] XIMU RcvOut substitution INTERRUPTED\n", static_cast<int>(t)));
            }
            ximuSubstitutionActive = false;
            return;
        }
        if (!ximuSubstitutionActive) {
            XmLogger::information(format_string("[%i] XIMU RcvOut substitution STARTED\n", static_cast<int>(t)));
        }
        ximuSubstitutionActive = true;
        XMApiAuxIntegratedSolutionForOutput aux;
        aux.reset();
        aux.time = static_cast<std::uint32_t>(t);
        // With GNSS at 0.1 s and 1000 stamps per second this is 200: a last valid solution 199
        // stamps older than the newest IMU sample gives recency 1, and 200 gives 2.
        const int twoPeriods = static_cast<int>(2 * ximufmwlib_Cfg_Gnssdt() * ximufmwlib_Cfg_s2ts());
        aux.gnssRecency = std::abs(ximuLastImuTs - ximuLastValidGnssTs) < twoPeriods ? 1 : 2;
        const int mode = static_cast<int>(ximuSubstitutionMode);
        // Mode 1 selects the first substitution, mode 2 the second and mode 3 both.
        aux.substitution1 = (mode == 1 || mode == 3) ? 1 : 0;
        aux.substitution2 = (mode == 2 || mode == 3) ? 1 : 0;
        for (int i = 0; i < 3; ++i) {
            aux.ecefPos[i] = q.v[0][i];
            aux.ecefVel[i] = q.v[1][i];
            aux.llh[i] = q.v[2][i];
            aux.enuVel[i] = q.v[3][i];
        }
        const float(&c3)[3][3] = q.c[2];
        const float(&c4)[3][3] = q.c[3];
        // The first two position values are swapped against the matrix: element 1 comes first,
        // then element 0. The sums that follow combine variances before the root, so 0.04 and 0.09
        // give about 0.36 and not 0.5.
        aux.rms[0] = std::sqrt(c3[1][1]);
        aux.rms[1] = std::sqrt(c3[0][0]);
        aux.rms[2] = std::sqrt(c3[0][0] + c3[1][1]);
        aux.rms[3] = std::sqrt(c3[2][2]);
        aux.rms[4] = std::sqrt(c3[0][0] + c3[1][1] + c3[2][2]);
        aux.rms[5] = std::sqrt(c4[0][0] + c4[1][1]);
        aux.rms[6] = std::sqrt(c4[2][2]);
        aux.rms[7] = std::sqrt(c4[0][0] + c4[1][1] + c4[2][2]);
        xmOutputApiAuxIntegratedSolution(aux);
    });
    return false;
}

// Sets defaults, applies stored settings, registers the callbacks and starts the data task, in
// that order. It takes no lock because the task is not running yet. A second call returns at once
// and leaves a working layer alone.
bool ximuInit() {
    if (ximuInitialized) {
        return false;
    }
    ximuDataSource = kXMImuDataSource_ImuController;
    ximuPrestartExternalInit = false;
    if (ximuEnabled.load()) {
        // Same order as in setXimuEnabledFlag: the gate is closed before the flag is cleared.
        ximuEnableGate.wait(0L);
        ximuEnabled.store(false);
    }
    ximuMode = kXMXimuEngineRunMode_Stop;
    ximuSubstitutionMode = XMComplexSolutionRcvOutSubstitutionMode{};
    setXimuDebugPrintEnabledFlag(false);
    setXmDprintPort(-1);
    ximuOutputPort = -1;
    ximufmwlib_Cfg_Reset();
    ximuRawImuPrint = ximuRawInclPrint = ximuRawOdomPrint = 0;
    ximuPrintCountdown = 0;
    ximuSaveToImuStorageRequest = ximuReadFromImuStorageRequest = false;
    ximuResetTimeTags();
    ximuImuInterval = 0;
    ximuImuCount = ximuInclCount = 0;
    rawGnssSolutionsBuf.clear();
    rawVhdSolutionsBuf.clear();
    xmClearLogBuffers();
    ximuSetState(kXimuLayerIdle);
    ximuImuDelay = ximuInclDelay = ximuEncodersDelay = ximuOdomVeloDelay = 0;

    ximuCfgSettingsInit();
    ximuSettingsInit();
    // Loading comes after all the defaults above, since resetting later would wipe the loaded
    // values. If nothing can be loaded, the defaults stay in force.
    ximuCfgSettingsLoadAndApply();
    ximuSettingsLoadAndApply();

    // A failed registration is only logged, and the initialisation goes on with the sources that
    // remain.
    auto report = [](bool ok, const char* what) {
        XmLogger::information(format_string("ximuInit || Register of parsed %s - %s\n", what, ok ? "SUCCESSFUL" : "FAIL"));
    };
    report(escControllerRegisterCallbackForDataTypeParseEvent(ximu_callback, nullptr, EXTERNAL_IMU_RAW_DATA),
           "IMU raw data ESC notification");
    report(escControllerRegisterCallbackForDataTypeParseEvent(ximu_callback, nullptr, EXTERNAL_INCLINOMETER_RAW_DATA),
           "INCLINOMETER raw data ESC notification");
    report(escControllerRegisterCallbackForDataTypeParseEvent(ximu_callback, nullptr, ODOMETERS_MEASUREMENTS),
           "ODOM data ESC notification");
    report(xm_imu_controller__register_callback_for_imu_data(ximu_callback, nullptr),
           "IMU raw data notification in IMU controller");
    report(xm_imu_controller__register_callback_for_incl_data(ximu_callback, nullptr),
           "INCLINOMETER raw data notification in IMU controller");

    // Started once the buffers, settings and delays are in place, because the task may use them on
    // its first wake.
    ximuDataTask().start();
    ximuDataTask().setPriorityByNativePriority(95);

    ximuInitialized = true;
    // The stored settings may have asked for a mode other than Stop. The start then goes through
    // the usual sequence, which falls back to idle if the layer is not enabled.
    if (ximuMode != kXMXimuEngineRunMode_Stop) {
        ximuSetState(kXimuLayerStartRequested);
    }
    return false;
}
