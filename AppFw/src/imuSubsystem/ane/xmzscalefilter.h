#pragma once

#include "imuSubsystem/ane/ximucfg.h"
#include "imuSubsystem/ane/xmenuframe.h"
#include "imuSubsystem/ane/xmnavstate.h"
#include "imuSubsystem/ane/xmrecords.h"
#include "imuSubsystem/tools/xmatrix2.h"
#include "imuSubsystem/tools/xmfilter.h"

// Heading of the VHD pointing vector integrated from the navigation attitude and corrected by the VHD,
// with the scale of the heading rate (the z gyro scale) as a second state.
class ZScaleFilter {
  public:
    explicit ZScaleFilter(const XIMUCFG& config);

    void zsfInit();
    void zsfCalibration(double fi1, double fi2, bool isCalibrated);
    void start(const XVisorData& vhd);
    void imu(const NavState& nav, const ENUframe& frame);
    void visor(const XVisorData& vhd);

    double scale() const { return scale_; }
    double scaleCov() const { return P(0, 0); }
    double headingCov() const { return P(1, 1); }
    double headingRMS() const;
    double heading() const;
    double headingRate() const { return headingRate_; }

    bool running = false;
    bool outage = false;
    int lastImuTime = 0;
    int lastVhdTime = 0;
    const XIMUCFG& cfg;
    double imudt = 0.01;
    double s2ts = 1000.0;
    IMatrix<2, 2> P;
    IMatrix<2, 2> F;
    IMatrix<2, 2> Q;
    IMatrix<2, 2> I;
    IMatrix<1, 2> H;
    IMatrix<2, 1> Ht;
    IMatrix<2, 1> K;
    double R = 0.0;
    bool calibrated = false;
    IMatrix<3, 1> vhdBF;

  private:
    bool vhdFlagsSet() const;

    double scale_ = 1.0;
    double heading_ = 0.0;
    double headingRate_ = 0.0;
};

// Roll and pitch from the low-pass filtered specific force of the IMU or of the inclinometer.
class XMElevel {
  public:
    explicit XMElevel(const XIMUCFG& config);

    void elvlInit();
    void imuData(const XIMUData& d);
    void inclData(const XInclinometerData& d);
    Qua getElevelQuat(int unused = 0) const;

    const XIMUCFG& cfg;
    QuickPolyFilter2 filters[6];
    double imuAcc[3] = {0, 0, 0};
    double inclAcc[3] = {0, 0, 0};
    Qua imuQua;
    Qua inclQua;
    XIMUData lastImu{};
    XInclinometerData lastIncl{};
    unsigned imuCount = 0;
    unsigned inclCount = 0;
};
