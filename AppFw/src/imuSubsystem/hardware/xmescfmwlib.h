#pragma once

#include <cstdint>

#include "imuSubsystem/hardware/xmescontroller.h"

// The external-sources framework's function interface, in three layers: escController* for the host
// (saves the settings after each change, starts the tasks, keeps the parse-event callbacks),
// escfmwlib* (each under the one API mutex) and esclib* (the controller itself).
using XMEscMode = std::uint8_t;
using XMEscParseEventCallback = void (*)(XMEscDataStructType type, int count, void* argument);

// Host layer.
void escControllerInit();
bool escControllerSetEscEnabledFlag(bool on);
bool escControllerGetEscEnabledFlag();
bool escControllerSetSingleChannelModeEnabled(bool on);
bool escControllerGetSingleChannelModeEnabled();
bool escControllerEstablishPortConnection(short in, short out);
bool escControllerBreakPortConnection(short in);
bool escControllerSetModesToPort(short in, unsigned char* modes, unsigned char count);
bool escControllerGetModesForPort(short in, unsigned char* modes, unsigned char* count);
void escControllerGetConnectedPortsList(short* ports, unsigned char* count);
bool escControllerHaveData(XMEscDataStructType type);
bool escControllerGetData(void* out, XMEscDataStructType type, int size);
int escControllerGetLogData(unsigned char* out);
bool escControllerClearData(XMEscDataStructType type);
int escControllerGetTotalNumOfChannels();
int escControllerGetFreeNumOfChannels();
int escControllerGetBindedNumOfChannels();
std::int32_t escControllerProcessExternalSourceCommand(XMExternalSourceCommandType command, void* data, int size);
const char* escControllerGetDescriptorForEscMode(XMEscMode mode);
bool escControllerGetEscModeForDescriptor(XMEscMode& mode, const char* text);
bool escControllerSetEscDebugPrintEnabledFlag(bool on);
bool escControllerGetEscDebugPrintEnabledFlag();
bool escControllerSetEscDprintPort(int port);
int escControllerGetEscDprintPort();
bool escControllerRegisterCallbackForDataTypeParseEvent(XMEscParseEventCallback callback, void* argument,
                                                        XMEscDataStructType type);
void escControllerProcessDataFromPort(int port, unsigned char* data, int size);
bool escControllerSetOvkCompatibilityModeEnabled(bool on);
bool escControllerSetSingleChannelOvkCompatibilityModeEnabled(bool on);
bool getEscEnabledFlag();
bool setEscEnabledFlag(bool on);

// Locked layer.
bool escfmwlibSetSingleChannelModeEnabled(bool on);
bool escfmwlibGetSingleChannelModeEnabled();
bool escfmwlibEstablishPortConnection(short in, short out);
bool escfmwlibBreakPortConnection(short in);
bool escfmwlibSetModesToPort(short in, const unsigned char* modes, unsigned char count);
bool escfmwlibPortIsConnected(short in);
void escfmwlibGetConnectedPortsList(short* ids, unsigned char* count);
bool escfmwlibGetModesForPort(short in, unsigned char* modes, unsigned char* count);
void escfmwlibReceiveDataFromPort(int port, unsigned char* data, int size, unsigned int timestamp);
int escfmwlibParseReceivedData(int maxBytes);
int escfmwlibParseReceivedDataWithGettingParsedDataNum(int* counts, int maxBytes);
void escfmwlibApplyEscConfig(const XMEscConfig& config);
XMEscConfig escfmwlibProvideCopyOfEscConfig();
void escfmwlibMakeCopyOfEscConfig(XMEscConfig& config);
void escfmwlibProcessRealTimeTick(unsigned int now);
bool escfmwlibHaveData(XMEscDataStructType type);
bool escfmwlibGetData(void* out, XMEscDataStructType type, int size);
int escfmwlibGetLogData(unsigned char* out);
bool escfmwlibClearData(XMEscDataStructType type);
void escfmwlibResetTotalParsedDataCounters();
void escfmwlibResetTotalParsedDataCounterForType(XMEscDataStructType type);
int escfmwlibGetTotalParsedDataCounterForType(XMEscDataStructType type);
int escfmwlibGetTotalNumOfChannels();
int escfmwlibGetFreeNumOfChannels();
int escfmwlibGetBindedNumOfChannels();
std::int32_t escfmwlibProcessExternalSourceCommand(XMExternalSourceCommandType command, void* data, int size);
const char* escfmwlibGetDescriptorForEscMode(XMEscMode mode);
bool escfmwlibGetEscModeForDescriptor(XMEscMode& mode, const char* text);
const char* escfmwlibGetDescriptorForEscDataType(XMEscDataStructType type);

// Controller layer.
bool esclibSetSingleChannelModeEnabled(bool on);
bool esclibGetSingleChannelModeEnabled();
bool esclibEstablishPortConnection(short in, short out);
bool esclibBreakPortConnection(short in);
bool esclibSetModesToPort(short in, const unsigned char* modes, unsigned char count);
bool esclibPortIsConnected(short in);
void esclibGetConnectedPortsList(short* ids, unsigned char* count);
bool esclibGetModesForPort(short in, unsigned char* modes, unsigned char* count);
void esclibReceiveDataFromPort(int port, unsigned char* data, int size, unsigned int timestamp);
int esclibParseReceivedData(int maxBytes);
int esclibParseReceivedDataWithGettingParsedDataNum(int* counts, int maxBytes);
void esclibApplyEscConfig(const XMEscConfig& config);
XMEscConfig esclibProvideCopyOfEscConfig();
void esclibMakeCopyOfEscConfig(XMEscConfig& config);
void esclibProcessRealTimeTick(unsigned int now);
bool esclibHaveData(XMEscDataStructType type);
bool esclibGetData(void* out, XMEscDataStructType type, int size);
int esclibGetLogData(unsigned char* out);
bool esclibClearData(XMEscDataStructType type);
void esclibResetTotalParsedDataCounters();
void esclibResetTotalParsedDataCounterForType(XMEscDataStructType type);
int esclibGetTotalParsedDataCounterForType(XMEscDataStructType type);
int esclibGetTotalNumOfChannels();
int esclibGetFreeNumOfChannels();
int esclibGetBindedNumOfChannels();
std::int32_t esclibProcessExternalSourceCommand(XMExternalSourceCommandType command, void* data, int size);
const char* esclibGetDescriptorForEscMode(XMEscMode mode);
bool esclibGetEscModeForDescriptor(XMEscMode& mode, const char* text);
const char* esclibGetDescriptorForEscDataType(XMEscDataStructType type);

// The process's controller (tests and the settings code look at it).
XMExternalSourcesController& escController();
// Whether the two tasks have been started.
bool escControllerIsInitialized();
