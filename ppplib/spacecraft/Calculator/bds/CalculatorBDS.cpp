/*
 * Evaluates a BeiDou ephemeris by moving the requested time into BeiDou time, checking the orbit
 * and clock ages separately and sampling with the Kepler helpers. The stored times are moved back,
 * so callers see GPS time.
 */
#include "spacecraft/Calculator/bds/CalculatorBDS.h"

#include <cmath>

#include "spacecraft/Calculator/KeplerSamples.h"

namespace spacecraft {

namespace {
// BeiDou time runs 14 s behind GPS time.
constexpr double kBdtOffset = 14.0;
}  // namespace

bool CalculatorBDS::evaluate(const zek::BdsEphemeris& eph, Time t, duration h, ApproximantData& data) {
    data.invalidate();
    if (eph.iodc < 0 || !eph.isHealthy) return false;
    // The reduction carries the shift over midnight: t = 5 becomes 86391.
    const double tB = Time::reduce(t.value() - kBdtOffset);
    const double first = Time::reduce(tB - 2 * h);
    if (std::fabs(dayDifference(first, static_cast<double>(eph.toe))) > details::bdsAgeLimit(eph.iode)) return false;
    if (std::fabs(dayDifference(tB, static_cast<double>(eph.toc))) > details::bdsAgeLimit(eph.iodc)) return false;
    if (!details::keplerSamples(eph, first, h, data)) return false;
    // toc is in BeiDou time, so the clock needs tB rather than t.
    details::clockSamples(eph, tB, data);
    data.referenceTime = t;
    data.eid = eph.iodc;
    data.timeOfEphemeris = static_cast<SecondsOfDay>(phx::SecondsOfDay::reduce(eph.toe + 14));
    data.timeOfFrame = static_cast<SecondsOfDay>(phx::SecondsOfDay::reduce(eph.tow + 14));
    data.frequencyNumber = 0;
    data.origin = &eph;
    return true;
}

}  // namespace spacecraft
