/*
 * Runs the start, stop, read and write commands of an IMU unit as a small state machine.
 * storageCommand checks a request and only records it in _commandState and the transfer counters;
 * storageTick then sends at most one packet per call through the derived class and sets the wait
 * before the next. Answers to a read arrive through takeStorageAnswer, which collects them until
 * the block is complete. One command runs at a time, and a _commandState of 0 means idle.
 */
#include "imuSubsystem/hardware/xmimustoragecontroller.h"

#include <algorithm>
#include <cstring>

XMImuStorageController::~XMImuStorageController() = default;

// Returns whether the command is known and leaves result untouched if it is not. The caller must
// first check that _commandState is 0, since a new command overwrites the running one.
bool XMImuStorageController::storageCommand(XMExternalSourceCommandType command, void* param, std::int32_t& result) {
    switch (command) {
        case ESC_CMD_START_MEASUREMENTS:
            _commandState = START_MEASUREMENTS;
            _retryCounter = 0;
            result = kEscResultAccepted;
            return true;
        case ESC_CMD_STOP_MEASUREMENTS:
            _commandState = STOP_MEASUREMENTS;
            _retryCounter = 0;
            result = kEscResultAccepted;
            return true;
        case ESC_CMD_DATA_STORAGE_WRITE: {
            // The write block carries at most 1024 data bytes.
            const auto* block = static_cast<const XMEscDataStorageWriteBlock*>(param);
            result = kEscResultOutOfRange;
            // The sum is taken in 64 bits so that a huge address cannot wrap round and pass. With
            // 30000 bytes of storage, address 29000 and length 1000 just fit.
            if (block == nullptr || static_cast<std::uint64_t>(block->address) + block->length > kEscDataStorageSize ||
                block->length > static_cast<std::uint32_t>(kEscDataStorageBlockMax)) {
                return true;
            }
            // Copied because the packets go out over later ticks, when the caller's block may be
            // gone.
            _writeBlock = *block;
            _transferBase = _writeBlock.address;
            _bytesRemaining = static_cast<std::int32_t>(_writeBlock.length);
            _bytesDone = 0;
            _commandState = DATASTORAGE_WRITE_PROCESSING;
            result = kEscResultAccepted;
            return true;
        }
        case ESC_CMD_DATA_STORAGE_READ: {
            // A read fills at most the 1024-byte read buffer.
            const auto* request = static_cast<const XMEscDataStorageReadRequest*>(param);
            result = kEscResultOutOfRange;
            if (request == nullptr) {
                return true;
            }
            _readAddress = request->address;
            _readLength = request->length;
            if (static_cast<std::uint64_t>(_readAddress) + _readLength > kEscDataStorageSize ||
                _readLength > static_cast<std::uint32_t>(kEscDataStorageBlockMax)) {
                return true;
            }
            _transferBase = _readAddress;
            _bytesRemaining = static_cast<std::int32_t>(_readLength);
            _bytesDone = 0;
            _commandState = DATASTORAGE_READ_PROCESSING;
            _retryCounter = 0;
            result = kEscResultAccepted;
            return true;
        }
        case ESC_CMD_GET_DATA_STORAGE_WRITE_TIME:
            result = param == nullptr ? 0 : static_cast<std::int32_t>(5 * *static_cast<const std::uint32_t*>(param));
            return true;
        default:
            return false;
    }
}

bool XMImuStorageController::storageTick(unsigned int now) {
    switch (_commandState) {
        case DATASTORAGE_WRITE_PROCESSING:
            // 1024 bytes go out as four packets of 249 and one of 28. Together with the address
            // and framing, 249 fills the one-byte length of a QIMU packet.
            _bytesInPacket = std::min(_bytesRemaining, 249);
            _print("%s DATASTORAGE_WRITE_PROCESSING: BytesToWrite %d, BytesInPacket %d\r\n", _prefix, _bytesRemaining,
                   _bytesInPacket);
            sendStorageWritePacket(_writeBlock.data + _bytesDone, _bytesInPacket);
            _bytesDone += _bytesInPacket;
            _bytesRemaining -= _bytesInPacket;
            if (_bytesRemaining > 0) {
                _referenceTime = now;
                // Five time units per byte, the same rate that storageCommand reports as write
                // time: 1245 after a full packet.
                setDelayInCommandProcessing(5u * static_cast<unsigned int>(_bytesInPacket));
            } else {
                _commandState = 0;
            }
            return true;
        case DATASTORAGE_READ_PROCESSING:
            _bytesInPacket = std::min(_bytesRemaining, 251);
            _print("%s DATASTORAGE_READ_PROCESSING: BytesToRead %d, BytesInCurrentPacket %d\r\n", _prefix,
                   _bytesRemaining, _bytesInPacket);
            sendStorageReadPacket();
            _referenceTime = now;
            setDelayInCommandProcessing(300);
            // Counts the requests of the whole read, not those for one packet, and the eleventh
            // closes the command. A 1024-byte read needs at least five.
            if (++_retryCounter > 10) {
                _commandState = 0;
            }
            return true;
        case START_MEASUREMENTS:
            // The first tick clears the packet counter; later ticks repeat the command until a
            // measurement has arrived or eleven have been sent.
            if (_retryCounter == 0) {
                _measurementPacketCounter = 0;
            } else if (_retryCounter > 10 || _measurementPacketCounter > 0) {
                _commandState = 0;
                return true;
            }
            ++_retryCounter;
            _print("%s START_MEASUREMENTS\r\n", _prefix);
            sendOutputControl(true);
            _measurementOutput = true;
            _referenceTime = now;
            setDelayInCommandProcessing(90);
            return true;
        case STOP_MEASUREMENTS:
            // Each pass clears the counter after sending, so the command ends once a wait goes by
            // with no measurement packet counted.
            if (_retryCounter != 0 && (_retryCounter > 10 || _measurementPacketCounter == 0)) {
                _commandState = 0;
                return true;
            }
            ++_retryCounter;
            _print("%s STOP_MEASUREMENTS\r\n", _prefix);
            sendOutputControl(false);
            _measurementPacketCounter = 0;
            _measurementOutput = false;
            _referenceTime = now;
            setDelayInCommandProcessing(90);
            return true;
        default:
            return false;
    }
}

void XMImuStorageController::takeStorageAnswer(const unsigned char* data, int carried) {
    // An answer counts only while a read runs, and never writes past the read buffer.
    if (_commandState != DATASTORAGE_READ_PROCESSING) {
        _print("%s decodeDataStoragePacket: no data storage read is running\r\n", _prefix);
        return;
    }
    // Takes the smallest of what was asked for, what arrived and what still fits: a request for 20
    // bytes answered with 251 yields 20.
    const int count = std::max(0, std::min({_bytesInPacket, carried, kEscDataStorageBlockMax - _bytesDone}));
    std::memcpy(_readBuffer + _bytesDone, data, static_cast<std::size_t>(count));
    _bytesDone += count;
    _bytesRemaining -= count;
    _print("%s decodeDataStoragePacket: ReceivedBytes %d, BytesToRead %d\r\n", _prefix, count, _bytesRemaining);
    if (_bytesRemaining <= 0) {
        // Idle is set before delivery, so the delegate may start another command from inside the
        // call.
        _commandState = 0;
        deliver(_imuDelegate, _readBuffer, IMU_DATA_STORAGE, _bytesDone);
    }
}
