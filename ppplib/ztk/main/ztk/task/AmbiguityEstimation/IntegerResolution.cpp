/*
 * Turns a float filter with ionosphere-free ambiguities into one with integer ambiguities, epoch
 * by epoch. append() takes in the wide-lane sets; run() then copies the float filter into working,
 * converts it to first-band ambiguities, differences them against one reference satellite per
 * system and searches on trial, which replaces working only on success. If that result is not
 * accepted, a stored ambiguity set is tried, and after it a pass of runWithHints(). The outcome is
 * converted back and published as residual sets, and exportFixedTo() can then write a fixed
 * solution into the float filter.
 */
#include "ztk/main/ztk/task/AmbiguityEstimation/IntegerResolution.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "ztk/main/ztk/task/DebugSelector.h"
#include "ztk/main/ztk/task/TaskTime.h"

namespace pppTask {

namespace {

constexpr double kMaxFixFloatDistance = 0.3;  // m

void debugPrint(char const* format, ...) {
    if (dbi != 6666661) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// Zeroes the values and sigmas of all slots as well, because logData() reads slots directly
// without asking whether they are valid.
void clearSet(mm::Residuals& r) {
    r.clear();
    for (int i = 0; i < r.capacity(); ++i) {
        r.value[i] = r.sigma[i] = 0.0;
    }
}

// The filter holds the position as a correction to a base point, in three consecutive states
// starting at positionIndex, so the base must be the one the filter refers to.
Vect3d positionOf(Vect3d const& base, PPP_Filter const& f) {
    const int p = f.positionIndex;
    return base + Vect3d(f.x(p, 0), f.x(p + 1, 0), f.x(p + 2, 0));
}

double distance(Vect3d const& a, Vect3d const& b) {
    const Vect3d d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

}  // namespace

// Both filters get the same number of states because they are assigned to each other during the
// search.
PPP_IntegerResolution::PPP_IntegerResolution(int ambiguities, int states) : working(states), trial(states) {
    (void)ambiguities;  // the search holds Lambda::CAPACITY ambiguities
    for (Bootstrapping* b : {&working, &trial}) {
        b->variance = 1e-10;
        b->tight = false;
    }
    for (auto& s : storedSets) {
        s.clear();
    }
    memory = working.filter.memory + lambda.memory;
}

void PPP_IntegerResolution::allocateForSystem(types::System s, int n) {
    // The sets are kept for systems 0 to 3, so any other index must be turned away before it is
    // used.
    if (n <= 0 || s < 0 || s > 3) {
        return;
    }
    for (auto* sets : {&l1FloatDifferences, &l1Fixed, &ifFloat, &ifFixed, &wideLaneFloat, &wideLaneFixed}) {
        // The byte count only grows: a second call for the same system adds its bytes again.
        memory += (*sets)[s].allocate(n);
    }
}

void PPP_IntegerResolution::reset() {
    for (auto* sets : {&l1FloatDifferences, &l1Fixed, &ifFloat, &ifFixed, &wideLaneFloat, &wideLaneFixed}) {
        for (auto& r : *sets) {
            clearSet(r);
        }
    }
    for (auto& r : working.reference) {
        r = {};
    }
    // A zero count is what drops the stored sets: coasting() and exportFixedTo() test it before
    // they use one.
    storedSetCount = 0;
}

void PPP_IntegerResolution::append(InputData& in, mm::MeasurementManager const& m,
                                   MainAmbiguityTaskConnectors::InputConnectors const& c) {
    // Only the addresses are kept, so both objects must outlive the later run(), logData() and
    // exportFixedTo() calls. run() gives up at once if append() has not been called.
    input = &in;
    manager = &m;
    const int now = m.receiver ? timeOfDay(m.receiver->epochTime) : 0;
    for (int s = 0; s < 4; ++s) {
        mm::Residuals const* averaged = in.wideLaneAveraged[s];
        mm::Residuals const* fixedSet = in.wideLaneFixedSets[s];
        // One bit per system enables the connectors: a mask of 5 lets systems 0 and 2 use them,
        // while 1 and 3 keep the input's own sets.
        if ((connectorSystems >> s) & 1) {
            if (c.second && c.second->counts(now)) {
                mm::Residuals const& second = c.second->sets[s];
                // A current connector set without a single fixed ambiguity does not displace the
                // input's fixed set.
                bool anyFixed = false;
                for (int k = 0; k < second.capacity() && !anyFixed; ++k) {
                    anyFixed = (second.status[k] & mm::Residuals::FIXED) != 0;
                }
                if (anyFixed) {
                    fixedSet = &second;
                    // Without the first connector the float set stays the input's averaged one.
                    if (c.first && c.first->counts(now)) {
                        averaged = &c.first->sets[s];
                    }
                }
            }
        }
        // A missing source clears the set, so that wide lanes from the previous epoch cannot
        // linger.
        averaged ? void(wideLaneFloat[s] = *averaged) : clearSet(wideLaneFloat[s]);
        fixedSet ? void(wideLaneFixed[s] = *fixedSet) : clearSet(wideLaneFixed[s]);
    }
}

bool PPP_IntegerResolution::canResolve(PPP_Filter const& f) const {
    const double sigmaTropo = std::sqrt(f.P(f.tropoIndex, f.tropoIndex));
    const int p = f.positionIndex;
    // The three variances are summed before the root, giving one 3D figure: variances of 0.04,
    // 0.04 and 0.01 give 0.3. In kinematic mode the limit it must stay under is 1.4 times wider.
    const double sigmaPos = std::sqrt(f.P(p, p) + f.P(p + 1, p + 1) + f.P(p + 2, p + 2));
    debugPrint("rmsTropo = %f rmsPos = %f epochsProcessed = %f\n", sigmaTropo, sigmaPos, convergenceTime);
    return sigmaTropo < (wideLaneAided ? 1.0 : 0.1) && sigmaPos < positionRmsLimit * (kinematic ? 1.4 : 1.0);
}

bool PPP_IntegerResolution::satelliteExtraCheckRequired(types::System s, int slot) const {
    // The age stays zero when the system has no phase interface or the satellite number is outside
    // 1 to 64, so such a slot counts as new.
    int age = 0;
    mm::InterfaceCombinations2 const* phase = input ? input->phaseIonoFree[s] : nullptr;
    if (phase) {
        const int n = phase->svn(slot);
        if (n >= 1 && n <= 64) {
            age = ambiguityAge[s][n - 1];
        }
    }
    // The age is in epochs and is scaled by the time step: with a step of 30, an age of 16 gives
    // 480 and asks for the check, while 17 gives 510 and does not. A known position or a
    // convergence time of 3600 or more switches the check off altogether.
    return !knownPosition && convergenceTime < 3600.0 && age * (input ? input->timeStep : 0.0) < 500.0;
}

// Rebuilds the maps from the slots that have a valid phase residual this epoch. It uses input
// without a test, so it may run only after run() has checked it.
void PPP_IntegerResolution::initializeVariableMapping(int const (&firstAmbiguity)[4]) {
    for (int s = 0; s < 4; ++s) {
        ztk::MapSatelliteToVariable full{0, firstAmbiguity[s], 0};
        mm::InterfaceCombinations2 const* phase = input->phaseIonoFree[s];
        if (phase) {
            mm::Residuals const& r = phase->residuals;
            for (int j = 0; j < r.valid.count; ++j) {
                full.add(r.valid[j], j);
            }
        }
        working.allAmbiguities[s] = full;
        // These two start empty but share the first state index with the full map; the conversion
        // and the search steps come later.
        working.converted[s] = working.resolved[s] = ztk::MapSatelliteToVariable{0, firstAmbiguity[s], 0};
        working.young[s] = 0;
        working.reference[s] = {};
        for (auto* sets : {&l1FloatDifferences, &l1Fixed, &ifFloat, &ifFixed}) {
            (*sets)[s].clear();
        }
        full.forEach([&](int k, int, int) {
            if (satelliteExtraCheckRequired(static_cast<types::System>(s), k)) {
                // Bit k stands for slot k, so slots must stay below 64.
                working.young[s] |= uint64_t(1) << k;
            }
        });
    }
}

void PPP_IntegerResolution::copyFloatFilter(Bootstrapping& b, PPP_Filter const& floatFilter) const {
    b.filter.copyFrom(floatFilter);
    // The working copy must not run the float filter's anomaly callback; exportFixedTo() takes
    // care to preserve the original one.
    b.filter.updater.checkAnomaly = nullptr;
}

// Values come from working as it stands at the moment of the call, so the caller must choose the
// status and reference arguments to match its form: differenced before convertSdToZd(),
// undifferenced after it.
void PPP_IntegerResolution::fillFromMap(mm::Residuals& out, int s, ztk::MapSatelliteToVariable const& map,
                                        unsigned short status, bool reference, bool referenceValue) {
    out.clear();
    Reference const& ref = working.reference[s];
    PPP_Filter const& f = working.filter;
    if (reference && ref.slot < out.capacity()) {
        // In differenced form the reference is the zero point, so it is entered as 0 with sigma 0.
        // Once undifferenced it has a state of its own, and that value and sigma are used.
        const double v = referenceValue ? f.x(ref.state, 0) : 0.0;
        const double sd = referenceValue ? std::sqrt(f.P(ref.state, ref.state)) : 0.0;
        out.add(ref.slot, v, sd, static_cast<unsigned short>(status | mm::Residuals::REFERENCE));
    }
    map.forEach([&](int k, int v, int) {
        // The reference was already added above, so it is skipped here to avoid a second entry for
        // the same slot.
        if ((reference && k == ref.slot) || k >= out.capacity()) {
            return;
        }
        out.add(k, f.x(v, 0), std::sqrt(f.P(v, v)), status);
    });
    out.flags.assign(out.valid.count > 0 ? status : 0);
}

std::array<Reference, 4> PPP_IntegerResolution::evaluateReferenceSatellites() const {
    std::array<Reference, 4> refs{};
    for (int s = 0; s < 4; ++s) {
        mm::InterfaceCombinations2 const* phase = input ? input->phaseIonoFree[s] : nullptr;
        // A system without a phase interface keeps a default reference; the callers test valid()
        // before they fill its sets.
        if (!phase) {
            continue;
        }
        const ztk::MapSatelliteToVariable candidates =
            getReferenceCandidates(working.converted[s], phase->system->satellites, referenceCandidates);
        refs[s] = bestReferenceSatelliteSearch(working.filter, working.converted[s], candidates, 0.25,
                                               &phase->system->satellites);
    }
    return refs;
}

// Records both positions even when ok is false, because coasting() afterwards measures its own
// solution against floatPosition. A small distance cannot rescue a failed search: ok is passed
// through unchanged.
bool PPP_IntegerResolution::evaluateFixedSolution(PPP_Filter const& floatFilter, bool ok) {
    floatPosition = positionOf(basePosition, floatFilter);
    fixedPosition = positionOf(basePosition, working.filter);
    // Offsets of 0.2 m on all three axes give about 0.346 m and are rejected, though each axis
    // alone is within the limit.
    if (distance(floatPosition, fixedPosition) > kMaxFixFloatDistance) {
        debugPrint("Too big difference between Fix and Float solutions\n");
        return false;
    }
    return ok;
}

bool PPP_IntegerResolution::finalResolve(int& count) {
    working.convertZdToSd();
    for (int s = 0; s < 4; ++s) {
        if (working.reference[s].valid()) {
            // Saved before the search, while working still holds the float differences that a
            // successful search replaces.
            fillFromMap(l1FloatDifferences[s], s, working.converted[s], mm::Residuals::WIDE_LANE_PHASE, true,
                        false);
        }
    }
    // The search works on a copy, so a failed one leaves working with its float differences for
    // the fallbacks in run().
    trial.assign(working);
    lambda.strict = strictRatio;
    const bool ok = lambda.runIteration(trial, wideLaneAided, constraintVariance());
    count = 0;
    if (!ok) {
        return false;
    }
    working.assign(trial);
    working.hints = nullptr;
    count = working.resolvedCount();
    debugPrint("NumFixes = %d\n", count);
    // At least four fixes are needed. With three the function returns false although count is 3
    // and working already holds the searched solution, so callers must look at both.
    return count > 3;
}

bool PPP_IntegerResolution::run(int const (&firstAmbiguity)[4], PPP_Filter const& floatFilter) {
    failureReason = 0;
    fixMode = 0;
    fixed = false;
    if (!input || !manager || !canResolve(floatFilter)) {
        return false;
    }
    initializeVariableMapping(firstAmbiguity);
    for (int s = 0; s < 4; ++s) {
        // The float ambiguities are taken from the caller's filter, before the conversions below
        // change the meaning of working's states.
        mm::Residuals& out = ifFloat[s];
        out.clear();
        working.allAmbiguities[s].forEach([&](int k, int v, int) {
            if (k < out.capacity()) {
                out.add(k, floatFilter.x(v, 0), std::sqrt(floatFilter.P(v, v)),
                        mm::Residuals::WIDE_LANE_PHASE);
            }
        });
        out.flags.assign(out.valid.count > 0 ? mm::Residuals::WIDE_LANE_PHASE : 0);
    }
    copyFloatFilter(working, floatFilter);
    working.convertIfToL1(*manager, wideLaneFixed);
    int converted = 0;
    for (auto const& m : working.converted) {
        converted += m.count();
    }
    // Fewer than five converted ambiguities over all systems end the attempt: counts of 2, 2, 0
    // and 0 stop here with reason 10, while 3, 2, 0 and 0 go on.
    if (converted < 5) {
        failureReason = 10;
        return false;
    }
    const std::array<Reference, 4> refs = evaluateReferenceSatellites();
    std::copy(refs.begin(), refs.end(), working.reference);

    int count = 0;
    const bool lambdaOk = finalResolve(count);
    // Must come before coasting(), which relies on the floatPosition set here.
    const bool accepted = evaluateFixedSolution(floatFilter, lambdaOk);
    fixed = coasting(floatFilter, lambdaOk, accepted, count - 4);
    if (fixed) {
        // Mode 1 covers both an accepted search and a solution taken from a stored set;
        // exportFixedTo() acts on this mode only.
        fixMode = 1;
    } else if (convergenceTime > 0.0) {
        working.hints = nullptr;
        working.tight = strictRatio;
        working.variance = std::max(1e-10, std::exp(-0.0 * convergenceTime) * (strictRatio ? 0.1 : 0.01));
        working.runWithHints();
        // The fallback has to pass the same tests as the search: more than three resolved
        // ambiguities and a position close to the float one.
        fixed = evaluateFixedSolution(floatFilter, working.resolvedCount() > 3);
        if (fixed) {
            fixMode = 2;
        }
    }
    fixedCount = working.resolvedCount();
    // Filled while working is still differenced, hence a reference value of zero. This happens
    // even if fixed is false, so readers must go by the returned flag and not by the presence of
    // entries.
    for (int s = 0; s < 4; ++s) {
        if (working.reference[s].valid()) {
            fillFromMap(l1Fixed[s], s, working.resolved[s], mm::Residuals::FIXED, true, false);
        }
    }
    // Undoes the preparation in reverse order: first the differencing, then the change to
    // first-band ambiguities. Only then do the states match the ionosphere-free set filled below.
    working.convertSdToZd();
    if (working.fromAmbiguitySet) {
        working.convertL1ToIf(*manager, bestStoredSet());
    } else {
        mm::Residuals const* sets[4] = {input->wideLaneFixedSets[0], input->wideLaneFixedSets[1],
                                        input->wideLaneFixedSets[2], input->wideLaneFixedSets[3]};
        working.convertL1ToIf(*manager, sets);
    }
    for (int s = 0; s < 4; ++s) {
        if (working.reference[s].valid()) {
            fillFromMap(ifFixed[s], s, working.resolved[s], mm::Residuals::FIXED, true, true);
        }
    }
    return fixed;
}

// Ties go to the earliest set: scores of 5, 8 and 8 select index 1. With nothing stored it still
// returns entry 0, so check storedSetCount first.
AmbiguitySet const& PPP_IntegerResolution::bestStoredSet() const {
    int best = 0;
    for (int i = 1; i < storedSetCount; ++i) {
        if (storedSets[i].score > storedSets[best].score) {
            best = i;
        }
    }
    return storedSets[best];
}

// The trial filter: the float filter with the stored set's wide lanes, differenced against this epoch's
// references.
void PPP_IntegerResolution::differencesFromStored(PPP_Filter const& floatFilter, AmbiguitySet const& set) {
    copyFloatFilter(trial, floatFilter);
    trial.convertIfToL1(*manager, set);
    // The references are picked from working's filter and converted map, not from trial's, so
    // working must already have been prepared for this epoch.
    const std::array<Reference, 4> refs = evaluateReferenceSatellites();
    std::copy(refs.begin(), refs.end(), trial.reference);
    trial.convertZdToSd();
}

double PPP_IntegerResolution::constraintVariance() const {
    return std::max(1e-10, 0.01 * std::exp(-0.0 * convergenceTime));
}

Coasting PPP_IntegerResolution::coastingWith(PPP_Filter const& floatFilter, double variance) const {
    Coasting c;
    c.manager = manager;
    c.floatFilter = &floatFilter;
    c.wideLane = &wideLaneFixed;
    c.variance = variance;
    return c;
}

namespace {

// A system agrees when both sets have the same reference and equal integers for the satellites they share;
// a system neither set uses has no say.
bool agrees(AmbiguitySet::System const& a, AmbiguitySet::System const& b) {
    if (a.reference != b.reference ||
        (a.reference == AmbiguitySet::NONE && a.members == 0 && b.members == 0)) {
        return false;
    }
    // Satellites present in only one set are ignored: members 0110 and 0011 in binary share just
    // bit 1, so only index 1 is compared. With equal references and no shared satellite there is
    // no conflict, and the systems agree.
    const uint64_t common = a.members & b.members;
    for (int n = 0; n < 64; ++n) {
        if (((common >> n) & 1u) && (a.values[n].wideLane != b.values[n].wideLane ||
                                     a.values[n].firstBand != b.values[n].firstBand)) {
            return false;
        }
    }
    return true;
}

}  // namespace

void PPP_IntegerResolution::store(AmbiguitySet const& fresh) {
    // The first set is taken whatever its score, since there is nothing to weigh it against.
    if (storedSetCount == 0) {
        storedSets[0] = fresh;
        storedSetCount = 1;
        return;
    }
    for (int i = 0; i < storedSetCount; ++i) {
        bool any = false;
        for (int s = 0; s < 4; ++s) {
            any = any || agrees(fresh.systems[s], storedSets[i].systems[s]);
        }
        // Nothing in common: the stored set is confirmed by an independent fix.
        if (!any) {
            storedSets[i].score += fresh.score;
            return;
        }
    }
    int lowest = 0;
    for (int i = 1; i < storedSetCount; ++i) {
        if (storedSets[i].score < storedSets[lowest].score) {
            lowest = i;
        }
    }
    // On an equal score the stored set stays.
    if (fresh.score > storedSets[lowest].score) {
        storedSets[lowest] = fresh;
    }
}

bool PPP_IntegerResolution::coasting(PPP_Filter const& floatFilter, bool, bool accepted, int) {
    const Coasting coast = coastingWith(floatFilter, constraintVariance());
    if (accepted) {
        AmbiguitySet fresh;
        fresh.clear();
        // Acceptance implies that the search succeeded, so trial still holds the same solution
        // that was assigned to working.
        coast.extract(trial, fresh);
        store(fresh);
        return true;
    }
    if (storedSetCount == 0) {
        return false;
    }
    AmbiguitySet const& best = bestStoredSet();
    // Overwrites trial with a fresh copy of the float filter, so nothing of the rejected search
    // enters the stored-set solution.
    differencesFromStored(floatFilter, best);
    if (!coast.applyL1(best, trial)) {
        return false;
    }
    fixedPosition = positionOf(basePosition, trial.filter);
    // Working is replaced only when the stored set's position lies near the float one; otherwise
    // it is left as it was for the next fallback in run().
    if (distance(fixedPosition, floatPosition) < coastingDifferenceLimit) {
        working.assign(trial);
        working.hints = nullptr;
        return true;
    }
    return false;
}

bool PPP_IntegerResolution::coastingL1(PPP_Filter const& floatFilter, bool, bool accepted, int) {
    const Coasting coast = coastingWith(floatFilter, constraintVariance());
    if (accepted) {
        AmbiguitySet fresh;
        fresh.clear();
        coast.extractL1(working, fresh);
        store(fresh);
        return true;
    }
    // Unlike coasting(), this applies the stored set to working itself, with no trial copy to
    // discard if the distance test then fails.
    if (storedSetCount == 0 || !coast.applyL1(bestStoredSet(), working)) {
        return false;
    }
    fixedPosition = positionOf(basePosition, working.filter);
    return distance(fixedPosition, floatPosition) < coastingDifferenceLimit;
}

// Rebuilds the solution from the filter passed in instead of copying working, and does nothing
// unless the last run() ended in mode 1 with a set in store.
void PPP_IntegerResolution::exportFixedTo(PPP_Filter& floatFilter) {
    if (fixMode != 1 || storedSetCount == 0) {
        return;
    }
    AmbiguitySet const& best = bestStoredSet();
    differencesFromStored(floatFilter, best);
    coastingWith(floatFilter, 100.0).applyL1(best, trial);
    // The float filter expects undifferenced ionosphere-free ambiguities, so both conversions must
    // be reversed before the copy.
    trial.convertSdToZd();
    trial.convertL1ToIf(*manager, best);
    // Trial's callback was cleared when it was copied from the float filter, so the float filter's
    // own is saved here and put back after the copy.
    const auto check = floatFilter.updater.checkAnomaly;
    floatFilter.copyFrom(trial.filter);
    floatFilter.updater.checkAnomaly = check;
}

int PPP_IntegerResolution::numberOfResolvedL1() const {
    return working.resolvedCount();
}

// Gives the largest count within one system, not the total: 4, 6, 0 and 3 resolved give 6.
int PPP_IntegerResolution::maxOfSystemResolvedL1() const {
    int most = 0;
    for (auto const& m : working.resolved) {
        most = std::max(most, __builtin_popcount(m.satellites));
    }
    return most;
}

int PPP_IntegerResolution::resolveAmbiguities() {
    const std::array<Reference, 4> refs = evaluateReferenceSatellites();
    std::copy(refs.begin(), refs.end(), working.reference);
    int count = 0;
    // One to three fixes fail finalResolve() but are still reported; zero is returned only when
    // nothing was fixed.
    if (!finalResolve(count) && count == 0) {
        return 0;
    }
    debugPrint("NumFixes = %d\n", count);
    return count;
}

void PPP_IntegerResolution::logData() {
    std::printf("\n");
    if (!input) {
        return;
    }
    for (int n = 0; n < input->iteratorA.count; ++n) {
        const int s = input->iteratorA.interfaces[n]->systemType();
        if (s < 0 || s > 3) {
            continue;
        }
        working.allAmbiguities[s].forEach([&](int k, int, int) {
            mm::Residuals& wl = wideLaneFixed[s];
            mm::Residuals& l1 = l1Fixed[s];
            mm::Residuals& ifx = ifFixed[s];
            if (k >= wl.capacity() || k >= l1.capacity()) {
                return;
            }
            const bool wlFixed = (wl.status[k] & mm::Residuals::FIXED) != 0;
            if (!wlFixed) {
                // The marker is written into the member sets themselves, not into copies, so later
                // readers of these slots also see -100.
                wl.value[k] = wl.sigma[k] = -100.0;
            }
            const bool l1IsFixed = (l1.status[k] & mm::Residuals::FIXED) != 0;
            if (!l1IsFixed) {
                l1.value[k] = l1.sigma[k] = ifx.value[k] = ifx.sigma[k] = -100.0;
            }
            // Status 3 means fixed and 2 not fixed. Numbers are zero-padded to 11 characters,
            // which the marker fills exactly as -100.000000, keeping the columns aligned.
            std::printf("SYS=%d\tSV=%d\tMW_status=%d\tMWA=%011.6f\tMWS=%011.6f\t", s, k, wlFixed ? 3 : 2,
                        wl.value[k], wl.sigma[k]);
            std::printf("L1_status=%d\tL1A_FIX=%011.6f\tL1A_sigma=%011.6f\t", l1IsFixed ? 3 : 2, l1.value[k],
                        l1.sigma[k]);
            std::printf("L1A_DIFF=%011.6f\tL1A_DIFF_sigma=%011.6f\t", l1FloatDifferences[s].value[k],
                        l1FloatDifferences[s].sigma[k]);
            std::printf("IFA_FIX=%011.6f\tIFA_FIX_sigma=%011.6f\t", ifx.value[k], ifx.sigma[k]);
            std::printf("IFA_FLT=%011.6f\tIFA_FLT_sigma=%011.6f\n", ifFloat[s].value[k], ifFloat[s].sigma[k]);
        });
    }
}

}  // namespace pppTask
