/*
 * Precomputes the orbit quantities that do not depend on the sample time, so that keplerSamples
 * need not repeat them.
 */
#include "spacecraft/Calculator/Orbit.h"

#include <cmath>

namespace spacecraft::orbit {

void OrbitParameters::finalizeKepler(const OrbitConstants& c) {
    const double a0 = rootA * rootA;
    meanMotion = c.sqrt_mu / (a0 * rootA) + dn;
    // toe counts from the start of the week here, not of the day.
    extOmega = omega0 - c.omega * static_cast<double>(toe);
    extOmegaDot = isGeo ? omegaDot : omegaDot - c.omega;
    relCoef = c.relCoef * ecc;
    coEcc = std::sqrt(1.0 - ecc * ecc);
}

}  // namespace spacecraft::orbit
