/*
 * Puts the board's controller, sample queues, calibration sets and link to the calibration engine
 * behind one object. Its owner passes in received bytes, calls parseReceivedData and keeps calling
 * processRealTimeTick, which pending commands need in order to proceed. The controller calls back
 * through the delegate overrides to send bytes, read the time and hand over samples. The
 * calibration engine uses the same object as its own delegate to start and stop measurements and
 * to read or write the passport.
 */
#pragma once

#include "imuSubsystem/calibration/xmimucalibengine.h"
#include "imuSubsystem/hardware/xmbinarymessages.h"
#include "imuSubsystem/hardware/xmexternalsource.h"
#include "imuSubsystem/hardware/xmimucontrollerliraimu.h"
#include "imuSubsystem/tools/xmutils.h"

// The IMU board on the receiver's SPI bus: its packet controller, the last ten IMU and inclinometer
// samples, and the board's passport unpacked for correcting samples. No lock and no allocation after
// construction: every call comes under the IMU controller interface's mutex.
class XMImuDriver : public XMMessagesControllerDelegate,
                    public XMImuDelegateApi,
                    public XMWheelSensorDelegateApi,
                    public XMNavigationSystemDelegateApi,
                    public XMImuCalibEngineDelegate {
public:
    static constexpr int kBufferSize = 1024;
    static constexpr int kQueueDepth = 10;
    static constexpr int kImuType = 5;  // LiraImu

    XMImuDriver();
    ~XMImuDriver() override;
    // The controller is given pointers to this object and its buffers, so a copied controller
    // would still work on the original's.
    XMImuDriver(const XMImuDriver&) = delete;
    XMImuDriver& operator=(const XMImuDriver&) = delete;

    void receiveDataFromImu(const void* data, int size, unsigned int timestamp);
    bool parseReceivedData(int limit);
    void processRealTimeTick(unsigned int now) { _controller.processRealTimeTick(now); }
    // A command of the board under way, which the real-time tick carries on.
    bool commandPending() const { return _controller.commandState() != 0; }
    void performImuParamsInit();
    bool isImuParamsInitPerformed() const { return _controller.isImuParamsInitPerformed(); }
    // True says only that the command was accepted; commandPending() shows whether one is still
    // being carried out.
    bool startImuMeasurements();
    bool stopImuMeasurements();
    int extractSensorsCalibrationParameters();
    bool fillCalibrationParametersForSensor(XMImuSensorCalibParameters& params, XMImuSensorType sensor);

    void clearImuData();
    void clearInclData();
    bool haveImuData() const { return _imuCount > 0; }
    bool haveInclData() const { return _inclCount > 0; }
    bool popNextImuData(sExternalImuRawData* out);
    bool popNextInclData(sExternalInclinometerRawData* out);
    // Leaves the queue as it is, so the same sample can still be popped later.
    bool peekLastImuData(sExternalImuRawData* out) const;
    bool peekLastInclData(sExternalInclinometerRawData* out) const;
    // Counts from construction or the last reset(), whatever was popped, cleared or dropped since;
    // it is not the number of samples waiting.
    int getTotalNumOfReceivedImuData() const { return _imuTotal; }
    int getTotalNumOfReceivedInclData() const { return _inclTotal; }

    const char* getSerialNumber() const { return _controller.getSerialNumber(); }
    const char* getFirmwareVersion() const { return _controller.getFwVersion(); }
    const char* getHardwareVersion() const { return _controller.getHwVersion(); }
    const char* getUID() const { return _controller.getUID(); }
    int getImuType() const { return kImuType; }
    float getOutputDataRateInHz() { return _controller.getOutputDataRateInHz(); }
    bool isSensorPresented(XMImuSensorType sensor) { return _controller.isSensorPresented(sensor); }
    float getSensorSampleRateInHz(XMImuSensorType sensor) { return _controller.getSensorSampleRateInHz(sensor); }
    float getSensorRange(XMImuSensorType sensor) { return _controller.getSensorRange(sensor); }
    unsigned int provideCopyOfCalibrationPassport(void* buffer, unsigned int size) const {
        return _controller.provideCopyOfImuCalibrationData(buffer, size);
    }
    // Returns 0 without sending anything if the passport fails verification; otherwise the
    // controller's own result.
    int saveCalibrationPassportToImu(const void* passport, unsigned int size);
    void connectImuCalibEngine(XMImuCalibEngine* engine);
    void reset();

    // Gives direct access to the controller, so a caller can change state that the driver relies
    // on.
    XMImuControllerLiraImu& controller() { return _controller; }
    // The values count only while the matching valid flag is non-zero.
    const XM_IMU_Calibration_Data_For_Applying& imuCalibration() const { return _imuCalibration; }
    const XM_IMU_Calibration_Data_For_Applying& inclCalibration() const { return _inclCalibration; }

    // Delegate operations.
    bool sendOutputDataFromMessagesController(unsigned char* data, int size) override;
    // Uses xmGetTime(), the same clock that stamps the driver's own commands.
    unsigned int provideInstantTimestampForMessagesController() override;
    void processDataStructFromExternalSource(void* record, XMEscDataStructType kind, int size) override;
    const char* imuCalibEngineDelegate_provideImuSerialNumber() override { return getSerialNumber(); }
    float imuCalibEngineDelegate_provideImuOutputDataRateInHz() override { return getOutputDataRateInHz(); }
    unsigned int imuCalibEngineDelegate_provideImuCalibPspCopy(void* buffer, unsigned int capacity) override {
        return provideCopyOfCalibrationPassport(buffer, capacity);
    }
    int imuCalibEngineDelegate_writeImuCalibPsp(const void* passport, unsigned int size) override {
        return saveCalibrationPassportToImu(passport, size);
    }
    void imuCalibEngineDelegate_startImuMeasurements() override;
    void imuCalibEngineDelegate_stopImuMeasurements() override;

private:
    bool runCommand(XMExternalSourceCommandType command);

    // Declared before the buffers it works on, so they are connected in the constructor's body,
    // when all members exist.
    XMImuControllerLiraImu _controller;
    unsigned char _input[kBufferSize] = {};
    unsigned char _output[kBufferSize] = {};
    // The count tells a full ring from an empty one, since read equals write in both cases.
    int _imuRead = 0;
    int _imuWrite = 0;
    int _imuCount = 0;
    sExternalImuRawData _imuQueue[kQueueDepth];
    int _inclRead = 0;
    int _inclWrite = 0;
    int _inclCount = 0;
    sExternalInclinometerRawData _inclQueue[kQueueDepth];
    int _imuTotal = 0;
    int _inclTotal = 0;
    // Both sets come from one passport: this one serves gyro (A) and accelerometer (B), the next
    // one the inclinometer (B).
    XM_IMU_Calibration_Data_For_Applying _imuCalibration;
    XM_IMU_Calibration_Data_For_Applying _inclCalibration;
    // Not owned; null while no engine is connected.
    XMImuCalibEngine* _engine = nullptr;
};
