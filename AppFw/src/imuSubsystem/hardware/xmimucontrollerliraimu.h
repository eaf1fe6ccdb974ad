/*
 * Declares the status record, the packet constants and the controller for the LIRA IMU board. The
 * base class supplies buffers, delegates and storage transfers, and this class adds framing,
 * decoding and the start-up sequence. Received bytes must first be given to receiveData and then
 * parsed, while processRealTimeTick has to be called repeatedly for start-up to advance. Sensor
 * queries return placeholder values until a status packet has been decoded.
 */
#pragma once

#include <cstdint>

#include "imuSubsystem/hardware/xmbinarymessages.h"
#include "imuSubsystem/hardware/xmexternalsource.h"
#include "imuSubsystem/hardware/xmimustoragecontroller.h"

// The LiraImu board's status as its status packet reports it.
struct XMLiraImuStatusStruct {
    // The fields stand in the order in which the status packet carries them. Rates and ranges
    // start at 1, not 0.
    std::uint16_t outputDataRate = 1;
    std::uint16_t gyroSampleRate = 1;
    std::uint16_t accSampleRate = 1;
    std::uint16_t inclSampleRate = 1;
    float gyroRange = 1.0f;
    float accRange = 1.0f;
    float inclRange = 1.0f;
    // Named after its offset in the packet's data: 4 rates of 2 bytes and 3 ranges of 4 bytes come
    // before it.
    std::uint8_t statusByte20 = 0;
    std::uint8_t presenceBits = 0;
    std::uint8_t initBits = 0;
    std::uint8_t workBits = 0;
    std::uint8_t statusByte24 = 0;
    std::uint8_t syncMode = 0;
    std::uint32_t syncPulsePeriod = 0;

    void init() { *this = XMLiraImuStatusStruct(); }
    static int getBitIndexForSensor(XMImuSensorType sensor);
    bool getSensorPresenceStatus(XMImuSensorType sensor) const;
    bool getSensorInitStatus(XMImuSensorType sensor) const;
    bool getSensorWorkStatus(XMImuSensorType sensor) const;
    float getSensorSampleRateInHz(XMImuSensorType sensor) const;
    float getSensorRange(XMImuSensorType sensor) const;
};

// Packet protocol of the LiraImu board: frames "QIMU", length, type, data, CRC-16/XMODEM, 0x0D.
class XMImuControllerLiraImu : public XMImuStorageController {
public:
    // Holds the largest frame exactly: 6 bytes of marker and length plus 1018.
    static constexpr int kPacketBufferSize = 1024;
    // Limit for the value of the length field, which counts type, data, checksum and end byte.
    static constexpr int kMaxPacketLength = 1018;
    static constexpr int kCalibContainerSize = 1024;
    // Exact size for a calibration write and for the read request; the container is larger and may
    // hold an answer of another length.
    static constexpr int kPassportSize = 954;
    // 4 x 2 bytes of rates, 3 x 4 of ranges, 6 single bytes and 4 of pulse period.
    static constexpr int kStatusDataSize = 30;
    static constexpr int kMeasurementDataSize = 49;
    // Packet types.
    static constexpr unsigned char kReqStatus = 0x01, kOutputControl = 0x05, kSyncSetup = 0x10,
                                   kStorageWrite = 0x15, kStorageRead = 0x16, kCalibWrite = 0x17, kCalibRead = 0x18,
                                   kReqSerial = 0x30, kReqFw = 0x31, kReqHw = 0x32, kReqUid = 0x33;
    // Types the board sends. The identity answers must stay consecutive, because their decoder
    // tests them as a range.
    static constexpr unsigned char kAnsStatus = 0x40, kAnsStorage = 0x46, kAnsCalib = 0x47, kAnsSerial = 0x60,
                                   kAnsFw = 0x61, kAnsHw = 0x62, kAnsUid = 0x63, kAnsMeasurement = 0x80;
    // Command state of the parameter initialisation; the others are the storage controller's.
    enum : std::int32_t { PARAMS_INIT = 1 };
    // A parameter-initialisation request whose answer is lost goes out again after this long.
    static constexpr unsigned int kInitResendMs = 300;

    XMImuControllerLiraImu();
    ~XMImuControllerLiraImu() override;

    void receiveData(const void* data, int size, unsigned int timestamp) override;
    void parseReceivedData(int count) override;
    void processRealTimeTick(unsigned int now) override;
    std::int32_t processExternalSourceCommand(XMExternalSourceCommandType command, void* param, int size,
                                              unsigned int timestamp) override;
    float getOutputDataRateInHz() override;
    bool isSensorPresented(XMImuSensorType sensor) override;
    float getSensorSampleRateInHz(XMImuSensorType sensor) override;
    float getSensorRange(XMImuSensorType sensor) override;

    // Turns true when the start-up sequence first completes and stays so, even while a repeated
    // one runs.
    bool isImuParamsInitPerformed() const { return _paramsInitPerformed != 0; }
    // Gives the live buffer, not a copy: a calibration answer, a calibration write or a new
    // start-up changes it. Only the first calibrationLength() bytes hold calibration.
    unsigned char* providePointerToImuCalibDataContainer() { return _calibContainer; }
    unsigned int provideCopyOfImuCalibrationData(void* dst, unsigned int size) const;
    int sendCalibrationDataToImu(const void* data, unsigned int size);
    void setExpectedImuResponseType(int type);
    void resetExpectedImuResponseType();
    int sendOutputPacket(unsigned char type, const unsigned char* data, unsigned int size);

    // The decoders read the frame now in _packet and the next frame overwrites it, so they belong
    // right after a complete frame.
    void decodePacket();
    void decodeStatusPacket();
    void decodeMeasurementsPacket();
    void decodeCalibDataPacket();
    void decodeDataStoragePacket();
    void decodeStringIdentificator();
    int getSizeOfDataInDecodedInputPacket() const;

    const XMLiraImuStatusStruct& status() const { return _status; }
    int initStep() const { return _initStep; }
    int calibrationLength() const { return _calibLength; }
    // Frames dropped by the parser: bad checksum, bad length, overrun, or too short for their type.
    std::uint32_t droppedFrames() const { return _droppedFrames; }
    // Total over all start-up runs; it is not reset when one begins.
    std::uint32_t initResends() const { return _initResends; }

private:
    void parseByte(unsigned char b);
    void sendInitRequest(unsigned char request, unsigned char expected, unsigned int now);
    void sendStorageWritePacket(const unsigned char* data, int count) override;
    void sendStorageReadPacket() override;
    void sendOutputControl(bool start) override;
    void hexDump(const char* title, const unsigned char* data, int size) const;

    std::int32_t _initStep = 0;
    std::uint8_t _paramsInitPerformed = 0;
    // 0 idle, 1 waiting for _expectedResponseType, 2 answered.
    std::int32_t _expectedResponseState = 0;
    std::int32_t _expectedResponseType = 0;
    // Marker at 0 to 3, length at 4 and 5, type at 6, data from 7.
    unsigned char _packet[kPacketBufferSize] = {};
    std::uint32_t _receiveTime = 0;
    std::int32_t _parserState = 0;
    // Bytes of the current frame still to come, counted down from the length field; the frame is
    // complete at 0.
    std::int32_t _remaining = 0;
    std::uint16_t _logSequence = 0;
    // Sized for the sync setup, the longest use: one mode byte and four more.
    unsigned char _commandBytes[5] = {};
    XMLiraImuStatusStruct _status;
    unsigned char _calibContainer[kCalibContainerSize];
    // Valid bytes in _calibContainer; 0 means there is no calibration to copy.
    std::int32_t _calibLength = 0;
    // The request of the initialisation step that waits for its answer, and how often it went out.
    unsigned char _pendingRequest = 0;
    std::uint32_t _initResends = 0;
    std::uint32_t _droppedFrames = 0;
};
