#pragma once

#include "mathlib/Matrix.h"
#include "ztk/main/ztk/measurements/MeasurementManager.h"

namespace pppTask {

// The float task's published result. Holds what the geometry-only accuracy needs: the epoch's phase
// interfaces and the model record whose rows they form, and the used-satellite table.
class Solution {
  public:
    static constexpr int USED_CAPACITY = 70;

    struct UsedSatellite {
        signed char systemCode = -1;
        int number = 0;
        int used = 0;
        int status = 0;
    };

    // Weighted covariance of (clock, x, y, z) from every phase measurement; false when the geometry is
    // singular (M is then no covariance).
    bool evaluateRMS(Matrix3& M) const;
    // Unit-weight covariance of (x, y, z, clock) from the first interface of each system.
    bool evaluateDOP(Matrix3& M) const;
    // Orders the used-satellite table by system code, then satellite number.
    void sortUsedSatellites();
    static int compareUsedSatellites(void const* a, void const* b);

    mm::MeasurementIterator const* phaseIterator = nullptr;
    MeasurementModel* model = nullptr;
    UsedSatellite usedSatellites[USED_CAPACITY];
    int usedCount = 0;
};

}  // namespace pppTask
