/*
 * Looks up a satellite's clock and then its orbit at signal emission, and copies such a state into
 * a satellite record with the clock terms scaled to metres.
 */
#include "positioningCorrectionSubsystem/SvPosData.h"

int svPosAtEmission(SvEphManager& store, SatSys sys, int number, const util::DateTime& receive, double travelTime,
                    SvPosDataOut& out, int iod) {
    const util::DateTime emission = receive.addSeconds(-travelTime);
    SvClockOut clock;
    if (const int r = store.svClock(sys, number, emission, clock, iod); r != 0)
        return r;
    SvPosOut orbit;
    if (const int r = store.svPos(sys, number, emission.addSeconds(-clock.bias), orbit, clock.iod); r != 0)
        return r;
    // Nothing is written to out until both lookups have succeeded, so a nonzero status leaves the
    // caller's earlier contents in place.
    out.iod = clock.iod;
    for (int i = 0; i < 3; ++i) {
        out.position[i] = orbit.pos[i];
        out.velocity[i] = orbit.vel[i];
        out.acceleration[i] = orbit.acc[i];
    }
    out.ephAge = orbit.age;
    out.rangeRms = orbit.rangeRms;
    out.clkBias = clock.bias;
    out.clkDrift = clock.drift;
    out.clkAge = clock.age;
    out.tgd = clock.tgd;
    out.relCor = clock.relCor;
    out.relRate = clock.relCorRate;
    return 0;
}

void writeSvPos(const SvPosDataOut& state, SatObsState& sat) {
    sat.iod = state.iod;
    for (int i = 0; i < 3; ++i) {
        sat.svPos[i] = state.position[i];
        sat.svVel[i] = state.velocity[i];
    }
    // Seconds times metres per second: a sum of 1e-6 s becomes about 299.79 m. The group delay tgd
    // is not part of it.
    sat.dtsv = (state.clkBias + state.relCor) * kSpeedOfLight;
    sat.ddtsv = (state.clkDrift + state.relRate) * kSpeedOfLight;
    sat.svPosValid = true;
    sat.precise = state.extraFlag;
}
