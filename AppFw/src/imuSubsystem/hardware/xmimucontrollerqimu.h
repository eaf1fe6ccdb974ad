#pragma once

#include <cstdint>

#include "imuSubsystem/hardware/xmbinarymessages.h"
#include "imuSubsystem/hardware/xmexternalsource.h"

// Packet protocol of the QIMU module on a serial port: the LiraImu frame with a one-byte length,
// measurements, output control and the 30000-byte data storage. The antenna variant differs only in
// the device type it reports.
class XMImuControllerQimu : public XMMessagesController, public XMImuApi {
public:
    static constexpr int kPacketBufferSize = 270;
    enum : std::int32_t {
        DATASTORAGE_WRITE_PROCESSING = 2,
        DATASTORAGE_READ_PROCESSING = 3,
        START_MEASUREMENTS = 4,
        STOP_MEASUREMENTS = 5,
    };

    XMImuControllerQimu() { determineSystemEndianness(); }
    ~XMImuControllerQimu() override;

    void receiveData(const void* data, int size, unsigned int timestamp) override;
    void parseReceivedData(int count) override;
    void processRealTimeTick(unsigned int now) override;
    std::int32_t processExternalSourceCommand(XMExternalSourceCommandType command, void* param, int size,
                                              unsigned int timestamp) override;

    bool decodeMeasurementsPacket();
    void decodeDataStoragePacket();
    bool sendOutputPacket(unsigned char type, const unsigned char* data, int size);

protected:
    virtual std::int32_t deviceTypeCode() const { return 4; }

private:
    void parseByte(unsigned char b);
    void sendOutputControl(unsigned char control);

    std::uint32_t _receiveTime = 0;
    std::uint32_t _measurementPacketCounter = 0;
    std::int32_t _parserState = 0;
    std::int32_t _remaining = 0;
    std::uint16_t _logSequence = 0;
    unsigned char _commandByte = 0;
    unsigned char _packet[kPacketBufferSize] = {};
    XMEscDataStorageWriteBlock _writeBlock;
    std::uint32_t _readAddress = 0;
    std::uint32_t _readLength = 0;
    std::uint32_t _transferBase = 0;
    std::int32_t _bytesRemaining = 0;
    std::int32_t _bytesDone = 0;
    std::int32_t _bytesInPacket = 0;
    unsigned char _readBuffer[kEscDataStorageBlockMax] = {};
    std::int32_t _retryCounter = 0;
};

class XMImuControllerQimuAntenna : public XMImuControllerQimu {
public:
    ~XMImuControllerQimuAntenna() override;

protected:
    std::int32_t deviceTypeCode() const override { return 1; }
};

// Binary output of a KVH unit: header FE 81 FF 55, 32 big-endian bytes, a 16-bit sum. Listens only.
class XMImuControllerKvh : public XMMessagesController, public XMImuApi {
public:
    XMImuControllerKvh() { determineSystemEndianness(); _dataByteOrder = 1; }
    ~XMImuControllerKvh() override;

    void receiveData(const void* data, int size, unsigned int timestamp) override;
    void parseReceivedData(int count) override;
    void processRealTimeTick(unsigned int) override {}
    std::int32_t processExternalSourceCommand(XMExternalSourceCommandType command, void* param, int size,
                                              unsigned int timestamp) override;
    bool decodePacket();

private:
    std::uint32_t _receiveTime = 0;
    std::uint8_t _parserState = 0;
    std::int32_t _byteCount = 0;
    unsigned char _message[32] = {};
    std::uint16_t _logSequence = 0;
};

// Both serial IMU controllers append received chunks whole when they fit, in pieces otherwise.
void xmAppendToRing(ByteRoundBuf& ring, int capacity, const void* data, int size);
