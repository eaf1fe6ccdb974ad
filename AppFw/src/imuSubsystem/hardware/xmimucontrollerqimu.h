#pragma once

#include <cstdint>

#include "imuSubsystem/hardware/xmbinarymessages.h"
#include "imuSubsystem/hardware/xmexternalsource.h"
#include "imuSubsystem/hardware/xmimustoragecontroller.h"

// Packet protocol of the QIMU module on a serial port: the LiraImu frame with a one-byte length,
// measurements, output control and the 30000-byte data storage. The antenna variant differs only in
// the device type it reports.
class XMImuControllerQimu : public XMImuStorageController {
public:
    static constexpr int kPacketBufferSize = 270;

    XMImuControllerQimu() : XMImuStorageController("[QIMU]", esc_dprint) { determineSystemEndianness(); }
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
    void sendStorageWritePacket(const unsigned char* data, int count) override;
    void sendStorageReadPacket() override;
    void sendOutputControl(bool start) override;

    std::uint32_t _receiveTime = 0;
    std::int32_t _parserState = 0;
    std::int32_t _remaining = 0;
    std::uint16_t _logSequence = 0;
    unsigned char _commandByte = 0;
    unsigned char _packet[kPacketBufferSize] = {};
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
