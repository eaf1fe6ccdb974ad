#pragma once

#include <cstdint>

#include "mathlib/Matrix.h"

class EpochData;
namespace UserData {
class DataOut;
}

// Turns the formal position covariance of a solution into a realistic one: a weight from the
// zenith errors of the signals in use, robust trackers of the test statistic, a two-state model of
// time-correlated float errors and the averaging of multipath while a fix is held.
class RtkRmsManager {
  public:
    struct RmsData {
        int32_t ageMs = 1000;  // since the engine's last run
        int32_t taskType = 0;  // 1: extended
        int32_t status = 0;    // engine status 0 to 4
        uint8_t multiFreq = 0;
    };

    // How much held-fix multipath averages out over the elapsed time.
    struct MultipathAveragingCoeff {
        double update(double elapsed, double tau, int n);

        double rho = 1.0;
        double sum = 1.0;
        double accum = 0.0;
        double coeff = 1.0;
    };

    // Formal (P) and actual (E) covariance of a float error with a slow and a fast component, and
    // their correlation with the noise (X).
    class FloatRMSModel {
      public:
        using M2 = double[2][2];

        FloatRMSModel() = default;
        void initialize(double v);
        void seed(double w);
        void predict(double tau, bool isStatic);
        void update(double dt, bool isStatic);

        int memorySize = static_cast<int>(7 * sizeof(M2));
        double q1 = 1.0;
        double q2 = 10000.0;
        M2 P = {};
        M2 E = {};
        M2 X = {};
        M2 W3 = {};
        M2 W4 = {};
        M2 W5 = {};
        M2 W6 = {};
    };

    RtkRmsManager(EpochData& ed, bool unused = false);

    void reset();
    void importCovariation(const MatrixRTK& c);
    // Mean zenith errors (m) of range and phase over the frequencies in use.
    void getAverageZenithRms(double& rangeRms, double& phaseRms, const RmsData& d);
    // Scale of the formal covariance from the error models; 0 when there is nothing to scale.
    double getRmsCoeff(UserData::DataOut& out, const RmsData& d);
    // Scales the output's covariance in place (an extended engine's also takes the imported one).
    void updateRms(UserData::DataOut& out, const RmsData& d);

    int32_t fixedEpochs = 0;
    int32_t floatEpochs = 0;
    int32_t memorySize = 0;
    double mean1 = 0.0;
    double variance1 = 0.01;
    int32_t count1 = 0;
    int32_t limit1 = 10;
    double mean2 = 0.0;
    double variance2 = 0.01;
    int32_t count2 = 0;
    int32_t limit2 = 60;
    MultipathAveragingCoeff multipath;
    FloatRMSModel floatModel;
    double baselineMm = 0.0;
    double holdCoefficient = 0.0;
    EpochData* epochData;
    MatrixRTK importedCovariance{4, 4, false};
    double floatElapsed = 0.0;
    double fixedElapsed = 0.0;
};
