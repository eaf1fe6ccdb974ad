#pragma once

#include "phx/3d/phx_types.h"
#include "spacecraft/Calculator/Calculator.h"

namespace spacecraft {

// Moves a satellite state (ECEF) delta seconds on under the Earth's field alone, in Runge-Kutta
// steps of at most 5 s.
void localPrecict(duration delta, phx::PosXYZ& pos, phx::VecXYZ& vel);

}  // namespace spacecraft
