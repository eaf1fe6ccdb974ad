/*
 * Declares the standstill averager and the motion detector that feeds it, driven by IMU samples,
 * GNSS epochs and visor reports. The detector keeps references to the configuration and the
 * navigation state, so both must outlive it, and it sees changes of the state without being told.
 * Call mInit() before passing in data.
 */
#pragma once

#include <cstdint>

#include "imuSubsystem/ane/ximucfg.h"
#include "imuSubsystem/ane/xmenuframe.h"
#include "imuSubsystem/ane/xmnavstate.h"
#include "imuSubsystem/ane/xmrecords.h"
#include "imuSubsystem/tools/xmatrix2.h"
#include "imuSubsystem/tools/xmfilter.h"

// Mean specific force and rate of the recent standstill: three slots of about 1.5 s, read from the
// older complete one so that the start of a movement never leaks into the mean.
class ImuMeanEstimator {
  public:
    // Must precede feed(): with the default N = 0 a slot would turn over after one or two samples.
    void imeInit(double dt);
    void imeReset();
    void feed(const XIMUData& d);
    // Returns false and leaves both outputs untouched until two slots have filled since the last
    // reset.
    bool getMean(IMatrix<3, 1>& accMean, IMatrix<3, 1>& gyroMean) const;

    bool ready = false;
    double dt = 0.01;
    XMRunningMean3 acc[3];
    XMRunningMean3 gyro[3];
    int N = 0;
    int slot = 0;
    int slotCounter = 0;
};

// Standing or moving, from GNSS speed and IMU cues, and the gyro biases averaged at standstill.
class MotionIndicator {
  public:
    enum RoughState { UNDEFINED = 0, STOP = 1, MOTION = 2 };
    // Number of samples behind alpha, 0.5 s at a period of 0.01 s.
    static constexpr int kZRing = 50;
    // Has to cover the 0.1 s block of the change detector.
    static constexpr int kWindow = 20;

    MotionIndicator(const XIMUCFG& config, const NavState& state);

    void mInit();
    void imu(const XIMUData& d);
    void gps(const XGPSData& g);
    void visor(const XVisorData& v);
    void checkNavState();
    void updateImuDiffMotionDetectorState();
    void checkIfGyroBiasesCanBeStaticallyEstimatedAndApplied();
    void updatePlainVelocity(const IMatrix<3, 1>& ecefVelocity);
    bool getImuMean(IMatrix<3, 1>& accMean, IMatrix<3, 1>& gyroMean) const {
        return ime.getMean(accMean, gyroMean);
    }

    void setPrintOfRoughMIInfo(short on) { printRough = on > 0; }
    void setPrintOfGyroBiasStaticEstInfo(short on) { printBiasInfo = on > 0; }
    void setPrintOfGyroBiasStaticEstDiffMIStates(short on) { printDiffStates = on > 0; }
    void setPrintOfGyroBiasStaticEstDiffMIComponentValues(short on) { printDiffValues = on > 0; }

    double imudt = 0.01;
    double dtGnss = 0.1;
    // Timestamp ticks per second; 1000 means milliseconds.
    double s2ts = 1000.0;
    const XIMUCFG& cfg;
    const NavState& nav;

    int roughState = UNDEFINED;
    unsigned stopCounter = 0;
    // Time of the last usable velocity, not of the last epoch.
    int lastGnssTs = 0;
    double plainSpeedRaw = 0.0;
    double plainSpeedPrev = 0.0;
    double plainVelocityEnu[3] = {0, 0, 0};
    double plainVelocityFiltered[3] = {0, 0, 0};
    double plainSpeed = 0.0;
    ENUframe frame;
    bool navStateUsable = false;
    // Set in imu() and consumed by roughStateMachine().
    bool motionOmegaStartFlag = false;

    float zRing[kZRing] = {};
    float zSum = 0.0f;
    std::uint32_t zCounter = 0;
    double alpha = 0.0;
    double omega = 0.0;
    double gyroFiltered[3] = {0, 0, 0};

    QuickPolyFilter2 imuFilter[3];
    QuickPolyFilter2 gnssFilter[3];

    XMSlidingWindow<kWindow> gyroWindow[3];
    XMSlidingWindow<kWindow> accWindow[3];
    double prevGyroMean[3] = {0, 0, 0};
    double prevAccMean[3] = {0, 0, 0};
    double prevGyroSpread[3] = {0, 0, 0};
    double prevAccSpread[3] = {0, 0, 0};
    // 1 is motion, 0 still, -1 unknown; motionDetectorState uses the same codes.
    int diffState = -1;

    int motionDetectorState = -1;
    unsigned steadyCount = 0;
    bool averagingActive = false;
    bool estimatePending = false;
    unsigned avgCount = 0;
    unsigned waitCount = 0;
    XMRunningMean3 gyroAverage;
    // Zeroed whenever averaging starts, so read it only while biasesCanBeApplied is set.
    double gyroBiasEstimate[3] = {0, 0, 0};
    bool biasesCanBeApplied = false;

    int lastVhdTs = 0;
    ximu::MotionStatus msCode = static_cast<ximu::MotionStatus>(0);

    bool printRough = false;
    bool printBiasInfo = false;
    bool printDiffStates = false;
    bool printDiffValues = false;

    ImuMeanEstimator ime;

  private:
    void resetFilters();
    void goUndefined(const XGPSData& g, int noGpsFlag);
    void roughStateMachine(int time);
};
