#pragma once

#include "mathlib/Matrix.h"
#include "ztk/main/ztk/measurements/MeasurementManager.h"

namespace pppTask {

// The float task's published result: position, clock, troposphere, biases, per-satellite ambiguities and
// residuals, the used-satellite table and the accuracy scaled to the convergence model. Allocated once.
class Solution {
  public:
    static constexpr int USED_CAPACITY = 70;
    static constexpr int SATELLITES = 35;

    struct FixedIonosphere {
        struct Entry {
            int number = 0;
            double sigma = 0.0;
            double value = 0.0;
        };
        int count = 0;
        Entry entries[SATELLITES];
        double reference = 0.0;  // the system's reference term
    };

    Solution();
    Solution(Solution const&) = delete;
    Solution& operator=(Solution const&) = delete;
    // Everything back to its reset values.
    void clear();
    int memory() const;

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

    int epochTime = 0;
    int gpsWeek = 0;
    double epochSeconds = 0.0;
    int solutionType = 1;
    bool valid = false;
    Vect3d position;
    Vect3d antennaOffset;
    Vect3d displacement;
    bool fixed = false;
    Vect3d fixedPosition;
    Vect3d velocity;
    double clock = 0.0;
    double clockDrift = 0.0;
    double wetDelay = 0.0;
    double zenithDelay = 0.0;
    double biasSystem1 = 0.0;
    double biasSystem3 = 0.0;
    double biasSystem2 = 0.0;
    double phaseOffset = 0.0;
    Matrix3 state5{5, 1, false};
    Matrix3 covariance5{5, 5, false};
    int measurementCount = 0;
    int modelParameters = 0;
    int redundancy = 0;
    int anomalies = 0;
    double sumSquaredResiduals = 0.0;
    int epochCount = 0;
    int satelliteCount = 0;
    int satelliteId[SATELLITES] = {};
    int fixedSatelliteId[SATELLITES] = {};
    int systemCode[SATELLITES] = {};
    int satelliteCounters[2] = {0, 0};
    int errorCode = 0;
    int systemMode = 5;
    double ambiguityVarianceSum = 0.0;
    double weight[SATELLITES] = {};
    double phaseResidual[SATELLITES] = {};
    double codeResidual[SATELLITES] = {};
    double satelliteAngleA[SATELLITES] = {};
    double satelliteAngleB[SATELLITES] = {};
    mm::BasicCorrections const* ionosphereSets[4] = {};
    bool ionosphereFixedAvailable = false;
    bool troposphereValid = false;
    bool kinematic = false;
    FixedIonosphere fixedIonosphere[4];
    double wetZenith = 0.0;
    double dryZenith = 0.0;
    double troposphereSigma = 0.0;
    double wetZenithSeaLevel = 0.0;
    double dryZenithSeaLevel = 0.0;
    Matrix3 rotation{4, 4, false};
    Matrix3 positionCovariance{4, 4, false};
    Matrix3 localCovariance{4, 4, false};
    Matrix3 dop{4, 4, false};
    Matrix3 localDop{4, 4, false};
    Matrix3 work{4, 4, false};
    mm::MeasurementIterator const* phaseIterator = nullptr;
    mm::Residuals const* mwSets[16] = {};
    mm::Residuals const* inputSets[8] = {};
    MeasurementModel* model = nullptr;
    UsedSatellite usedSatellites[USED_CAPACITY];
    int usedCount = 0;
};

}  // namespace pppTask
