#pragma once

#include "core/EngineParams.h"
#include "mathlib/3dUtil.h"
#include "mathlib/Matrix.h"
#include "recstate/RecState.h"
#include "recstate/RtkTypes.h"

class RtkUtils;

// Weighted least-squares fit of a common clock term and a 3-D shift to per-satellite clock jumps.
class ShiftDetector {
  public:
    ShiftDetector() : normal(4, 4, false), rhs(4, 1, false) {}
    // The shift; zero when fewer than four satellites contribute or the fit is singular.
    Vect3d getShift(const Vect3d& refPos, const RecState& rover, const ClockJumps& jumps, const EngineParams& p);
    // Sine of the elevation, in single precision; unit points from the satellite to the reference.
    double getCosEl(const Vect3d& satPos, Vect3d& unit) const;
    static double weight(const SatObsState& sat, TYPES::SysType sys, double cosEl, const EngineParams& p);
    static double getWeight(int mode, unsigned cn0, TYPES::SysType sys, double cosEl, bool precise);
    static double getPot(unsigned cn0, TYPES::SysType sys, TYPES::SignalType signal, double cosEl);

  private:
    Vect3d rotation[3];
    Vect3d refPos;
    MatrixRTK normal;
    MatrixRTK rhs;
};

// Corrects the extrapolated position for receiver clock jumps, moving the applied correction toward
// the estimate at a limited rate. The jumps' leading word marks them available.
class PreciseClockClient {
  public:
    void reset();
    // Consumes available jumps and steps `applied`; the size of the step (m).
    double useJumps(const RecState& rover, const Vect3d& refPos, const EngineParamsExtended& p, bool local, int ageMs);
    void applyExtended(Vect3d& pos) const { pos += applied; }
    void applyLocal(Vect3d& pos, bool apply);
    void fillJumps(RtkUtils& utils, int refTimeMs, const RecState& rover);

    const Vect3d& appliedShift() const { return applied; }
    bool jumpsAvailable() const { return jumps.head != 0; }
    ClockJumps& jumpRecord() { return jumps; }

  private:
    ShiftDetector detector;
    Vect3d accumulated;
    Vect3d applied;
    Vect3d prevApplied;
    ClockJumps jumps;
};
