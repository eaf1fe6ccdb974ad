#pragma once

#include <cstdint>

#include "imuSubsystem/ane/ximucfg.h"
#include "imuSubsystem/ane/xmautonav.h"
#include "imuSubsystem/ane/xmenuframe.h"
#include "imuSubsystem/ane/xmmotionindicator.h"
#include "imuSubsystem/ane/xmnavstate.h"
#include "imuSubsystem/ane/xmrecords.h"
#include "imuSubsystem/tools/xmfilter.h"

// Brings the navigation state from nothing to a filter-ready state: levelling and bias choice at
// standstill (with the VHD also the heading), then the heading from the GNSS velocity once moving.
class XMVisorAlign {
  public:
    enum VAState { none = 0, horizontal = 1, azimuth = 2 };

    XMVisorAlign(const XIMUCFG& config, NavState& state, const MotionIndicator& motion);

    void vaInit();
    void imuData(const XIMUData& d);
    void inclData(const XInclinometerData& d);
    void gpsData(const XGPSData& g);
    void visorData(const XVisorData& v);
    bool startHorizontalAlignment();
    bool startDynamicAzimuthAlignment();
    bool changeAlignmentState(VAState to);
    int gnssAlignment() { return useVhd ? 0 : mainAlignmentProcedure(); }
    int gnssAndVhdAlignment() { return useVhd ? mainAlignmentProcedure() : 0; }
    int mainAlignmentProcedure();
    int dynamicAzimuthAlignment();
    bool attitudeAlignmentByVhdAndGravity(const XVisorData& vhd, const XIMUData& sample,
                                          const ENUTracker& tracker);
    void initPosAndVeloCovByGnssData(const XGPSData& gnss);

    const XIMUCFG& cfg;
    NavState& nav;
    const MotionIndicator& mi;
    AutoNav2 autoNav;
    ENUTracker tracker;

    VAState state = none;
    XIMUData imu{};
    XMRunningMean3 accStat;
    XMRunningMean3 gyroStat;
    XMRunningMean3 inclStat;
    double accMin[3] = {0, 0, 0};
    double accMax[3] = {0, 0, 0};
    XGPSData gps{};
    XVisorData vhd{};
    bool useVhd = false;
    bool activeAzimuthMode = false;
    double maxTsDelta = 0.15;
    bool haveStaticImuDataFlag = false;
    unsigned azImuCount = 0;
    unsigned azGnssCount = 0;

  private:
    void clearStatistics();
    bool beginAzimuth(bool copyPositionAndVelocity);
    // Rotates the attitude about the local vertical and puts the IMU at the GNSS antenna less the lever arm.
    void rotateHeadingAndPlace(double misalignment, const IMatrix<3, 3>& enuToEcef);
    void estimateGravityBias(const double* v, double g0, double* ba, bool keepHorizontal,
                             bool zeroHorizontal) const;
};
