#pragma once

#include "mtx/KalmanFilter/KalmanFilter.h"
#include "ztk/ztk_allocation.h"

namespace ambiguity {

struct TroposphereDalayParameters {
    double initialSigma = 100, dynamicSigma = 0.01, regularizationSigma = 10;
};
struct IonosphereDalayParameters {
    double initialSigma = 100, dynamicSigma = 0.01, regularizationSigma = 10;
};
struct AmbuiguityParameters {
    double initialSigma = 100, dynamicSigma = 1e-5, regularizationSigma = 100;
};

// First state and length of each block; the blocks follow one another in this order.
struct VariableIndex {
    int iClock = 0, iClockBias = 0, numClockBiases = 0, iPosition = 0, iVelocity = 0, iTroposphereDelay = 0,
        numTroposphereDelays = 0, iIonosphereDelay = 0, numIonosphereDelays = 0, iAmbiguity = 0, numAmbiguities = 0;
};

// The ambiguity estimation filter: troposphere, ionosphere and ambiguity states enter, restart and
// leave by their position inside their block, and the later blocks move with them.
class AmbiguityFilterBase
    : public mtx::kalman::KalmanFilterA<ztk::allocation::Memory, mtx::kalman::Updater<mtx::kalman::UpdatePolicy_Any>> {
public:
    using Base = mtx::kalman::KalmanFilterA<ztk::allocation::Memory, mtx::kalman::Updater<mtx::kalman::UpdatePolicy_Any>>;

    AmbiguityFilterBase() : Base(0) { reset(); }
    explicit AmbiguityFilterBase(int capacity) : Base(capacity) { reset(); }

    void reset();

    void insertTroposphereDalay(int i);
    void clearTroposphereDalay(int i);
    void removeTroposphereDalay(int i);
    void insertIonosphereDalay(int i);
    void clearIonosphereDalay(int i);
    void removeIonosphereDalay(int i);
    void insertAmbiguity(int i);
    void clearAmbiguity(int i);
    void removeAmbiguity(int i);

    TroposphereDalayParameters troposphere;
    IonosphereDalayParameters ionospere;
    AmbuiguityParameters ambiguity;
    VariableIndex vars;
};

}  // namespace ambiguity
