/*
 * Turns five samples of satellite position and relativistic clock bias into polynomials around the
 * middle sample and evaluates them. convert() fills a slot with the coefficients; positionAt() and
 * clockAt() then need only the time offset from that sample. Both store the highest power first,
 * as the nested multiplication requires.
 */
#include "spacecraft/ApproximantData.h"

namespace spacecraft {

// The factors are fixed for timeStep, so samples at another spacing would give wrong coefficients.
const mtx::interpolation::LagrangeToTaylor5 l2tPosition(timeStep);

void convert(ApproximantSlot& slot, const ApproximantData& data) {
    slot.eid = data.eid;
    slot.referenceTime = data.referenceTime;
    slot.timeOfEphemeris = data.timeOfEphemeris;
    slot.timeOfFrame = data.timeOfFrame;
    // The old position and clock terms stay in the slot, so check eid before using them.
    if (data.eid < 0) return;
    double f[positionSize], c[positionSize];
    for (int axis = 0; axis < 3; ++axis) {
        for (int k = 0; k < positionSize; ++k) {
            const phx::PosXYZ& p = data.positions[k];
            f[k] = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
        }
        l2tPosition.toReverseCoefficients(f, c);
        for (int k = 0; k < positionSize; ++k) {
            phx::VecXYZ& v = slot.position[k];
            (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = c[k];
        }
    }
    l2tPosition.toCoefficients(data.relativisticBiases, c);
    // Only the terms up to the second order of the relativistic bias are kept.
    slot.clock[0] = data.clockCoeffs[2] + c[2];
    slot.clock[1] = data.clockCoeffs[1] + c[1];
    // The middle sample is the constant term itself, equal to c[0].
    slot.clock[2] = data.clockCoeffs[0] + data.relativisticBiases[2];
    slot.frequencyNumber = data.frequencyNumber;
}

// At tau 0 only the last coefficient remains, which is the middle sample.
phx::PosXYZ ApproximantSlot::positionAt(double tau) const {
    phx::PosXYZ p(position[0].x, position[0].y, position[0].z);
    for (int k = 1; k < positionSize; ++k) {
        p.x = p.x * tau + position[k].x;
        p.y = p.y * tau + position[k].y;
        p.z = p.z * tau + position[k].z;
    }
    return p;
}

double ApproximantSlot::clockAt(double tau) const { return (clock[0] * tau + clock[1]) * tau + clock[2]; }

bool Calculator::evaluate(const void* ephemeris, Time t, duration h, ApproximantSlot& slot, ApproximantData* data) {
    ApproximantData local;
    ApproximantData& d = data ? *data : local;
    const bool ok = evaluate(ephemeris, t, h, d);
    // Runs even if the evaluation failed; the caller has to check the result.
    convert(slot, d);
    return ok;
}

}  // namespace spacecraft
