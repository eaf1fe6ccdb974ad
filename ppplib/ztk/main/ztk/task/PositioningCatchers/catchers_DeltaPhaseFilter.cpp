/*
 * Tracks the rate and acceleration of one unknown from its change per interval. The first call of
 * update fixes the step constants and seeds the states. Later calls predict the covariance,
 * compute the gains, correct the states and update the covariance, in that order.
 */
#include "ztk/main/ztk/task/PositioningCatchers/catchers_DeltaPhaseFilter.h"

#include <algorithm>
#include <cmath>

namespace catchers {

void DeltaPhaseFilter::reset() {
    gainRate = gainAcceleration = 0.0;
    rate = acceleration = 0.0;
    P11 = P12 = P22 = P11p = P12p = P22p = 0.0;
    initialized = false;
}

double DeltaPhaseFilter::initialize(double step) {
    dt = step;
    // With dt 1 and correlationTime 0.5, phi is about 0.135, q 0.432 and, for sigmaAcceleration 3,
    // processNoise 8.84.
    phi = std::exp(-dt / correlationTime);
    q = (1.0 - phi) * correlationTime;
    processNoise = (1.0 - phi * phi) * sigmaAcceleration * sigmaAcceleration;
    return phi;
}

double DeltaPhaseFilter::initFilter(double z, double v) {
    initialized = true;
    acceleration = 0.0;
    gainRate = gainAcceleration = 0.0;
    P12 = P22 = 0.0;
    // Zero covariances make both gains 0 on the second update; the third is the first that can
    // correct the states.
    P11p = P12p = P22p = 0.0;
    rate = z / dt;
    P11 = v / dt;
    return z;
}

// The rate variance propagates from the previous prediction, not from the updated P11.
void DeltaPhaseFilter::covariationPredict() {
    P11p = P11p + 2.0 * q * P12 + q * q * P22;
    P12p = phi * P12 + q * phi * P22;
    P22p = processNoise + phi * phi * P22;
}

void DeltaPhaseFilter::gainCoeffUpdate(double s) {
    const double S = s * s + dt * dt * P11p;
    gainRate = std::min(maxGainRate, std::max(0.0, dt * P11p / S));
    gainAcceleration = std::min(maxGainAcceleration, std::max(0.0, dt * P12p / S));
}

void DeltaPhaseFilter::covariationUpdate() {
    P11 = (1.0 - dt * gainRate) * P11p;
    P12 = (1.0 - dt * gainRate) * P12p;
    P22 = P22p - dt * gainAcceleration * P12p;
}

double DeltaPhaseFilter::update(double z, double s, double step) {
    if (!initialized) {
        const double f = initialize(step);
        initFilter(z, s);
        return f;
    }
    covariationPredict();
    gainCoeffUpdate(s);
    const double innovation = z - (dt * rate + 0.5 * dt * dt * acceleration);
    // The rate has to be moved before acceleration is overwritten, since it uses the old value.
    rate = rate + dt * acceleration + gainRate * innovation;
    acceleration = phi * acceleration + gainAcceleration * innovation;
    covariationUpdate();
    return acceleration;
}

}  // namespace catchers
