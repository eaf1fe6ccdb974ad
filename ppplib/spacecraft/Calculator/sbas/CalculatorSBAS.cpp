/*
 * Expands an SBAS state with constant acceleration into the Taylor form around the requested time.
 * The typed overload does this work and both interface overloads go through it. Samples are
 * computed from the polynomial, not the polynomial from samples, and the slot overload produces
 * them only when the caller passes a place for them.
 */
#include "spacecraft/Calculator/sbas/CalculatorSBAS.h"

#include <cmath>

namespace spacecraft {

namespace {
constexpr double kSbasLight = 299792458.0;
}

bool CalculatorSBAS::evaluate(const zek::SbasEphemeris& eph, Time t, ApproximantSlot& slot) {
    // A refusal returns before slot is touched, so its earlier contents remain and the result must
    // be checked.
    if (eph.iod < 0 || eph.ura == zek::SbasEphemeris::BAD_URA) return false;
    const double dt = dayDifference(t.value(), eph.tod);
    const double w[3] = {eph.w[0], eph.w[1], eph.w[2]};
    const double v[3] = {eph.v[0], eph.v[1], eph.v[2]};
    // Constant acceleration leaves no fourth or third order term.
    slot.position[0] = phx::VecXYZ();
    slot.position[1] = phx::VecXYZ();
    slot.position[2] = phx::VecXYZ(w[0] / 2, w[1] / 2, w[2] / 2);
    slot.position[3] = phx::VecXYZ(v[0] + w[0] * dt, v[1] + w[1] * dt, v[2] + w[2] * dt);
    // Moves the expansion point from tod to t. On one axis, v = 2, w = 0.5 and dt = 4 give c2 =
    // 0.25, c1 = 2 + 2 = 4 and c0 = r + 8 + 4.
    slot.position[4] = phx::VecXYZ(eph.r[0] + v[0] * dt + w[0] * dt * dt / 2, eph.r[1] + v[1] * dt + w[1] * dt * dt / 2,
                                   eph.r[2] + v[2] * dt + w[2] * dt * dt / 2);
    slot.clock[0] = 0.0;
    slot.clock[1] = static_cast<double>(eph.af1) * kSbasLight;
    slot.clock[2] = (eph.af0 + static_cast<double>(eph.af1) * dt) * kSbasLight;
    slot.referenceTime = t;
    slot.timeOfEphemeris = static_cast<SecondsOfDay>(phx::SecondsOfDay::reduce(eph.tod));
    slot.timeOfFrame = static_cast<SecondsOfDay>(phx::SecondsOfDay::reduce(eph.tow));
    // Numbers the 64 s interval of the day holding tod, so 130 gives 2; iod serves only as a
    // validity check.
    slot.eid = static_cast<gnx::types::EphemerisId>(std::floor(eph.tod / 64.0));
    slot.frequencyNumber = 0;
    return true;
}

bool CalculatorSBAS::evaluate(const void* ephemeris, Time t, duration h, ApproximantSlot& slot, ApproximantData* data) {
    const auto& eph = *static_cast<const zek::SbasEphemeris*>(ephemeris);
    if (!evaluate(eph, t, slot)) {
        // The sampling overload is not reached on this path, so data is marked unusable here.
        if (data) data->invalidate();
        return false;
    }
    // Repeats the expansion from the same record and time, so the samples agree with slot.
    return data ? evaluate(ephemeris, t, h, *data) : true;
}

// The samples of the same polynomial, for callers that want them.
bool CalculatorSBAS::evaluate(const void* ephemeris, Time t, duration h, ApproximantData& data) {
    data.invalidate();
    const auto& eph = *static_cast<const zek::SbasEphemeris*>(ephemeris);
    ApproximantSlot slot;
    if (!evaluate(eph, t, slot)) return false;
    for (int k = 0; k < positionSize; ++k) {
        // k = 0 .. 4 gives offsets -2h .. 2h, with the middle sample at t itself.
        const phx::PosXYZ p = slot.positionAt((k - 2) * h);
        data.positions[k] = p;
        data.relativisticBiases[k] = 0.0;
    }
    // The slot stores the highest order first and data the offset first, so the indices run
    // opposite ways.
    data.clockCoeffs[0] = slot.clock[2];
    data.clockCoeffs[1] = slot.clock[1];
    data.clockCoeffs[2] = 0.0;
    data.referenceTime = t;
    data.timeOfEphemeris = slot.timeOfEphemeris;
    data.timeOfFrame = slot.timeOfFrame;
    data.eid = slot.eid;
    data.frequencyNumber = 0;
    data.origin = ephemeris;
    return true;
}

}  // namespace spacecraft
