#pragma once

#include "filters/SequentialKalmanFilter.h"

namespace pppTask {

// The float PPP filter: clock, three position corrections, zenith wet troposphere, inter-system biases,
// a common phase offset and the float ambiguities from `firstAmbiguity` on, all in metres, with the
// process noise of each group.
class PPP_Filter : public SequentialKalmanFilter {
  public:
    explicit PPP_Filter(int capacity);

    // n < 0: the capacity.
    void reset(int n, double sigma);
    // b2, b4 and b5 are carried for the callers' sake and not read.
    void predict(double dt, double phaseOffsetStep, bool kinematic, bool b2, bool pppMode, bool b4, bool b5,
                 bool fewSatellites);
    void setDynamics(double const& a, double const& ambiguity, double const& tropo);
    // Diagonal variances of the non-ambiguity groups; the phase offset's becomes 0.
    void initializeCovariation(double clock, double position, double tropo, double bias);
    // Copies state, covariance, anomaly check and the group fields into a filter of at least this one's
    // size; allocates nothing.
    void copyFrom(PPP_Filter const& other);

    int clockIndex = 0;
    int positionIndex = 1;
    int tropoIndex = 4;
    int clockIndex2 = -1;
    int biasIndex[3] = {5, 7, 6};  // systems 1, 3 and 2
    int phaseOffsetIndex = 8;
    int spareIndex[4] = {-1, -1, -1, -1};
    int firstAmbiguity = 9;
    bool flag = false;
    double ambiguityNoise = 0.0;
    double positionNoise = 0.0;
    double elapsed = 0.0;
    bool kinematic = true;
    double clockSigma = 10000.0;
    double dynamicsA = 0.05;
    double tropoRate = 2e-5;
    double biasSigma[3] = {10.0, 10.0, 10.0};
    double dynamicsB = 1e-4;
    double ambiguitySigma = 1e-6;
};

}  // namespace pppTask
