#pragma once

#include <cstdint>

#include "imuSubsystem/ane/xmenuframe.h"
#include "imuSubsystem/ane/xmrecords.h"
#include "imuSubsystem/ane/ximucfg.h"
#include "imuSubsystem/tools/xmatrix2.h"

namespace ximu {
// Motion status code: 0 to 3 standing or undetermined, 4 moving.
enum MotionStatus : std::int32_t { kMotionStatusMoving = 4 };
}  // namespace ximu

// Accumulator of inertial increments between two time stamps.
struct XMInertialIncrementsAuxData {
    std::uint8_t active;
    std::int32_t startTs;
    std::uint32_t addedIncrementsCounter;
    double posIncSum[3];
    IMatrix<3, 3> startVelPosCov;
    IMatrix<3, 3> startVelCov;
    IMatrix<3, 3> startGyroBiasCov;

    void init();
};

// Attitude (body to ECEF), position and velocity of the IMU in ECEF, biases, the 15-state error
// covariance (attitude, velocity, position, accelerometer bias, gyro bias), odometer parameters and the
// last increments. Copies never carry the increments accumulator.
class NavState {
public:
    static constexpr int kOdomChannels = 5;

    NavState();
    explicit NavState(const XIMUCFG* config);
    NavState(const NavState& other);
    NavState& operator=(const NavState& other);
    void copyNavState(const NavState& other);

    void nsReset();
    // Becomes a copy of s extrapolated to ts (at most 50 ms either way).
    bool feed(const NavState& s, int ts, double s2ts, bool unused = false);
    void correct(const IMatrix<15, 1>& dx);
    void setAttitude(const Qua& attitude);
    void updateMS(ximu::MotionStatus status);
    void resetPmatrix(const P0& p0);
    void changePmatrix(const XGPSData& gps);
    void changeGyroBiasCov(const IMatrix<3, 1>& sigma);
    void changeAccBiasCov(const IMatrix<3, 1>& sigma);
    // True when a diagonal entry of P is negative or not finite.
    bool badP() const;
    void correctOdomEstParams(int channel, const IMatrix<7, 1>& dp);
    void resetInertialIncrementsData() { bufAuxIncData.init(); }
    bool getAngularVelocityForTimestampIfPossible(int ts, IMatrix<3, 1>& out) const;
    bool getAccelerationWithoutGravityForTimestampIfPossible(int ts, IMatrix<3, 1>& out) const;
    void nsPrint(const ENUframe& frame) const;
    void refreshDcms();

    Qua q;
    IMatrix<3, 3> Cnb;
    IMatrix<3, 3> Cbn;
    double x[3];
    double v[3];
    double bg[3];
    double ba[3];
    IMatrix<15, 15> P;
    double accScale[3];
    double gyroScale[3];
    double zGyroScaleCov;
    std::uint8_t odomParamsApplicableFlag[kOdomChannels];
    double Kw[kOdomChannels];
    double betaX[kOdomChannels];
    double betaZ[kOdomChannels];
    double dZ[kOdomChannels];
    double odom_dSum[kOdomChannels][3];
    IMatrix<7, 7> Podom[kOdomChannels];
    double betaY[kOdomChannels];
    double dX[kOdomChannels];
    double dY[kOdomChannels];
    std::uint8_t incValid[3];
    double dvHist[3][3];
    double dthetaHist[3][3];
    double dvNoGHist[3][3];
    double angularVelocity[3];
    double accelerationWithoutGravity[3];
    double accelerationEcef[3];
    std::int32_t time;
    std::uint8_t ok;
    std::uint8_t solutionInfo;
    ximu::MotionStatus ms;
    XMInertialIncrementsAuxData bufAuxIncData;
    const XIMUCFG* cfg;

private:
    void zeroAll();
    bool rateAt(int ts, const double (&hist)[3][3], IMatrix<3, 1>& out) const;
};

bool boundAngleCorrection(Qua& dq);
Qua orientationFromAccelerations(const IMatrix<3, 1>& f);
Qua quaImu2VisorByCalibrationAngles(double a, double b);
IMatrix<3, 1> getBiasesFromThermoModel(double T, double minT, double maxT, const double coefs[3][4]);
