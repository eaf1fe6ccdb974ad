#include "imuSubsystem/hardware/xmescontroller.h"

#include <cstring>

void XMEscConfig::print() const {
    esc_dprint("=====================\n");
    esc_dprint("===== EscConfig print\n");
    esc_dprint("\nEsc single channel mode enabled: %s\n", singleChannelModeFlag ? "YES" : "NO");
    for (int i = 0; i < kEscChannelsNum; ++i) {
        esc_dprint("\nChannel with index #%d parameters:\n", i);
        channels[i].print();
    }
    esc_dprint("\n=====================\n");
    esc_dprint("=====================\n");
}

int XMExternalSourcesController::depthOf(int type) {
    return (type == EXTERNAL_IMU_RAW_DATA || type == ODOMETERS_MEASUREMENTS || type == EXTERNAL_INCLINOMETER_RAW_DATA)
               ? 30
               : 5;
}

XMExternalSourcesController::XMExternalSourcesController() {
    int offset = 0;
    for (int t = 1; t <= 13; ++t) {
        _fifoOffset[t] = offset;
        offset += depthOf(t) * xmEscRecordSize(static_cast<XMEscDataStructType>(t));
    }
    if (offset != static_cast<int>(sizeof _fifoStorage)) {
        assert_failed("AppFw/src/imuSubsystem/hardware/xmescontroller", __LINE__, "fifo storage size");
    }
    initByteRoundBuf(&_log, _logStorage, kLogBufferCapacity);
    for (auto& c : _channels) {
        c.connectDelegates(this, static_cast<XMExternalSourceDelegateApi*>(static_cast<XMImuDelegateApi*>(this)), this,
                           this, this);
    }
    resetEsc();
}

XMExternalSourcesController::~XMExternalSourcesController() = default;

unsigned char* XMExternalSourcesController::slot(int type, int index) {
    return _fifoStorage + _fifoOffset[type] + index * xmEscRecordSize(static_cast<XMEscDataStructType>(type));
}

void XMExternalSourcesController::resetEsc() {
    clearExternalDevicesDataBuffers();
    _storageLength = 0;
    _singleChannelModeFlag = false;
    for (auto& c : _channels) {
        c.resetChannel();
    }
    LogBufferClear();
    clearArrayOfTotalParsedDataCounters();
    clearArrayOfParsedDataCountersDuringParseStep();
}

int XMExternalSourcesController::getFreeNumOfChannels() const {
    int n = 0;
    for (const auto& c : _channels) {
        n += c.channelIsConnectedToPort() ? 0 : 1;
    }
    return n;
}

int XMExternalSourcesController::seekAvailableFreeChannel() const {
    for (int i = 0; i < kEscChannelsNum; ++i) {
        if (!_channels[i].channelIsConnectedToPort()) {
            return i;
        }
    }
    return -1;
}

int XMExternalSourcesController::seekChannelByPortInputID(short id) const {
    for (int i = 0; i < kEscChannelsNum; ++i) {
        if (_channels[i].getConnectedPortInputID() == id) {
            return i;
        }
    }
    return -1;
}

int XMExternalSourcesController::seekChannelByPortOutputID(short id) const {
    for (int i = 0; i < kEscChannelsNum; ++i) {
        if (_channels[i].getConnectedPortOutputID() == id) {
            return i;
        }
    }
    return -1;
}

bool XMExternalSourcesController::setSingleChannelModeEnabled(bool on) {
    if (on == _singleChannelModeFlag) {
        return true;
    }
    resetEsc();
    if (on && !_channels[0].connectPort(ESC_VIRTUAL_PORT_ID_FOR_SINGLE_CHANNEL_MODE, -1)) {
        esc_dprint("{ESC}  (Error) Failed to set singleChannelModeFlag to value: %s. ESC is reset\r\n", "ON");
        return false;
    }
    _singleChannelModeFlag = on;
    esc_dprint("{ESC} Set singleChannelModeFlag to value: %s (successfully)\r\n", on ? "ON" : "OFF");
    return true;
}

bool XMExternalSourcesController::establishPortConnection(short in, short out) {
    if (_singleChannelModeFlag) {
        esc_dprint("{ESC}  (Notification) establishPortConnection request in single channel mode (portInputID: %d, "
                   "portOutputID: %d). Return TRUE\r\n",
                   in, out);
        return true;
    }
    const int free = seekAvailableFreeChannel();
    if (free < 0) {
        esc_dprint("{ESC}  (Error) No free channel\r\n");
        return false;
    }
    esc_dprint("{ESC}  Found free channel %d\r\n", free);
    if (in == -1) {
        esc_dprint("{ESC}  (Error) portInputID [%d] is undefined. Can not link it to channel.\r\n", in);
        return false;
    }
    if (const int c = seekChannelByPortInputID(in); c >= 0) {
        esc_dprint("{ESC}  (Error) portInputID [%d] is alredy linked with channel %d\r\n", in, c);
        return false;
    }
    if (out != -1) {
        if (const int c = seekChannelByPortOutputID(out); c >= 0) {
            esc_dprint("{ESC}  (Error) portOutputID [%d] is alredy linked with channel %d\r\n", out, c);
            return false;
        }
    } else {
        esc_dprint("{ESC}  (Warning) portOutputID [%d] is undefined. Output will be unavailable.\r\n", out);
    }
    if (!_channels[free].connectPort(in, out)) {
        esc_dprint("{ESC}  (Error) failed to connect port somehow...\r\n");
        return false;
    }
    esc_dprint("{ESC}  (OK) Channel %d connected to portInputID %d, portOutputID %d\r\n", free, in, out);
    return true;
}

bool XMExternalSourcesController::breakPortConnection(short in) {
    if (_singleChannelModeFlag) {
        esc_dprint("{ESC}  (Notification) breakPortConnection request in single channel mode (portInputID: %d). "
                   "Return TRUE\r\n",
                   in);
        return true;
    }
    const int c = seekChannelByPortInputID(in);
    if (c < 0) {
        esc_dprint("{ESC}  (Error) Channel with input ID %d not found\r\n", in);
    } else {
        _channels[c].disconnectPort();
    }
    return true;
}

bool XMExternalSourcesController::setModesToPort(short in, const unsigned char* modes, unsigned char count) {
    if (count > kEscChannelMaxModes) {
        esc_dprint("{ESC}  (Error) numOfModes is too much\r\n");
        return false;
    }
    if (_singleChannelModeFlag) {
        esc_dprint("{ESC}  (Notification) setModesToPort request in single channel mode. Set portInputID to "
                   "ESC_VIRTUAL_PORT_ID_FOR_SINGLE_CHANNEL_MODE\r\n");
        in = ESC_VIRTUAL_PORT_ID_FOR_SINGLE_CHANNEL_MODE;
    }
    const int target = seekChannelByPortInputID(in);
    if (target < 0) {
        esc_dprint("{ESC}  (Error) Channel with input ID %d not found\r\n", in);
        return false;
    }
    esc_dprint("{ESC}  setModesToPort: channel %d\r\n", target);
    if (count == 0 || modes == nullptr) {
        _channels[target].setChannelModes(modes, 0);
        esc_dprint("{ESC}  (Error) failed to set channel modes\r\n");
        return false;
    }
    int predefined = 0;
    bool binary = false;
    for (int i = 0; i < count; ++i) {
        if (count > 1 && modes[i] == 0) {
            esc_dprint("{ESC}  (Error) Try tp set NONE mode with other modes\r\n");
            return false;
        }
    }
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            if (modes[i] == modes[j]) {
                esc_dprint("{ESC}  (Error) Mode %d is contained several times\r\n", modes[i]);
                return false;
            }
        }
        predefined += xmEscIsPredefinedImu(modes[i]) ? 1 : 0;
        binary = binary || xmEscIsBinaryMode(modes[i]);
    }
    if (predefined > 1) {
        esc_dprint("{ESC}  (Error) Try to set several predefined IMUs (incompatible)\r\n");
        return false;
    }
    if (predefined == 1 && binary) {
        esc_dprint("{ESC}  (Error) Try to set several predefined IMU and binary mode (incompatible)\r\n");
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const unsigned char m = modes[i];
        for (int c = 0; c < kEscChannelsNum; ++c) {
            if (c == target) {
                continue;
            }
            const auto& other = _channels[c];
            if (other.checkIfModeIsSet(m)) {
                if (m != 0) {
                    esc_dprint("{ESC}  (Error) Mode %d is already set on channel %d\r\n", m, c);
                    return false;
                }
                continue;
            }
            if ((m == 63 || xmEscIsPredefinedImu(m)) &&
                (other.checkIfModeIsSet(1) || other.checkIfModeIsSet(3) || other.checkIfModeIsSet(2) ||
                 other.checkIfModeIsSet(4) || other.checkIfModeIsSet(63))) {
                esc_dprint("{ESC}  (Error) simultaneous IMU modes %d on channel %d\r\n", m, c);
                return false;
            }
            if ((m == 66 || m == 4) && (other.checkIfModeIsSet(66) || other.checkIfModeIsSet(4))) {
                esc_dprint("{ESC}  (Error) simultaneous Inclinometer modes %d on channel %d\r\n", m, c);
                return false;
            }
        }
    }
    if (!_channels[target].setChannelModes(modes, count)) {
        esc_dprint("{ESC}  (Error) failed to set channel modes\r\n");
        return false;
    }
    esc_dprint("{ESC}  (Success) Set modes to channel with index %d:\r\n", target);
    for (int i = 0; i < count; ++i) {
        esc_dprint("\tset mode = [%d]\r\n", modes[i]);
    }
    esc_dprint("{ESC}  (OK) setModesToPort\r\n");
    return true;
}

bool XMExternalSourcesController::portIsConnected(short in) {
    if (_singleChannelModeFlag) {
        esc_dprint("{ESC}  (Notification) portIsConnected request in single channel mode. Set portInputID to "
                   "ESC_VIRTUAL_PORT_ID_FOR_SINGLE_CHANNEL_MODE\r\n");
        in = ESC_VIRTUAL_PORT_ID_FOR_SINGLE_CHANNEL_MODE;
    }
    return seekChannelByPortInputID(in) >= 0;
}

void XMExternalSourcesController::getConnectedPortsList(short* ids, unsigned char* count) const {
    for (int i = 0; i < 10; ++i) {
        ids[i] = -1;
    }
    unsigned char n = 0;
    for (const auto& c : _channels) {
        if (c.channelIsConnectedToPort()) {
            ids[n++] = c.getConnectedPortInputID();
        }
    }
    *count = n;
}

bool XMExternalSourcesController::getModesForPort(short in, unsigned char* modes, unsigned char* count) {
    if (_singleChannelModeFlag) {
        esc_dprint("{ESC}  (Notification) getModesForPort request in single channel mode. Set portInputID to "
                   "ESC_VIRTUAL_PORT_ID_FOR_SINGLE_CHANNEL_MODE\r\n");
        in = ESC_VIRTUAL_PORT_ID_FOR_SINGLE_CHANNEL_MODE;
    }
    const int c = seekChannelByPortInputID(in);
    if (c < 0) {
        modes[0] = 0;
        *count = 1;
        return false;
    }
    return _channels[c].getChannelModes(modes, count);
}

void XMExternalSourcesController::applyEscConfig(const XMEscConfig& config) {
    _singleChannelModeFlag = config.singleChannelModeFlag;
    for (int i = 0; i < kEscChannelsNum; ++i) {
        _channels[i].applyChannelConfig(config.channels[i]);
    }
}

XMEscConfig XMExternalSourcesController::provideCopyOfEscConfig() const {
    XMEscConfig c;
    c.singleChannelModeFlag = _singleChannelModeFlag;
    for (int i = 0; i < kEscChannelsNum; ++i) {
        c.channels[i] = _channels[i].provideChannelConfig();
    }
    return c;
}

void XMExternalSourcesController::receiveDataFromPort(void* data, int size, short portInputId, unsigned int timestamp) {
    if (_singleChannelModeFlag) {
        esc_dprint("{ESC}  (Notification) receiveDataFromPort request in single channel mode. Set port_id to "
                   "ESC_VIRTUAL_PORT_ID_FOR_SINGLE_CHANNEL_MODE\r\n");
        portInputId = ESC_VIRTUAL_PORT_ID_FOR_SINGLE_CHANNEL_MODE;
    }
    const int c = seekChannelByPortInputID(portInputId);
    if (c < 0 || portInputId == -1) {
        esc_dprint("{ESC}  (Error) Channel with input ID %d not found\r\n", portInputId);
        return;
    }
    esc_dprint("{ESC}  receiveDataFromPort: size %d, portInputID %d\r\n", size, portInputId);
    _channels[c].receiveDataFromPort(data, size, portInputId, timestamp);
}

int XMExternalSourcesController::parseReceivedData(int maxBytes) {
    for (auto& c : _channels) {
        if (c.parseReceivedData(maxBytes) == 1) {
            return 1;
        }
    }
    return 0;
}

int XMExternalSourcesController::parseReceivedDataWithGettingParsedDataNum(int* counts, int maxBytes) {
    clearArrayOfParsedDataCountersDuringParseStep();
    const int result = parseReceivedData(maxBytes);
    for (int i = 0; i < kEscDataTypesNum; ++i) {
        counts[i] = _parsedDataCountersDuringParseStep[i];
    }
    return result;
}

void XMExternalSourcesController::processRealTimeTick(unsigned int now) {
    for (auto& c : _channels) {
        c.processRealTimeTick(now);
    }
}

unsigned int XMExternalSourcesController::provideInstantTimestampForEscChannel() { return xmGetTime(); }

void XMExternalSourcesController::processDataStructFromExternalSource(void* record, XMEscDataStructType type,
                                                                      int size) {
    if (type < 0 || type > LOG_DATA) {
        esc_dprint("{ESC}  Obtained parsed esc data struct of unknown type = %d\r\n", static_cast<int>(type));
        return;
    }
    if (type == IMU_DATA_STORAGE) {
        if (size < 1 || size > kEscDataStorageBlockMax || record == nullptr) {
            esc_dprint("{ESC} Data size received from IMU data storage is too big! Can not cache it!\r\n");
            return;
        }
        std::memcpy(_storage, record, static_cast<std::size_t>(size));
        _storageLength = size;
        _totalParsedDataCounters[type] += size;
        _parsedDataCountersDuringParseStep[type] += size;
        return;
    }
    if (type == LOG_DATA) {
        if (size >= 1 && record != nullptr) {
            LogBufferPut(static_cast<const unsigned char*>(record), size);
            _totalParsedDataCounters[type] += size;
            _parsedDataCountersDuringParseStep[type] += size;
        }
        return;
    }
    if (record == nullptr) {
        return;
    }
    Fifo& f = _fifos[type];
    const int depth = depthOf(type);
    std::memcpy(slot(type, f.wr), record, static_cast<std::size_t>(xmEscRecordSize(type)));
    f.wr = (f.wr + 1) % depth;
    if (f.count == depth) {
        f.rd = f.wr;
    } else {
        ++f.count;
    }
    ++_totalParsedDataCounters[type];
    ++_parsedDataCountersDuringParseStep[type];
}

bool XMExternalSourcesController::haveData(XMEscDataStructType type) const {
    if (type == IMU_DATA_STORAGE) {
        return _storageLength > 0;
    }
    if (type > IMU_DATA_STORAGE && type < LOG_DATA) {
        return _fifos[type].count != 0;
    }
    if (type == LOG_DATA) {
        return get_num(&_log) > 0;
    }
    return false;
}

int XMExternalSourcesController::getDataNum(XMEscDataStructType type) const {
    if (type == IMU_DATA_STORAGE) {
        return _storageLength;
    }
    if (type > IMU_DATA_STORAGE && type < LOG_DATA) {
        return _fifos[type].count;
    }
    if (type == LOG_DATA) {
        return get_num(&_log);
    }
    return 0;
}

bool XMExternalSourcesController::getData(void* out, XMEscDataStructType type, int size) {
    if (type == IMU_DATA_STORAGE) {
        if (_storageLength == 0 || size == 0 || size != _storageLength || out == nullptr) {
            return false;
        }
        std::memcpy(out, _storage, static_cast<std::size_t>(_storageLength));
        _storageLength = 0;
        return true;
    }
    if (type > IMU_DATA_STORAGE && type < LOG_DATA) {
        Fifo& f = _fifos[type];
        if (f.count == 0) {
            return false;
        }
        if (out != nullptr) {
            std::memcpy(out, slot(type, f.rd), static_cast<std::size_t>(xmEscRecordSize(type)));
        }
        --f.count;
        f.rd = (f.rd + 1) % depthOf(type);
        return true;
    }
    return false;
}

bool XMExternalSourcesController::clearData(XMEscDataStructType type) {
    if (type == IMU_DATA_STORAGE) {
        _storageLength = 0;
        return true;
    }
    if (type > IMU_DATA_STORAGE && type < LOG_DATA) {
        _fifos[type] = Fifo();
        return true;
    }
    if (type == LOG_DATA) {
        LogBufferClear();
        return true;
    }
    return false;
}

void XMExternalSourcesController::clearExternalDevicesDataBuffers() {
    for (int t = 1; t <= 13; ++t) {
        _fifos[t] = Fifo();
    }
}

void XMExternalSourcesController::clearArrayOfParsedDataCountersDuringParseStep() {
    std::memset(_parsedDataCountersDuringParseStep, 0, sizeof _parsedDataCountersDuringParseStep);
}

void XMExternalSourcesController::clearArrayOfTotalParsedDataCounters() {
    std::memset(_totalParsedDataCounters, 0, sizeof _totalParsedDataCounters);
}

void XMExternalSourcesController::resetTotalParsedDataCounterForType(XMEscDataStructType type) {
    if (type >= 0 && type < kEscDataTypesNum) {
        _totalParsedDataCounters[type] = 0;
    }
}

int XMExternalSourcesController::getTotalParsedDataCounterForType(XMEscDataStructType type) const {
    return (type >= 0 && type < kEscDataTypesNum) ? _totalParsedDataCounters[type] : 0;
}

void XMExternalSourcesController::LogBufferPut(const unsigned char* data, int size) {
    if (data == nullptr || size <= 0) {
        return;
    }
    // A full log buffer is emptied whole rather than keeping a cut-off message.
    xmAppendToRing(_log, kLogBufferCapacity, data, size);
    if (get_num(&_log) >= kLogBufferCapacity) {
        LogBufferClear();
    }
}

int XMExternalSourcesController::LogBufferGetAll(unsigned char* out) {
    const int n = get_num(&_log);
    if (n == 0 || out == nullptr) {
        return 0;
    }
    return get_rb_s(&_log, out, n);
}

std::int32_t XMExternalSourcesController::processExternalSourceCommand(XMExternalSourceCommandType command, void* data,
                                                                       int size, unsigned int timestamp) {
    std::int32_t result = kEscResultNoChannel;
    for (int i = 0; i < kEscChannelsNum; ++i) {
        if (!_channels[i].channelIsConnectedToPort()) {
            continue;
        }
        result = _channels[i].processExternalSourceCommand(command, data, size, timestamp);
        if (result != kEscResultNoSource) {
            esc_dprint("[ESC]  processExternalSourceCommand result: channel %d result %X\r\n", i,
                       static_cast<unsigned>(result));
            break;
        }
    }
    if (command == ESC_CMD_GET_DEVICE_TYPE && (result == kEscResultNoChannel || result == kEscResultNoSource)) {
        return 0;
    }
    return result;
}
