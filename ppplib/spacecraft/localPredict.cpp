/*
 * Integrates a position and velocity in place, backwards for a negative delta, with a fresh
 * integrator per call.
 */
#include "spacecraft/localPredict.h"

#include "spacecraft/Calculator/gln/GlnRhs.h"

namespace spacecraft {

void localPrecict(duration delta, phx::PosXYZ& pos, phx::VecXYZ& vel) {
    double x[gln::dim] = {pos.x, pos.y, pos.z, vel.x, vel.y, vel.z};
    gln::RungeKutta4 rk;
    // A zero delta returns at once and leaves the state unchanged.
    rk.integrate(GeoidRhs(), x, delta);
    pos = phx::PosXYZ(x[0], x[1], x[2]);
    vel = phx::VecXYZ(x[3], x[4], x[5]);
}

}  // namespace spacecraft
