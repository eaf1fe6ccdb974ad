/*
 * Brings an IMU to the point where it measures with a freshly applied configuration, and reads or
 * writes that configuration in the IMU's own storage. Each procedure is a state machine that does
 * one short step per call and returns, so the caller repeats the call until an end state is
 * reached. Progress sits in three global state variables and one shared state object. The
 * procedures stop the measurements through the same stop machine, and saving runs the read
 * procedure to verify what was written. Because they share that machine, the configuration copy
 * and the storage block, they must run one after another.
 */
#include "imuSubsystem/ane/xmassisttool.h"

#include "imuSubsystem/ane/ximucfg.h"
#include "imuSubsystem/api/ximufmwlib.h"
#include "imuSubsystem/ane/xmximucfgsettings.h"
#include "imuSubsystem/hardware/xmescfmwlib.h"
#include "imuSubsystem/hardware/xmimucontroller.h"
#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmlog.h"

#include <cstdlib>
#include <cstring>

// 0 begins, 1 opens a round, 2 stops the data, 3 builds and applies the configuration, 4 restarts
// the data, 5 is success and 6 failure. The procedure stays in 5 or 6 until 0 is written here.
int xmPrestartSetupProcState = 0;
// 0 begins, 1 stops the data, 2 sends the request, 3 waits for the block and checks it, 4 is
// finished and 5 failed. State 4 also covers a block that arrived but is not valid, so it does not
// prove that a configuration was found.
int xmReadCfgFromImuStorageProcState = 0;
// 0 begins, 1 stops the data, 2 sends the block, 3 waits out the write time, 4 reads back, 5 is
// saved and verified, 6 failed.
int xmSaveCfgToImuStorageProcState = 0;

namespace {

// Limits stop requests, start requests and whole prestart rounds alike. The limits nest: 10 rounds
// with 10 start requests each make up to 100 start requests before the set-up gives up.
constexpr int kXmAssistAttempts = 10;
constexpr int kXmStorageAttempts = 5;
// Serves three waits: after a stop request, after clearing the buffer and after a start request.
// The comparisons are strict, so exactly 200 ms still counts as waiting.
constexpr unsigned int kXmStopWaitMs = 200;
constexpr unsigned int kXmReadWaitMs = 1000;
// The controller repeats a storage read on its own for about three seconds, refusing new requests
// as busy meanwhile; a controller still busy after this many further waits is held by something else.
constexpr int kXmReadBusyWaits = 10;
constexpr std::uint32_t kXmCfgBlockSize = XMXimuCfgSettings::kSize;

// What has to survive between calls. cfg and block are working copies shared by the procedures, so
// each run overwrites what the one before left there.
struct XmAssistState {
    XIMUCFG cfg;
    XMXimuCfgSettings block;
    int stopState = 0;
    int stopAttempts = 0;
    unsigned int stopT1 = 0;
    unsigned int stopT2 = 0;
    int startState = 0;
    int startAttempts = 0;
    unsigned int startT = 0;
    int prestartAttempts = 0;
    int readAttempts = 0;
    int readBusyWaits = 0;
    // Set once a request of the current read run has been accepted. Without that, a busy answer
    // cannot stem from our own read and is handled as a refusal.
    bool readAccepted = false;
    unsigned int readT = 0;
    int writeAttempts = 0;
    unsigned int writeT = 0;
    // Kept apart from the block, which is re-initialised after sending and then filled by the
    // read-back.
    std::uint16_t sentCrc = 0;
    std::int32_t writeTime = 0;
};

// There is one state whichever source is passed, so the source has to stay the same until a
// procedure has ended.
XmAssistState& xmAssist() {
    static XmAssistState state;
    return state;
}

void xmAssistLog(const char* text) { XmLogger::information(text); }

// Milliseconds since a stored time, correct across a wrap of the 32-bit counter: since =
// 4294967290 and now = 10 give 16. The absolute value keeps a clock that stepped back slightly
// from looking like a huge wait: since = 150 and now = 100 give 50.
unsigned int xmElapsed(unsigned int since) {
    return static_cast<unsigned int>(std::abs(static_cast<int>(xmGetTime() - since)));
}

// The same return value carries data or a result code, and the sign tells them apart.
bool xmIsResultCode(std::int32_t answer) { return answer < 0; }

// Gives 0 for a source that is neither of the two and for an external device that answers with a
// result code, so callers need a single test for "no type". For an external source each call sends
// a command.
int xmImuType(XMImuDataSource source) {
    if (source == kXMImuDataSource_ImuController) {
        return xm_imu_controller__get_imu_type();
    }
    if (source == kXMImuDataSource_ExternalSources) {
        const std::int32_t type = escControllerProcessExternalSourceCommand(ESC_CMD_GET_DEVICE_TYPE, nullptr, 0);
        return xmIsResultCode(type) ? 0 : type;
    }
    return 0;
}

// A result code answer (no channel and the like) is no storage.
bool xmHasStorage(XMImuDataSource source) {
    // The storage commands go through the external source channel, so the IMU controller is turned
    // away here before a storage procedure begins.
    if (source != kXMImuDataSource_ExternalSources) {
        return false;
    }
    const std::int32_t answer = escControllerProcessExternalSourceCommand(ESC_CMD_HAVE_DATA_STORAGE, nullptr, 0);
    return answer != 0 && !xmIsResultCode(answer);
}

// True means that the request was accepted, not that samples have ceased; the stop procedure finds
// that out by watching the buffer.
bool xmRequestStop(XMImuDataSource source) {
    if (source == kXMImuDataSource_ImuController) {
        return xm_imu_controller__stop_imu_measurements();
    }
    return escControllerProcessExternalSourceCommand(ESC_CMD_STOP_MEASUREMENTS, nullptr, 0) == kEscResultAccepted;
}

bool xmRequestStart(XMImuDataSource source) {
    if (source == kXMImuDataSource_ImuController) {
        // Old samples must go before the start, because the start step later takes a filled buffer
        // as proof that the IMU is measuring. Leftovers would make a failed start look successful.
        xm_imu_controller__clear_imu_data();
        return xm_imu_controller__start_imu_measurements();
    }
    escControllerClearData(EXTERNAL_IMU_RAW_DATA);
    return escControllerProcessExternalSourceCommand(ESC_CMD_START_MEASUREMENTS, nullptr, 0) == kEscResultAccepted;
}

bool xmSamplesPresent(XMImuDataSource source) {
    if (source == kXMImuDataSource_ImuController) {
        return xm_imu_controller__have_imu_data();
    }
    if (source == kXMImuDataSource_ExternalSources) {
        return escControllerHaveData(EXTERNAL_IMU_RAW_DATA);
    }
    return false;
}

// The start sub-procedure: 3 started, 4 failed.
void xmStartImuDataProc(XMImuDataSource source) {
    XmAssistState& s = xmAssist();
    switch (s.startState) {
    case 0:
        s.startAttempts = 0;
        s.startState = 1;
        break;
    case 1:
        if (s.startAttempts >= kXmAssistAttempts) {
            xmAssistLog("ximuAssistTool_startImuDataProc || Run out of imu data start attempts! Consider that imu data "
                        "start FAILED!\n");
            // The failure takes effect on the next call, where the default branch sends the
            // prestart set-up back to its step 1.
            s.startState = 4;
            break;
        }
        // Counted before the request, so a refused request uses up an attempt too; it is repeated
        // on the next call without a wait.
        ++s.startAttempts;
        if (xmRequestStart(source)) {
            s.startT = xmGetTime();
            s.startState = 2;
        } else {
            xmAssistLog("ximuAssistTool_startImuDataProc || Failed to request imu data start! Try once again!\n");
        }
        break;
    case 2:
        // Looking earlier could find the buffer still empty although the start worked, and would
        // cost a needless second request.
        if (xmElapsed(s.startT) > kXmStopWaitMs) {
            if (xmSamplesPresent(source)) {
                xmAssistLog("ximuAssistTool_startImuDataProc || Imu data detected! (Started successfully)\n");
                s.startState = 3;
                // Ends the prestart set-up in this same call, without another pass through state
                // 3.
                xmPrestartSetupProcState = 5;
            } else {
                xmAssistLog("ximuAssistTool_startImuDataProc || Imu measurements are not detected! Try to start it "
                            "one more time!\n");
                // The attempt count is kept, so requests that are accepted but bring no samples
                // run out as well.
                s.startState = 1;
            }
        }
        break;
    case 3: xmPrestartSetupProcState = 5; break;
    default:
        xmAssistLog("ximuPrestartSetupProc || Imu data start failed! Will begin prestart setup once again!\n");
        // Repeats the whole round, including the stop and the configuration. prestartAttempts
        // bounds this, since it is reset only in step 0 of the set-up.
        xmPrestartSetupProcState = 1;
        break;
    }
}

// Array parameters are pointers here, so sizeof on them would give the size of a pointer. The
// element counts are therefore written out: 3 x 4 = 12 here and 3 x 3 = 9 below.
void xmCopyCoefs(double (*out)[4], const double (*in)[4]) { std::memcpy(out, in, 12 * sizeof(double)); }
void xmCopyDcm(double* out, const double (*in)[3]) { std::memcpy(out, in, 9 * sizeof(double)); }

// Lays the calibration records of the IMU controller over cfg. Coefficients and matrices whose
// record is unavailable or not marked valid keep the values cfg already has.
void xmSetupCalibrationParameters(XIMUCFG& cfg) {
    XMImuSensorCalibParameters gyro;
    XMImuSensorCalibParameters acc;
    XMImuSensorCalibParameters incl;
    const bool haveGyro = xm_imu_controller__get_calib_params_for_sensor(gyro, kXMImuSensorType_Gyro);
    const bool haveAcc = xm_imu_controller__get_calib_params_for_sensor(acc, kXMImuSensorType_Acc);
    const bool haveIncl = xm_imu_controller__get_calib_params_for_sensor(incl, kXMImuSensorType_Incl);
    IMUParams& imu = cfg.imuParams;
    // The test for the record comes first, so the flags of a record that could not be read are not
    // looked at.
    if (haveGyro && gyro.thermoModelValidFlag) {
        imu.thermoModelsMinTemperature = gyro.thermoModelMinTemperature;
        imu.thermoModelsMaxTemperature = gyro.thermoModelMaxTemperature;
        xmCopyCoefs(imu.gyroThermoModelCoefs, gyro.thermoModelCoefs);
    }
    if (haveGyro && gyro.misalignmentValidFlag) {
        xmCopyDcm(imu.DCM_GyroMisalign, gyro.misalignmentDcm);
    }
    if (haveAcc && acc.thermoModelValidFlag) {
        xmCopyCoefs(imu.accThermoModelCoefs, acc.thermoModelCoefs);
    }
    if (haveAcc && acc.misalignmentValidFlag) {
        xmCopyDcm(imu.DCM_AccMisalign, acc.misalignmentDcm);
    }
    // Assigned on every pass, unlike the coefficients above: if the gyro record is available and
    // the accelerometer record is not, this becomes 0 even where the configuration had 1.
    imu.shouldApplyThermoModelsCoefsFlag = haveGyro && haveAcc ? 1 : 0;
    InclinometerParams& ip = cfg.inclinometerParams;
    if (haveIncl && incl.thermoModelValidFlag) {
        ip.shouldApplyThermoModelCoefsFlag = 1;
        ip.thermoModelMinTemperature = incl.thermoModelMinTemperature;
        ip.thermoModelMaxTemperature = incl.thermoModelMaxTemperature;
        xmCopyCoefs(ip.thermoModelCoefs, incl.thermoModelCoefs);
    }
    if (haveIncl && incl.misalignmentValidFlag) {
        xmCopyDcm(ip.DCM_Misalign, incl.misalignmentDcm);
    }
}

// Step 3 of the prestart set-up: the configuration from the IMU and the host, applied at once.
void xmPrestartSetupConfiguration(XMImuDataSource source, bool skipStoredCfg) {
    XmAssistState& s = xmAssist();
    // Has to come before the copy below. A change it makes to the engine's configuration later
    // would be missing from the copy and be overwritten when the copy is applied.
    if (!skipStoredCfg) {
        ximuCfgSettingsApply();
    }
    // The steps below work on a copy that is applied in one go, so the engine does not see a
    // half-finished set, and a type that cannot be set leaves their changes unapplied.
    ximufmwlib_GetCopyOfConfig(s.cfg);
    xmAssistLog("\n");
    // Done before the lever arm and the calibration are written, so that values from the receiver
    // and the device win over those that come with the type.
    const bool typeSet = s.cfg.setImuTypeWithParamsSetup(static_cast<XMImuType>(
        source == kXMImuDataSource_ImuController || source == kXMImuDataSource_ExternalSources ? xmImuType(source)
                                                                                               : 0));
    xmAssistLog(typeSet ? "ximuPrestartSetupProc || Imu type is set in cfg!\n"
                        : "ximuPrestartSetupProc || Didn't manage to setup imuType in cfg!\n");
    double leverArm[3];
    if (xmGetImuReceiverLeverArmIfAvailable(leverArm)) {
        std::memcpy(s.cfg.imuParams.gps_imu, leverArm, sizeof leverArm);
    }
    if (source == kXMImuDataSource_ImuController) {
        xmSetupCalibrationParameters(s.cfg);
    } else {
        // Calibration records are read from the IMU controller alone, so thermal correction is
        // switched off for other sources.
        s.cfg.imuParams.shouldApplyThermoModelsCoefsFlag = 0;
    }
    s.cfg.visorParams.visorPresentedFlag = visorApi_VisorIsPresented() ? 1 : 0;
    XmLogger::information(format_string("ximuPrestartSetupProc || Visor is presented = %d set to cfg!\n",
                                        s.cfg.visorParams.visorPresentedFlag));
    // Without a GNSS interval the engine would divide by zero: keep the configured periods then.
    const int intervalMs = xmGetPosMsInt();
    // Both values must be positive, since s2ts is the divisor and the result becomes a period. For
    // example, 50 ms with an s2ts of 1000 gives 0.05 s for GNSS and visor alike.
    if (intervalMs > 0 && s.cfg.algParams.s2ts > 0.0) {
        const double dt = intervalMs / s.cfg.algParams.s2ts;
        s.cfg.gpsParams.gpsdt = dt;
        s.cfg.visorParams.dt = dt;
        XmLogger::information(
            format_string("ximuPrestartSetupProc || Set GNSS and VHD data periods: dt = %4.3f [s]\n", dt));
    } else {
        XmLogger::error(format_string("ximuPrestartSetupProc || GNSS data interval = %d [ms] is not positive! Keep "
                                      "configured GNSS and VHD data periods: dt = %4.3f [s]\n",
                                      intervalMs, s.cfg.gpsParams.gpsdt));
    }
    if (typeSet) {
        xmAssistLog("ximuPrestartSetupProc || Cfg is successfully setup!\n");
        ximufmwlib_ApplyConfig(s.cfg);
        // The start state survives from the previous round. An old 3 would end the set-up as
        // successful without a start request, and an old 4 would throw it back to step 1.
        s.startState = 0;
        xmPrestartSetupProcState = 4;
    } else {
        // A type that cannot be set is final and is not retried, in contrast to a failed stop or
        // start.
        xmPrestartSetupProcState = 6;
        xmAssistLog("ximuPrestartSetupProc || Cfg setup failed! Consider that prestart setup FAILED!\n");
    }
    xmAssistLog("\n");
}

// Step 0 of both storage procedures: only a typed source with storage goes on.
bool xmStorageProcBegins(XMImuDataSource source, const char* noStorage, const char* noType) {
    // The source is tested first, so no device is asked for its type when the source is neither of
    // the two.
    const bool typed = (source == kXMImuDataSource_ImuController || source == kXMImuDataSource_ExternalSources) &&
                       xmImuType(source) != 0;
    if (!typed) {
        xmAssistLog(noType);
        return false;
    }
    if (!xmHasStorage(source)) {
        xmAssistLog(noStorage);
        return false;
    }
    ximuAssistTool_resetStopImuDataProc();
    return true;
}

}  // namespace

// Step 1 of the storage procedures: one stop step; stopped goes on to 2.
static void xmStopStep(XMImuDataSource source, int& state, int failed, const char* failText) {
    // Results 1 to 3 mean that the stop is still under way; the state is then left alone and the
    // caller returns to this step.
    const int stop = ximuAssistTool_stopImuDataProc(source);
    if (stop == 5) {
        xmAssistLog(failText);
        state = failed;
    } else if (stop == 4) {
        state = 2;
    }
}

void ximuAssistTool_clearImuData(XMImuDataSource source) {
    if (source == kXMImuDataSource_ImuController) {
        xm_imu_controller__clear_imu_data();
    } else if (source == kXMImuDataSource_ExternalSources) {
        escControllerClearData(EXTERNAL_IMU_RAW_DATA);
    }
}

// The stop and start steps do not call this, so a caller that needs an empty inclinometer buffer
// must do so itself.
void ximuAssistTool_clearInclData(XMImuDataSource source) {
    if (source == kXMImuDataSource_ImuController) {
        xm_imu_controller__clear_incl_data();
    } else if (source == kXMImuDataSource_ExternalSources) {
        escControllerClearData(EXTERNAL_INCLINOMETER_RAW_DATA);
    }
}

// For a source that is neither of the two, the result is false and data is left untouched.
bool ximuAssistTool_getImuData(XMImuDataSource source, sExternalImuRawData* data) {
    if (source == kXMImuDataSource_ImuController) {
        return xm_imu_controller__get_imu_data(data);
    }
    if (source == kXMImuDataSource_ExternalSources) {
        return escControllerGetData(data, EXTERNAL_IMU_RAW_DATA, 0);
    }
    return false;
}

bool ximuAssistTool_getInclData(XMImuDataSource source, sExternalInclinometerRawData* data) {
    if (source == kXMImuDataSource_ImuController) {
        return xm_imu_controller__get_incl_data(data);
    }
    if (source == kXMImuDataSource_ExternalSources) {
        return escControllerGetData(data, EXTERNAL_INCLINOMETER_RAW_DATA, 0);
    }
    return false;
}

// Needed before each new stop run. The stop machine rests in 4 or 5 once it gets there and would
// otherwise return that old result without sending a request.
void ximuAssistTool_resetStopImuDataProc() { xmAssist().stopState = 0; }

// Does one step and returns the state after it: 1 to 3 in progress, 4 stopped, 5 failed. It
// requests the stop, waits, clears the buffer, waits again and then looks: a buffer still empty
// shows that no new samples arrive. Success takes at least four calls and more than 400 ms.
int ximuAssistTool_stopImuDataProc(XMImuDataSource source) {
    XmAssistState& s = xmAssist();
    switch (s.stopState) {
    case 0:
        s.stopAttempts = 0;
        s.stopState = 1;
        break;
    case 1:
        if (s.stopAttempts >= kXmAssistAttempts) {
            xmAssistLog("ximuAssistTool_stopImuDataProc || Run out of imu data stop attempts! Consider that imu data "
                        "stop FAILED!\n");
            s.stopState = 5;
            break;
        }
        ++s.stopAttempts;
        if (xmRequestStop(source)) {
            s.stopT1 = xmGetTime();
            s.stopState = 2;
        } else {
            xmAssistLog("ximuAssistTool_stopImuDataProc || Failed to request imu data stop!\n");
        }
        break;
    case 2:
        // Samples may still come in shortly after the stop was accepted. Clearing waits for them,
        // or they would be taken for a device that is still measuring.
        if (xmElapsed(s.stopT1) > kXmStopWaitMs) {
            ximuAssistTool_clearImuData(source);
            s.stopT2 = xmGetTime();
            s.stopState = 3;
        }
        break;
    case 3:
        if (xmElapsed(s.stopT2) > kXmStopWaitMs) {
            if (xmSamplesPresent(source)) {
                xmAssistLog("ximuAssistTool_stopImuDataProc || Imu data detected! Try to stop it one more time!\n");
                // Samples that came after the clearing mean the IMU is still sending, so the
                // request is repeated with the attempt count kept.
                s.stopState = 1;
            } else {
                xmAssistLog("ximuAssistTool_stopImuDataProc || Imu data not detected! (Stopped successfully)\n");
                s.stopState = 4;
            }
        }
        break;
    default: break;
    }
    return s.stopState;
}

// With skipStoredCfg the stored settings are not applied first, and the set-up builds on the
// configuration the engine has now.
void ximuAssistTool_imuPrestartSetupProc(XMImuDataSource source, bool skipStoredCfg) {
    XmAssistState& s = xmAssist();
    switch (xmPrestartSetupProcState) {
    case 0:
        s.prestartAttempts = 0;
        xmPrestartSetupProcState = 1;
        break;
    case 1:
        // Checked at the start of each round: the tenth round still runs, and coming back here
        // after it ends the set-up as failed.
        if (s.prestartAttempts >= kXmAssistAttempts) {
            xmAssistLog("ximuPrestartSetupProc || Run out of imu data stop attempts! Consider that prestart setup "
                        "FAILED!\n");
            xmPrestartSetupProcState = 6;
            break;
        }
        if (xmImuType(source) != 0) {
            ximuAssistTool_resetStopImuDataProc();
            ++s.prestartAttempts;
            xmPrestartSetupProcState = 2;
        } else {
            xmAssistLog("ximuPrestartSetupProc || Imu type is not set! Consider that prestart setup FAILED!\n");
            xmPrestartSetupProcState = 6;
        }
        break;
    case 2: {
        const int stop = ximuAssistTool_stopImuDataProc(source);
        if (stop == 5) {
            xmAssistLog("ximuPrestartSetupProc || Imu data stop failed! Will begin prestart setup once again!\n");
            xmPrestartSetupProcState = 1;
        } else if (stop == 4) {
            xmPrestartSetupProcState = 3;
        }
        break;
    }
    case 3: xmPrestartSetupConfiguration(source, skipStoredCfg); break;
    // This call moves xmPrestartSetupProcState itself, to 5 when samples arrive or back to 1 when
    // the start fails.
    case 4: xmStartImuDataProc(source); break;
    default: break;
    }
}

// With apply false the block is fetched and checked but the engine's configuration is left alone.
// The save procedure uses this and then examines the block itself.
void ximuAssistTool_readCfgFromImuStorageProc(XMImuDataSource source, bool apply) {
    XmAssistState& s = xmAssist();
    switch (xmReadCfgFromImuStorageProcState) {
    case 0:
        if (xmStorageProcBegins(
                source, "ximuReadCfgFromImuStorageProc || Current IMU does not have internal storage! Can not read config!\n",
                "ximuReadCfgFromImuStorageProc || Imu type is not set! Can not read config!\n")) {
            s.readAttempts = 0;
            s.readBusyWaits = 0;
            s.readAccepted = false;
            xmReadCfgFromImuStorageProcState = 1;
        } else {
            xmReadCfgFromImuStorageProcState = 5;
        }
        break;
    case 1:
        xmStopStep(source, xmReadCfgFromImuStorageProcState, 5,
                   "ximuReadCfgFromImuStorageProc || Imu data stop failed! Consider that read cfg FAILED!\n");
        break;
    case 2: {
        if (s.readAttempts >= kXmStorageAttempts) {
            xmAssistLog("ximuReadCfgFromImuStorageProc || Run out of read config from IMU storage attempts! Consider "
                        "that config read FAILED!\n");
            xmReadCfgFromImuStorageProcState = 5;
            break;
        }
        xmAssistLog("ximuReadCfgFromImuStorageProc ||  Send request for read config from IMU\n");
        ximuAssistTool_clearImuData(source);
        ++s.readAttempts;
        XmLogger::information(format_string(
            "ximuAssistTool_requestDataFromImuInternalStorage ||  Read cfg settings params: size = %d bytes, addr = %d\n",
            static_cast<int>(kXmCfgBlockSize), 0));
        XMEscDataStorageReadRequest request;
        request.address = 0;
        request.length = kXmCfgBlockSize;
        const std::int32_t answer =
            escControllerProcessExternalSourceCommand(ESC_CMD_DATA_STORAGE_READ, &request, sizeof request);
        if (answer == kEscResultAccepted) {
            s.readAccepted = true;
            // Each accepted request gets the full number of busy waits again.
            s.readBusyWaits = 0;
            s.readT = xmGetTime();
            // Busy counts as our own read still running only after an accepted request and for at
            // most ten waits. Beyond that it is treated like a refusal and uses up an attempt.
            xmReadCfgFromImuStorageProcState = 3;
        } else if (answer == kEscResultBusy && s.readAccepted && s.readBusyWaits < kXmReadBusyWaits) {
            // Still repeating our previous request: its data may yet come, so wait for them again and
            // keep the attempt.
            --s.readAttempts;
            // Each of these waits lasts more than 1000 ms, so ten of them cover over ten seconds,
            // well beyond the three seconds the controller may spend repeating a read.
            ++s.readBusyWaits;
            xmAssistLog("ximuReadCfgFromImuStorageProc || IMU storage is still busy with the previous read request! "
                        "Will wait for its data once again!\n");
            s.readT = xmGetTime();
            xmReadCfgFromImuStorageProcState = 3;
        } else {
            // The state stays at 2, so the next call sends a new request at once; five refusals in
            // a row end the read as failed.
            xmAssistLog("ximuReadCfgFromImuStorageProc || Failed to request config read from IMU storage! Will try "
                        "once again!\n");
        }
        break;
    }
    case 3:
        if (xmElapsed(s.readT) <= kXmReadWaitMs) {
            break;
        }
        // The buffer is looked at once, after the wait, and not polled during it. If the block is
        // not there, step 2 asks again and may learn that the controller is still busy.
        if (!escControllerGetData(s.block.data(), IMU_DATA_STORAGE, static_cast<int>(kXmCfgBlockSize))) {
            xmAssistLog("ximuReadCfgFromImuStorageProc || No data received from IMU storage! Will try to read cfg once "
                        "again!\n");
            xmReadCfgFromImuStorageProcState = 2;
            break;
        }
        if (s.block.isValid()) {
            xmAssistLog("ximuReadCfgFromImuStorageProc || Got valid cfg from IMU storage!\n");
            if (apply) {
                // Starting from defaults gives fields that the block does not set a defined value
                // instead of what an earlier procedure left in s.cfg.
                ximufmwlib_SetProvidedConfigToDefault(s.cfg);
                s.block.fillXimuCfgWithSettings(s.cfg);
                xmAssistLog("ximuReadCfgFromImuStorageProc || Will apply ximu cfg settings from IMU storage:\n");
                s.block.print();
                ximufmwlib_ApplyConfig(s.cfg);
            }
        } else {
            xmAssistLog("ximuReadCfgFromImuStorageProc || Read cfg is not valid! Consider that cfg read FINISHED!\n");
        }
        // An invalid block ends here too: it is not read again, and the engine keeps its
        // configuration.
        xmReadCfgFromImuStorageProcState = 4;
        break;
    default: break;
    }
}

void ximuAssistTool_saveCfgToImuStorageProc(XMImuDataSource source) {
    XmAssistState& s = xmAssist();
    switch (xmSaveCfgToImuStorageProcState) {
    case 0:
        if (xmStorageProcBegins(
                source, "ximuSaveCfgToImuStorageProc || Current IMU does not have internal storage! Can not save config!\n",
                "ximuSaveCfgToImuStorageProc || Imu type is not set! Can not save config!\n")) {
            s.writeAttempts = 0;
            xmSaveCfgToImuStorageProcState = 1;
        } else {
            xmSaveCfgToImuStorageProcState = 6;
        }
        break;
    case 1:
        xmStopStep(source, xmSaveCfgToImuStorageProcState, 6,
                   "ximuSaveCfgToImuStorageProc || Imu data stop failed! Consider that save cfg FAILED!\n");
        break;
    case 2: {
        if (s.writeAttempts >= kXmStorageAttempts) {
            xmAssistLog("ximuSaveCfgToImuStorageProc || Run out of save config to IMU storage attempts! Consider that "
                        "config save FAILED!\n");
            xmSaveCfgToImuStorageProcState = 6;
            break;
        }
        xmAssistLog("ximuSaveCfgToImuStorageProc ||  Send request for save config to IMU\n");
        // Copied anew for each attempt, so a repeated request sends the engine's current
        // configuration; sentCrc below is renewed with it.
        ximufmwlib_GetCopyOfConfig(s.cfg);
        s.block.fillSettingsWithXimuCfg(s.cfg);
        s.sentCrc = s.block.storedCrc();
        xmAssistLog("ximuSaveCfgToImuStorageProc ||  Saved cfg settings:\n");
        s.block.print();
        ++s.writeAttempts;
        bool requested = false;
        if (source == kXMImuDataSource_ExternalSources) {
            std::uint32_t count = kXmCfgBlockSize;
            // Asked for the same byte count as the write that follows, because the answer sets how
            // long step 3 waits.
            s.writeTime = escControllerProcessExternalSourceCommand(ESC_CMD_GET_DATA_STORAGE_WRITE_TIME, &count,
                                                                    sizeof count);
            XMEscDataStorageWriteBlock request;
            request.address = 0;
            std::memcpy(request.data, s.block.data(), kXmCfgBlockSize);
            request.length = kXmCfgBlockSize;
            XmLogger::information(format_string(
                "ximuAssistTool_sendDataToImuInternalStorage ||  Saved params: size = %d bytes, addr = %d\n",
                static_cast<int>(kXmCfgBlockSize), 0));
            requested = escControllerProcessExternalSourceCommand(ESC_CMD_DATA_STORAGE_WRITE, &request,
                                                                  sizeof request) == kEscResultAccepted;
        }
        if (requested) {
            // The read-back uses this same block. Re-initialising it keeps the copy just sent from
            // being compared with itself.
            s.block.init();
            s.writeT = xmGetTime();
            xmSaveCfgToImuStorageProcState = 3;
        } else {
            xmAssistLog("ximuSaveCfgToImuStorageProc || Failed to request config save to IMU storage! Will try once "
                        "again!\n");
        }
        break;
    }
    case 3:
        // Compared as signed 64-bit because writeTime can be a negative result code. In unsigned
        // 32-bit, -1 would become 4294967295, which no elapsed time exceeds, and the step would
        // never end; as it is, such a code ends the wait at the first check.
        if (static_cast<std::int64_t>(xmElapsed(s.writeT)) > s.writeTime) {
            // Makes the read-back start from its beginning; a 4 left by an earlier read would pass
            // for a finished one.
            xmReadCfgFromImuStorageProcState = 0;
            xmSaveCfgToImuStorageProcState = 4;
        }
        break;
    case 4:
        // Runs one step of the read per call, including its own stop of the measurements, so this
        // state lasts for many calls.
        ximuAssistTool_readCfgFromImuStorageProc(source, false);
        if (xmReadCfgFromImuStorageProcState == 5) {
            xmAssistLog("ximuSaveCfgToImuStorageProc || Failed to read cfg from IMU storage after save request! "
                        "Consider that cfg save FAILED!\n");
            xmSaveCfgToImuStorageProcState = 6;
        } else if (xmReadCfgFromImuStorageProcState == 4) {
            // The equal checksum ties the block to this save, since an older block can be valid as
            // well. The validity test then rejects a block that carries the right checksum but is
            // damaged elsewhere.
            if (s.block.storedCrc() == s.sentCrc && s.block.isValid()) {
                xmAssistLog("\nximuSaveCfgToImuStorageProc ||  Check read cfg settings:\n\n");
                s.block.print();
                xmAssistLog("ximuSaveCfgToImuStorageProc || Saved and read cfg coincided! Cfg save finished "
                            "SUCCESSFULLY!\n");
                xmSaveCfgToImuStorageProcState = 5;
            } else {
                xmAssistLog("ximuSaveCfgToImuStorageProc || Saved and read cfg NOT coincided! Consider that cfg save "
                            "FAILED!\n");
                // A mismatch is final: the write attempts cover requests that were not accepted,
                // not a block that came back different.
                xmSaveCfgToImuStorageProcState = 6;
            }
        }
        break;
    default: break;
    }
}
