#pragma once

#include <cstdint>

#include "imuSubsystem/ane/xmnavstate.h"
#include "imuSubsystem/ane/xmrecords.h"
#include "imuSubsystem/ane/ximucfg.h"

// 15-state error-state Kalman filter: covariance propagation after each strapdown step, sequential
// GNSS position and velocity updates at the epoch's time of validity, quality gates that inflate the
// variance of suspicious epochs. While standing, the bias states are frozen.
class EKF2 {
public:
    EKF2(const XIMUCFG& config, NavState& liveState);

    void ekfInit();
    void insUpdate(bool forward);
    void insChangeP(bool forward);
    void TOV(int time, bool b);
    bool gpsUpdate(const XGPSData& gps, bool solTypeGainPauses);
    bool gpsUpdatePosition(const XGPSData& gps);
    bool gpsUpdateVelocity(const XGPSData& gps);
    IMatrix<15, 1> sequentialCorrection(double z, const double* h, double r);
    bool checkMeasurementsQuality(const IMatrix<3, 1>& innov, const IMatrix<3, 1>& a, const IMatrix<3, 1>& b,
                                  double k, int pause) const;
    void incWrongCov(IMatrix<3, 1>& r, const IMatrix<3, 1>& innov) const;
    void pauseOutlierCatcher();
    void smallReset();
    bool errorCheck(const char* file, unsigned line);

    double dxPos[15] = {};
    double dxVel[15] = {};
    double predAntPos[3] = {};
    double predAntVel[3] = {};
    std::uint8_t posOutlierFlag = 0;
    std::uint8_t velOutlierFlag = 0;
    std::uint8_t calculationErrorFlag = 0;
    NavState savedState;
    double leverArm[3] = {};
    IMatrix<3, 3> leverArmCross;
    double s2ts = 0.0;
    double veloRmsScale = 1.0;
    NavState& state;
    const XIMUCFG& cfg;
    XGPSData prevGps{};
    std::int32_t posOutlierCounter = 0;
    std::int32_t insUpdateCount = 0;
    std::uint32_t gnssUpdateCount = 0;
    IMatrix<15, 15> F;
    IMatrix<15, 12> G;
    std::int32_t stepsPending = 0;
    std::uint8_t tovActive = 0;
    double imudt = 0.0;
    double gpsdt = 0.0;
    double outlierPauseTime = 1.0;
    std::int32_t outlierPauseCounter = 0;

private:
    void propagateCovariance(bool forward);
    bool moving() const { return state.ms >= 4; }
};
