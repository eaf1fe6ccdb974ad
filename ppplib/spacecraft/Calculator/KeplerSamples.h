#pragma once

#include "spacecraft/Calculator/Calculator.h"
#include "spacecraft/Calculator/Orbit.h"

namespace spacecraft::details {

inline constexpr double lightSpeed = 299792458.0;

// Age limit of a BeiDou issue of data (orbit or clock), seconds.
double bdsAgeLimit(int iod);

// Positions and relativistic biases of five samples from first (system time of day) in steps of h.
// False when Kepler's equation does not converge. A GEO orbit of BeiDou is rotated into the
// Earth-fixed frame.
bool keplerSamples(const orbit::OrbitParameters& o, double first, duration h, ApproximantData& out);

// The GPS and Galileo path: validity (eid, health), age of the first sample against maxAge, samples,
// clock and metadata, all in GPS time.
bool keplerEvaluate(const orbit::OrbitParameters& o, const orbit::ClockParameters& c, const void* origin, int eid,
                    double tow, double maxAge, Time t, duration h, ApproximantData& out);

// ((af0 + (af1 + af2 dt) dt) c, (af1 + 2 af2 dt) c, 0) at dt = t - toc.
void clockSamples(const orbit::ClockParameters& c, double t, ApproximantData& out);

}  // namespace spacecraft::details
