/*
 * Defines the contract between external sources, the controllers that parse their messages and the
 * delegates that receive the parsed records. Bytes enter a messages controller through
 * receiveData, parsing turns them into typed records, and deliver passes each record to a delegate
 * with its type and size. Commands travel the other way, through processExternalSourceCommand,
 * which answers with either a result code or a plain value. The device interfaces inherit their
 * common base virtually, so a class that implements several of them has one shared state.
 */
#pragma once

#include <cstdint>

#include "imuSubsystem/tools/rbuf.h"
#include "imuSubsystem/tools/xmhost.h"

// Kinds of parsed record that the external sources hand on; the value indexes the FIFOs.
enum XMEscDataStructType : std::int32_t {
    // The numbering starts at 0 without gaps, which an array indexed by type relies on.
    IMU_DATA_STORAGE = 0,
    EXTERNAL_NAVIGATION_DATA = 1,
    EXTERNAL_NAVIGATION_DATA_COVARIANCES = 2,
    EXTERNAL_POI_DATA = 3,
    EXTERNAL_LEVER_ARM = 4,
    EXTERNAL_IMU_RAW_DATA = 5,
    EXTERNAL_IMU_SENSORS_NOISE_PARAMS = 6,
    EXTERNAL_IMU_SENSORS_BIASES_TEMP_DRIFT_PARAMS = 7,
    ODOMETERS_MEASUREMENTS = 8,
    ODOMETERS_PARAMS = 9,
    ODOMETERS_COORDINATES = 10,
    EXTERNAL_INCLINOMETER_RAW_DATA = 11,
    DIRECT_TRACKING_LOOP_CORRECTION = 12,
    INDIRECT_TRACKING_LOOP_CORRECTION = 13,
    LOG_DATA = 14,
};
// One more than the highest type, LOG_DATA = 14; raise it together with any type added at the end.
constexpr int kEscDataTypesNum = 15;

// Commands a consumer gives a source.
enum XMExternalSourceCommandType : std::int32_t {
    ESC_CMD_START_MEASUREMENTS = 0,
    ESC_CMD_STOP_MEASUREMENTS = 1,
    ESC_CMD_PARAMS_INIT = 2,
    ESC_CMD_GET_DEVICE_TYPE = 3,
    ESC_CMD_HAVE_DATA_STORAGE = 4,
    ESC_CMD_GET_DATA_STORAGE_SIZE = 5,
    ESC_CMD_DATA_STORAGE_WRITE = 6,
    ESC_CMD_DATA_STORAGE_READ = 7,
    ESC_CMD_GET_DATA_STORAGE_WRITE_TIME = 8,
};

// Results of processExternalSourceCommand with the top bit set; other values are plain answers.
constexpr std::int32_t kEscResultAccepted = static_cast<std::int32_t>(0x80000001u);
// As a signed 32-bit number this is -2147483646. All the codes are negative in the same way, so
// they cannot be mistaken for a plain answer of zero or more, such as a storage size of 30000.
constexpr std::int32_t kEscResultBusy = static_cast<std::int32_t>(0x80000002u);
constexpr std::int32_t kEscResultNoChannel = static_cast<std::int32_t>(0x80000003u);
constexpr std::int32_t kEscResultNotACommand = static_cast<std::int32_t>(0x80000004u);
constexpr std::int32_t kEscResultNoSource = static_cast<std::int32_t>(0x80000005u);
constexpr std::int32_t kEscResultOutOfRange = static_cast<std::int32_t>(0x80000006u);

// Internal data storage of the IMU boards.
constexpr std::uint32_t kEscDataStorageSize = 30000;
// Largest piece that fits one write block. Filling all 30000 bytes takes 30 writes: 29 full ones
// cover 29696 bytes and the last carries 304.
constexpr int kEscDataStorageBlockMax = 1024;
// Parameter of a storage write: address, data, count (1032 bytes, copied whole).
struct XMEscDataStorageWriteBlock {
    std::uint32_t address = 0;
    unsigned char data[kEscDataStorageBlockMax] = {};
    // Lies at offset 1028, behind the whole data array, however few bytes are used. A sender must
    // therefore pass the complete structure, not a shortened one.
    std::uint32_t length = 0;
};
struct XMEscDataStorageReadRequest {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};

// Identification texts hold at most 50 characters.
constexpr int kImuStrIdLength = 50;
// The extern matters: a const object at namespace scope would otherwise be private to the file
// that defines it.
extern const char* const defaultImuStrId;

// Base of all sources, holding the command state and the delay timer. It is inherited virtually,
// so a device that is both an IMU and a wheel sensor runs on one timer.
class XMExternalSourceApi {
public:
    XMExternalSourceApi() = default;
    virtual ~XMExternalSourceApi() = 0;
    // The meaning of data and size depends on the command. Callers must test for the kEscResult
    // codes before using the return value as an answer.
    virtual std::int32_t processExternalSourceCommand(XMExternalSourceCommandType command, void* data, int size,
                                                      unsigned int timestamp) = 0;

    void processRealTimeTickBackJump(unsigned int now);
    void setDelayInCommandProcessing(unsigned int delayMs);
    bool isNeedToDelayCommandProcessing(unsigned int now);

    std::int32_t commandState() const { return _commandState; }
    unsigned int referenceTime() const { return _referenceTime; }

protected:
    std::int32_t _commandState = 0;
    // Compared directly with the difference of two timestamps, so it must be in the same unit as
    // the now values passed in.
    std::uint32_t _commandDelay = 0;
    bool _delayPending = false;
    // Zero stands for not set yet; processRealTimeTickBackJump replaces it with the current time.
    std::uint32_t _referenceTime = 0;
};

class XMExternalSourceDelegateApi {
public:
    virtual ~XMExternalSourceDelegateApi() = 0;
    // The record arrives untyped, so the receiver must choose its cast by type and can check size
    // against the structure it expects.
    virtual void processDataStructFromExternalSource(void* record, XMEscDataStructType type, int size) = 0;
};

// The getters are virtual with neutral defaults, so a driver overrides just those it can answer.
// The text setters are not virtual and cut long input to the field length.
class XMImuApi : public virtual XMExternalSourceApi {
public:
    XMImuApi();
    ~XMImuApi() override = 0;
    virtual const char* getSerialNumber() const;
    virtual const char* getFwVersion() const;
    virtual const char* getHwVersion() const;
    virtual const char* getUID() const;
    virtual float getOutputDataRateInHz();
    virtual bool isSensorPresented(XMImuSensorType sensor);
    virtual float getSensorSampleRateInHz(XMImuSensorType sensor);
    virtual float getSensorRange(XMImuSensorType sensor);

    void setSerialNumber(const char* text);
    void setFwVersion(const char* text);
    void setHwVersion(const char* text);
    void setUID(const char* text);

    bool measurementOutputEnabled() const { return _measurementOutput; }

protected:
    bool _measurementOutput = true;
    // The extra byte holds the terminating zero of a text with the full 50 characters.
    char _serialNumber[kImuStrIdLength + 1];
    char _fwVersion[kImuStrIdLength + 1];
    char _hwVersion[kImuStrIdLength + 1];
    char _uid[kImuStrIdLength + 1];
};

// The virtual base gives a receiver of several source kinds a single
// processDataStructFromExternalSource to override. Going back from the base to this type needs
// dynamic_cast, as static_cast cannot cross a virtual base.
class XMImuDelegateApi : public virtual XMExternalSourceDelegateApi {
public:
    ~XMImuDelegateApi() override = 0;
};
class XMWheelSensorApi : public virtual XMExternalSourceApi {
public:
    ~XMWheelSensorApi() override = 0;
};
class XMWheelSensorDelegateApi : public virtual XMExternalSourceDelegateApi {
public:
    ~XMWheelSensorDelegateApi() override = 0;
};
class XMNavigationSystemApi : public virtual XMExternalSourceApi {
public:
    ~XMNavigationSystemApi() override = 0;
};
class XMNavigationSystemDelegateApi : public virtual XMExternalSourceDelegateApi {
public:
    ~XMNavigationSystemDelegateApi() override = 0;
};

class XMMessagesControllerDelegate {
public:
    virtual ~XMMessagesControllerDelegate() = 0;
    virtual bool sendOutputDataFromMessagesController(unsigned char* data, int size) = 0;
    virtual unsigned int provideInstantTimestampForMessagesController() = 0;
};

class XMExternalSourcesControllerChannelDelegate {
public:
    virtual ~XMExternalSourcesControllerChannelDelegate() = 0;
    virtual unsigned int provideInstantTimestampForEscChannel() = 0;
};

// Base of the message parsers. Connect the buffers before the first receiveData, because the input
// and output pointers start as null; the delegates are optional where records go through deliver.
class XMMessagesController {
public:
    XMMessagesController() = default;
    virtual ~XMMessagesController() = 0;
    // Copying is ruled out because two controllers would then work on the same outside buffers
    // with separate ring positions.
    XMMessagesController(const XMMessagesController&) = delete;
    XMMessagesController& operator=(const XMMessagesController&) = delete;

    virtual void receiveData(const void* data, int size, unsigned int timestamp) = 0;
    virtual void parseReceivedData(int maxBytes) = 0;
    virtual void processRealTimeTick(unsigned int now) = 0;

    void connectInputAndOutputBuffers(unsigned char* input, int inputSize, unsigned char* output, int outputSize);
    void connectDelegates(XMMessagesControllerDelegate* messagesDelegate, XMExternalSourceDelegateApi* sourceDelegate,
                          XMImuDelegateApi* imuDelegate, XMNavigationSystemDelegateApi* navigationDelegate,
                          XMWheelSensorDelegateApi* wheelDelegate);
    int getNumOfBytesToParse(int limit) const;
    void determineSystemEndianness() { _hostByteOrder = 0; }
    int bytesBuffered() const { return get_num(&_inputRing); }

protected:
    // Hands a record to the external-source base of a delegate, when there is one.
    static void deliver(XMExternalSourceDelegateApi* delegate, void* record, XMEscDataStructType type, int size) {
        // Passing _imuDelegate or another derived delegate converts it to the base first, and a
        // null pointer stays null in that conversion, so this one test covers them all.
        if (delegate != nullptr) {
            delegate->processDataStructFromExternalSource(record, type, size);
        }
    }

    std::int32_t _hostByteOrder = 0;
    std::int32_t _dataByteOrder = 0;
    XMMessagesControllerDelegate* _messagesDelegate = nullptr;
    XMExternalSourceDelegateApi* _sourceDelegate = nullptr;
    XMImuDelegateApi* _imuDelegate = nullptr;
    XMNavigationSystemDelegateApi* _navigationDelegate = nullptr;
    XMWheelSensorDelegateApi* _wheelDelegate = nullptr;
    ByteRoundBuf _inputRing;
    std::int32_t _inputSize = 0;
    unsigned char* _input = nullptr;
    std::int32_t _outputSize = 0;
    unsigned char* _output = nullptr;
    std::int32_t _outputLength = 0;
};
