/*
 * Runs one IMU driver and its calibration engine behind free functions, using two tasks and one
 * mutex. Incoming bytes are given to the driver under the mutex and a semaphore wakes the receive
 * task, which parses them and reports new samples through the registered callbacks. The tick task
 * first drives the loading of the board's parameters and afterwards runs only while a command is
 * pending. The public calls reach the driver or engine through xmWithDriver and xmWithEngine,
 * which lock the mutex and wake the tick task when needed. xm_imu_controller__init must run once
 * to start the tasks.
 */
#include "imuSubsystem/hardware/xmimucontroller.h"

#include "imuSubsystem/hardware/xmimudriver.h"
#include "imuSubsystem/tools/xmsemaphore.h"
#include "imuSubsystem/tools/xmtask.h"

#include <Poco/Mutex.h>

#include <condition_variable>

// Each callback and its argument form a pair; the code here changes and reads them under the
// interface mutex so that they always match.
void (*imuControllerImuDataReceiveCallback)(XMEscDataStructType, int, void*) = nullptr;
void* imuControllerImuDataReceiveCallbackArg = nullptr;
void (*imuControllerInclDataReceiveCallback)(XMEscDataStructType, int, void*) = nullptr;
void* imuControllerInclDataReceiveCallbackArg = nullptr;

namespace {

// Declared ahead because the task members below name these functions in their initialisers.
void xmImuReceiveTaskBody(void*);
void xmImuTickTaskBody(void*);

// The interface's objects live until exit: the tasks never end, so nothing they touch may be destroyed.
struct XmImuInterface {
    // Driver, engine, callbacks and the flags below are all guarded by the one mutex. The
    // semaphore is posted and waited on without needing it.
    XMImuDriver driver;
    XMImuCalibEngine engine;
    XMBinSemaphore dataSemaphore;
    XMTask receiveTask{"XMDR", 4096, 18, xmImuReceiveTaskBody, nullptr};
    XMTask tickTask{"XMDT", 3072, 18, xmImuTickTaskBody, nullptr};
    Poco::FastMutex mutex;
    bool initialised = false;
    // Set once by the tick task after the calibration parameters have been extracted; it moves the
    // receive task from its start-up loop to its main loop.
    bool paramsReady = false;
    // The tick only times the board's commands: while none is under way the tick task waits here
    // (under mutex) instead of ticking ten times a second for nothing.
    std::condition_variable_any tickWake;
    // The condition the sleeping tick task tests. It changes only under mutex, so a wake-up
    // without a cause sends the task back to waiting.
    bool tickIdle = false;
};

XmImuInterface& xmImu() {
    // A local static is built once even when several threads arrive together, and whoever calls
    // first, before or after main begins, gets a complete object.
    static XmImuInterface* const instance = new XmImuInterface();
    return *instance;
}

// Built before main, as the board's first frames may come early.
const XmImuInterface& gXmImuBuiltBeforeMain = xmImu();

using XmLock = Poco::FastMutex::ScopedLock;

// Under s.mutex, after anything that may have given the board a command.
void xmWakeTickForCommand(XmImuInterface& s) {
    // The flag is cleared before the notify because the waiting task tests the flag; a notify
    // alone would put it back to sleep. When the tick task is not idle there is nothing to do, as
    // its next round sees the command.
    if (s.tickIdle && s.driver.commandPending()) {
        s.tickIdle = false;
        s.tickWake.notify_one();
    }
}

// Works in two phases: every 20 ms until the parameters are loaded, then every 100 ms while a
// command is pending. The sleeps lie outside the lock, so the receive task and the public calls
// can take the mutex in between.
void xmImuTickTaskBody(void*) {
    XmImuInterface& s = xmImu();
    for (;;) {
        bool ready = false;
        {
            XmLock lock(s.mutex);
            s.driver.processRealTimeTick(xmGetTime());
            if (s.driver.isImuParamsInitPerformed()) {
                // Extraction comes before paramsReady, so the receive task's main loop starts with
                // the calibration in place.
                s.driver.extractSensorsCalibrationParameters();
                s.paramsReady = true;
                // The receive task may be blocked on the semaphore with no more bytes coming;
                // without this post it would not notice that the parameters are ready.
                s.dataSemaphore.post();
                ready = true;
            }
        }
        XMTask::sleep(20);
        if (ready) {
            break;
        }
    }
    for (;;) {
        {
            XmLock lock(s.mutex);
            s.driver.processRealTimeTick(xmGetTime());
            // Tested after the tick, since the tick itself may have finished the command.
            if (!s.driver.commandPending()) {
                s.tickIdle = true;
                // Releases the mutex while waiting and takes it back before returning, so the
                // surrounding lock stays balanced. Setting tickIdle and starting to wait happen
                // under one hold of the mutex, so no command can slip in between unnoticed.
                s.tickWake.wait(s.mutex, [&s] { return !s.tickIdle; });
                continue;  // the new command's first step at once
            }
        }
        XMTask::sleep(100);
    }
}

// Takes the mutex itself, and Poco::FastMutex is not meant to be locked twice by one thread, so
// call it without holding the lock.
bool xmParamsReady(XmImuInterface& s) {
    XmLock lock(s.mutex);
    return s.paramsReady;
}

// Starts the parameter loading, then parses replies until the tick task reports them complete, and
// only then enters the loop that reports samples. Samples parsed during the first phase cause no
// callback.
void xmImuReceiveTaskBody(void*) {
    XmImuInterface& s = xmImu();
    {
        XmLock lock(s.mutex);
        s.driver.performImuParamsInit();
    }
    while (!xmParamsReady(s)) {
        s.dataSemaphore.wait();
        XmLock lock(s.mutex);
        // Repeats until the driver reports nothing more to parse, keeping the mutex for the whole
        // run.
        while (s.driver.parseReceivedData(0)) {
        }
        xmWakeTickForCommand(s);
    }
    for (;;) {
        s.dataSemaphore.wait();
        bool more = true;
        // One wake-up drains everything the driver holds, so the loop does not depend on one post
        // per received chunk. The lock is taken anew for each pass, which lets new data and public
        // calls in between.
        while (more) {
            XMImuControllerDataCallback imuCallback = nullptr;
            XMImuControllerDataCallback inclCallback = nullptr;
            void* imuArg = nullptr;
            void* inclArg = nullptr;
            int imuGrowth = 0;
            int inclGrowth = 0;
            {
                XmLock lock(s.mutex);
                // Counters are read before and after the parse under the same lock, so the growth
                // comes from this pass alone: 40 before and 43 after reports 3.
                const int imuBefore = s.driver.getTotalNumOfReceivedImuData();
                const int inclBefore = s.driver.getTotalNumOfReceivedInclData();
                more = s.driver.parseReceivedData(0);
                // A sample may move the calibration engine to command the board.
                xmWakeTickForCommand(s);
                imuGrowth = s.driver.getTotalNumOfReceivedImuData() - imuBefore;
                inclGrowth = s.driver.getTotalNumOfReceivedInclData() - inclBefore;
                // Copied under the lock but called after it is released, so a callback may itself
                // fetch samples through the public functions, which lock the same mutex. A
                // callback replaced at this moment can still run once more with its old argument,
                // so that argument must stay valid a little longer.
                imuCallback = imuControllerImuDataReceiveCallback;
                imuArg = imuControllerImuDataReceiveCallbackArg;
                inclCallback = imuControllerInclDataReceiveCallback;
                inclArg = imuControllerInclDataReceiveCallbackArg;
            }
            if (imuGrowth > 0 && imuCallback != nullptr) {
                imuCallback(EXTERNAL_IMU_RAW_DATA, imuGrowth, imuArg);
            }
            if (inclGrowth > 0 && inclCallback != nullptr) {
                inclCallback(EXTERNAL_INCLINOMETER_RAW_DATA, inclGrowth, inclArg);
            }
        }
    }
}

// Null is refused, so a callback can be replaced but not removed this way. Registering the same
// function again gives no warning, yet still stores the new argument.
bool xmRegister(XMImuControllerDataCallback callback, void* arg, XMImuControllerDataCallback& slot, void*& slotArg,
                const char* warning) {
    if (callback == nullptr) {
        return false;
    }
    XmLock lock(xmImu().mutex);
    if (slot != nullptr && slot != callback) {
        esc_dprint("%s", warning);
    }
    slot = callback;
    slotArg = arg;
    return true;
}

// Runs f on the driver under the interface mutex.
// Wakes the tick task, still under the lock, when the call gave the board a command.
struct XmTickWaker {
    XmImuInterface& s;
    ~XmTickWaker() { xmWakeTickForCommand(s); }
};

template <typename F>
auto xmWithDriver(F&& f) {
    // f runs with the mutex held, so it must not call any of the public functions here, which
    // would try to lock it again.
    XmImuInterface& s = xmImu();
    XmLock lock(s.mutex);
    // Declared after the lock and therefore destroyed before it, so the wake check runs after f
    // has finished but with the mutex still held. Swapping the two lines would break that.
    XmTickWaker waker{s};
    return f(s.driver);
}

template <typename F>
auto xmWithEngine(F&& f) {
    XmImuInterface& s = xmImu();
    XmLock lock(s.mutex);
    // The engine shares the driver's mutex and waker because it is connected to the driver and can
    // cause commands to the board.
    XmTickWaker waker{s};
    return f(s.engine);
}

}  // namespace

// Later calls return 0 and change nothing. The first call clears the callbacks, so register them
// after it.
int xm_imu_controller__init() {
    XmImuInterface& s = xmImu();
    XmLock lock(s.mutex);
    if (s.initialised) {
        return 0;
    }
    // The engine is connected before the tasks start. Both tasks begin by locking the mutex held
    // here, so neither touches the driver until this function has returned.
    s.driver.connectImuCalibEngine(&s.engine);
    s.paramsReady = false;
    imuControllerImuDataReceiveCallback = nullptr;
    imuControllerImuDataReceiveCallbackArg = nullptr;
    imuControllerInclDataReceiveCallback = nullptr;
    imuControllerInclDataReceiveCallbackArg = nullptr;
    s.receiveTask.start();
    s.tickTask.start();
    s.receiveTask.setPriorityByNativePriority(95);
    s.tickTask.setPriorityByNativePriority(95);
    s.initialised = true;
    return 0;
}

void xm_imu_controller__process_data(unsigned char* data, int size, unsigned int timestamp) {
    XmImuInterface& s = xmImu();
    {
        XmLock lock(s.mutex);
        s.driver.receiveDataFromImu(data, size, timestamp);
    }
    // Posted after the lock is released, so the woken receive task does not run straight into a
    // mutex that is still held.
    s.dataSemaphore.post();
}

bool xm_imu_controller__register_callback_for_imu_data(XMImuControllerDataCallback callback, void* arg) {
    return xmRegister(callback, arg, imuControllerImuDataReceiveCallback, imuControllerImuDataReceiveCallbackArg,
                      "WARNING! xm_imu_controller__register_callback_for_imu_data || Callback for imu data will be "
                      "changed!\n");
}

bool xm_imu_controller__register_callback_for_incl_data(XMImuControllerDataCallback callback, void* arg) {
    return xmRegister(callback, arg, imuControllerInclDataReceiveCallback, imuControllerInclDataReceiveCallbackArg,
                      "WARNING! xm_imu_controller__register_callback_for_incl_data || Callback for incl data will be "
                      "changed!\n");
}

// A start command given here also ends the idle wait of the tick task, through the waker in
// xmWithDriver.
bool xm_imu_controller__start_imu_measurements() {
    return xmWithDriver([](XMImuDriver& d) { return d.startImuMeasurements(); });
}
bool xm_imu_controller__stop_imu_measurements() {
    return xmWithDriver([](XMImuDriver& d) { return d.stopImuMeasurements(); });
}
void xm_imu_controller__clear_imu_data() {
    xmWithDriver([](XMImuDriver& d) { d.clearImuData(); });
}
void xm_imu_controller__clear_incl_data() {
    xmWithDriver([](XMImuDriver& d) { d.clearInclData(); });
}
bool xm_imu_controller__have_imu_data() {
    return xmWithDriver([](XMImuDriver& d) { return d.haveImuData(); });
}
bool xm_imu_controller__have_incl_data() {
    return xmWithDriver([](XMImuDriver& d) { return d.haveInclData(); });
}
bool xm_imu_controller__get_imu_data(sExternalImuRawData* data) {
    return xmWithDriver([data](XMImuDriver& d) { return d.popNextImuData(data); });
}
bool xm_imu_controller__get_incl_data(sExternalInclinometerRawData* data) {
    return xmWithDriver([data](XMImuDriver& d) { return d.popNextInclData(data); });
}
const char* xm_imu_controller__get_fw_ver() {
    return xmWithDriver([](XMImuDriver& d) { return d.getFirmwareVersion(); });
}
const char* xm_imu_controller__get_hw_ver() {
    return xmWithDriver([](XMImuDriver& d) { return d.getHardwareVersion(); });
}
const char* xm_imu_controller__get_sn() {
    return xmWithDriver([](XMImuDriver& d) { return d.getSerialNumber(); });
}
const char* xm_imu_controller__get_uid() {
    return xmWithDriver([](XMImuDriver& d) { return d.getUID(); });
}
int xm_imu_controller__get_imu_type() {
    return xmWithDriver([](XMImuDriver& d) { return d.getImuType(); });
}
float xm_imu_controller__get_output_data_rate_in_hz() {
    return xmWithDriver([](XMImuDriver& d) { return d.getOutputDataRateInHz(); });
}
float xm_imu_controller__get_sensor_sample_rate_in_hz(XMImuSensorType sensor) {
    return xmWithDriver([sensor](XMImuDriver& d) { return d.getSensorSampleRateInHz(sensor); });
}
float xm_imu_controller__get_sensor_range(XMImuSensorType sensor) {
    return xmWithDriver([sensor](XMImuDriver& d) { return d.getSensorRange(sensor); });
}
bool xm_imu_controller__is_sensor_presented(XMImuSensorType sensor) {
    return xmWithDriver([sensor](XMImuDriver& d) { return d.isSensorPresented(sensor); });
}
unsigned int xm_imu_controller__provide_copy_of_calib_psp(void* buffer, unsigned int size) {
    return xmWithDriver([=](XMImuDriver& d) { return d.provideCopyOfCalibrationPassport(buffer, size); });
}
bool xm_imu_controller__get_calib_params_for_sensor(XMImuSensorCalibParameters& params, XMImuSensorType sensor) {
    // Capturing by reference is fine because the lambda runs to its end before this function
    // returns.
    return xmWithDriver([&](XMImuDriver& d) { return d.fillCalibrationParametersForSensor(params, sensor); });
}
bool xm_imu_controller__save_calib_psp_to_imu(const void* passport, unsigned int size) {
    // The driver's numeric result is reduced to a flag: any value other than zero counts as
    // success.
    return xmWithDriver([=](XMImuDriver& d) { return d.saveCalibrationPassportToImu(passport, size) != 0; });
}

int xm_imu_calibration__get_calib_proc_state() {
    return xmWithEngine([](XMImuCalibEngine& e) { return static_cast<int>(e.imuCalibEngineAPI_getCalibProcState()); });
}
const char* xm_imu_calibration__get_calib_proc_error_description() {
    return xmWithEngine([](XMImuCalibEngine& e) { return e.imuCalibEngineAPI_getCalibProcErrorDescription(); });
}
void xm_imu_calibration__run_calib_proc_control_cmd(XMImuCalibProcControlCmd cmd) {
    // The command may lead the engine to address the board; the waker then restarts the tick task
    // before the mutex is released.
    xmWithEngine([cmd](XMImuCalibEngine& e) { e.imuCalibEngineAPI_runCalibProcControlCmd(cmd); });
}
void xm_imu_calibration__run_calib_stage_control_cmd(XMImuCalibStageControlCmd cmd) {
    xmWithEngine([cmd](XMImuCalibEngine& e) { e.imuCalibEngineAPI_runCalibStageControlCmd(cmd); });
}
void xm_imu_calibration__get_calib_engine_cfg_copy(XMImuCalibEngineConfig* config) {
    xmWithEngine([config](XMImuCalibEngine& e) { e.imuCalibEngineAPI_getCalibEngineCfgCopy(config); });
}
void xm_imu_calibration__apply_calib_engine_cfg(const XMImuCalibEngineConfig* config) {
    xmWithEngine([config](XMImuCalibEngine& e) { e.imuCalibEngineAPI_applyCalibEngineCfg(config); });
}
XMImuCalibPspInitMode xm_imu_calibration__get_imu_calib_psp_init_mode() {
    return xmWithEngine([](XMImuCalibEngine& e) { return e.imuCalibEngineAPI_getImuCalibPspInitMode(); });
}
void xm_imu_calibration__init_imu_calib_psp(XMImuCalibPspInitMode mode) {
    xmWithEngine([mode](XMImuCalibEngine& e) { e.imuCalibEngineAPI_initImuCalibPsp(mode); });
}
unsigned int xm_imu_calibration__provide_copy_of_calib_psp(void* buffer, unsigned int size) {
    // Reads the engine's copy, while xm_imu_controller__provide_copy_of_calib_psp asks the driver
    // for its own.
    return xmWithEngine([=](XMImuCalibEngine& e) { return e.imuCalibEngineAPI_getCopyOfCalibPsp(buffer, size); });
}
int xm_imu_calibration__write_imu_calib_psp(XMImuCalibPspWriteLocation location) {
    return xmWithEngine([location](XMImuCalibEngine& e) { return e.imuCalibEngineAPI_writeImuCalibPsp(location); });
}
bool xm_imu_calibration__get_user_calibrated_biases_for_sensor(XMImuSensorType sensor, double* biases) {
    return xmWithEngine(
        [=](XMImuCalibEngine& e) { return e.imuCalibEngineAPI_getUserCalibratedBiasesForSensor(sensor, biases); });
}
bool xm_imu_calibration__clear_imu_calib_params_for_mode(XMImuCalibMode mode) {
    return xmWithEngine([mode](XMImuCalibEngine& e) { return e.imuCalibEngineAPI_clearImuCalibParamsForMode(mode); });
}

// Gives direct access without locking the mutex or waking the tick task; calls that need either go
// through the functions above.
XMImuDriver& xm_imu_controller__driver() { return xmImu().driver; }

// Stays false until the tick task has extracted the parameters. Once true it remains so, because
// the reset in xm_imu_controller__init happens on the first call only.
bool xm_imu_controller__imu_params_ready() { return xmParamsReady(xmImu()); }
