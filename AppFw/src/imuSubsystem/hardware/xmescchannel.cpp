#include "imuSubsystem/hardware/xmescchannel.h"

#include <cstring>

void XMEscChannelConfig::print() const {
    esc_dprint("\tconnected to port = %d\n", connectedToPort ? 1 : 0);
    esc_dprint("\tconnected port InputID = %d\n", portInputId);
    esc_dprint("\tconnected port OutputID = %d\n", portOutputId);
    esc_dprint("\tmodes = [ ");
    for (int i = 0; i < modesNum && i < kEscChannelMaxModes; ++i) {
        esc_dprint("%d ", modes[i]);
    }
    esc_dprint("]\n");
}

XMExternalSourcesControllerChannel::XMExternalSourcesControllerChannel() {
    XMMessagesController* controllers[] = {&_binary, &_qimuAntenna, &_qimu, &_lira, &_kvh};
    for (XMMessagesController* c : controllers) {
        c->connectInputAndOutputBuffers(_inputStorage, kBufferSize, _outputBuffer, kBufferSize);
        c->connectDelegates(this, static_cast<XMExternalSourceDelegateApi*>(static_cast<XMImuDelegateApi*>(this)),
                            this, this, this);
    }
    resetChannel();
}

XMExternalSourcesControllerChannel::~XMExternalSourcesControllerChannel() = default;

void XMExternalSourcesControllerChannel::connectDelegates(XMExternalSourcesControllerChannelDelegate* channelDelegate,
                                                          XMExternalSourceDelegateApi* source, XMImuDelegateApi* imu,
                                                          XMNavigationSystemDelegateApi* navigation,
                                                          XMWheelSensorDelegateApi* wheel) {
    _channelDelegate = channelDelegate;
    _sourceDelegate = source;
    _imuDelegate = imu;
    _navigationDelegate = navigation;
    _wheelDelegate = wheel;
}

bool XMExternalSourcesControllerChannel::connectPort(short inputId, short outputId) {
    if (_connected != 0) {
        return false;
    }
    _inputPortId = inputId;
    _outputPortId = outputId;
    _connected = 1;
    resetChannelModes();
    return true;
}

bool XMExternalSourcesControllerChannel::setChannelPort(short inputId, short outputId) {
    _inputPortId = inputId;
    _outputPortId = outputId;
    _connected = 1;
    return true;
}

void XMExternalSourcesControllerChannel::resetChannel() {
    resetChannelPort();
    resetChannelModes();
}

void XMExternalSourcesControllerChannel::resetChannelPort() {
    _inputPortId = -1;
    _outputPortId = -1;
    _connected = 0;
}

void XMExternalSourcesControllerChannel::resetChannelModes() {
    std::memset(_modes, 0, sizeof _modes);
    _modesNum = 1;
    _binary.resetModes();
}

bool XMExternalSourcesControllerChannel::setChannelModes(const unsigned char* modes, unsigned char count) {
    if (count > kEscChannelMaxModes) {
        esc_dprint("{Channel} (Error) numOfModes is too much\r\n");
        return false;
    }
    if (count == 0 || modes == nullptr) {
        esc_dprint("{Channel} (Error) numOfModes can not be ZERO (need at least ONE mode)\r\n");
        return false;
    }
    resetChannelModes();
    std::memcpy(_modes, modes, count);
    _modesNum = count;
    for (int i = 0; i < count; ++i) {
        if (xmEscIsBinaryMode(modes[i])) {
            _binary.addMode(modes[i]);
        }
    }
    return true;
}

bool XMExternalSourcesControllerChannel::checkIfModeIsSet(unsigned char mode) const {
    for (int i = 0; i < _modesNum; ++i) {
        if (_modes[i] == mode) {
            return true;
        }
    }
    return false;
}

bool XMExternalSourcesControllerChannel::getChannelModes(unsigned char* modes, unsigned char* count) const {
    if (_connected == 0) {
        modes[0] = 0;
        *count = 1;
        return false;
    }
    std::memcpy(modes, _modes, _modesNum);
    *count = _modesNum;
    return true;
}

void XMExternalSourcesControllerChannel::applyChannelConfig(const XMEscChannelConfig& config) {
    resetChannel();
    if (config.connectedToPort) {
        _connected = 1;
        _inputPortId = config.portInputId;
        _outputPortId = config.portOutputId;
        setChannelModes(config.modes, config.modesNum);
    }
}

XMEscChannelConfig XMExternalSourcesControllerChannel::provideChannelConfig() const {
    XMEscChannelConfig c;
    c.connectedToPort = _connected != 0;
    c.portInputId = _inputPortId;
    c.portOutputId = _outputPortId;
    c.modesNum = _modesNum;
    std::memcpy(c.modes, _modes, _modesNum);
    return c;
}

XMMessagesController* XMExternalSourcesControllerChannel::provideMsgControllerForSetChannelModes() {
    for (int i = 0; i < _modesNum; ++i) {
        switch (_modes[i]) {
            case 1:
                return &_qimuAntenna;
            case 2:
                return &_kvh;
            case 3:
                return &_qimu;
            case 4:
                return &_lira;
            default:
                if (xmEscIsBinaryMode(_modes[i])) {
                    return &_binary;
                }
                break;
        }
    }
    return nullptr;
}

int XMExternalSourcesControllerChannel::receiveDataFromPort(void* data, int size, short port, unsigned int time) {
    if (port != _inputPortId) {
        return 0;
    }
    if (XMMessagesController* c = provideMsgControllerForSetChannelModes()) {
        c->receiveData(data, size, time);
    }
    return 1;
}

int XMExternalSourcesControllerChannel::parseReceivedData(int count) {
    XMMessagesController* c = provideMsgControllerForSetChannelModes();
    if (c == nullptr) {
        return 0;
    }
    const int n = c->getNumOfBytesToParse(count);
    if (n > 0) {
        c->parseReceivedData(n);
    }
    return c->bytesBuffered() > 0 ? 1 : 0;
}

void XMExternalSourcesControllerChannel::processRealTimeTick(unsigned int now) {
    _binary.processRealTimeTick(now);
    _qimu.processRealTimeTick(now);
    _qimuAntenna.processRealTimeTick(now);
    _lira.processRealTimeTick(now);
    _kvh.processRealTimeTick(now);
}

std::int32_t XMExternalSourcesControllerChannel::processExternalSourceCommand(XMExternalSourceCommandType command,
                                                                              void* param, int size,
                                                                              unsigned int time) {
    if (command > ESC_CMD_GET_DATA_STORAGE_WRITE_TIME || command < 0 || _modesNum == 0) {
        return kEscResultNoSource;
    }
    // The last match in this order wins.
    XMExternalSourceApi* target = nullptr;
    if (checkIfModeIsSet(1)) {
        target = &_qimuAntenna;
    }
    if (checkIfModeIsSet(3)) {
        target = &_qimu;
    }
    if (checkIfModeIsSet(4)) {
        target = &_lira;
    }
    if (checkIfModeIsSet(2)) {
        target = &_kvh;
    }
    if (checkIfModeIsSet(63)) {
        target = static_cast<XMImuApi*>(&_binary);
    }
    return target != nullptr ? target->processExternalSourceCommand(command, param, size, time) : kEscResultNoSource;
}

bool XMExternalSourcesControllerChannel::sendOutputDataFromMessagesController(unsigned char* data, int size) {
    if (_outputPortId == -1) {
        return false;
    }
    xmWriteDataToPort(_outputPortId, data, size);
    return true;
}

unsigned int XMExternalSourcesControllerChannel::provideInstantTimestampForMessagesController() {
    return _channelDelegate != nullptr ? _channelDelegate->provideInstantTimestampForEscChannel() : 0;
}

void XMExternalSourcesControllerChannel::processDataStructFromExternalSource(void* data, XMEscDataStructType type,
                                                                             int size) {
    if (_sourceDelegate != nullptr) {
        _sourceDelegate->processDataStructFromExternalSource(data, type, size);
    }
}
