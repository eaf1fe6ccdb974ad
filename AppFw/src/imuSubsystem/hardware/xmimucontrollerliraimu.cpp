/*
 * Exchanges framed packets with the LIRA IMU board. Received chunks go into a ring buffer, parsing
 * moves them byte by byte into one packet buffer, and a frame whose checksum matches is decoded
 * from there. Identity, status and calibration are kept in members, while measurements go on to
 * the delegates at once. Requests are built in a shared output buffer and handed to the messages
 * delegate. A periodic tick drives start-up one request at a time: it marks an answer as expected,
 * and decoding that answer lets the next step run. Outside start-up the tick serves the base
 * class's storage commands.
 */
#include "imuSubsystem/hardware/xmimucontrollerliraimu.h"

#include <algorithm>
#include <cstring>

#include "imuSubsystem/hardware/xmbytes.h"
#include "imuSubsystem/tools/xmlog.h"

// Presence, init and work flags share these bit positions. The gyro and any type not listed both
// give bit 0, so an unlisted sensor reads the gyro's flag.
int XMLiraImuStatusStruct::getBitIndexForSensor(XMImuSensorType sensor) {
    switch (sensor) {
        case kXMImuSensorType_Acc:
            return 1;
        case kXMImuSensorType_Incl:
            return 2;
        default:
            return 0;
    }
}

// With presenceBits = 0x05 the gyro (bit 0) and the inclinometer (bit 2) are present and the
// accelerometer (bit 1) is not. Until a status packet arrives the bits are 0 and no sensor is
// reported.
bool XMLiraImuStatusStruct::getSensorPresenceStatus(XMImuSensorType sensor) const {
    return ((presenceBits >> getBitIndexForSensor(sensor)) & 1) != 0;
}
bool XMLiraImuStatusStruct::getSensorInitStatus(XMImuSensorType sensor) const {
    return ((initBits >> getBitIndexForSensor(sensor)) & 1) != 0;
}
bool XMLiraImuStatusStruct::getSensorWorkStatus(XMImuSensorType sensor) const {
    return ((workBits >> getBitIndexForSensor(sensor)) & 1) != 0;
}

// An unlisted sensor gives 1, which is also what the listed ones hold before the first status
// packet.
float XMLiraImuStatusStruct::getSensorSampleRateInHz(XMImuSensorType sensor) const {
    switch (sensor) {
        case kXMImuSensorType_Gyro:
            return gyroSampleRate;
        case kXMImuSensorType_Acc:
            return accSampleRate;
        case kXMImuSensorType_Incl:
            return inclSampleRate;
        default:
            return 1.0f;
    }
}

float XMLiraImuStatusStruct::getSensorRange(XMImuSensorType sensor) const {
    switch (sensor) {
        case kXMImuSensorType_Gyro:
            return gyroRange;
        case kXMImuSensorType_Acc:
            return accRange;
        case kXMImuSensorType_Incl:
            return inclRange;
        default:
            return 1.0f;
    }
}

XMImuControllerLiraImu::XMImuControllerLiraImu() : XMImuStorageController("[LIRA IMU]", xm_dprint) {
    _status.init();
    // The array has no initialiser in the class, so this fill gives it defined contents. The
    // calibration request of the start-up sequence uses the same 0xFF fill.
    std::memset(_calibContainer, 0xFF, sizeof _calibContainer);
    determineSystemEndianness();
    _dataByteOrder = 0;
}

XMImuControllerLiraImu::~XMImuControllerLiraImu() = default;

void XMImuControllerLiraImu::hexDump(const char* title, const unsigned char* data, int size) const {
    if (!getXimuDebugPrintEnabledFlag()) {
        return;
    }
    xm_dprint("%s", title);
    for (int i = 0; i < size; ++i) {
        xm_dprint("%02X ", data[i]);
        // Breaks the line after every 50th byte: i = 49, 99 and so on.
        if (i % 50 == 49) {
            xm_dprint("\r\n");
        }
    }
}

void XMImuControllerLiraImu::receiveData(const void* data, int size, unsigned int timestamp) {
    // Taken before the checks, so an empty call moves the time too. A measurement is stamped with
    // the time of the latest call when it is decoded, which need not be the call that brought its
    // bytes.
    _receiveTime = timestamp;
    if (data == nullptr || size <= 0 || _input == nullptr) {
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The ring keeps whole chunks only up to its capacity; a larger chunk goes in pieces.
    for (int at = 0; at < size; at += _inputSize) {
        // With a ring of 256 bytes, a chunk of 600 goes in as 256, 256 and 88.
        put_rb_s(&_inputRing, bytes + at, std::min(_inputSize, size - at));
    }
    hexDump("[LIRA IMU] receiveData: begin ----------\r\n", bytes, size);
    xm_dprint("\r\n[LIRA IMU] receiveData: end -------------\r\n\r\n");
}

// The base class turns count into the number of bytes to take, and an empty ring ends the loop
// early. A frame may be spread over many calls, because the parser keeps its place in members.
void XMImuControllerLiraImu::parseReceivedData(int count) {
    const int n = getNumOfBytesToParse(count);
    for (int i = 0; i < n && get_num(&_inputRing) > 0; ++i) {
        parseByte(static_cast<unsigned char>(get_rb_1(&_inputRing)));
    }
}

// _parserState is both the state and the index in _packet where the next byte goes: 0 to 3 match
// "QIMU", 4 and 5 take the length, and from 6 on type, data, checksum and end byte are stored.
void XMImuControllerLiraImu::parseByte(unsigned char b) {
    if (_parserState <= 3) {
        // A 'Q' restarts the match at any of the four positions, so "QIQIMU" still finds the frame
        // that begins at the second 'Q'.
        if (b == 'Q') {
            std::memset(_packet, 0, sizeof _packet);
            _packet[0] = b;
            _parserState = 1;
        } else if ((_parserState == 1 && b == 'I') || (_parserState == 2 && b == 'M') ||
                   (_parserState == 3 && b == 'U')) {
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
        return;
    }
    if (_parserState == 5) {
        _packet[5] = b;
        // The length comes low byte first: 0x16 then 0x00 gives 22 bytes still to come.
        _remaining |= b << 8;
        // The upper limit keeps the frame inside _packet: 6 header bytes plus 1018 end at index
        // 1023, the last one of the buffer.
        _parserState = 6;
        // A frame carries at least its type, checksum and end byte.
        if (_remaining > kMaxPacketLength || _remaining < 4) {
            xm_dprint("ERROR! [LIRA IMU] Packet length is out of allowed range\r\n");
            ++_droppedFrames;
            _parserState = 0;
        }
        return;
    }
    const int s = _parserState;
    _packet[s] = b;
    _parserState = s + 1;
    if (--_remaining == 0) {
        // Here s is the index of the end byte, so the checksum sits at s - 2 and s - 1 and covers
        // everything before it. In the smallest frame (length 4) s is 9: bytes 0 to 6 are summed
        // and compared with bytes 7 and 8.
        const unsigned short crc = CRC2::crc16(0, _packet, s - 2);
        if (crc == xmbytes::getU16(_packet + s - 2)) {
            decodePacket();
        } else {
            ++_droppedFrames;
        }
        // Whether the frame was good or bad, the search for the next "QIMU" starts with the
        // following byte; a rejected frame is not scanned again.
        _parserState = 0;
    } else if (_parserState >= kPacketBufferSize) {
        xm_dprint(
            "ERROR! [LIRA IMU] Input packet data index is out of input packet buffer (packet length exceeded)\r\n");
        ++_droppedFrames;
        _parserState = 0;
    }
}

// The length field also counts the type, the two checksum bytes and the end byte, hence the 4: a
// field of 34 means 30 data bytes. The parser lets no smaller length through, but before any frame
// the buffer is zero, and the result is then 0 rather than -4.
int XMImuControllerLiraImu::getSizeOfDataInDecodedInputPacket() const {
    const int size = static_cast<int>(xmbytes::getU16(_packet + 4)) - 4;
    if (size < 0) {
        xm_dprint("ERROR! [LIRA IMU] getSizeOfDataInDecodedInputPacket: dataSize = %d\r\n", size);
        return 0;
    }
    return size;
}

// Picks the decoder by the type byte and then, if this was the awaited type, moves the
// expected-response state from 1 to 2, which lets the start-up sequence go on. Packets of other
// types are decoded all the same but leave the wait in place.
void XMImuControllerLiraImu::decodePacket() {
    const unsigned char type = _packet[6];
    // The decoders return nothing, so a change in this counter is how a packet that was too short
    // is noticed.
    const std::uint32_t droppedBefore = _droppedFrames;
    switch (type) {
        case kAnsStatus:
            decodeStatusPacket();
            break;
        case kAnsStorage:
            decodeDataStoragePacket();
            break;
        case kAnsCalib:
            decodeCalibDataPacket();
            break;
        case kAnsSerial:
        case kAnsFw:
        case kAnsHw:
        case kAnsUid:
            decodeStringIdentificator();
            break;
        case kAnsMeasurement:
            decodeMeasurementsPacket();
            break;
        default:
            // An unknown type leaves before the answer check and is not counted as dropped.
            return;
    }
    // A packet dropped as too short answers nothing.
    if (_droppedFrames == droppedBefore && _expectedResponseState == 1 && type == _expectedResponseType) {
        _expectedResponseState = 2;
    }
    xm_dprint("\r\n");
}

void XMImuControllerLiraImu::decodeStatusPacket() {
    if (_packet[6] != kAnsStatus) {
        xm_dprint("[LIRA IMU] Packet type doesn't correspond to status packet\r\n");
        return;
    }
    // A short packet leaves the previous status whole instead of half overwritten. A longer one is
    // accepted and its extra bytes are ignored.
    if (getSizeOfDataInDecodedInputPacket() < kStatusDataSize) {
        xm_dprint("ERROR! [LIRA IMU] Status packet is too short\r\n");
        ++_droppedFrames;
        return;
    }
    // The reader moves forward with each call, so these lines must stay in the packet's field
    // order; swapping two of them would shift values between fields.
    xmbytes::Reader r(_packet + 7);
    _status.outputDataRate = r.u16();
    _status.gyroSampleRate = r.u16();
    _status.accSampleRate = r.u16();
    _status.inclSampleRate = r.u16();
    _status.gyroRange = r.f32();
    _status.accRange = r.f32();
    _status.inclRange = r.f32();
    _status.statusByte20 = r.u8();
    _status.presenceBits = r.u8();
    _status.initBits = r.u8();
    _status.workBits = r.u8();
    _status.statusByte24 = r.u8();
    _status.syncMode = r.u8();
    _status.syncPulsePeriod = r.u32();
}

void XMImuControllerLiraImu::decodeStringIdentificator() {
    const unsigned char type = _packet[6];
    // This range test and the default branch below rely on the four identity types being
    // consecutive, 0x60 to 0x63, with the UID last.
    if (type < kAnsSerial || type > kAnsUid) {
        xm_dprint("[LIRA IMU] Packet type doesn't correspond to string identificator packet\r\n");
        return;
    }
    // The text ends at its NUL, at the packet's end or after 50 characters, whichever comes first.
    char text[kImuStrIdLength + 1] = {};
    // The buffer is one character longer than the limit and starts zeroed, so the text is
    // terminated even at full length. An empty packet stores an empty string.
    const int n = std::min(getSizeOfDataInDecodedInputPacket(), kImuStrIdLength);
    for (int i = 0; i < n && _packet[7 + i] != 0; ++i) {
        text[i] = static_cast<char>(_packet[7 + i]);
    }
    switch (type) {
        case kAnsSerial:
            setSerialNumber(text);
            break;
        case kAnsFw:
            setFwVersion(text);
            break;
        case kAnsHw:
            setHwVersion(text);
            break;
        default:
            setUID(text);
            break;
    }
}

// Has no minimum size: whatever length arrives is stored and counts as the answer to the
// calibration request, even an empty packet, after which the available length is 0.
void XMImuControllerLiraImu::decodeCalibDataPacket() {
    if (_packet[6] != kAnsCalib) {
        xm_dprint("[LIRA IMU] Packet type doesn't correspond to CALIB DATA READ packet\r\n");
        return;
    }
    // A frame carries at most 1018 - 4 = 1014 data bytes, so with the present constants the
    // container's 1024 are never exceeded. The limit matters if either constant changes.
    const int n = std::min(getSizeOfDataInDecodedInputPacket(), kCalibContainerSize);
    std::memcpy(_calibContainer, _packet + 7, static_cast<std::size_t>(n));
    _calibLength = n;
    xm_dprint("[LIRA IMU] decodeCalibDataPacket: data size = %d, container size = %d\r\n", n, kCalibContainerSize);
    if (n >= 4) {
        xm_dprint("[LIRA IMU] first bytes %02X %02X %02X %02X, last bytes %02X %02X %02X %02X\r\n", _calibContainer[0],
                  _calibContainer[1], _calibContainer[2], _calibContainer[3], _calibContainer[n - 4],
                  _calibContainer[n - 3], _calibContainer[n - 2], _calibContainer[n - 1]);
    }
}

void XMImuControllerLiraImu::decodeDataStoragePacket() {
    if (_packet[6] != kAnsStorage) {
        xm_dprint("[LIRA IMU] Packet type doesn't correspond to EEPROM READ packet\r\n");
        return;
    }
    takeStorageAnswer(_packet + 7, getSizeOfDataInDecodedInputPacket());
}

// Data layout: source time at byte 1, dv at 5, 9 and 13, temperature at 17, dtheta at 21, 25 and
// 29, inclinometer axes at 33, 37 and 41, its temperature at 45. Byte 0 is not read.
void XMImuControllerLiraImu::decodeMeasurementsPacket() {
    if (_packet[6] != kAnsMeasurement) {
        xm_dprint("[LIRA IMU] Packet type doesn't correspond to measurements packet\r\n");
        return;
    }
    // The last float ends at byte 48, so 49 data bytes cover every read below.
    if (getSizeOfDataInDecodedInputPacket() < kMeasurementDataSize) {
        xm_dprint("ERROR! [LIRA IMU] Measurements packet is too short\r\n");
        ++_droppedFrames;
        return;
    }
    ++_measurementPacketCounter;
    const unsigned char* d = _packet + 7;
    sExternalImuRawData imu;
    imu.receiverTimeTag = static_cast<std::int32_t>(_receiveTime);
    imu.sourceTimeTag = xmbytes::getU32(d + 1);
    imu.status = kImuRawStatusLira;
    for (int i = 0; i < 3; ++i) {
        imu.dv[i] = xmbytes::getF32(d + 5 + 4 * i);
        imu.dtheta[i] = xmbytes::getF32(d + 21 + 4 * i);
    }
    imu.temperature = xmbytes::getF32(d + 17);
    sExternalInclinometerRawData incl;
    // Both samples come from one packet and carry the same two time tags, so a receiver can pair
    // them.
    incl.receiverTimeTag = imu.receiverTimeTag;
    incl.sourceTimeTag = imu.sourceTimeTag;
    incl.status = kInclRawStatusLira;
    for (int i = 0; i < 3; ++i) {
        incl.axes[i] = xmbytes::getF32(d + 33 + 4 * i);
    }
    incl.temperature = xmbytes::getF32(d + 45);
    // This flag holds back only the decoded samples; the log messages below go out regardless of
    // it.
    if (_measurementOutput) {
        deliver(_imuDelegate, &imu, EXTERNAL_IMU_RAW_DATA, 0);
        deliver(_imuDelegate, &incl, EXTERNAL_INCLINOMETER_RAW_DATA, 0);
    }
    if (_output != nullptr && _outputSize >= kImuRawLogMessageLength) {
        _outputLength = xmFormImuRawDataLogMessage(imu, _logSequence, _output);
        deliver(_sourceDelegate, _output, LOG_DATA, _outputLength);
        // Reuses the buffer of the message just delivered, so the IMU message has to be delivered
        // before this one is formed. Both carry the same sequence number.
        _outputLength = xmFormInclinometerRawDataLogMessage(incl, _logSequence, _output);
        deliver(_sourceDelegate, _output, LOG_DATA, _outputLength);
    }
    // Advances per measurement packet even when no log message was formed, and wraps from 65535 to
    // 0.
    ++_logSequence;
}

// Builds one frame in _output and passes it to the messages delegate. Returns 1 once it is handed
// over, which says nothing about an answer from the board, and 0 if it was refused, in which case
// nothing was written to the buffer.
int XMImuControllerLiraImu::sendOutputPacket(unsigned char type, const unsigned char* data, unsigned int size) {
    // 10 is the framing around the data: 4 marker bytes, 2 of length, 1 of type, 2 of checksum and
    // 1 end byte.
    const int dataLimit = std::min(_outputSize - 10, kMaxPacketLength - 4);
    if (data != nullptr && static_cast<long long>(size) > dataLimit) {
        xm_dprint(
            "ERROR! [LIRA IMU] sendOutputPacket: Data size = %d exceeds allowed limit!                    Output buf "
            "data limit = %d, packet data limit = %d\r\n",
            static_cast<int>(size), _outputSize - 10, kMaxPacketLength - 4);
        return 0;
    }
    // Works out the data length before anything is written, address and count fields included, so
    // the whole frame can be checked against the buffer. A new packet type with data needs a case
    // both here and in the switch that fills the frame.
    int dataBytes = 0;
    switch (type) {
        case kOutputControl:
            dataBytes = 1;
            break;
        case kSyncSetup:
            dataBytes = 5;
            break;
        case kStorageWrite:
        case kCalibWrite:
            dataBytes = 2 + static_cast<int>(size);
            break;
        case kStorageRead:
        case kCalibRead:
            dataBytes = 4;
            break;
        default:
            break;
    }
    // Output control is left out because it takes null as a 0 byte, and the read requests do not
    // use data at all.
    const bool dataMissing = data == nullptr && (type == kSyncSetup ||
                                                 ((type == kStorageWrite || type == kCalibWrite) && size > 0));
    if (_output == nullptr || 10 + dataBytes > _outputSize || _messagesDelegate == nullptr || dataMissing) {
        return 0;
    }
    unsigned char* o = _output;
    std::memcpy(o, "QIMU", 4);
    o[6] = type;
    int at = 7;
    const std::uint16_t address = packetAddress();
    switch (type) {
        case kOutputControl:
            o[at++] = data != nullptr ? data[0] : 0;
            break;
        case kSyncSetup:
            o[at++] = data[0];
            std::memcpy(o + at, data + 1, 4);
            at += 4;
            break;
        case kStorageWrite:
            xmbytes::putU16(o + at, address);
            at += 2;
            std::memcpy(o + at, data, size);
            at += static_cast<int>(size);
            break;
        case kStorageRead:
            xmbytes::putU16(o + at, address);
            // The read request names the address and how many bytes are wanted; both come from the
            // base class's transfer state, not from the arguments.
            xmbytes::putU16(o + at + 2, static_cast<std::uint16_t>(_bytesInPacket));
            at += 4;
            break;
        case kCalibWrite:
            xmbytes::putU16(o + at, 0);
            at += 2;
            std::memcpy(o + at, data, size);
            at += static_cast<int>(size);
            break;
        case kCalibRead:
            // Calibration is read in one piece, from offset 0 and with the full passport size.
            xmbytes::putU16(o + at, 0);
            xmbytes::putU16(o + at + 2, kPassportSize);
            at += 4;
            break;
        default:
            break;
    }
    // At this point the frame holds 7 + data bytes, and the length field must be data + 4, hence
    // at - 3. A storage write of 16 bytes has at = 7 + 2 + 16 = 25, so the field is 22 and the
    // finished frame takes 28 bytes.
    xmbytes::putU16(o + 4, static_cast<std::uint16_t>(at - 3));
    // The checksum covers the length too, so it can only be computed after that field is filled
    // in.
    xmbytes::putU16(o + at, CRC2::crc16(0, o, at));
    at += 2;
    o[at++] = 0x0D;
    _outputLength = at;
    xm_dprint("[LIRA IMU] Size of output packet = %d\r\n", at);
    hexDump("", o, at);
    _messagesDelegate->sendOutputDataFromMessagesController(o, at);
    return 1;
}

// Returns the number of bytes available, or 0 if there are none or size is too small; a partial
// copy is never made. With a null dst nothing is copied but the length is still returned, provided
// size is large enough.
unsigned int XMImuControllerLiraImu::provideCopyOfImuCalibrationData(void* dst, unsigned int size) const {
    const auto length = static_cast<unsigned int>(_calibLength);
    if (size < length) {
        XmLogger::error(format_string(
            "ERROR! XMImuControllerLiraImu || Can not provide copy of calibration passport! Container size = %u bytes "
            "is less than size of available calibration data = %u bytes\n",
            size, length));
        return 0;
    }
    if (dst != nullptr && length > 0) {
        std::memcpy(dst, _calibContainer, length);
    }
    return length;
}

// Accepted only while no command runs and only for exactly 954 bytes. The result tells whether the
// packet was handed over; no answer is awaited here.
int XMImuControllerLiraImu::sendCalibrationDataToImu(const void* data, unsigned int size) {
    if (_commandState != 0) {
        xm_dprint("ERROR! [LIRA IMU] sendCalibrationDataToImu: can not send calib data to IMU, controller is busy\r\n");
        return 0;
    }
    if (size > static_cast<unsigned int>(kCalibContainerSize)) {
        xm_dprint("ERROR! [LIRA IMU] sendCalibrationDataToImu: calib data size = %d exceeds calib data allowed "
                  "container size = %d\r\n",
                  static_cast<int>(size), kCalibContainerSize);
        return 0;
    }
    if (size != static_cast<unsigned int>(kPassportSize) || data == nullptr) {
        xm_dprint("ERROR! [LIRA IMU] sendCalibrationDataToImu: calib data size = %d does not match expected psp size "
                  "= %d\r\n",
                  static_cast<int>(size), kPassportSize);
        return 0;
    }
    // The local copy is replaced before sending, so later reads return the new data even if the
    // packet is then refused.
    std::memcpy(_calibContainer, data, size);
    _calibLength = kPassportSize;
    return sendOutputPacket(kCalibWrite, _calibContainer, kPassportSize);
}

// Expected-response states: 0 is idle, 1 is waiting, 2 is answered. A wait in progress is not
// replaced; to drop one, call resetExpectedImuResponseType first.
void XMImuControllerLiraImu::setExpectedImuResponseType(int type) {
    if (_expectedResponseState == 1) {
        xm_dprint("[LIRA IMU] Try to set new expected IMU responce type during waiting\r\n");
        return;
    }
    _expectedResponseType = type;
    _expectedResponseState = 1;
}

void XMImuControllerLiraImu::resetExpectedImuResponseType() {
    _expectedResponseState = 0;
    _expectedResponseType = 0;
}

std::int32_t XMImuControllerLiraImu::processExternalSourceCommand(XMExternalSourceCommandType command, void* param,
                                                                  int, unsigned int) {
    xm_dprint("[LIRA IMU] EscProcessExternalSourceCommand\r\n");
    // While a command runs even the plain queries below are answered with busy.
    if (_commandState != 0) {
        xm_dprint("[LIRA IMU] (Error) Command Controller BUSY\r\n");
        return kEscResultBusy;
    }
    switch (command) {
        case ESC_CMD_PARAMS_INIT:
            // Only arms the sequence; the packets go out from later ticks.
            _commandState = PARAMS_INIT;
            _initStep = 0;
            _retryCounter = 0;
            return kEscResultAccepted;
        case ESC_CMD_GET_DEVICE_TYPE:
            return 5;
        case ESC_CMD_HAVE_DATA_STORAGE:
            return 1;
        case ESC_CMD_GET_DATA_STORAGE_SIZE:
            return static_cast<std::int32_t>(kEscDataStorageSize);
        default: {
            std::int32_t result = kEscResultNotACommand;
            // The result stays "not a command" unless the storage controller changes it.
            storageCommand(command, param, result);
            return result;
        }
    }
}

void XMImuControllerLiraImu::sendInitRequest(unsigned char request, unsigned char expected, unsigned int now) {
    // Must come before sending, since decodePacket accepts an answer only while the state is 1.
    // The result of the send is not looked at: a refused packet is covered by the same resend as a
    // lost one.
    setExpectedImuResponseType(expected);
    _pendingRequest = request;
    _retryCounter = 1;
    sendOutputPacket(request, nullptr, 0);
    _referenceTime = now;
}

void XMImuControllerLiraImu::sendOutputControl(bool start) {
    _commandBytes[0] = start ? 0x80 : 0x00;
    sendOutputPacket(kOutputControl, _commandBytes, 1);
}

void XMImuControllerLiraImu::sendStorageWritePacket(const unsigned char* data, int count) {
    sendOutputPacket(kStorageWrite, data, static_cast<unsigned int>(count));
}

// Address and count are filled in by sendOutputPacket from the base class's state.
void XMImuControllerLiraImu::sendStorageReadPacket() { sendOutputPacket(kStorageRead, nullptr, 0); }

// Does at most one step per call and never blocks. During start-up a tick either waits for the
// answer, repeats the request or sends the next one.
void XMImuControllerLiraImu::processRealTimeTick(unsigned int now) {
    processRealTimeTickBackJump(now);
    if (isNeedToDelayCommandProcessing(now)) {
        return;
    }
    switch (_commandState) {
        case PARAMS_INIT: {
            if (_expectedResponseState == 1) {
                // The board may have lost the request or may still be starting: ask again.
                if (now - _referenceTime >= kInitResendMs) {
                    // The unsigned difference stays right when the clock wraps: from 0xFFFFFF00 to
                    // 0x40 it is 320 ms, enough for a resend. There is no limit on tries, so the
                    // sequence stays at this request until the board answers.
                    ++_retryCounter;
                    ++_initResends;
                    // The first send counts as try 1, so the first warning comes with try 10, at
                    // least 2.7 s after it, and then with every tenth try.
                    if (_retryCounter % 10 == 0) {
                        XmLogger::warning(format_string(
                            "XMImuControllerLiraImu::processRealTimeTick || no answer 0x%02X to request 0x%02X, "
                            "try %d\n",
                            static_cast<unsigned>(_expectedResponseType), static_cast<unsigned>(_pendingRequest),
                            static_cast<int>(_retryCounter)));
                    }
                    sendOutputPacket(_pendingRequest, nullptr, 0);
                    _referenceTime = now;
                }
                return;
            }
            // The step numbers are labels, not an order. The path is 0, 1, 2, 3, 4, 8, 5, 7, 9.
            switch (_initStep) {
                case 0:
                    xm_dprint("[LIRA IMU] Parameters initialization: begin (disable measurements output)\r\n");
                    sendOutputControl(false);
                    _referenceTime = now;
                    _initStep = 1;
                    break;
                case 1:
                    xm_dprint("[LIRA IMU] Parameters initialization: request SN\r\n");
                    sendInitRequest(kReqSerial, kAnsSerial, now);
                    _initStep = 2;
                    break;
                case 2:
                    xm_dprint("[LIRA IMU] Parameters initialization: request FW ver\r\n");
                    sendInitRequest(kReqFw, kAnsFw, now);
                    _initStep = 3;
                    break;
                case 3:
                    xm_dprint("[LIRA IMU] Parameters initialization: request HW ver\r\n");
                    sendInitRequest(kReqHw, kAnsHw, now);
                    _initStep = 4;
                    break;
                case 4:
                    xm_dprint("[LIRA IMU] Parameters initialization: request UID\r\n");
                    sendInitRequest(kReqUid, kAnsUid, now);
                    _initStep = 8;
                    break;
                case 8:
                    xm_dprint("[LIRA IMU] Parameters initialization: set sync mode\r\n");
                    // This packet has no awaited answer. Clearing the state keeps the next tick
                    // from waiting for one.
                    resetExpectedImuResponseType();
                    _commandBytes[0] = 0;
                    xmbytes::putU32(_commandBytes + 1, 0);
                    sendOutputPacket(kSyncSetup, _commandBytes, 5);
                    _referenceTime = now;
                    // Holds back the next step for 50 ms; the status is requested after the sync
                    // setup, so the stored sync mode is the one reported afterwards.
                    setDelayInCommandProcessing(50);
                    _initStep = 5;
                    break;
                case 5:
                    xm_dprint("[LIRA IMU] Parameters initialization: request status\r\n");
                    sendInitRequest(kReqStatus, kAnsStatus, now);
                    _initStep = 7;
                    break;
                case 7:
                    xm_dprint("[LIRA IMU] Parameters initialization: request calib data\r\n");
                    // Cleared once, before the first request and not on resends, so old
                    // calibration cannot pass for new: until the answer comes the available length
                    // is 0.
                    std::memset(_calibContainer, 0xFF, sizeof _calibContainer);
                    _calibLength = 0;
                    sendInitRequest(kCalibRead, kAnsCalib, now);
                    _initStep = 9;
                    break;
                case 9:
                default:
                    xm_dprint("[LIRA IMU] Parameters initialization: end\r\n");
                    xm_dprint("[LIRA IMU] Parameters initialization result values: sync mode = %d, sync pulse period "
                              "= %d [ms]\r\n",
                              _status.syncMode, static_cast<int>(_status.syncPulsePeriod));
                    _paramsInitPerformed = 1;
                    // From here on new commands are accepted and ticks go to the storage
                    // controller.
                    _commandState = 0;
                    break;
            }
            return;
        }
        default:
            storageTick(now);
            return;
    }
}

float XMImuControllerLiraImu::getOutputDataRateInHz() { return _status.outputDataRate; }
bool XMImuControllerLiraImu::isSensorPresented(XMImuSensorType sensor) {
    return _status.getSensorPresenceStatus(sensor);
}
float XMImuControllerLiraImu::getSensorSampleRateInHz(XMImuSensorType sensor) {
    return _status.getSensorSampleRateInHz(sensor);
}
float XMImuControllerLiraImu::getSensorRange(XMImuSensorType sensor) { return _status.getSensorRange(sensor); }
