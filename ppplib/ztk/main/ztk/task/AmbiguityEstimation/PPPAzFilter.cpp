/*
 * Smooths speed first and then uses the result to weight the azimuth, since direction is poorly
 * known at low speed. While initPending is set, smAngle only seeds the state from its sample;
 * later samples pass through smVel and then update. Azimuths are radians in [0, 2 pi) and
 * intervals must be positive.
 */
#include "ztk/main/ztk/task/AmbiguityEstimation/PPPAzFilter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

double azimuthOf(Vect3d const& v) {
    const double a = std::atan2(v.y, v.x);
    return a < 0.0 ? a + kTwoPi : a;
}

double speedOf(Vect3d const& v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

}  // namespace

void PPPAzFilter::reset() {
    memoryCount = 1.0;
    moving = holding = false;
    initPending = true;
    smoothedAzimuth = speedEstimate = speedChange = 0.0;
    holdCount = 0;
}

void PPPAzFilter::resetKalman() {
    gainSum0 = gainSum1 = gainSum2 = gainSum3 = 0.0;
    stopped = false;
}

// initPending stays set, so these values serve the getters only until the next smAngle seeds again
// from its own sample.
void PPPAzFilter::init(Vect3d& v) {
    reset();
    smoothedAzimuth = azimuthOf(v);
    smoothedSpeed = speedEstimate = speedOf(v);
}

void PPPAzFilter::init(double speed, double azimuth) {
    smoothedAzimuth = azimuth;
    smoothedSpeed = speedEstimate = speed;
    speedChange = 0.0;
    memoryCount = 1.0;
    moving = holding = false;
    initPending = true;
    holdCount = 0;
}

double PPPAzFilter::smVel(double x, double sigma) {
    double y = x - speedEstimate;
    // An outlier of 5 sigma or more divides the memory by memoryShrink, which raises the gain so
    // that a real speed change is followed quickly.
    double n = std::fabs(y) < 5.0 * sigma ? memoryCount + 1.0 : memoryCount / memoryShrink;
    // The memory is capped at speedMemory seconds: 5 s at 0.1 s intervals is 50 samples. The
    // interval must therefore be set before this call.
    n = std::min(std::max(n, 2.0), speedMemory / interval);
    memoryCount = n;
    // Gain of a growing-memory line fit: n = 2 gives 1 and takes the sample whole, n = 10 gives
    // about 0.35. For n between 1 and 2, possible when the cap is below 2, g exceeds 1 and the
    // full difference is used.
    const double g = 2.0 * (2.0 * n - 1.0) / (n * (n + 1.0));
    if (g <= 1.0) {
        y *= g;
    }
    const double old = speedEstimate;
    speedEstimate += y;
    speedChange = speedEstimate - old;
    if (!holding && speedEstimate > 5.0 * sigma) {
        moving = true;
    }
    return speedEstimate;
}

double PPPAzFilter::update(double a, double L, double S, double sigma, double dt) {
    // Adding the last change looks one sample ahead: 0.08 with a change of -0.03 predicts 0.05,
    // below the default stopSpeed of 0.06, so the hold starts before the stop.
    if (moving && speedEstimate + speedChange < stopSpeed) {
        holding = true;
        moving = false;
    }
    if (holding) {
        ++holdCount;
        if (holdCount > L) {
            holdCount = 0;
            holding = false;
        } else {
            // The caller gets the measured azimuth back, while smoothedAzimuth stays frozen for
            // getSmAz.
            return a;
        }
    } else if (holdCount > L) {
        holdCount = 0;
        holding = false;
    }
    if (S < stopSpeed) {
        stopped = true;
        return a;
    }
    // The old direction says nothing about the new start, so the first moving sample replaces it
    // and the gain sums begin again.
    if (stopped) {
        smoothedAzimuth = a;
        stopped = false;
        gainSum0 = gainSum1 = gainSum2 = gainSum3 = 0.0;
        return a;
    }
    const double r = S * S / (sigma * sigma);
    // The order matters, as each sum uses the previous values of the others. From zero sums and
    // constant r, the gains without extra noise are 0, 1 and 11/14.
    gainSum3 += 2.0 * gainSum1 + gainSum2;
    gainSum2 += r;
    gainSum1 += gainSum2;
    const double T = gainSum0;
    gainSum0 += gainSum3 * r;
    double d = a - smoothedAzimuth;
    if (std::fabs(d) > kPi) {
        // Takes the short way round: from 6.2 to 0.1 the difference -6.1 becomes about 0.18.
        d += d > kPi ? -kTwoPi : kTwoPi;
    }
    const double dt4 = dt * dt * dt * dt;
    // A deviation beyond turnThreshold times the azimuth sigma, sigma / S, counts as a turn: for
    // sigma 0.05 and speed 1 that is 0.35 rad. The added term pulls the gain towards 1.
    const double X =
        std::fabs(d) > turnThreshold * sigma / S ? 0.25 * turnNoise * turnNoise * T * r * dt4 : 0.0;
    const double Q = (1.0 + dt * dt) * azimuthNoise * azimuthNoise * T * r;
    const double den = gainSum0 + X + Q;
    const double k = std::fabs(den) <= 1e-9 ? 0.0 : (gainSum3 * r + X + Q) / den;
    if (k <= 1.0) {
        d *= k;
    }
    smoothedAzimuth = std::fmod(smoothedAzimuth + d, kTwoPi);
    // fmod keeps the sign of its argument, so a step below zero needs a full turn added.
    if (smoothedAzimuth < 0.0) {
        smoothedAzimuth += kTwoPi;
    }
    return smoothedAzimuth;
}

double PPPAzFilter::smAngle(Vect3d& v, double sigma, float dt) {
    if (initPending) {
        memoryCount = 1.0;
        moving = holding = stopped = false;
        holdCount = 0;
        speedChange = 0.0;
        smoothedAzimuth = azimuthOf(v);
        speedSigma = sigma;
        smoothedSpeed = speedEstimate = speedOf(v);
        gainSum0 = gainSum1 = gainSum2 = gainSum3 = 0.0;
        initPending = false;
        return smoothedSpeed;
    }
    speedSigma = sigma;
    interval = dt;
    const double L = 6.0 / (dt * sigma);
    const double S = smVel(speedOf(v), sigma);
    smoothedSpeed = S;
    return update(azimuthOf(v), L, S, sigma, dt);
}

void PPPAzFilter::smAngle(double speed, float scale, float dt, double azimuth) {
    if (initPending) {
        memoryCount = 1.0;
        smoothedAzimuth = azimuth;
        smoothedSpeed = speedEstimate = speed;
        speedChange = 0.0;
        holdCount = 0;
        gainSum0 = gainSum1 = gainSum2 = gainSum3 = 0.0;
        moving = initPending = holding = stopped = false;
        return;
    }
    // Sigma grows with the root of scale: scale 4 gives 0.026. Results are read through the
    // getters.
    const double sigma = 0.013 * static_cast<double>(std::sqrt(scale));
    interval = dt;
    speedSigma = sigma;
    const double L = static_cast<double>(6.0f / (scale * dt));
    const double S = smVel(speed, sigma);
    smoothedSpeed = S;
    update(azimuth, L, S, sigma, dt);
}
