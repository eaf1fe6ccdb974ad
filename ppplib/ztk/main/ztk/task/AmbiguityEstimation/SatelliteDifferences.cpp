/*
 * Chooses a reference satellite for an ambiguity set and rewrites the ambiguity states as
 * differences to it, or back again. `highest` is the selection step behind both the candidate list
 * and the elevation-ordered search; those loops remove the slot they were given before asking
 * again. The search only reads the filter, while the difference functions change state and
 * covariance in place and undo each other when given the same map and reference.
 */
#include "ztk/main/ztk/task/AmbiguityEstimation/SatelliteDifferences.h"

#include <cmath>

#include "ztk/main/ztk/task/FixingProbabilities.h"

namespace pppTask {

namespace {

// The first remaining pair strictly higher than the best so far, starting from 0 elevation.
bool highest(ztk::MapSatelliteToVariable const& map, mm::SatellitesCollection const& satellites, int& slot,
             int& state, int& offset) {
    double best = 0.0;
    // With no satellite above 0 elevation these stay -1 and the result is false, which is what
    // ends the callers' loops.
    slot = state = offset = -1;
    map.forEach([&](int k, int i, int j) {
        const double e = satellites.satellites[k].elevation;
        if (e > best) {
            best = e;
            slot = k;
            state = i;
            offset = j;
        }
    });
    return slot >= 0;
}

// State r itself stays undifferenced, so the opposite sign with the same r restores the other
// states.
void difference(PPP_Filter& filter, ztk::MapSatelliteToVariable const& map, int r, double sign) {
    const double xr = filter.x(r, 0);
    map.forEach([&](int, int i, int) {
        if (i == r) {
            return;
        }
        filter.x(i, 0) += sign * xr;
        // Column and row step belong together. For sign -1 with P(i,i) = 4, P(i,r) = 1 and P(r,r)
        // = 2, the column step leaves 3 and P(r,i) = -1, and the row step gives 4 = 4 - 2 + 2.
        filter.P.saxpyCol(i, sign, r);
        filter.P.saxpyRow(i, sign, r);
    });
}

}  // namespace

ztk::MapSatelliteToVariable getReferenceCandidates(ztk::MapSatelliteToVariable map,
                                                   mm::SatellitesCollection const& satellites, int n) {
    ztk::MapSatelliteToVariable result;
    result.firstVariable = map.firstVariable & 0xFF;
    int taken = 0;
    int slot, state, offset;
    while (highest(map, satellites, slot, state, offset)) {
        result.add(slot, offset);
        map.remove(slot, offset);
        // The count is already 1 at the first test, so n = 0 never matches and the loop runs until
        // the map has no satellite left to offer.
        if (++taken == n) {
            break;
        }
    }
    return result;
}

Reference bestReferenceSatelliteSearch(PPP_Filter const& filter, ztk::MapSatelliteToVariable const& map,
                                       ztk::MapSatelliteToVariable const& candidates, double threshold,
                                       mm::SatellitesCollection const* satellites) {
    Reference best;
    if (map.satellites == 0) {
        return best;
    }
    const int N = __builtin_popcount(map.satellites);
    int bestCount = 0;
    // Number of the other satellites whose difference to candidate (c, t) looks integer.
    auto countFor = [&](int c, int t, int tOffset) {
        ztk::MapSatelliteToVariable others = map;
        others.remove(c, tOffset);
        int count = 0;
        others.forEach([&](int, int i, int) {
            const double d = filter.x(i, 0) - filter.x(t, 0);
            // Distance to the nearest integer: a difference of 7.9 gives 0.1.
            const double f = std::fabs(d - std::round(d));
            if (f > threshold) {
                return;
            }
            // The two states are correlated, so the variance of their difference needs the cross
            // term.
            const double sigma = std::sqrt(filter.P(i, i) - 2.0 * filter.P(i, t) + filter.P(t, t));
            if (falsePositives(f, sigma) <= 0.001) {
                ++count;
            }
        });
        return count;
    };
    ztk::MapSatelliteToVariable rest = candidates;
    for (;;) {
        int c = -1, t = -1, tOffset = -1;
        if (satellites) {
            if (!highest(rest, *satellites, c, t, tOffset)) {
                break;
            }
        } else {
            rest.forEach([&](int k, int i, int j) {
                if (c < 0) {
                    c = k;
                    t = i;
                    tOffset = j;
                }
            });
            if (c < 0) {
                break;
            }
        }
        rest.remove(c, tOffset);
        const int count = countFor(c, t, tOffset);
        // Strictly greater: on a tie the earlier candidate stays, and one that agrees with no
        // other satellite is not recorded here.
        if (count > bestCount) {
            best = {c, t};
            bestCount = count;
        }
        // All others agree, so no later candidate can do better. With a single satellite in the
        // map N - 1 is 0 and the first candidate is returned at once.
        if (count == N - 1) {
            return {c, t};
        }
    }
    return best;
}

Reference getMostElevatedSatellite(ztk::MapSatelliteToVariable const& map,
                                   mm::SatellitesCollection const& satellites) {
    int slot, state, offset;
    return highest(map, satellites, slot, state, offset) ? Reference{slot, state} : Reference{};
}

void makeSatelliteDifferences(PPP_Filter& filter, ztk::MapSatelliteToVariable const& map, int reference) {
    difference(filter, map, reference, -1.0);
}

void unmakeSatelliteDifferences(PPP_Filter& filter, ztk::MapSatelliteToVariable const& map, int reference) {
    difference(filter, map, reference, 1.0);
}

}  // namespace pppTask
