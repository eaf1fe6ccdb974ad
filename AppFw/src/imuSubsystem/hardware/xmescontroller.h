#pragma once

#include <cstdint>

#include "imuSubsystem/hardware/xmescchannel.h"

constexpr int kEscChannelsNum = 3;
constexpr short ESC_VIRTUAL_PORT_ID_FOR_SINGLE_CHANNEL_MODE = 9999;

// The configuration of the whole controller, as the settings block stores it.
struct XMEscConfig {
    bool singleChannelModeFlag = false;
    XMEscChannelConfig channels[kEscChannelsNum];

    XMEscConfig() = default;
    void init() { *this = XMEscConfig(); }
    void print() const;
};

// Binds the receiver's ports to up to three external devices and keeps every record they yield in a
// fixed-depth FIFO per data type. One instance per process, reached through the function interface.
class XMExternalSourcesController : XMExternalSourcesControllerChannelDelegate,
                                    public XMImuApi,
                                    XMImuDelegateApi,
                                    public XMWheelSensorApi,
                                    XMWheelSensorDelegateApi,
                                    public XMNavigationSystemApi,
                                    XMNavigationSystemDelegateApi {
public:
    static constexpr int kLogBufferCapacity = 4095;

    XMExternalSourcesController();
    ~XMExternalSourcesController() override;
    XMExternalSourcesController(const XMExternalSourcesController&) = delete;
    XMExternalSourcesController& operator=(const XMExternalSourcesController&) = delete;

    void resetEsc();

    int getTotalNumOfChannels() const { return kEscChannelsNum; }
    int getFreeNumOfChannels() const;
    int getBindedNumOfChannels() const { return kEscChannelsNum - getFreeNumOfChannels(); }
    int seekAvailableFreeChannel() const;
    int seekChannelByPortInputID(short id) const;
    int seekChannelByPortOutputID(short id) const;
    bool getSingleChannelModeEnabled() const { return _singleChannelModeFlag; }
    bool setSingleChannelModeEnabled(bool on);
    bool establishPortConnection(short in, short out);
    bool breakPortConnection(short in);
    bool setModesToPort(short in, const unsigned char* modes, unsigned char count);
    bool portIsConnected(short in);
    void getConnectedPortsList(short* ids, unsigned char* count) const;
    bool getModesForPort(short in, unsigned char* modes, unsigned char* count);
    void applyEscConfig(const XMEscConfig& config);
    XMEscConfig provideCopyOfEscConfig() const;
    void makeCopyOfEscConfig(XMEscConfig& config) const { config = provideCopyOfEscConfig(); }

    void receiveDataFromPort(void* data, int size, short portInputId, unsigned int timestamp);
    int parseReceivedData(int maxBytes);
    int parseReceivedDataWithGettingParsedDataNum(int* counts, int maxBytes);
    void processRealTimeTick(unsigned int now);

    bool haveData(XMEscDataStructType type) const;
    int getDataNum(XMEscDataStructType type) const;
    bool getData(void* out, XMEscDataStructType type, int size);
    int getLogData(unsigned char* out) { return LogBufferGetAll(out); }
    bool clearData(XMEscDataStructType type);
    void clearImuDataStorageBuffer() { _storageLength = 0; }
    void clearExternalDevicesDataBuffers();
    void clearArrayOfParsedDataCountersDuringParseStep();
    void clearArrayOfTotalParsedDataCounters();
    void resetTotalParsedDataCounters() { clearArrayOfTotalParsedDataCounters(); }
    void resetTotalParsedDataCounterForType(XMEscDataStructType type);
    int getTotalParsedDataCounterForType(XMEscDataStructType type) const;

    void LogBufferPut(const unsigned char* data, int size);
    int LogBufferGet(unsigned char* out) { return get_rb(&_log, out); }
    int LogBufferGetAll(unsigned char* out);
    int LogBufferGetNumber() const { return get_num(&_log); }
    void LogBufferClear() { resetByteRoundBuf(&_log); }

    std::int32_t processExternalSourceCommand(XMExternalSourceCommandType command, void* data, int size,
                                              unsigned int timestamp) override;

    XMExternalSourcesControllerChannel& channel(int index) { return _channels[index]; }

private:
    unsigned int provideInstantTimestampForEscChannel() override;
    void processDataStructFromExternalSource(void* record, XMEscDataStructType type, int size) override;

    struct Fifo {
        std::int32_t rd = 0;
        std::int32_t wr = 0;
        std::int32_t count = 0;
    };
    static int depthOf(int type);
    unsigned char* slot(int type, int index);

    XMExternalSourcesControllerChannel _channels[kEscChannelsNum];
    bool _singleChannelModeFlag = false;
    Fifo _fifos[kEscDataTypesNum] = {};
    unsigned char _fifoStorage[7680] = {};
    int _fifoOffset[kEscDataTypesNum] = {};
    unsigned char _storage[kEscDataStorageBlockMax] = {};
    std::int32_t _storageLength = 0;
    ByteRoundBuf _log;
    unsigned char _logStorage[kLogBufferCapacity + 1] = {};
    std::int32_t _totalParsedDataCounters[kEscDataTypesNum] = {};
    std::int32_t _parsedDataCountersDuringParseStep[kEscDataTypesNum] = {};
};
