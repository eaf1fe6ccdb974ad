/*
 * Joins the library to its host in both directions. The host fills callback slots through the
 * setters, and the library calls the xm functions, which forward to the slot or log an error and
 * return a default. Debug prints pass a gate made of an enable flag and a port, then reach
 * dvprint, which shows them to an optional observer. The slots are plain objects without a lock,
 * so install them before library tasks start calling; ports and flags are atomic and may change
 * while tasks run.
 */
#include "imuSubsystem/tools/xmhost.h"

#include <atomic>
#include <utility>

#include "imuSubsystem/tools/xmlog.h"

// Assigning a fresh object restores the initialisers of the declaration, so the sigmas return to
// 1000, meaning unknown accuracy, and not to 0.
void XMApiGnssData::reset() { *this = XMApiGnssData(); }

void XMApiAuxIntegratedSolutionForOutput::reset() { *this = XMApiAuxIntegratedSolutionForOutput(); }

void ApiVisorSolution::init() { *this = ApiVisorSolution(); }

namespace {

// An empty slot tests as false, which is how the callers below detect a callback that was not
// installed.
std::function<unsigned int()> g_getTime;
std::function<unsigned int()> g_getTimeReq;
std::function<int()> g_getPosMsInt;
std::function<void(XMApiGnssData&)> g_getGnssData;
std::function<bool(double*)> g_getLeverArm;
std::function<void(unsigned char*, int)> g_sendImuData;
std::function<bool(const void*, unsigned int)> g_saveCalibPsp;
std::function<unsigned int(void*, unsigned int)> g_getCalibPsp;
std::function<bool(XMImuSensorType, const double*)> g_saveBiases;
std::function<bool(XMImuSensorType, double*)> g_getBiases;
std::function<void(int, const char*)> g_sinkObserver;

// Set from command and start-up threads, read by the library's tasks on every debug print.
std::atomic<int> g_xmPort{-1};
std::atomic<int> g_escPort{-1};
std::atomic<int> g_escTestPort{-1};
std::atomic<int> g_dtiltPort{-1};
std::atomic<bool> g_xmEnabled{false};
std::atomic<bool> g_escEnabled{false};
std::atomic<bool> g_escTestEnabled{false};
std::atomic<bool> g_dtiltEnabled{false};
std::atomic<bool> g_calibEnabled{false};

// Takes a va_list because a variadic function cannot pass its own "..." on to another one.
void passToSink(int port, const char* format, va_list args) { dvprint(port, format, args); }

}  // namespace

// Each setter moves its argument into the slot. Passing an empty function uninstalls the callback
// and brings back the logged default.
void setGetTimeCallback(std::function<unsigned int()> cb) { g_getTime = std::move(cb); }
void setGetTimeReqCallback(std::function<unsigned int()> cb) { g_getTimeReq = std::move(cb); }
void setGetPosMsIntCallback(std::function<int()> cb) { g_getPosMsInt = std::move(cb); }
void setGetGnssDataCallback(std::function<void(XMApiGnssData&)> cb) { g_getGnssData = std::move(cb); }
void setGetLeverArmCallback(std::function<bool(double*)> cb) { g_getLeverArm = std::move(cb); }
void setSendImuDataCallback(std::function<void(unsigned char*, int)> cb) { g_sendImuData = std::move(cb); }
void setSaveImuCalibPspCallback(std::function<bool(const void*, unsigned int)> cb) {
    g_saveCalibPsp = std::move(cb);
}
void setGetImuCalibPspCallback(std::function<unsigned int(void*, unsigned int)> cb) {
    g_getCalibPsp = std::move(cb);
}
void setSaveImuSensorBiasesCallback(std::function<bool(XMImuSensorType, const double*)> cb) {
    g_saveBiases = std::move(cb);
}
void setGetImuSensorBiasesCallback(std::function<bool(XMImuSensorType, double*)> cb) {
    g_getBiases = std::move(cb);
}

unsigned int xmGetTime() {
    // Calling an empty std::function throws std::bad_function_call, so each forwarding function
    // tests its slot first. The default 0 could also be a real time; only the log tells the two
    // apart.
    if (!g_getTime) {
        XmLogger::error("xmGetTime - get_gettime_callback variable was not initialized before use\n");
        return 0;
    }
    return g_getTime();
}

unsigned int xmGetTimeReq() {
    if (!g_getTimeReq) {
        XmLogger::error("xmGetTimeReq - get_time_req_callback variable was not initialized before used\n");
        return 0;
    }
    return g_getTimeReq();
}

int xmGetPosMsInt() {
    if (!g_getPosMsInt) {
        XmLogger::error("xmGetPosMsInt - get_pos_ms_int_callback variable was not initialized before used\n");
        return 0;
    }
    return g_getPosMsInt();
}

void xmGetApiGnssData(XMApiGnssData& data) {
    // Without a callback data keeps whatever it held, and there is no return value to show it. A
    // caller that must not reuse an old epoch has to reset the structure first.
    if (!g_getGnssData) {
        XmLogger::error("xmGetApiGnssData - get_gnss_data_callback variable was not initialized before use\n");
        return;
    }
    g_getGnssData(data);
}

bool xmGetImuReceiverLeverArmIfAvailable(double* leverArm) {
    // On this path leverArm is not written, so the caller may use it only after a true result.
    if (!g_getLeverArm) {
        XmLogger::error(
            "xmGetImuReceiverLeverArmIfAvailable - get_leverarm_callback variable was not initialized before "
            "used\n");
        return false;
    }
    return g_getLeverArm(leverArm);
}

void xmSendDataToImu(unsigned char* data, int length) {
    // Without a callback the bytes are dropped after the log entry; nothing is queued for later.
    if (!g_sendImuData) {
        XmLogger::error("xmSendDataToImu - send_imu_data_callback variable was not initialized before used\n");
        return;
    }
    g_sendImuData(data, length);
}

bool xmSaveImuCalibrationPassport(const void* data, unsigned int size) {
    if (!g_saveCalibPsp) {
        XmLogger::error(
            "xmSaveImuCalibrationPassport - save_imu_calib_psp_callback variable was not initialized before "
            "use\n");
        return false;
    }
    return g_saveCalibPsp(data, size);
}

unsigned int xmGetImuCalibrationPassport(void* buffer, unsigned int capacity) {
    // Returns 0 with the buffer untouched. With a callback installed, its return value passes
    // through unchanged.
    if (!g_getCalibPsp) {
        XmLogger::error(
            "xmGetImuCalibrationPassport - get_imu_calib_psp_callback variable was not initialized before use\n");
        return 0;
    }
    return g_getCalibPsp(buffer, capacity);
}

bool xmSaveImuSensorBiases(XMImuSensorType type, const double* biases) {
    if (!g_saveBiases) {
        XmLogger::error(
            "xmSaveImuSensorBiases - save_imu_sensor_biases_callback variable was not initialized before use\n");
        return false;
    }
    return g_saveBiases(type, biases);
}

bool xmGetImuSensorBiases(XMImuSensorType type, double* biases) {
    // As with the lever arm, false from this path means that biases was not written.
    if (!g_getBiases) {
        XmLogger::error(
            "xmGetImuSensorBiases - get_imu_sensor_biases_callback variable was not initialized before use\n");
        return false;
    }
    return g_getBiases(type, biases);
}

// These hooks return constants or do nothing and do not depend on the callback slots. The output
// hook leaves its argument unchanged, and the port-name hook returns 0 without writing to the
// buffer.
unsigned int xmGetWeekDayReq() { return 0; }
unsigned int xmGetMsInt() { return 10; }
void xmWriteDataToPort(int, unsigned char*, int) {}
int get_name_of_swap_port_QIMU(char*) { return 0; }
int get_esc_mode_for_QIMU() { return 0; }
void xmOutputApiAuxIntegratedSolution(XMApiAuxIntegratedSolutionForOutput&) {}
bool visorApi_VisorIsPresented() { return false; }
// Fits the hook above that reports no visor: the solution is reset to its defaults, so valid is 0
// and no earlier heading survives.
void visorApi_GetVisorData(ApiVisorSolution& solution) { solution.init(); }
void api3DCam_Use3DCam() {}

int getXmDprintPort() { return g_xmPort; }
int getEscDprintPort() { return g_escPort; }
int getEscTestPrintPort() { return g_escTestPort; }
int getDtiltDprintPort() { return g_dtiltPort; }
bool getXimuDebugPrintEnabledFlag() { return g_xmEnabled; }
bool getEscDebugPrintEnabledFlag() { return g_escEnabled; }
bool getEscTestPrintEnabledFlag() { return g_escTestEnabled; }
bool getDtiltDebugPrintEnabledFlag() { return g_dtiltEnabled; }
bool getCalibDebugPrintEnabledFlag() { return g_calibEnabled; }
// The comma expression stores the value and then yields true, so these setters accept any value,
// including a negative port that closes the gate again.
bool setXmDprintPort(int port) { return g_xmPort = port, true; }
bool setEscDprintPort(int port) { return g_escPort = port, true; }
bool setEscTestPrintPort(int port) { return g_escTestPort = port, true; }
bool setDtiltDprintPort(int port) { return g_dtiltPort = port, true; }
bool setXimuDebugPrintEnabledFlag(bool enabled) { return g_xmEnabled = enabled, true; }
bool setEscDebugPrintEnabledFlag(bool enabled) { return g_escEnabled = enabled, true; }
bool setEscTestPrintEnabledFlag(bool enabled) { return g_escTestEnabled = enabled, true; }
bool setDtiltDebugPrintEnabledFlag(bool enabled) { return g_dtiltEnabled = enabled, true; }
bool setCalibDebugPrintEnabledFlag(bool enabled) { return g_calibEnabled = enabled, true; }

// Has to be a macro, since va_start must run in the variadic function itself and name its last
// fixed parameter; every user must therefore call that parameter format. With the gate closed the
// argument list is never opened.
#define XM_GATED_PRINT(condition, port)     \
    do {                                    \
        if (condition) {                    \
            va_list args;                   \
            va_start(args, format);         \
            passToSink((port), format, args); \
            va_end(args);                   \
        }                                   \
    } while (false)

// Needs both the flag and a port of at least 0. The start values are false and -1, so nothing
// passes until both have been set.
void xm_dprint(const char* format, ...) { XM_GATED_PRINT(g_xmEnabled && g_xmPort >= 0, g_xmPort); }
// The caller's port replaces the stored one and only the flag is checked, so even a negative port
// reaches the sink.
void xm_dprint_p(int port, const char* format, ...) { XM_GATED_PRINT(g_xmEnabled, port); }
void esc_dprint(const char* format, ...) { XM_GATED_PRINT(g_escEnabled && g_escPort >= 0, g_escPort); }
void esc_dprint_p(int port, const char* format, ...) { XM_GATED_PRINT(g_escEnabled, port); }
void esc_test_dprint(const char* format, ...) {
    XM_GATED_PRINT(g_escTestEnabled && g_escTestPort >= 0, g_escTestPort);
}
void dtlt_dprint(const char* format, ...) { XM_GATED_PRINT(g_dtiltEnabled && g_dtiltPort >= 0, g_dtiltPort); }
// These two drop their input before the sink, so the observer never sees them. The caller still
// evaluates the arguments.
void calib_dprint(const char*, ...) {}
void dprint(int, const char*, ...) {}

#undef XM_GATED_PRINT

// The observer gets the raw format string, with its placeholders not filled in, and runs on the
// thread that prints.
void dvprint(int port, const char* format, va_list) {
    if (g_sinkObserver) {
        g_sinkObserver(port, format);
    }
}

// The observer is a plain object like the callback slots, so set it while no task is printing.
void setDprintSinkObserver(std::function<void(int, const char*)> observer) { g_sinkObserver = std::move(observer); }

// Does not stop the program: the caller carries on with the value that failed the check. That is
// why normalize returns early and invSelf zeroes what is left after calling it, and new callers
// need such a fallback too.
void assert_failed(const char* file, unsigned int line, const char* text) {
    XmLogger::information(format_string("AF: file %s; line %u; (%s)\n", file, line, text));
}
