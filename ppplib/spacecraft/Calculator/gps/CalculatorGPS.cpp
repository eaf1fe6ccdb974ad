/*
 * Evaluates a GPS ephemeris on the shared Kepler path, with iode as its identity and the record's
 * fitInterval as age limit.
 */
#include "spacecraft/Calculator/gps/CalculatorGPS.h"

#include "spacecraft/Calculator/KeplerSamples.h"

namespace spacecraft {

bool CalculatorGPS::evaluate(const zek::GpsEphemeris& eph, Time t, duration h, ApproximantData& data) {
    return details::keplerEvaluate(eph, eph, &eph, eph.iode, eph.tow, eph.fitInterval, t, h, data);
}

}  // namespace spacecraft
