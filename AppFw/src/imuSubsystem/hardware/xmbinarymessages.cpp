/*
 * Turns a byte stream of framed messages into typed records for the delegates, and forms log
 * messages from records. receiveData fills a ring buffer, parseReceivedData drains it through the
 * state machine in parseByte, and a complete ES message goes through decodeMessage to
 * decodeTableMessage, which checks it, unpacks it and delivers it. The body is then delivered once
 * more as a log. The kMessages table drives both directions, so its field strings must match the
 * record structs and the wire lengths. A table message is accepted only if its mode was added with
 * addMode beforehand.
 */
#include "imuSubsystem/hardware/xmbinarymessages.h"

#include <cstring>
#include <string>

#include "imuSubsystem/hardware/xmbytes.h"

namespace {

// Field widths of a record in order: '1', '2', '4' and '8' bytes. A record's layout in memory puts each
// field at the next multiple of its width; on the wire the fields follow each other unpadded.
constexpr const char* kStampedHeader = "444212";
// Five bytes on the wire but six in memory, as the last field moves from offset 3 to 4.
constexpr const char* kParameterHead = "212";

// The length counts the whole body, including id and check byte. For 0x0107 that is 2 (id) + 5
// (head) + 12 (three fields) + 1 (check) = 20; a stamped body has 4 bytes of id and sequence and a
// 17-byte header instead.
struct MessageSpec {
    std::uint16_t id;
    unsigned char mode;
    XMEscDataStructType type;
    int length;
    bool stamped;
    const char* fields;  // after the stamped header or the parameter head
    int recordSize;
    enum Delegate { Navigation, Imu, Wheel, Source } delegate;
};

// Changing a record struct means changing its field string and length here too. Records must also
// fit the 128-byte buffer in decodeTableMessage; the largest, sExternalPoiData, takes 120 bytes
// with its tail padding.
const MessageSpec kMessages[] = {
    {0x0102, 64, EXTERNAL_NAVIGATION_DATA, 110, true, "8884444444444444444", sizeof(sExternalNavigationData),
     MessageSpec::Navigation},
    {0x0103, 64, EXTERNAL_NAVIGATION_DATA_COVARIANCES, 94, true, "444444444444444444",
     sizeof(sExternalNavigationDataCovariances), MessageSpec::Navigation},
    {0x0106, 64, EXTERNAL_POI_DATA, 114, true, "88844444444444444444", sizeof(sExternalPoiData),
     MessageSpec::Navigation},
    {0x0107, 64, EXTERNAL_LEVER_ARM, 20, false, "444", sizeof(sExternalLeverArm), MessageSpec::Navigation},
    {0x0201, 63, EXTERNAL_IMU_RAW_DATA, 62, true, "4444444444", sizeof(sExternalImuRawData), MessageSpec::Imu},
    {0x0204, 63, EXTERNAL_IMU_SENSORS_NOISE_PARAMS, 92, false, "444444444444444444444",
     sizeof(sExternalImuSensorsNoiseParams), MessageSpec::Imu},
    {0x0205, 63, EXTERNAL_IMU_SENSORS_BIASES_TEMP_DRIFT_PARAMS, 80, false, "444444444444444444",
     sizeof(sExternalImuSensorsBiasesTempDriftParams), MessageSpec::Imu},
    {0x0301, 65, ODOMETERS_MEASUREMENTS, 42, true, "44444", sizeof(sExternalOdometerRawData), MessageSpec::Wheel},
    {0x0302, 65, ODOMETERS_PARAMS, 52, false, "2442442442444", sizeof(sOdometersParams), MessageSpec::Wheel},
    {0x0303, 65, ODOMETERS_COORDINATES, 56, false, "444444444444", sizeof(sOdometersCoordinates),
     MessageSpec::Wheel},
    {0x0401, 66, EXTERNAL_INCLINOMETER_RAW_DATA, 38, true, "4444", sizeof(sExternalInclinometerRawData),
     MessageSpec::Source},
    {0x8001, 67, DIRECT_TRACKING_LOOP_CORRECTION, 38, true, "22444", sizeof(sDirectTrackingLoopCorrection),
     MessageSpec::Source},
    {0x8002, 67, INDIRECT_TRACKING_LOOP_CORRECTION, 58, true, "444444444", sizeof(sIndirectTrackingLoopCorrection),
     MessageSpec::Source},
};

// Rounds up to a multiple of width: offset 15 with width 2 gives 16 / 2 * 2 = 16, and offset 18
// with width 8 gives 25 / 8 * 8 = 24.
int alignUp(int offset, int width) { return (offset + width - 1) / width * width; }

// Copies the packed fields at `wire` into the record's aligned slots; returns the new wire and
// record offsets through the references.
void unpackFields(const char* fields, const unsigned char*& wire, unsigned char* record, int& at) {
    // The record offset carries over from the call for the header to the call for the fields, so
    // the first field is aligned relative to the record's start. After the stamped header it
    // stands at 18, and a following double goes to 24.
    for (const char* f = fields; *f != '\0'; ++f) {
        const int w = *f - '0';
        at = alignUp(at, w);
        switch (w) {
            case 1:
                record[at] = *wire;
                break;
            case 2: {
                // Values go through a local and memcpy because the slot is reached through a byte
                // pointer; the wire side is read by xmbytes without needing alignment.
                const std::uint16_t v = xmbytes::getU16(wire);
                std::memcpy(record + at, &v, 2);
                break;
            }
            case 4: {
                const std::uint32_t v = xmbytes::getU32(wire);
                std::memcpy(record + at, &v, 4);
                break;
            }
            default: {
                const double v = xmbytes::getF64(wire);
                std::memcpy(record + at, &v, 8);
                break;
            }
        }
        wire += w;
        at += w;
    }
}

// Mirror image of unpackFields: it skips the padding in the record and writes the fields back to
// back, so both must walk the same field string.
void packFields(const char* fields, const unsigned char* record, unsigned char*& wire, int& at) {
    for (const char* f = fields; *f != '\0'; ++f) {
        const int w = *f - '0';
        at = alignUp(at, w);
        switch (w) {
            case 1:
                *wire = record[at];
                break;
            case 2: {
                std::uint16_t v;
                std::memcpy(&v, record + at, 2);
                xmbytes::putU16(wire, v);
                break;
            }
            case 4: {
                std::uint32_t v;
                std::memcpy(&v, record + at, 4);
                xmbytes::putU32(wire, v);
                break;
            }
            default: {
                double v;
                std::memcpy(&v, record + at, 8);
                xmbytes::putF64(wire, v);
                break;
            }
        }
        wire += w;
        at += w;
    }
}

int formStampedLogMessage(std::uint16_t id, const char* fields, const void* record, std::uint16_t sequence,
                          unsigned char* out) {
    unsigned char* wire = out;
    xmbytes::putU16(wire, id);
    xmbytes::putU16(wire + 2, sequence);
    wire += 4;
    // Starts at the record's first byte and is shared by both calls, as in decoding.
    int at = 0;
    packFields(kStampedHeader, static_cast<const unsigned char*>(record), wire, at);
    packFields(fields, static_cast<const unsigned char*>(record), wire, at);
    const int n = static_cast<int>(wire - out);
    // The check byte covers everything before it, id and sequence included, and is itself counted
    // in the returned length: 61 + 1 = 62 for raw IMU data.
    out[n] = CRC1::crc8(out, n);
    return n + 1;
}

// Both callers in this file pass ids that the table holds, so they do not reach the fallback to
// the first entry.
const MessageSpec& specOf(std::uint16_t id) {
    for (const auto& m : kMessages) {
        if (m.id == id) {
            return m;
        }
    }
    return kMessages[0];
}

bool isLetter(unsigned char b) { return b >= 'A' && b <= 'Z'; }
// Accepts upper-case digits only; -1 for anything else makes the parser abandon the header.
int hexValue(unsigned char b) {
    if (b >= '0' && b <= '9') {
        return b - '0';
    }
    if (b >= 'A' && b <= 'F') {
        return b - 'A' + 10;
    }
    return -1;
}

}  // namespace

// Log bodies vary in length and have no fixed record size, so they yield 0, as does a type the
// table does not list.
int xmEscRecordSize(XMEscDataStructType type) {
    switch (type) {
        case IMU_DATA_STORAGE:
            return kEscDataStorageBlockMax;
        case LOG_DATA:
            return 0;
        default:
            break;
    }
    for (const auto& m : kMessages) {
        if (m.type == type) {
            return m.recordSize;
        }
    }
    return 0;
}

int xmFormImuRawDataLogMessage(const sExternalImuRawData& record, std::uint16_t sequence, unsigned char* out) {
    return formStampedLogMessage(kMsgIdImuRawData, specOf(kMsgIdImuRawData).fields, &record, sequence, out);
}

int xmFormInclinometerRawDataLogMessage(const sExternalInclinometerRawData& record, std::uint16_t sequence,
                                        unsigned char* out) {
    return formStampedLogMessage(kMsgIdInclinometerRawData, specOf(kMsgIdInclinometerRawData).fields, &record,
                                 sequence, out);
}

XMBinaryMessagesController::XMBinaryMessagesController() { determineSystemEndianness(); }

XMBinaryMessagesController::~XMBinaryMessagesController() = default;

// The time is taken even when no bytes are stored. It applies to whatever is parsed afterwards, so
// receiving again before parsing gives the earlier bytes the later time.
void XMBinaryMessagesController::receiveData(const void* data, int size, unsigned int timestamp) {
    if (data != nullptr && size > 0 && _input != nullptr) {
        put_rb_s(&_inputRing, static_cast<const unsigned char*>(data), size);
    }
    _receiveTime = timestamp;
}

void XMBinaryMessagesController::parseReceivedData(int count) {
    if (count <= 0) {
        return;
    }
    // Stops early when the ring holds fewer than count bytes.
    for (int i = 0; i < count && get_num(&_inputRing) > 0; ++i) {
        parseByte(static_cast<unsigned char>(get_rb_1(&_inputRing)));
    }
}

// States 0 and 1 wait for two capital letters, 2 to 4 for three hex digits, and from 5 on the body
// is collected. From state 2 the state is also the index in _message where the next byte goes, so
// the body always starts at offset 5.
void XMBinaryMessagesController::parseByte(unsigned char b) {
    if (_parserState == 0) {
        if (isLetter(b)) {
            std::memset(_message, 0, sizeof _message);
            _message[0] = b;
            _parserState = 1;
        }
        return;
    }
    if (_parserState == 1) {
        if (isLetter(b)) {
            _message[1] = b;
            _parserState = 2;
        } else {
            _parserState = 0;
        }
        return;
    }
    if (_parserState <= 4) {
        // A wrong digit discards the header, and the byte itself is not tried as a new first
        // letter.
        if (hexValue(b) < 0) {
            _parserState = 0;
            return;
        }
        _message[_parserState++] = b;
        if (_parserState == 5) {
            _identifier = static_cast<std::uint16_t>(_message[0] | (_message[1] << 8));
            _bodyCount = 0;
            // Three digits, highest first: "03E" is 0 * 256 + 3 * 16 + 14 = 62, the length of a
            // raw IMU message.
            _messageLength = hexValue(_message[2]) * 256 + hexValue(_message[3]) * 16 + hexValue(_message[4]);
        }
        return;
    }
    _message[_parserState++] = b;
    ++_bodyCount;
    // Three digits can announce up to 4095 bytes, more than the buffer holds. This test comes
    // before the one for completion, so the longest body that gets through is 1018 bytes (5 + 1018
    // = 1023).
    if (_parserState >= kMessageBufferSize) {
        _parserState = 0;
        return;
    }
    if (_bodyCount == _messageLength) {
        esc_dprint("[BinaryMessagesController] messageID = %c%c  ", _message[0], _message[1]);
        esc_dprint("messageLength = %X\r\n", static_cast<unsigned>(_messageLength));
        // The order matters: decoding puts the receive time into a stamped body, so the log
        // delivered afterwards carries that time and a matching check byte.
        if (_message[0] == 'E' && _message[1] == 'S' && decodeMessage()) {
            esc_dprint("[BinaryMessagesController] (OK) log message \r\n");
            deliver(_sourceDelegate, _message + 5, LOG_DATA, _messageLength);
        }
        _parserState = 0;
    }
}

// The id fills the first two body bytes, so a shorter body is refused before it is read. An
// unknown id also returns false, and such a message is not logged.
bool XMBinaryMessagesController::decodeMessage() {
    if (_messageLength < 2) {
        return false;
    }
    const std::uint16_t id = xmbytes::getU16(_message + 5);
    for (int i = 0; i < static_cast<int>(sizeof kMessages / sizeof kMessages[0]); ++i) {
        if (kMessages[i].id == id) {
            return decodeTableMessage(i);
        }
    }
    return false;
}

bool XMBinaryMessagesController::decodeTableMessage(int index) {
    const MessageSpec& m = kMessages[index];
    unsigned char* body = _message + 5;
    const int l = _messageLength;
    // The exact length is compared first, so the check byte is looked up and the fields are read
    // only within a body of the expected size.
    if (l != m.length || body[l - 1] != CRC1::crc8(body, l - 1)) {
        return false;
    }
    if (!checkIfModeIsSet(m.mode)) {
        return false;
    }
    // Zeroed so that the padding between fields has a defined value, and aligned to 8 for records
    // that hold doubles.
    alignas(8) unsigned char record[128] = {};
    // Skips id and sequence in a stamped body, but only the id in a parameter message, whose head
    // follows directly.
    _cursor = body + (m.stamped ? 4 : 2);
    int at = 0;
    unpackFields(m.stamped ? kStampedHeader : kParameterHead, _cursor, record, at);
    unpackFields(m.fields, _cursor, record, at);
    if (m.stamped) {
        // receiverTimeTag is the first member of each stamped record, so the local receive time
        // replaces the value sent on the wire.
        const std::int32_t receiverTime = static_cast<std::int32_t>(_receiveTime);
        std::memcpy(record, &receiverTime, sizeof receiverTime);
    }
    switch (m.delegate) {
        case MessageSpec::Navigation:
            deliver(_navigationDelegate, record, m.type, 0);
            if (m.id == 0x0102 && _navigationDelegate != nullptr) {
                esc_dprint("[BinaryMessagesController] (OK) parsed and put message 0102\r\n");
            }
            break;
        case MessageSpec::Imu:
            // Stopping the measurements holds back raw IMU records only. The function still
            // returns true, so the message is logged, and parameter messages keep flowing.
            if (m.id != kMsgIdImuRawData || _measurementOutput) {
                deliver(_imuDelegate, record, m.type, 0);
            }
            break;
        case MessageSpec::Wheel:
            deliver(_wheelDelegate, record, m.type, 0);
            break;
        case MessageSpec::Source:
            deliver(_sourceDelegate, record, m.type, 0);
            break;
    }
    if (m.stamped) {
        // Offset 4 on the wire is the same time tag, after id and sequence. Changing it
        // invalidates the check byte, which has to be computed again.
        xmbytes::putU32(body + 4, _receiveTime);
        body[l - 1] = CRC1::crc8(body, l - 1);
    }
    return true;
}

// Start and stop merely switch the delivery of raw IMU records; nothing is sent to a device.
// Parameters, size and timestamp are ignored, and both storage queries answer 0.
std::int32_t XMBinaryMessagesController::processExternalSourceCommand(XMExternalSourceCommandType command, void*,
                                                                      int, unsigned int) {
    esc_dprint("[BinaryMessagesController]  EscProcessExternalSourceCommand\r\n");
    switch (command) {
        case ESC_CMD_START_MEASUREMENTS:
            _measurementOutput = true;
            return kEscResultAccepted;
        case ESC_CMD_STOP_MEASUREMENTS:
            _measurementOutput = false;
            return kEscResultAccepted;
        case ESC_CMD_GET_DEVICE_TYPE:
            return 3;
        case ESC_CMD_HAVE_DATA_STORAGE:
        case ESC_CMD_GET_DATA_STORAGE_SIZE:
            return 0;
        default:
            return kEscResultNotACommand;
    }
}

// Duplicates are not filtered and each takes one of the ten slots; once these are full, the list
// stays as it is and false is returned.
bool XMBinaryMessagesController::addMode(unsigned char mode) {
    if (_modesNum >= kMaxModes) {
        return false;
    }
    _modes[_modesNum++] = mode;
    return true;
}

// With an empty list nothing matches, so no table message is decoded until a mode has been added.
bool XMBinaryMessagesController::checkIfModeIsSet(unsigned char mode) const {
    for (int i = 0; i < _modesNum; ++i) {
        if (_modes[i] == mode) {
            return true;
        }
    }
    return false;
}
