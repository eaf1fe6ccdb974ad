#pragma once

#include <cstdint>

#include "imuSubsystem/hardware/xmexternalsource.h"

// Records of the external sources. Each is laid out with natural alignment, as producers and
// consumers exchange them (the FIFOs copy them whole); bodies on the wire are packed and
// little-endian and are read and written field by field.
#define XM_ESC_STAMPED_HEADER                 \
    std::int32_t receiverTimeTag = 0;         \
    std::uint32_t sourceTimeTag = 0;          \
    std::uint32_t headerWord = 0;             \
    std::uint16_t headerHalfWord = 0;         \
    std::uint8_t headerByte = 0;              \
    std::uint16_t status = 0;

#define XM_ESC_PARAMETER_HEAD      \
    std::uint16_t headWord = 0;    \
    std::uint8_t headByte = 0;     \
    std::uint16_t headHalfWord = 0;

struct sExternalNavigationData {
    XM_ESC_STAMPED_HEADER
    double pos_x = 0, pos_y = 0, pos_z = 0;
    float posRms_x = 0, posRms_y = 0, posRms_z = 0;
    float vel_x = 0, vel_y = 0, vel_z = 0;
    float velRms_x = 0, velRms_y = 0, velRms_z = 0;
    std::uint32_t further[7] = {};
};
struct sExternalNavigationDataCovariances {
    XM_ESC_STAMPED_HEADER
    std::uint32_t values[18] = {};
};
struct sExternalPoiData {
    XM_ESC_STAMPED_HEADER
    double position[3] = {};
    std::uint32_t values[17] = {};
};
struct sExternalLeverArm {
    XM_ESC_PARAMETER_HEAD
    std::uint32_t values[3] = {};
};
struct sExternalImuRawData {
    XM_ESC_STAMPED_HEADER
    float dv[3] = {};     // velocity increments x, y, z, m/s
    float dtheta[3] = {}; // angle increments x, y, z, rad
    std::uint32_t raw[3] = {};
    float temperature = 0;
};
struct sExternalImuSensorsNoiseParams {
    XM_ESC_PARAMETER_HEAD
    std::uint32_t values[21] = {};
};
struct sExternalImuSensorsBiasesTempDriftParams {
    XM_ESC_PARAMETER_HEAD
    std::uint32_t values[18] = {};
};
struct sExternalOdometerRawData {
    XM_ESC_STAMPED_HEADER
    std::uint32_t values[5] = {};
};
struct sOdometersParams {
    XM_ESC_PARAMETER_HEAD
    std::uint16_t w7 = 0;
    std::uint32_t v9 = 0, v13 = 0;
    std::uint16_t w17 = 0;
    std::uint32_t v19 = 0, v23 = 0;
    std::uint16_t w27 = 0;
    std::uint32_t v29 = 0, v33 = 0;
    std::uint16_t w37 = 0;
    std::uint32_t v39[3] = {};
};
struct sOdometersCoordinates {
    XM_ESC_PARAMETER_HEAD
    std::uint32_t values[12] = {};
};
struct sExternalInclinometerRawData {
    XM_ESC_STAMPED_HEADER
    float axes[3] = {};
    float temperature = 0;
};
struct sDirectTrackingLoopCorrection {
    XM_ESC_STAMPED_HEADER
    std::uint16_t w21 = 0, w23 = 0;
    std::uint32_t values[3] = {};
};
struct sIndirectTrackingLoopCorrection {
    XM_ESC_STAMPED_HEADER
    std::uint32_t values[9] = {};
};

#undef XM_ESC_STAMPED_HEADER
#undef XM_ESC_PARAMETER_HEAD

// Sizes of the records of data types 0 to 14 as the FIFOs keep them (0: storage block, 14: log).
int xmEscRecordSize(XMEscDataStructType type);

// Status words of the IMU protocol controllers' records.
constexpr std::uint16_t kImuRawStatusLira = 0xC017;
constexpr std::uint16_t kInclRawStatusLira = 0x8007;

// Body lengths of the log messages the IMU controllers write.
constexpr int kImuRawLogMessageLength = 62;
constexpr int kInclRawLogMessageLength = 38;
constexpr std::uint16_t kMsgIdImuRawData = 0x0201;
constexpr std::uint16_t kMsgIdInclinometerRawData = 0x0401;

// Writes the body of message 0x0201 (0x0401) carrying the record, closed by its check byte; returns
// its length. `out` must hold the length.
int xmFormImuRawDataLogMessage(const sExternalImuRawData& record, std::uint16_t sequence, unsigned char* out);
int xmFormInclinometerRawDataLogMessage(const sExternalInclinometerRawData& record, std::uint16_t sequence,
                                        unsigned char* out);

class XMBinaryMessagesController : public XMMessagesController,
                                   public XMImuApi,
                                   public XMWheelSensorApi,
                                   public XMNavigationSystemApi {
public:
    static constexpr int kMessageBufferSize = 1024;
    static constexpr int kMaxModes = 10;

    XMBinaryMessagesController();
    ~XMBinaryMessagesController() override;

    void receiveData(const void* data, int size, unsigned int timestamp) override;
    void parseReceivedData(int count) override;
    void processRealTimeTick(unsigned int) override {}
    std::int32_t processExternalSourceCommand(XMExternalSourceCommandType command, void* param, int size,
                                              unsigned int timestamp) override;

    bool addMode(unsigned char mode);
    bool checkIfModeIsSet(unsigned char mode) const;
    void resetModes() { _modesNum = 0; }

    bool decodeMessage();

private:
    void parseByte(unsigned char b);
    bool decodeTableMessage(int index);

    unsigned char _message[kMessageBufferSize] = {};
    std::int32_t _messageLength = 0;
    std::uint16_t _identifier = 0;
    std::int32_t _bodyCount = 0;
    std::int32_t _parserState = 0;
    std::uint32_t _receiveTime = 0;
    const unsigned char* _cursor = nullptr;
    unsigned char _modes[kMaxModes] = {};
    int _modesNum = 0;
};
