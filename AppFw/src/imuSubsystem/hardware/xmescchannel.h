#pragma once

#include <cstdint>

#include "imuSubsystem/hardware/xmbinarymessages.h"
#include "imuSubsystem/hardware/xmexternalsource.h"
#include "imuSubsystem/hardware/xmimucontrollerliraimu.h"
#include "imuSubsystem/hardware/xmimucontrollerqimu.h"

constexpr int kEscChannelMaxModes = 20;

inline bool xmEscIsBinaryMode(unsigned char m) { return m >= 63 && m <= 67; }
inline bool xmEscIsPredefinedImu(unsigned char m) { return m >= 1 && m <= 4; }

// The stored form of one channel.
struct XMEscChannelConfig {
    bool connectedToPort = false;
    std::int16_t portInputId = -1;
    std::int16_t portOutputId = -1;
    std::uint8_t modes[kEscChannelMaxModes] = {};
    std::uint8_t modesNum = 1;

    XMEscChannelConfig() = default;
    void init() { *this = XMEscChannelConfig(); }
    void print() const;
};

// One receiver port bound to the protocol controllers that read it, chosen by the channel's modes.
class XMExternalSourcesControllerChannel : XMMessagesControllerDelegate,
                                           public XMImuApi,
                                           XMImuDelegateApi,
                                           public XMWheelSensorApi,
                                           XMWheelSensorDelegateApi,
                                           public XMNavigationSystemApi,
                                           XMNavigationSystemDelegateApi {
public:
    static constexpr int kBufferSize = 1024;

    XMExternalSourcesControllerChannel();
    ~XMExternalSourcesControllerChannel() override;
    XMExternalSourcesControllerChannel(const XMExternalSourcesControllerChannel&) = delete;
    XMExternalSourcesControllerChannel& operator=(const XMExternalSourcesControllerChannel&) = delete;

    void connectDelegates(XMExternalSourcesControllerChannelDelegate* channelDelegate,
                          XMExternalSourceDelegateApi* source, XMImuDelegateApi* imu,
                          XMNavigationSystemDelegateApi* navigation, XMWheelSensorDelegateApi* wheel);
    bool connectPort(short inputId, short outputId);
    bool setChannelPort(short inputId, short outputId);
    void disconnectPort() { resetChannel(); }
    void resetChannel();
    void resetChannelPort();
    void resetChannelModes();
    bool channelIsConnectedToPort() const { return _connected != 0; }
    short getConnectedPortInputID() const { return _inputPortId; }
    short getConnectedPortOutputID() const { return _outputPortId; }
    bool setChannelModes(const unsigned char* modes, unsigned char count);
    bool checkIfModeIsSet(unsigned char mode) const;
    bool getChannelModes(unsigned char* modes, unsigned char* count) const;
    void applyChannelConfig(const XMEscChannelConfig& config);
    XMEscChannelConfig provideChannelConfig() const;

    int receiveDataFromPort(void* data, int size, short port, unsigned int time);
    int parseReceivedData(int count);
    void processRealTimeTick(unsigned int now);
    XMMessagesController* provideMsgControllerForSetChannelModes();

    std::int32_t processExternalSourceCommand(XMExternalSourceCommandType command, void* param, int size,
                                              unsigned int time) override;

    // The controllers, for the owner's inspection.
    XMImuControllerLiraImu& liraImu() { return _lira; }
    XMBinaryMessagesController& binaryMessages() { return _binary; }

private:
    bool sendOutputDataFromMessagesController(unsigned char* data, int size) override;
    unsigned int provideInstantTimestampForMessagesController() override;
    void processDataStructFromExternalSource(void* data, XMEscDataStructType type, int size) override;

    std::uint8_t _connected = 0;
    std::int16_t _inputPortId = -1;
    std::int16_t _outputPortId = -1;
    std::uint8_t _modes[kEscChannelMaxModes] = {};
    std::uint8_t _modesNum = 1;
    unsigned char _inputStorage[kBufferSize] = {};
    unsigned char _outputBuffer[kBufferSize] = {};
    XMBinaryMessagesController _binary;
    XMImuControllerQimuAntenna _qimuAntenna;
    XMImuControllerQimu _qimu;
    XMImuControllerLiraImu _lira;
    XMImuControllerKvh _kvh;
    XMExternalSourcesControllerChannelDelegate* _channelDelegate = nullptr;
    XMExternalSourceDelegateApi* _sourceDelegate = nullptr;
    XMImuDelegateApi* _imuDelegate = nullptr;
    XMNavigationSystemDelegateApi* _navigationDelegate = nullptr;
    XMWheelSensorDelegateApi* _wheelDelegate = nullptr;
};
