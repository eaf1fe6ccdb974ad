/*
 * Evaluates a Galileo ephemeris on the shared Kepler path, with iod as its identity and a fixed
 * age limit.
 */
#include "spacecraft/Calculator/gal/CalculatorGAL.h"

#include "spacecraft/Calculator/KeplerSamples.h"

namespace spacecraft {

namespace {
constexpr double kGalMaxAge = 9300.0;
}

bool CalculatorGAL::evaluate(const zek::GalEphemeris& eph, Time t, duration h, ApproximantData& data) {
    return details::keplerEvaluate(eph, eph, &eph, eph.iod, eph.tow, kGalMaxAge, t, h, data);
}

}  // namespace spacecraft
