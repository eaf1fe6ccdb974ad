#pragma once

#include "imuSubsystem/ane/xmenuframe.h"
#include "imuSubsystem/ane/xmnavstate.h"
#include "imuSubsystem/ane/xmrecords.h"
#include "imuSubsystem/ane/ximucfg.h"

// Strapdown navigator in ECEF without Earth rate: one call per IMU sample, with second-order coning and
// sculling corrections from the previous increments. Gravity is constant between refreshes.
class AutoNav2 {
public:
    explicit AutoNav2(const XIMUCFG& config) : cfg(config) {}

    void initAutoNav();
    void updateGvalue(const ENUTracker& tracker);
    void navigateSI(NavState& s, const XIMUData& d, bool forward, bool attitudeOnly);

    const XIMUCFG& cfg;
    double dt = 0.0;
    double g[3] = {0, 0, 0};
    double leverArm[3] = {0, 0, 0};

private:
    void accumulateIncrements(NavState& s, int tPrev, const IMatrix<3, 1>& antOld, const IMatrix<3, 1>& antNew);
};
