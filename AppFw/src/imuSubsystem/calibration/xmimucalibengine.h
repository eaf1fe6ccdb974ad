/*
 * Declares an IMU calibration run as a procedure split into stages, with its settings, commands
 * and result. A caller prepares the passport, applies a config and sends Init; each stage is then
 * bracketed by Start and Finish while samples come in, and Calculate follows. Callers work through
 * the abstract API, and the engine reaches the board through the delegate alone, so neither side
 * depends on the other's class. Settings, progress and the passport bytes all live inside the one
 * engine object.
 */
#pragma once

#include "imuSubsystem/calibration/xm_imu_calibration.h"
#include "imuSubsystem/calibration/xm_imu_passport.h"
#include "imuSubsystem/hardware/xmbinarymessages.h"
#include "imuSubsystem/tools/xmhost.h"

#include <cstdint>

// The numbers are explicit and the underlying type is fixed at four bytes, so inserting a mode
// without renumbering leaves the existing values as they are.
enum XMImuCalibMode : std::uint32_t {
    kXMImuCalibMode_TempModel = 0,
    kXMImuCalibMode_Dynamic = 1,
    kXMImuCalibMode_Misalignment = 2,
    kXMImuCalibMode_ServiceBias = 3,
    kXMImuCalibMode_UserBias = 4,
};
// NotLaunched is the state a new engine starts in. There is no value for an open stage; the engine
// tracks that separately.
enum XMImuCalibProcState : std::int32_t {
    kXMImuCalibProcState_NotLaunched = 0,
    kXMImuCalibProcState_Launched = 1,
    kXMImuCalibProcState_Finished = 2,
    kXMImuCalibProcState_Aborted = 3,
    kXMImuCalibProcState_Error = 4,
};
enum XMImuCalibProcControlCmd : std::int32_t {
    kXMImuCalibProcControlCmd_Init = 0,
    kXMImuCalibProcControlCmd_Calculate = 1,
    kXMImuCalibProcControlCmd_Break = 2,
};
// Stage commands are separate from the procedure commands above, so one Init can be followed by
// stages that open and close before a single Calculate.
enum XMImuCalibStageControlCmd : std::int32_t {
    kXMImuCalibStageControlCmd_Start = 0,
    kXMImuCalibStageControlCmd_Finish = 1,
};
// Says where the passport's starting content comes from, and is independent of where the result is
// later written.
enum XMImuCalibPspInitMode : std::int32_t {
    kXMImuCalibPspInitMode_New = 0,
    kXMImuCalibPspInitMode_CopyFromImu = 1,
    kXMImuCalibPspInitMode_Backup = 2,
};
enum XMImuCalibPspWriteLocation : std::int32_t {
    kXMImuCalibPspWriteLocation_HostBackup = 0,
    kXMImuCalibPspWriteLocation_Imu = 1,
};

// How a calibration run is set up; the setters refuse values out of range and keep the old one.
struct XMImuCalibEngineConfig {
    // Zero would not be a valid day or month, so the defaults form a real date, 1 January 2000.
    struct XMCalibDate {
        std::uint8_t day = 1;
        std::uint8_t month = 1;
        // Holds the full year, which does not fit in eight bits.
        std::uint16_t year = 2000;
    };
    struct XMCalibTime {
        std::uint8_t hour = 12;
        std::uint8_t minute = 0;
        std::uint8_t second = 0;
    };

    // The fields are public, so writing them directly bypasses the range checks; change them
    // through the setters.
    XMImuCalibMode mode = kXMImuCalibMode_TempModel;
    float latitude = 0.0f;  // degrees
    float altitude = 0.0f;  // m
    double rotationAngle = 360.0;  // degrees
    XMCalibDate date;
    XMCalibTime time;

    // Assigning a fresh object keeps the member initialisers as the one place for defaults, so a
    // field added with an initialiser is reset here too.
    void init() { *this = XMImuCalibEngineConfig(); }
    bool setMode(XMImuCalibMode value);
    bool setLatitude(float value);
    bool setAltitude(float value);
    bool setRotationAngle(double value);
    // Takes the three parts together because whether a day exists depends on the month and year:
    // day 30 fits April but not February.
    bool setDate(std::uint8_t day, std::uint8_t month, std::uint16_t year);
    bool setTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second);
};

class XMImuCalibEngineAPI {
public:
    // Virtual, so that an engine can be deleted through a pointer to this interface.
    virtual ~XMImuCalibEngineAPI() = default;
    virtual XMImuCalibProcState imuCalibEngineAPI_getCalibProcState() = 0;
    virtual const char* imuCalibEngineAPI_getCalibProcErrorDescription() = 0;
    virtual void imuCalibEngineAPI_runCalibProcControlCmd(XMImuCalibProcControlCmd cmd) = 0;
    virtual void imuCalibEngineAPI_runCalibStageControlCmd(XMImuCalibStageControlCmd cmd) = 0;
    // The engine holds its config by value. To change one setting, fetch a copy, use its setters
    // and apply it again; editing the copy alone does not alter the run.
    virtual void imuCalibEngineAPI_getCalibEngineCfgCopy(XMImuCalibEngineConfig* config) = 0;
    virtual void imuCalibEngineAPI_applyCalibEngineCfg(const XMImuCalibEngineConfig* config) = 0;
    virtual void imuCalibEngineAPI_initImuCalibPsp(XMImuCalibPspInitMode mode) = 0;
    virtual XMImuCalibPspInitMode imuCalibEngineAPI_getImuCalibPspInitMode() = 0;
    // The caller provides the memory. A buffer of kPassportContainerSize bytes is as large as the
    // engine's own container.
    virtual unsigned int imuCalibEngineAPI_getCopyOfCalibPsp(void* buffer, unsigned int capacity) = 0;
    virtual int imuCalibEngineAPI_writeImuCalibPsp(XMImuCalibPspWriteLocation location) = 0;
    virtual bool imuCalibEngineAPI_getUserCalibratedBiasesForSensor(XMImuSensorType type, double* biases) = 0;
    virtual bool imuCalibEngineAPI_clearImuCalibParamsForMode(XMImuCalibMode mode) = 0;
};

// What the engine needs of the IMU (the IMU driver in this system).
class XMImuCalibEngineDelegate {
public:
    virtual ~XMImuCalibEngineDelegate() = default;
    virtual const char* imuCalibEngineDelegate_provideImuSerialNumber() = 0;
    virtual float imuCalibEngineDelegate_provideImuOutputDataRateInHz() = 0;
    virtual unsigned int imuCalibEngineDelegate_provideImuCalibPspCopy(void* buffer, unsigned int capacity) = 0;
    virtual int imuCalibEngineDelegate_writeImuCalibPsp(const void* passport, unsigned int size) = 0;
    virtual void imuCalibEngineDelegate_startImuMeasurements() = 0;
    virtual void imuCalibEngineDelegate_stopImuMeasurements() = 0;
};

// Runs a calibration stage by stage on the raw samples and keeps the passport it writes. No lock of
// its own: the calibration function interface serialises every call.
class XMImuCalibEngine : public XMImuCalibEngineAPI {
public:
    // Sizes the passport member below, so changing it also changes the size of every engine object
    // and the buffers callers need.
    static constexpr unsigned int kPassportContainerSize = 1024;

    XMImuCalibEngine();

    // Stores the bare pointer and takes no ownership: the delegate must outlive its use by the
    // engine. It is null until this is called.
    void connectImuCalibEngineDelegate(XMImuCalibEngineDelegate* delegate) { _delegate = delegate; }

    XMImuCalibProcState imuCalibEngineAPI_getCalibProcState() override { return _state; }
    const char* imuCalibEngineAPI_getCalibProcErrorDescription() override;
    void imuCalibEngineAPI_runCalibProcControlCmd(XMImuCalibProcControlCmd cmd) override;
    void imuCalibEngineAPI_runCalibStageControlCmd(XMImuCalibStageControlCmd cmd) override;
    void imuCalibEngineAPI_getCalibEngineCfgCopy(XMImuCalibEngineConfig* config) override;
    void imuCalibEngineAPI_applyCalibEngineCfg(const XMImuCalibEngineConfig* config) override;
    void imuCalibEngineAPI_initImuCalibPsp(XMImuCalibPspInitMode mode) override;
    XMImuCalibPspInitMode imuCalibEngineAPI_getImuCalibPspInitMode() override { return _pspInitMode; }
    unsigned int imuCalibEngineAPI_getCopyOfCalibPsp(void* buffer, unsigned int capacity) override;
    int imuCalibEngineAPI_writeImuCalibPsp(XMImuCalibPspWriteLocation location) override;
    bool imuCalibEngineAPI_getUserCalibratedBiasesForSensor(XMImuSensorType type, double* biases) override;
    bool imuCalibEngineAPI_clearImuCalibParamsForMode(XMImuCalibMode mode) override;

    void processImuMeasurements(const sExternalImuRawData& sample);
    void processInclMeasurements(const sExternalInclinometerRawData& sample);

    // Overwrites the procedure state alone; the stage flag, the last result and the config keep
    // their values.
    void setCalibProcState(XMImuCalibProcState state) { _state = state; }
    void resetCalibProc();
    bool isStageRunning() const { return _stageRunning; }
    XM_Error_Type lastResult() const { return _result; }
    // In whole milliseconds: 100 Hz gives 10 and 200 Hz gives 5, while a rate that does not divide
    // 1000 cannot be held exactly.
    std::uint32_t samplePeriodMs() const { return _samplePeriodMs; }
    // Points into the engine, not to a copy: XM_IMU_BOARD_MAX_SENSORS values that change with the
    // engine and are valid only while it exists.
    const double* referenceValues() const { return _reference; }

private:
    // These steps return an error code, but the public control commands return nothing, so a
    // caller learns the outcome from the state, the error description or lastResult().
    XM_Error_Type initProcedure();
    XM_Error_Type startStage();
    XM_Error_Type finishStage();
    XM_Error_Type calculate();
    XM_Error_Type calculateDynamic(const XM_Packed_Date_Time* date);
    XM_Error_Type calculateMisalignment(const XM_Packed_Date_Time* date);
    XM_Error_Type calculateBiasByOneMeasurement(const XM_Packed_Date_Time* date);
    void saveZeroUserBiases();
    bool modeSupported() const;

    XMImuCalibEngineDelegate* _delegate = nullptr;
    XMImuCalibProcState _state = kXMImuCalibProcState_NotLaunched;
    // Kept apart from the procedure state because a launched procedure can be between two stages.
    bool _stageRunning = false;
    XM_Error_Type _result = XM_OK;
    XMImuCalibEngineConfig _config;
    std::uint32_t _samplePeriodMs = 10;
    // Sized by the same constant as the core calibration array, so a sensor index within one is
    // within the other. More than three initialisers' worth of sensors would still start at zero,
    // but fewer than three would not compile.
    double _reference[XM_IMU_BOARD_MAX_SENSORS] = {0.0, 0.0, 0.0};
    XMImuCalibPspInitMode _pspInitMode = kXMImuCalibPspInitMode_New;
    int _boardType = XM_IMU_BOARD_TYPE_0;
    std::uint8_t _passport[kPassportContainerSize] = {};
    XM_IMU_Board_Config* _boardConfig = nullptr;
    // The three indices start as XM_ERROR_NOT_FOUND, so compare an index with that value before
    // using it as a subscript.
    int _gyroIndex = XM_ERROR_NOT_FOUND;
    int _accIndex = XM_ERROR_NOT_FOUND;
    int _inclIndex = XM_ERROR_NOT_FOUND;
    XM_IMU_Calibr_Data _coreCalibration[XM_IMU_BOARD_MAX_SENSORS];
};
