/*
 * Keeps the layout and time update of the float filter. Index members say where each kind of state
 * sits, and a negative index means the state is absent, so the helpers skip it. predict adds
 * process noise to the diagonal of P for one epoch, reset restores the default noise settings, and
 * copyFrom clones states, layout and settings into a filter of sufficient capacity.
 */
#include "ztk/main/ztk/task/AmbiguityEstimation/PPP_Filter.h"

#include <algorithm>

namespace pppTask {

PPP_Filter::PPP_Filter(int capacity) : SequentialKalmanFilter(capacity) {
    reset(9, 100500.0);
}

// A negative n asks for the full capacity. The index members are left as they are, so the owner
// has to keep them in step with the new size.
void PPP_Filter::reset(int n, double sigma) {
    SequentialKalmanFilter::reset(n < 0 ? capacity : n, sigma);
    clockSigma = 10000.0;
    dynamicsA = 0.05;
    tropoRate = 2e-5;
    std::fill(biasSigma, biasSigma + 3, 10.0);
    dynamicsB = 1e-4;
    ambiguitySigma = 1e-6;
    elapsed = 0.0;
    flag = false;
}

void PPP_Filter::predict(double dt, double phaseOffsetStep, bool kin, bool, bool pppMode, bool, bool,
                         bool fewSatellites) {
    elapsed += dt;
    kinematic = kin;
    // The chosen sigma persists: later calls keep it until reset, setDynamics, copyFrom or another
    // of these branches replaces it.
    if (!pppMode) {
        ambiguitySigma = 0.001;
    } else if (kinematic && fewSatellites) {
        ambiguitySigma = 0.0002;
    }
    auto noise = [&](int i, double q) {
        if (i >= 0 && i < size) {
            P(i, i) += q;
        }
    };
    // With the default sigma of 10000 this adds 1e8 per second, so the clock is in effect
    // estimated anew each epoch.
    noise(clockIndex, clockSigma * clockSigma * dt);
    // The position states are corrections to a point the owner moves every epoch.
    positionNoise = dt * (elapsed / dt > 1000.0 ? 4e-12 : 5e-8);
    // Only the state is zeroed; P stays, because moving the point does not make the position
    // better known. The noise drops after 1000 intervals: at dt = 30 it is 1.5e-6 per epoch up to
    // 30000 s, then 1.2e-10.
    for (int k = 0; k < 3; ++k) {
        const int i = positionIndex + k;
        if (positionIndex >= 0 && i < size) {
            x(i, 0) = 0.0;
            P(i, i) += positionNoise;
        }
    }
    const double sigmaTropo = fewSatellites ? 1e-10 : 2e-5;
    noise(tropoIndex, sigmaTropo * sigmaTropo * dt);
    tropoRate = sigmaTropo;
    noise(phaseOffsetIndex, dt * (fewSatellites ? 1e-20 : 0.01));
    // The known step shifts the state itself, while the noise above covers only what the step does
    // not explain.
    if (phaseOffsetIndex >= 0 && phaseOffsetIndex < size) {
        x(phaseOffsetIndex, 0) += phaseOffsetStep;
    }
    for (int k = 0; k < 3; ++k) {
        noise(biasIndex[k], biasSigma[k] * biasSigma[k] * dt);
    }
    ambiguityNoise = ambiguitySigma * ambiguitySigma * dt;
    // Ambiguities fill the tail of the state vector from firstAmbiguity up to size, so states
    // appended there are covered without further bookkeeping.
    for (int i = std::max(firstAmbiguity, 0); i < size; ++i) {
        P(i, i) += ambiguityNoise;
    }
    sumRes = 0.0;
}

// The ambiguity value holds in predict only in PPP mode and outside the kinematic case with few
// satellites; tropoRate is set anew by each predict.
void PPP_Filter::setDynamics(double const& a, double const& ambiguity, double const& tropo) {
    dynamicsA = a;
    ambiguitySigma = ambiguity;
    tropoRate = tropo;
}

// The arguments go straight onto the diagonal, so they are variances, not sigmas; covariances
// between states are untouched. The phase offset gets zero variance and counts as exactly known
// until predict adds noise.
void PPP_Filter::initializeCovariation(double clock, double position, double tropo, double bias) {
    auto set = [&](int i, double v) {
        if (i >= 0 && i < size) {
            P(i, i) = v;
        }
    };
    set(clockIndex, clock);
    for (int k = 0; k < 3; ++k) {
        set(positionIndex < 0 ? -1 : positionIndex + k, position);
    }
    set(tropoIndex, tropo);
    for (int i : biasIndex) {
        set(i, bias);
    }
    set(phaseOffsetIndex, 0.0);
}

// Does nothing when the source has more states than fit here, and reports nothing, so the caller
// must ensure the capacity.
void PPP_Filter::copyFrom(PPP_Filter const& o) {
    if (this == &o || o.size > capacity) {
        return;
    }
    size = o.size;
    P = o.P;
    x = o.x;
    sumRes = o.sumRes;
    restrictBegin = o.restrictBegin;
    restrictEnd = o.restrictEnd;
    // Only this setting of the updater is taken over; the rest of it stays with this filter. A new
    // member of the class has to be added to this list, or copies will keep their old value.
    updater.checkAnomaly = o.updater.checkAnomaly;
    clockIndex = o.clockIndex;
    positionIndex = o.positionIndex;
    tropoIndex = o.tropoIndex;
    clockIndex2 = o.clockIndex2;
    std::copy(o.biasIndex, o.biasIndex + 3, biasIndex);
    phaseOffsetIndex = o.phaseOffsetIndex;
    std::copy(o.spareIndex, o.spareIndex + 4, spareIndex);
    firstAmbiguity = o.firstAmbiguity;
    flag = o.flag;
    ambiguityNoise = o.ambiguityNoise;
    positionNoise = o.positionNoise;
    elapsed = o.elapsed;
    kinematic = o.kinematic;
    clockSigma = o.clockSigma;
    dynamicsA = o.dynamicsA;
    tropoRate = o.tropoRate;
    std::copy(o.biasSigma, o.biasSigma + 3, biasSigma);
    dynamicsB = o.dynamicsB;
    ambiguitySigma = o.ambiguitySigma;
}

}  // namespace pppTask
