#pragma once

#include <cstdint>

#include "imuSubsystem/hardware/xmexternalsource.h"

// What the LiraImu and QIMU protocols share: the measurement output start and stop, repeated until
// the stream obeys, and transfers to and from the board's 30000-byte data storage in packets.
class XMImuStorageController : public XMMessagesController, public XMImuApi {
public:
    enum : std::int32_t {
        DATASTORAGE_WRITE_PROCESSING = 2,
        DATASTORAGE_READ_PROCESSING = 3,
        START_MEASUREMENTS = 4,
        STOP_MEASUREMENTS = 5,
    };
    using Print = void (*)(const char* format, ...);

    ~XMImuStorageController() override = 0;
    std::uint32_t measurementPacketCounter() const { return _measurementPacketCounter; }

protected:
    XMImuStorageController(const char* prefix, Print print) : _prefix(prefix), _print(print) {}

    // Commands 0, 1 and 6 to 8; false for a command this part does not know.
    bool storageCommand(XMExternalSourceCommandType command, void* param, std::int32_t& result);
    // One step of command states 2 to 5; false in any other state.
    bool storageTick(unsigned int now);
    // A data-storage answer of `carried` bytes.
    void takeStorageAnswer(const unsigned char* data, int carried);
    std::uint16_t packetAddress() const {
        return static_cast<std::uint16_t>(_transferBase + static_cast<std::uint32_t>(_bytesDone));
    }

    virtual void sendStorageWritePacket(const unsigned char* data, int count) = 0;
    virtual void sendStorageReadPacket() = 0;
    virtual void sendOutputControl(bool start) = 0;

    const char* _prefix;
    Print _print;
    std::uint32_t _measurementPacketCounter = 0;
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
