/*
 * Turns the serial bytes of two kinds of IMU unit into raw IMU records and, for QIMU, frames the
 * commands sent back. receiveData only stores bytes in the input ring; parseReceivedData later
 * takes them out one at a time through a state machine, and a frame is used only if its checksum
 * matches. Samples reach the IMU delegate while measurement output is on, and log records go to
 * the source delegate either way. Log records and outgoing packets share one output buffer, so
 * each overwrites the last.
 */
#include "imuSubsystem/hardware/xmimucontrollerqimu.h"

#include <algorithm>
#include <cstring>

#include "imuSubsystem/hardware/xmbytes.h"

// Splits a chunk into pieces no longer than the capacity: 2500 bytes for a ring of 1024 go in as
// 1024, 1024 and 452. A capacity of zero must be refused, since the loop would never advance.
void xmAppendToRing(ByteRoundBuf& ring, int capacity, const void* data, int size) {
    if (data == nullptr || size <= 0 || capacity <= 0 || ring.buf == nullptr) {
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int at = 0; at < size; at += capacity) {
        put_rb_s(&ring, bytes + at, std::min(capacity, size - at));
    }
}

XMImuControllerQimu::~XMImuControllerQimu() = default;
XMImuControllerQimuAntenna::~XMImuControllerQimuAntenna() = default;
XMImuControllerKvh::~XMImuControllerKvh() = default;

void XMImuControllerQimu::receiveData(const void* data, int size, unsigned int timestamp) {
    xmAppendToRing(_inputRing, _inputSize, data, size);
    // One time serves all buffered bytes: a packet decoded later carries the time of the latest
    // chunk, even if its own bytes came earlier.
    _receiveTime = timestamp;
}

void XMImuControllerQimu::parseReceivedData(int count) {
    esc_dprint("[QIMU] parseInputData: %d bytes\r\n", count);
    for (int i = 0; i < count && get_num(&_inputRing) > 0; ++i) {
        parseByte(static_cast<unsigned char>(get_rb_1(&_inputRing)));
    }
}

// _parserState is the index in _packet for the next byte: 0 to 3 match the sync letters, 4 takes
// the length, higher values collect the rest. It lives across calls, so a frame may span several
// chunks.
void XMImuControllerQimu::parseByte(unsigned char b) {
    static constexpr unsigned char kSync[4] = {'Q', 'I', 'M', 'U'};
    if (_parserState == 0) {
        if (b == 'Q') {
            std::memset(_packet, 0, sizeof _packet);
            _packet[0] = b;
            _parserState = 1;
        }
        return;
    }
    if (_parserState <= 3) {
        if (b == kSync[_parserState]) {
            _packet[_parserState++] = b;
        } else {
            _parserState = 0;
        }
        return;
    }
    if (_parserState == 4) {
        _packet[4] = b;
        _remaining = b;
        _parserState = 5;
        // A frame carries at least its type, checksum and end byte.
        if (_remaining < 4) {
            _parserState = 0;
        }
        return;
    }
    const int s = _parserState;
    _packet[s] = b;
    _parserState = s + 1;
    if (_parserState > kPacketBufferSize - 1) {
        _parserState = 0;
        return;
    }
    if (--_remaining == 0) {
        // Here s is the index of the end byte, and the checksum sits in the two bytes before it.
        // With a length of 49, s is 53 and the checksum at 51 covers bytes 0 to 50.
        if (CRC2::crc16(0, _packet, s - 2) == xmbytes::getU16(_packet + s - 2)) {
            if (_packet[5] == 0x46) {
                decodeDataStoragePacket();
            } else {
                decodeMeasurementsPacket();
            }
        }
        _parserState = 0;
    }
}

bool XMImuControllerQimu::decodeMeasurementsPacket() {
    const unsigned char type = _packet[5];
    // Measurement data run to offset 45 of the data; a shorter packet is dropped.
    if ((type != 0x80 && type != 0x81) || _packet[4] < 4 + 45) {
        return false;
    }
    // Counted even while output is off, because storageTick reads this counter to tell whether the
    // unit is sending or has fallen silent.
    ++_measurementPacketCounter;
    const unsigned char* d = _packet + 6;
    sExternalImuRawData r;
    r.receiverTimeTag = static_cast<std::int32_t>(_receiveTime);
    r.sourceTimeTag = xmbytes::getU32(d + 1);
    r.status = type == 0x80 ? 0xC01F : 0x001F;
    for (int i = 0; i < 3; ++i) {
        r.dv[i] = xmbytes::getF32(d + 5 + 4 * i);
        r.dtheta[i] = xmbytes::getF32(d + 21 + 4 * i);
        r.raw[i] = xmbytes::getU32(d + 33 + 4 * i);
    }
    r.temperature = xmbytes::getF32(d + 17);
    if (_measurementOutput) {
        deliver(_imuDelegate, &r, EXTERNAL_IMU_RAW_DATA, 0);
    }
    if (_output != nullptr && _outputSize >= kImuRawLogMessageLength) {
        _outputLength = xmFormImuRawDataLogMessage(r, _logSequence++, _output);
        deliver(_sourceDelegate, _output, LOG_DATA, _outputLength);
    }
    return true;
}

void XMImuControllerQimu::decodeDataStoragePacket() {
    // The length also counts type, checksum and end byte, four in all, so a length of 255 carries
    // 251 data bytes, the most storageTick requests at once.
    takeStorageAnswer(_packet + 6, std::max(0, static_cast<int>(_packet[4]) - 4));
}

// Builds the packet in _output and hands it to the messages delegate at once; false means nothing
// was sent. For 0x16 the data argument is unused: the byte count comes from _bytesInPacket, which
// must be set before the call.
bool XMImuControllerQimu::sendOutputPacket(unsigned char type, const unsigned char* data, int size) {
    if (type != 0x05 && type != 0x15 && type != 0x16) {
        return false;
    }
    const int dataBytes = type == 0x05 ? 1 : (type == 0x15 ? 2 + size : 3);
    // Nine bytes surround the data: four sync letters, length, type, two of checksum and the end
    // byte. The length is the data plus four and must fit one byte, so 0x15 can carry 249 bytes
    // after its address.
    if (_output == nullptr || _messagesDelegate == nullptr || size < 0 || 9 + dataBytes > _outputSize ||
        4 + dataBytes > 255 || (type != 0x16 && data == nullptr && size > 0)) {
        return false;
    }
    unsigned char* o = _output;
    std::memcpy(o, "QIMU", 4);
    o[5] = type;
    int at = 6;
    const std::uint16_t address = packetAddress();
    if (type == 0x05) {
        o[at++] = data != nullptr ? data[0] : 0;
    } else if (type == 0x15) {
        xmbytes::putU16(o + at, address);
        std::memcpy(o + at + 2, data, static_cast<std::size_t>(size));
        at += 2 + size;
    } else {
        xmbytes::putU16(o + at, address);
        o[at + 2] = static_cast<unsigned char>(_bytesInPacket);
        at += 3;
    }
    // Counts type, data and the three bytes still to come: a 0x05 packet has at = 7 here and a
    // length of 5. It is set before the checksum, which covers it.
    o[4] = static_cast<unsigned char>(at - 2);
    xmbytes::putU16(o + at, CRC2::crc16(0, o, at));
    at += 2;
    o[at++] = 0x0D;
    _outputLength = at;
    _messagesDelegate->sendOutputDataFromMessagesController(o, at);
    return true;
}

void XMImuControllerQimu::sendOutputControl(bool start) {
    _commandByte = start ? 3 : 0;
    sendOutputPacket(0x05, &_commandByte, 1);
}

void XMImuControllerQimu::sendStorageWritePacket(const unsigned char* data, int count) {
    sendOutputPacket(0x15, data, count);
}

void XMImuControllerQimu::sendStorageReadPacket() { sendOutputPacket(0x16, nullptr, 0); }

std::int32_t XMImuControllerQimu::processExternalSourceCommand(XMExternalSourceCommandType command, void* param, int,
                                                               unsigned int) {
    esc_dprint("[QIMU] EscProcessExternalSourceCommand\r\n");
    // While a command runs even the plain queries are refused, so nothing can replace the state it
    // works on.
    if (_commandState != 0) {
        esc_dprint("[QIMU] (Error) Command Controller BUSY\r\n");
        return kEscResultBusy;
    }
    switch (command) {
        case ESC_CMD_GET_DEVICE_TYPE:
            return deviceTypeCode();
        case ESC_CMD_HAVE_DATA_STORAGE:
            return 1;
        case ESC_CMD_GET_DATA_STORAGE_SIZE:
            return static_cast<std::int32_t>(kEscDataStorageSize);
        default: {
            // storageCommand leaves result alone for a command it does not know, so this preset
            // answer goes back.
            std::int32_t result = kEscResultNotACommand;
            storageCommand(command, param, result);
            return result;
        }
    }
}

void XMImuControllerQimu::processRealTimeTick(unsigned int now) {
    processRealTimeTickBackJump(now);
    if (!isNeedToDelayCommandProcessing(now)) {
        storageTick(now);
    }
}

void XMImuControllerKvh::receiveData(const void* data, int size, unsigned int timestamp) {
    xmAppendToRing(_inputRing, _inputSize, data, size);
    _receiveTime = timestamp;
}

void XMImuControllerKvh::parseReceivedData(int count) {
    esc_dprint("ImuControllerKvh parseInputData: %d bytes\r\n", count);
    static constexpr unsigned char kHeader[4] = {0xFE, 0x81, 0xFF, 0x55};
    for (int i = 0; i < count && get_num(&_inputRing) > 0; ++i) {
        const auto b = static_cast<unsigned char>(get_rb_1(&_inputRing));
        if (_parserState < 4) {
            if (b == kHeader[_parserState]) {
                ++_parserState;
                _byteCount = 0;
            } else {
                _parserState = 0;
            }
            continue;
        }
        _message[_byteCount++] = b;
        if (_byteCount == 32) {
            _parserState = 0;
            decodePacket();
        }
    }
}

bool XMImuControllerKvh::decodePacket() {
    // The sum covers the 30 bytes after the header and is at most 30 * 255 = 7650, so it fits the
    // 16 bits stored in the last two bytes.
    unsigned sum = 0;
    for (int i = 0; i < 30; ++i) {
        sum += _message[i];
    }
    const unsigned stored = static_cast<unsigned>((_message[30] << 8) | _message[31]);
    if ((sum & 0xFFFF) != stored || _message[28] != 0x77) {
        return false;
    }
    // Shifts make the result independent of the host's byte order: 3F 80 00 00 becomes 0x3F800000,
    // which is 1.0.
    auto bigEndianFloat = [this](int at) {
        const std::uint32_t bits = (static_cast<std::uint32_t>(_message[at]) << 24) |
                                   (static_cast<std::uint32_t>(_message[at + 1]) << 16) |
                                   (static_cast<std::uint32_t>(_message[at + 2]) << 8) | _message[at + 3];
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    };
    sExternalImuRawData r;
    r.receiverTimeTag = static_cast<std::int32_t>(_receiveTime);
    r.status = 0xC007;
    for (int i = 0; i < 3; ++i) {
        r.dtheta[i] = bigEndianFloat(4 * i);
        r.dv[i] = bigEndianFloat(12 + 4 * i);
    }
    esc_dprint("[KVH]  (OK) parsed data message \r\n");
    if (_measurementOutput) {
        deliver(_imuDelegate, &r, EXTERNAL_IMU_RAW_DATA, 0);
    }
    if (_output != nullptr && _outputSize >= kImuRawLogMessageLength) {
        _outputLength = xmFormImuRawDataLogMessage(r, _logSequence++, _output);
        esc_dprint("[KVH]  (OK) log message \r\n");
        deliver(_sourceDelegate, _output, LOG_DATA, _outputLength);
    }
    return true;
}

// Start and stop only switch delivery to the IMU delegate. Nothing is sent to the unit, and log
// records continue while delivery is off.
std::int32_t XMImuControllerKvh::processExternalSourceCommand(XMExternalSourceCommandType command, void*, int,
                                                              unsigned int) {
    esc_dprint("[KVH]  EscProcessExternalSourceCommand\r\n");
    switch (command) {
        case ESC_CMD_START_MEASUREMENTS:
            _measurementOutput = true;
            return kEscResultAccepted;
        case ESC_CMD_STOP_MEASUREMENTS:
            _measurementOutput = false;
            return kEscResultAccepted;
        case ESC_CMD_GET_DEVICE_TYPE:
            return 2;
        case ESC_CMD_HAVE_DATA_STORAGE:
        case ESC_CMD_GET_DATA_STORAGE_SIZE:
            return 0;
        default:
            return kEscResultNotACommand;
    }
}
