/*
 * Carries ambiguity states of a filter copy from ionosphere-free metres to first-band cycles and
 * back, and fixes them to integers one at a time. The forward conversions list the changed states
 * in converted; the differencing, the search and the ways back read that map, so a forward
 * conversion has to come first. The search gives its candidates and the shared filter to a
 * ResolveSystem, which applies each accepted integer as a measurement and returns the map kept in
 * resolved. The way back does not empty converted, so the caller has to keep track of the units
 * the filter is in.
 */
#include "ztk/main/ztk/task/AmbiguityEstimation/BootstrappingFilter.h"

#include <algorithm>
#include <cmath>

#include "ztk/main/ztk/task/FixingProbabilities.h"

namespace pppTask {

namespace {

struct Wavelengths {
    double narrowLane, ratio;  // lambda_NL, lambda_WL / lambda_2
};

Wavelengths wavelengthsAt(mm::MeasurementManager const& manager, int s, int slot) {
    const auto sys = static_cast<types::System>(s);
    const double nl = manager.waveLength(sys, types::Combination::NARROW_LANE).at(slot);
    const double wl = manager.waveLength(sys, types::Combination::WIDE_LANE).at(slot);
    const double l2 = manager.waveLength(sys, types::L2).at(slot);
    return {nl, wl / l2};
}

int satelliteNumber(mm::MeasurementManager const& manager, int s, int slot) {
    mm::SystemData const* sd = manager.system[s];
    return sd && slot < sd->satellites.capacity ? sd->satellites.map.slotNumbers[slot] : 0;
}

}  // namespace

Bootstrapping::Bootstrapping(int states) : filter(states) {}

void Bootstrapping::assign(Bootstrapping const& o) {
    if (this == &o) {
        return;
    }
    variance = o.variance;
    tight = o.tight;
    filter.copyFrom(o.filter);
    std::copy(o.reference, o.reference + 4, reference);
    std::copy(o.allAmbiguities, o.allAmbiguities + 4, allAmbiguities);
    std::copy(o.converted, o.converted + 4, converted);
    std::copy(o.resolved, o.resolved + 4, resolved);
    std::copy(o.young, o.young + 4, young);
    fromAmbiguitySet = o.fromAmbiguitySet;
    // Only the pointer is copied: both objects then read the same hint solution, which has to
    // outlive them.
    hints = o.hints;
}

// Row and column scaling both reach P(v, v), which so gets the factor squared, while a covariance
// with another state gets it once. That keeps P consistent with the rescaled state.
void Bootstrapping::scaleState(int v, double factor) {
    filter.x(v, 0) *= factor;
    filter.P.scaleRow(factor, v);
    filter.P.scaleCol(factor, v);
}

void Bootstrapping::convertSystem(mm::MeasurementManager const& manager, int s,
                                  mm::Residuals const& wideLane) {
    if (allAmbiguities[s].empty() || wideLane.valid.count == 0) {
        return;
    }
    ztk::MapSatelliteToVariable& c = converted[s];
    // The new map starts at the same firstVariable as allAmbiguities, because the offsets j added
    // below count from there.
    c = ztk::MapSatelliteToVariable{0, allAmbiguities[s].firstVariable, 0};
    allAmbiguities[s].forEach([&](int k, int, int j) {
        if (k < wideLane.capacity() && (wideLane.status[k] & mm::Residuals::FIXED)) {
            c.add(k, j);
        }
    });
    c.forEach([&](int k, int v, int) {
        const Wavelengths w = wavelengthsAt(manager, s, k);
        scaleState(v, 1.0 / w.narrowLane);
        // The shift comes after the scaling because it is in cycles. P stays as it is, since the
        // fixed wide-lane integer counts as known exactly.
        filter.x(v, 0) -= w.ratio * wideLane.value[k];
    });
}

void Bootstrapping::convertIfToL1(mm::MeasurementManager const& manager,
                                  std::array<mm::Residuals, 4> const& wideLane) {
    for (int s = 0; s < 4; ++s) {
        convertSystem(manager, s, wideLane[s]);
    }
    fromAmbiguitySet = false;
}

void Bootstrapping::convertIfToL1(mm::MeasurementManager const& manager,
                                  mm::Residuals const* (&wideLane)[4]) {
    for (int s = 0; s < 4; ++s) {
        if (wideLane[s]) {
            convertSystem(manager, s, *wideLane[s]);
        }
    }
    fromAmbiguitySet = false;
}

void Bootstrapping::convertIfToL1(mm::MeasurementManager const& manager, AmbiguitySet const& set) {
    for (int s = 0; s < 4; ++s) {
        AmbiguitySet::System const& block = set.systems[s];
        if (allAmbiguities[s].empty() || block.members == 0) {
            continue;
        }
        // Only the bit masks are emptied. firstVariable stays and has to match that of
        // allAmbiguities, whose offsets j are added below.
        converted[s].satellites = converted[s].variables = 0;
        resolved[s].satellites = resolved[s].variables = 0;
        allAmbiguities[s].forEach([&](int k, int v, int j) {
            const int n = satelliteNumber(manager, s, k);
            if (!block.has(n)) {
                // A satellite outside the set stays in metres and out of converted, so the search
                // never takes it as a candidate.
                return;
            }
            converted[s].add(k, j);
            const Wavelengths w = wavelengthsAt(manager, s, k);
            scaleState(v, 1.0 / w.narrowLane);
            filter.x(v, 0) -= w.ratio * block.values[n - 1].wideLane;
        });
    }
    fromAmbiguitySet = true;
}

void Bootstrapping::convertL1ToIf(mm::MeasurementManager const& manager,
                                  mm::Residuals const* (&wideLane)[4]) {
    for (int s = 0; s < 4; ++s) {
        if (converted[s].empty() || !wideLane[s]) {
            continue;
        }
        mm::Residuals const& wl = *wideLane[s];
        converted[s].forEach([&](int k, int v, int) {
            const Wavelengths w = wavelengthsAt(manager, s, k);
            // Undoes the forward steps in reverse order, shift before scale. The wide-lane values
            // have to be those of the forward conversion: for GPS L1/L2 one cycle of difference
            // would move the ambiguity by 0.107 * 3.53 = 0.38 m.
            filter.x(v, 0) += w.ratio * (k < wl.capacity() ? wl.value[k] : 0.0);
            scaleState(v, w.narrowLane);
        });
    }
}

void Bootstrapping::convertL1ToIf(mm::MeasurementManager const& manager, AmbiguitySet const& set) {
    for (int s = 0; s < 4; ++s) {
        AmbiguitySet::System const& block = set.systems[s];
        if (converted[s].empty() || block.members == 0) {
            continue;
        }
        converted[s].forEach([&](int k, int v, int) {
            const int n = satelliteNumber(manager, s, k);
            if (!block.has(n)) {
                return;
            }
            const Wavelengths w = wavelengthsAt(manager, s, k);
            filter.x(v, 0) += w.ratio * block.values[n - 1].wideLane;
            scaleState(v, w.narrowLane);
        });
    }
}

void Bootstrapping::convertZdToSd() {
    for (int s = 0; s < 4; ++s) {
        if (reference[s].valid()) {
            makeSatelliteDifferences(filter, converted[s], reference[s].state);
        }
    }
}

void Bootstrapping::convertSdToZd() {
    for (int s = 0; s < 4; ++s) {
        if (reference[s].valid()) {
            unmakeSatelliteDifferences(filter, converted[s], reference[s].state);
        }
    }
}

// Systems run in turn on one filter, so integers fixed in an earlier system already sharpen
// correlated states of the later ones.
void Bootstrapping::runSystems(bool withHints) {
    for (int s = 0; s < 4; ++s) {
        ResolveSystem r;
        r.filter = &filter;
        if (withHints && hints) {
            r.hintSatellites = hints->resolved[s].satellites;
            r.hintFirstVariable = hints->resolved[s].firstVariable;
            r.hintVariables = hints->resolved[s].variables;
            // The hint state is read with the same index v as this filter, so both filters need
            // the same state layout.
            r.hintState = &hints->filter.x;
        }
        ztk::MapSatelliteToVariable candidates = converted[s];
        // The reference state holds its own ambiguity and not a difference, so it is no candidate.
        // The map wants an offset: state 23 with firstVariable 20 gives 3.
        if (reference[s].slot >= 0) {
            candidates.remove(reference[s].slot, (reference[s].state - candidates.firstVariable) & 0xFF);
        }
        r.satellites = candidates.satellites;
        r.firstVariable = candidates.firstVariable;
        r.variables = candidates.variables;
        r.young = &young[s];
        r.variance = variance;
        r.youngFraction = 0.25;
        r.tighter = tight;
        resolved[s] = r.run();
    }
}

void Bootstrapping::run() {
    runSystems(false);
}

// The reference counts only where a map holds it: Coasting::applyL1 adds it, the search does not.
int Bootstrapping::resolvedCount() const {
    int n = 0;
    for (auto const& m : resolved) {
        n += __builtin_popcount(m.satellites);
    }
    return n;
}

void Bootstrapping::runWithHints() {
    filter.updater.checkAnomaly = nullptr;
    runSystems(true);
}

ztk::MapSatelliteToVariable ResolveSystem::run() {
    ztk::MapSatelliteToVariable result{0, firstVariable, 0};
    ztk::MapSatelliteToVariable rest{satellites, firstVariable, variables};
    Matrix3& x = filter->x;
    Matrix3& P = filter->P;
    rest.forEach([&](int k, int v, int j) {
        // A state already held at an integer is taken over without another update. The limit lies
        // a hair above 1e-10, the default variance of a fix, so that rounding does not shut out a
        // state fixed before.
        if (P(v, v) <= 1.0000000000000002e-10 && std::fabs(x(v, 0) - std::round(x(v, 0))) <= 4e-5) {
            result.add(k, j);
        }
    });
    rest.satellites &= ~result.satellites;
    rest.variables &= ~result.variables;
    const double D = tighter ? 0.2 : 0.25;
    // Each pass fixes one ambiguity and then judges the rest anew, because the update moves the
    // correlated values and shrinks their variances. One candidate leaves per pass, so the loop
    // ends.
    for (;;) {
        double bestPf = 1e10;
        int bk = -1, bv = -1, bj = -1;
        double bC = 0.0;
        rest.forEach([&](int k, int v, int j) {
            const double value = x(v, 0);
            const double sigma = std::sqrt(P(v, v));
            const double C = std::round(value);
            const double w = std::fabs(value - C);
            // A value of 7.23 lies 0.23 from 7 and passes with D = 0.25 but not with 0.2. A sigma
            // above 0.08 cycles is refused however close the value is.
            if (w > D || sigma > 0.08) {
                return;
            }
            if (young && k < 64 && ((*young >> k) & 1u) && w > youngFraction) {
                return;
            }
            if (hintState) {
                const int off = v - hintFirstVariable;
                // An integer has to lie within half a cycle of the hint: hint 12.3 allows 12, hint
                // 12.6 does not. The negated comparison also refuses a NaN hint. States before the
                // hint range or with a clear bit go untested.
                if ((off >= 32 || (off >= 0 && ((hintVariables >> off) & 1u))) &&
                    !(std::fabs((*hintState)(v, 0) - C) < 0.5)) {
                    return;
                }
            }
            const double pf = falsePositives(D, sigma);  // the bound, not the fraction
            if (pf <= 0.001 && pf <= bestPf) {
                bestPf = pf;
                bk = k;
                bv = v;
                bj = j;
                bC = C;
            }
        });
        if (bk < 0) {
            return result;
        }
        rest.remove(bk, bj);
        filter->update(bv, bC, variance);
        result.add(bk, bj);
    }
}

}  // namespace pppTask
