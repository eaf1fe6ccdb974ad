#pragma once

#include "mathlib/3dUtil.h"
#include "recstate/RecState.h"
#include "recstate/RtkTypes.h"

// What the RTK application needs of the broadcast ephemerides, given by the positioning layer.
class RtkUtils {
  public:
    virtual ~RtkUtils() = default;
    // Brings every satellite that both epochs carry onto the partner's ephemeris issue.
    virtual void synchPosData(RecState& epoch, RecState& partner) = 0;
    // Precise clock jumps of the satellites since `refTimeMs`, where a source of them exists.
    virtual void getPreciseClockJumps(int refTimeMs, const RecState& epoch, ClockJumps& jumps) = 0;
    // A satellite's position, velocity and clock prepared for a time; 0 when none was prepared.
    virtual int prepareSvPos(int sv, TYPES::SysType sys, double time, int iod, double travelTime, int flags,
                             Vect3d& position, Vect3d& velocity, double& clock, double& clockRate) = 0;
};
