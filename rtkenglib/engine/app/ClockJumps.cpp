/*
 * Turns per-satellite clock jumps into a position shift and feeds it into the output at a limited
 * rate. fillJumps stores the jumps of a new epoch, useJumps converts a pending record through
 * ShiftDetector and steps `applied` toward the result, and applyLocal or applyExtended moves the
 * position. In local mode `accumulated` holds what is still to be applied, otherwise the whole
 * target.
 */
#include "app/ClockJumps.h"

#include <cmath>

#include "app/RtkUtils.h"
#include "core/EngineTables.h"

namespace {

constexpr double kSqrtTenth = 0.3162277638912201;  // sqrt(0.1) in single precision
constexpr double kTenth = 0.10000000149011612;     // 0.1 in single precision

}  // namespace

double ShiftDetector::getCosEl(const Vect3d& satPos, Vect3d& unit) const {
    const Vect3d d = satPos - refPos;
    const double n = d.norm2();
    unit = -d;
    unit /= n;
    const Vect3d up(rotation[0].z, rotation[1].z, rotation[2].z);
    return static_cast<float>((up * d) / n);
}

// Modes 1 and 2 floor the weight at sqrt(0.1), modes 3 and 4 at 0.1; modes 2 and 4 also force the
// floor when cn0 is under the threshold. At x = 0.5 that is 11 for precise GPS and 37 otherwise.
// Systems other than GPS and GLN keep `low` true, so modes 2 and 4 give them the floor.
double ShiftDetector::getWeight(int mode, unsigned cn0, TYPES::SysType sys, double x, bool precise) {
    bool low = true;
    if (sys == TYPES::GPS)
        low = cn0 < (precise ? 36.0 * x - 7.0 : 28.0 + 18.0 * x);
    else if (sys == TYPES::GLN)
        low = cn0 < 28.0 + 18.0 * x;
    switch (mode) {
        case 1:
            return x > 0.1 ? std::sqrt(x) : kSqrtTenth;
        case 2:
            return low ? kSqrtTenth : (x > 0.1 ? std::sqrt(x) : kSqrtTenth);
        case 3:
            return x > 0.1 ? std::sqrt(x) : kTenth;
        case 4:
            return low ? kTenth : (x > 0.1 ? std::sqrt(x) : kTenth);
        default:
            return 1.0;
    }
}

double ShiftDetector::getPot(unsigned cn0, TYPES::SysType sys, TYPES::SignalType signal, double x) {
    if (sys != TYPES::GPS && sys != TYPES::GLN)
        return -1.0;
    const double threshold = sys == TYPES::GPS && signal == TYPES::P ? 36.0 * x - 7.0 : 28.0 + 18.0 * x;
    return cn0 - threshold;
}

double ShiftDetector::weight(const SatObsState& sat, TYPES::SysType sys, double cosEl, const EngineParams& p) {
    double sum = 0.0;
    int m = 0;
    for (int k = 0; k < rtkstate::kSlots; ++k) {
        const uint8_t state = p.snrSet == 0 ? sat.snState[k] : sat.bnState[k];
        const unsigned cn0 = p.snrSet == 0 ? sat.sn[k] : sat.bn[k];
        if (state != rtkstate::kValid || cn0 == 0)
            continue;
        sum += getWeight(p.weightMode, cn0, sys, cosEl, k % 2 == 1);
        ++m;
    }
    // The fallbacks are half of sqrt(0.1) and half of 0.1, so a satellite without a usable cn0
    // counts like one at the floor.
    const double base = m > 0 ? sum / m * 0.5 : (p.weightMode < 3 ? 0.15811388194561005 : 0.05000000074505806);
    return base * ENGINE::kFreq0[sys][0] / (p.phaseSigma * ENGINE::kLightSpeed * p.phaseSigmaFactor[sys][0]);
}

Vect3d ShiftDetector::getShift(const Vect3d& ref, const RecState& rover, const ClockJumps& jumps,
                               const EngineParams& p) {
    refPos = ref;
    Vect3d llh;
    refPos.xyzllh(llh);
    llh.llhneu(rotation);
    normal.reset(4, 4);
    rhs.reset(4, 1);
    int count = 0;
    for (int g = 0; g < rtkstate::kGroups; ++g) {
        const int last = g + 1 < rtkstate::kGroups ? rover.sysStart[g + 1] : rover.numSat;
        for (int i = rover.sysStart[g]; i < last && i < rtkstate::kMaxSat; ++i) {
            const SatObsState& s = rover.sat[i];
            if (s.sv <= 0 || !s.svPosValid || !s.valid || !s.enabled)
                continue;
            Vect3d unit;
            const double cosEl = getCosEl(Vect3d(s.svPos), unit);
            const double w = weight(s, static_cast<TYPES::SysType>(g), cosEl, p);
            // Clock term first, then the direction; the row and the jump both carry w, so the
            // normal equations weight by w squared.
            const double h[4] = {w, w * unit.x, w * unit.y, w * unit.z};
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c)
                    normal(r, c) += h[r] * h[c];
                rhs(r, 0) += h[r] * w * jumps.jump[i];
            }
            ++count;
        }
    }
    if (count <= 3)
        return Vect3d();
    normal.QR(rhs);
    if (!normal.bwSubs(rhs))
        return Vect3d();
    // Row 0 is the common clock term, solved so that it does not leak into the shift, then
    // dropped.
    return Vect3d(rhs(1, 0), rhs(2, 0), rhs(3, 0));
}

void PreciseClockClient::reset() {
    accumulated = applied = prevApplied = Vect3d();
    jumps.head = 0;
}

double PreciseClockClient::useJumps(const RecState& rover, const Vect3d& refPos, const EngineParamsExtended& p,
                                    bool local, int ageMs) {
    if (jumpsAvailable()) {
        accumulated += detector.getShift(refPos, rover, jumps, p);
        jumps.head = 0;
    }
    Vect3d d = local ? accumulated : accumulated - prevApplied;
    const double n = d.norm2();
    double step = n;
    if (n > 1e-6) {
        // A limit of 50 over 1000 ms allows 0.05; a remaining shift of 0.2 is then scaled by 0.25
        // and the rest waits.
        step = std::fmin(p.clockDriftLimitPpm * 1e-6 * ageMs, n);
        d *= step / n;
    }
    if (local) {
        applied = d;
        accumulated -= d;
    } else {
        applied = prevApplied + d;
    }
    return step;
}

// `applied` is cleared on both paths so one step cannot be added twice; declining it also discards
// the shift still pending.
void PreciseClockClient::applyLocal(Vect3d& pos, bool apply) {
    if (apply)
        pos += applied;
    else
        accumulated = Vect3d();
    applied = Vect3d();
}

void PreciseClockClient::fillJumps(RtkUtils& utils, int refTimeMs, const RecState& rover) {
    if (refTimeMs == rover.msOfDay)
        return;
    // Base of the next non-local step: repeated useJumps calls before the next fill restart from
    // here instead of piling up.
    prevApplied = applied;
    utils.getPreciseClockJumps(refTimeMs, rover, jumps);
}
