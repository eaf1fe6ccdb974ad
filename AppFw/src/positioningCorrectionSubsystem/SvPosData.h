#pragma once

#include <cstdint>

#include "ephemeris/SvEphManager.h"
#include "recstate/RecState.h"
#include "util/GnssTime.h"

// A satellite's state from the broadcast ephemeris store, as the base model and the RTK utilities
// return it.
struct SvPosDataOut {
    int32_t iod = -1;
    double position[3] = {};
    double velocity[3] = {};
    double acceleration[3] = {};
    double ephAge = 0.0;
    float rangeRms = 0.0f;
    double clkBias = 0.0;
    double clkDrift = 0.0;
    double clkAge = 0.0;
    double tgd = 0.0;
    double clkExtra = 0.0;
    double relCor = 0.0;
    double relRate = 0.0;
    bool extraFlag = false;
};

constexpr double kSpeedOfLight = 299792458.0;

// State at emission: `receive` in the system's own time scale, less the travel time, then less the
// satellite clock; the orbit is taken from the clock's issue. 0, or the store's status.
int svPosAtEmission(SvEphManager& store, SatSys sys, int number, const util::DateTime& receive, double travelTime,
                    SvPosDataOut& out, int iod);

// The state into a satellite record: position, velocity, issue and the clock terms in metres.
void writeSvPos(const SvPosDataOut& state, SatObsState& sat);
