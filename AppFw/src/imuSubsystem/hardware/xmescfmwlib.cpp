#include "imuSubsystem/hardware/xmescfmwlib.h"

#include <Poco/Mutex.h>

#include <cstring>

#include "imuSubsystem/hardware/xmescsettings.h"
#include "imuSubsystem/tools/xmlog.h"
#include "imuSubsystem/tools/xmsemaphore.h"
#include "imuSubsystem/tools/xmtask.h"

namespace {

XMExternalSourcesController g_controller;
// The library's tasks lock it until the process ends: it is never destroyed.
Poco::FastMutex& escApiMutex = *new Poco::FastMutex();
// The tasks wait on these until the process ends, so they are never destroyed: destroying a
// semaphore that a thread waits on blocks the exit.
XMBinSemaphore& g_dataReceived = *new XMBinSemaphore;
XMBinSemaphore& g_parseGate = *new XMBinSemaphore;
XMBinSemaphore& g_tickGate = *new XMBinSemaphore;
bool g_enabled = false;
bool g_initialized = false;
XMEscParseEventCallback escCallbackFuncArray_ParseDataEvent[kEscDataTypesNum] = {};
void* escCallbackFuncArgsArray_ParseDataEvent[kEscDataTypesNum] = {};

void escPortsReadTaskFunction(void*);
void escRealTimeTaskFunction(void*);
XMTask& g_readTask = *new XMTask("ESCR", 4096, 18, escPortsReadTaskFunction, nullptr);
XMTask& g_tickTask = *new XMTask("ESCT", 3072, 18, escRealTimeTaskFunction, nullptr);

template <typename F>
auto locked(F&& f) {
    Poco::FastMutex::ScopedLock lock(escApiMutex);
    return f();
}

void escPortsReadTaskFunction(void*) {
    for (;;) {
        g_dataReceived.wait();
        if (!g_enabled) {
            g_parseGate.wait();
        }
        int counts[kEscDataTypesNum];
        int more;
        do {
            more = escfmwlibParseReceivedDataWithGettingParsedDataNum(counts, 0);
            for (int t = 0; t < kEscDataTypesNum; ++t) {
                if (escCallbackFuncArray_ParseDataEvent[t] != nullptr && counts[t] > 0) {
                    escCallbackFuncArray_ParseDataEvent[t](static_cast<XMEscDataStructType>(t), counts[t],
                                                           escCallbackFuncArgsArray_ParseDataEvent[t]);
                }
            }
        } while (more != 0);
    }
}

void escRealTimeTaskFunction(void*) {
    for (;;) {
        if (!g_enabled) {
            g_tickGate.wait();
        }
        escfmwlibProcessRealTimeTick(xmGetTime());
        XMTask::sleep(100);
    }
}

const char* const kModeDescriptors[] = {"none", "qimu_ant", "kvh", "qimu", "lira_imu"};
const char* const kBinaryModeDescriptors[] = {"bimu", "bns", "bws", "bincl", "btr"};
const char* const kDataTypeDescriptors[kEscDataTypesNum] = {"IMU_DATA_STORAGE",
                                                            "EXTERNAL_NAVIGATION_DATA",
                                                            "EXTERNAL_NAVIGATION_DATA_COVARIANCES",
                                                            "EXTERNAL_POI_DATA",
                                                            "EXTERNAL_LEVER_ARM",
                                                            "EXTERNAL_IMU_RAW_DATA",
                                                            "EXTERNAL_IMU_SENSORS_NOISE_PARAMS",
                                                            "EXTERNAL_IMU_SENSORS_BIASES_TEMP_DRIFT_PARAMS",
                                                            "ODOMETERS_MEASUREMENTS",
                                                            "ODOMETERS_PARAMS",
                                                            "ODOMETERS_COORDINATES",
                                                            "EXTERNAL_INCLINOMETER_RAW_DATA",
                                                            "DIRECT_TRACKING_LOOP_CORRECTION",
                                                            "INDIRECT_TRACKING_LOOP_CORRECTION",
                                                            "LOG_DATA"};

bool saveAfter(bool ok) {
    if (ok) {
        escSettingsCollectAndSave();
    }
    return ok;
}

}  // namespace

XMExternalSourcesController& escController() { return g_controller; }
bool escControllerIsInitialized() { return g_initialized; }

// Controller layer.
bool esclibSetSingleChannelModeEnabled(bool on) { return g_controller.setSingleChannelModeEnabled(on); }
bool esclibGetSingleChannelModeEnabled() { return g_controller.getSingleChannelModeEnabled(); }
bool esclibEstablishPortConnection(short in, short out) { return g_controller.establishPortConnection(in, out); }
bool esclibBreakPortConnection(short in) { return g_controller.breakPortConnection(in); }
bool esclibSetModesToPort(short in, const unsigned char* modes, unsigned char count) {
    return g_controller.setModesToPort(in, modes, count);
}
bool esclibPortIsConnected(short in) { return g_controller.portIsConnected(in); }
void esclibGetConnectedPortsList(short* ids, unsigned char* count) { g_controller.getConnectedPortsList(ids, count); }
bool esclibGetModesForPort(short in, unsigned char* modes, unsigned char* count) {
    return g_controller.getModesForPort(in, modes, count);
}
void esclibReceiveDataFromPort(int port, unsigned char* data, int size, unsigned int timestamp) {
    g_controller.receiveDataFromPort(data, size, static_cast<short>(port), timestamp);
}
int esclibParseReceivedData(int maxBytes) { return g_controller.parseReceivedData(maxBytes); }
int esclibParseReceivedDataWithGettingParsedDataNum(int* counts, int maxBytes) {
    return g_controller.parseReceivedDataWithGettingParsedDataNum(counts, maxBytes);
}
void esclibApplyEscConfig(const XMEscConfig& config) { g_controller.applyEscConfig(config); }
XMEscConfig esclibProvideCopyOfEscConfig() { return g_controller.provideCopyOfEscConfig(); }
void esclibMakeCopyOfEscConfig(XMEscConfig& config) { g_controller.makeCopyOfEscConfig(config); }
void esclibProcessRealTimeTick(unsigned int now) { g_controller.processRealTimeTick(now); }
bool esclibHaveData(XMEscDataStructType type) { return g_controller.haveData(type); }
bool esclibGetData(void* out, XMEscDataStructType type, int size) { return g_controller.getData(out, type, size); }
int esclibGetLogData(unsigned char* out) { return g_controller.getLogData(out); }
bool esclibClearData(XMEscDataStructType type) { return g_controller.clearData(type); }
void esclibResetTotalParsedDataCounters() { g_controller.resetTotalParsedDataCounters(); }
void esclibResetTotalParsedDataCounterForType(XMEscDataStructType type) {
    g_controller.resetTotalParsedDataCounterForType(type);
}
int esclibGetTotalParsedDataCounterForType(XMEscDataStructType type) {
    return g_controller.getTotalParsedDataCounterForType(type);
}
int esclibGetTotalNumOfChannels() { return 3; }
int esclibGetFreeNumOfChannels() { return g_controller.getFreeNumOfChannels(); }
int esclibGetBindedNumOfChannels() { return g_controller.getBindedNumOfChannels(); }
std::int32_t esclibProcessExternalSourceCommand(XMExternalSourceCommandType command, void* data, int size) {
    return g_controller.processExternalSourceCommand(command, data, size, xmGetTime());
}
const char* esclibGetDescriptorForEscMode(XMEscMode mode) {
    if (mode <= 4) {
        return kModeDescriptors[mode];
    }
    if (mode >= 63 && mode <= 67) {
        return kBinaryModeDescriptors[mode - 63];
    }
    return "unknown";
}
bool esclibGetEscModeForDescriptor(XMEscMode& mode, const char* text) {
    if (text == nullptr) {
        return false;
    }
    for (XMEscMode m = 0; m <= 4; ++m) {
        if (std::strcmp(text, kModeDescriptors[m]) == 0) {
            mode = m;
            return true;
        }
    }
    for (XMEscMode m = 63; m <= 67; ++m) {
        if (std::strcmp(text, kBinaryModeDescriptors[m - 63]) == 0) {
            mode = m;
            return true;
        }
    }
    return false;
}
const char* esclibGetDescriptorForEscDataType(XMEscDataStructType type) {
    return (type >= 0 && type < kEscDataTypesNum) ? kDataTypeDescriptors[type] : "UNKNOWN";
}

// Locked layer.
bool escfmwlibSetSingleChannelModeEnabled(bool on) { return locked([&] { return esclibSetSingleChannelModeEnabled(on); }); }
bool escfmwlibGetSingleChannelModeEnabled() { return locked([] { return esclibGetSingleChannelModeEnabled(); }); }
bool escfmwlibEstablishPortConnection(short in, short out) {
    return locked([&] { return esclibEstablishPortConnection(in, out); });
}
bool escfmwlibBreakPortConnection(short in) { return locked([&] { return esclibBreakPortConnection(in); }); }
bool escfmwlibSetModesToPort(short in, const unsigned char* modes, unsigned char count) {
    return locked([&] { return esclibSetModesToPort(in, modes, count); });
}
bool escfmwlibPortIsConnected(short in) { return locked([&] { return esclibPortIsConnected(in); }); }
void escfmwlibGetConnectedPortsList(short* ids, unsigned char* count) {
    locked([&] { esclibGetConnectedPortsList(ids, count); });
}
bool escfmwlibGetModesForPort(short in, unsigned char* modes, unsigned char* count) {
    return locked([&] { return esclibGetModesForPort(in, modes, count); });
}
void escfmwlibReceiveDataFromPort(int port, unsigned char* data, int size, unsigned int timestamp) {
    locked([&] { esclibReceiveDataFromPort(port, data, size, timestamp); });
}
int escfmwlibParseReceivedData(int maxBytes) { return locked([&] { return esclibParseReceivedData(maxBytes); }); }
int escfmwlibParseReceivedDataWithGettingParsedDataNum(int* counts, int maxBytes) {
    return locked([&] { return esclibParseReceivedDataWithGettingParsedDataNum(counts, maxBytes); });
}
void escfmwlibApplyEscConfig(const XMEscConfig& config) { locked([&] { esclibApplyEscConfig(config); }); }
XMEscConfig escfmwlibProvideCopyOfEscConfig() { return locked([] { return esclibProvideCopyOfEscConfig(); }); }
void escfmwlibMakeCopyOfEscConfig(XMEscConfig& config) { locked([&] { esclibMakeCopyOfEscConfig(config); }); }
void escfmwlibProcessRealTimeTick(unsigned int now) { locked([&] { esclibProcessRealTimeTick(now); }); }
bool escfmwlibHaveData(XMEscDataStructType type) { return locked([&] { return esclibHaveData(type); }); }
bool escfmwlibGetData(void* out, XMEscDataStructType type, int size) {
    return locked([&] { return esclibGetData(out, type, size); });
}
int escfmwlibGetLogData(unsigned char* out) { return locked([&] { return esclibGetLogData(out); }); }
bool escfmwlibClearData(XMEscDataStructType type) { return locked([&] { return esclibClearData(type); }); }
void escfmwlibResetTotalParsedDataCounters() { locked([] { esclibResetTotalParsedDataCounters(); }); }
void escfmwlibResetTotalParsedDataCounterForType(XMEscDataStructType type) {
    locked([&] { esclibResetTotalParsedDataCounterForType(type); });
}
int escfmwlibGetTotalParsedDataCounterForType(XMEscDataStructType type) {
    return locked([&] { return esclibGetTotalParsedDataCounterForType(type); });
}
int escfmwlibGetTotalNumOfChannels() { return locked([] { return esclibGetTotalNumOfChannels(); }); }
int escfmwlibGetFreeNumOfChannels() { return locked([] { return esclibGetFreeNumOfChannels(); }); }
int escfmwlibGetBindedNumOfChannels() { return locked([] { return esclibGetBindedNumOfChannels(); }); }
std::int32_t escfmwlibProcessExternalSourceCommand(XMExternalSourceCommandType command, void* data, int size) {
    return locked([&] { return esclibProcessExternalSourceCommand(command, data, size); });
}
const char* escfmwlibGetDescriptorForEscMode(XMEscMode mode) {
    return locked([&] { return esclibGetDescriptorForEscMode(mode); });
}
bool escfmwlibGetEscModeForDescriptor(XMEscMode& mode, const char* text) {
    return locked([&] { return esclibGetEscModeForDescriptor(mode, text); });
}
const char* escfmwlibGetDescriptorForEscDataType(XMEscDataStructType type) {
    return locked([&] { return esclibGetDescriptorForEscDataType(type); });
}

// Host layer.
bool getEscEnabledFlag() { return g_enabled; }

bool setEscEnabledFlag(bool on) {
    if (on == g_enabled) {
        return true;
    }
    if (!on) {
        g_parseGate.wait(0);
        g_tickGate.wait(0);
        g_enabled = false;
    } else {
        g_enabled = true;
        g_parseGate.post();
        g_tickGate.post();
    }
    return true;
}

void escControllerInit() {
    if (g_initialized) {
        return;
    }
    if (g_enabled) {
        setEscEnabledFlag(false);
    }
    setEscDebugPrintEnabledFlag(false);
    setEscDprintPort(-1);
    for (int t = 0; t < kEscDataTypesNum; ++t) {
        escCallbackFuncArray_ParseDataEvent[t] = nullptr;
        escCallbackFuncArgsArray_ParseDataEvent[t] = nullptr;
    }
    escSettingsInit();
    const bool loaded = escSettingsLoadAndApply();
    if (escfmwlibGetSingleChannelModeEnabled()) {
        XmLogger::warning(
            "WARNING! escDefaultPortsInit() || ESC single channel mode enabled. Default ports (if any) will not be "
            "setup!\n");
    }
    if (!loaded) {
        escSettingsCollectAndSave();
    }
    g_readTask.start();
    g_tickTask.start();
    g_readTask.setPriorityByNativePriority(95);
    g_tickTask.setPriorityByNativePriority(95);
    g_initialized = true;
}

bool escControllerSetEscEnabledFlag(bool on) {
    setEscEnabledFlag(on);
    escSettingsCollectAndSave();
    return true;
}
bool escControllerGetEscEnabledFlag() { return g_enabled; }
bool escControllerSetSingleChannelModeEnabled(bool on) { return saveAfter(escfmwlibSetSingleChannelModeEnabled(on)); }
bool escControllerGetSingleChannelModeEnabled() { return escfmwlibGetSingleChannelModeEnabled(); }
bool escControllerEstablishPortConnection(short in, short out) {
    esc_dprint("escControllerEstablishPortConnection: portInputID = %d, portOutputID = %d\r\n", in, out);
    return saveAfter(escfmwlibEstablishPortConnection(in, out));
}
bool escControllerBreakPortConnection(short in) {
    esc_dprint("escControllerBreakPortConnection: portInputID = %d\r\n", in);
    return saveAfter(escfmwlibBreakPortConnection(in));
}
bool escControllerSetModesToPort(short in, unsigned char* modes, unsigned char count) {
    return saveAfter(escfmwlibSetModesToPort(in, modes, count));
}
bool escControllerGetModesForPort(short in, unsigned char* modes, unsigned char* count) {
    return escfmwlibGetModesForPort(in, modes, count);
}
void escControllerGetConnectedPortsList(short* ports, unsigned char* count) {
    escfmwlibGetConnectedPortsList(ports, count);
}
bool escControllerHaveData(XMEscDataStructType type) { return escfmwlibHaveData(type); }
bool escControllerGetData(void* out, XMEscDataStructType type, int size) { return escfmwlibGetData(out, type, size); }
int escControllerGetLogData(unsigned char* out) { return escfmwlibGetLogData(out); }
bool escControllerClearData(XMEscDataStructType type) { return escfmwlibClearData(type); }
int escControllerGetTotalNumOfChannels() { return escfmwlibGetTotalNumOfChannels(); }
int escControllerGetFreeNumOfChannels() { return escfmwlibGetFreeNumOfChannels(); }
int escControllerGetBindedNumOfChannels() { return escfmwlibGetBindedNumOfChannels(); }
std::int32_t escControllerProcessExternalSourceCommand(XMExternalSourceCommandType command, void* data, int size) {
    return escfmwlibProcessExternalSourceCommand(command, data, size);
}
const char* escControllerGetDescriptorForEscMode(XMEscMode mode) { return escfmwlibGetDescriptorForEscMode(mode); }
bool escControllerGetEscModeForDescriptor(XMEscMode& mode, const char* text) {
    return escfmwlibGetEscModeForDescriptor(mode, text);
}
bool escControllerSetEscDebugPrintEnabledFlag(bool on) { return saveAfter(setEscDebugPrintEnabledFlag(on)); }
bool escControllerGetEscDebugPrintEnabledFlag() { return getEscDebugPrintEnabledFlag(); }
bool escControllerSetEscDprintPort(int port) { return saveAfter(setEscDprintPort(port)); }
int escControllerGetEscDprintPort() { return getEscDprintPort(); }

bool escControllerRegisterCallbackForDataTypeParseEvent(XMEscParseEventCallback callback, void* argument,
                                                        XMEscDataStructType type) {
    if (type < 0 || type >= kEscDataTypesNum || callback == nullptr) {
        return false;
    }
    if (escCallbackFuncArray_ParseDataEvent[type] != nullptr && escCallbackFuncArray_ParseDataEvent[type] != callback) {
        XmLogger::warning(format_string(
            "WARNING! escControllerRegisterCallbackForDataTypeParseEvent || Callback for data type '%s' will be "
            "changed!\n",
            esclibGetDescriptorForEscDataType(type)));
    }
    escCallbackFuncArray_ParseDataEvent[type] = callback;
    escCallbackFuncArgsArray_ParseDataEvent[type] = argument;
    return true;
}

void escControllerProcessDataFromPort(int port, unsigned char* data, int size) {
    escfmwlibReceiveDataFromPort(port, data, size, xmGetTime());
    g_dataReceived.post();
}

bool escControllerSetOvkCompatibilityModeEnabled(bool on) {
    if (!on) {
        return true;
    }
    esc_dprint("escControllerSetOvkCompatibilityModeEnabled || Will try to enable OVK compatibility mode!\r\n");
    short ports[10];
    unsigned char count = 0;
    escfmwlibGetConnectedPortsList(ports, &count);
    if (count != 1) {
        return false;
    }
    unsigned char modes[kEscChannelMaxModes] = {};
    unsigned char modesNum = 0;
    escfmwlibGetModesForPort(ports[0], modes, &modesNum);
    if (modesNum != 1 || modes[0] != 0) {
        return false;
    }
    const unsigned char bns = 64;
    if (!escfmwlibSetModesToPort(ports[0], &bns, 1)) {
        esc_dprint("escControllerSetOvkCompatibilityModeEnabled || Failed to set OVK compatibility modes!\r\n");
        return false;
    }
    escSettingsCollectAndSave();
    return true;
}

bool escControllerSetSingleChannelOvkCompatibilityModeEnabled(bool on) {
    esc_dprint("escControllerSetSingleChannelOvkCompatibilityModeEnabled || Will try to set newSingleChannelModeFlag "
               "= %d\r\n",
               on ? 1 : 0);
    if (!escfmwlibSetSingleChannelModeEnabled(on)) {
        return false;
    }
    if (on) {
        const unsigned char bns = 64;
        if (!escfmwlibSetModesToPort(-1, &bns, 1)) {
            esc_dprint("escControllerSetSingleChannelOvkCompatibilityModeEnabled || Failed to set ESC parse modes! "
                       "Will disable single channel mode\r\n");
            escfmwlibSetSingleChannelModeEnabled(false);
            return false;
        }
    }
    escSettingsCollectAndSave();
    return true;
}
