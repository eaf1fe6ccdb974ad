/*
 * Saves the integers of a fixed epoch by satellite number and puts them back into a later filter
 * copy. Extraction stores each fixed satellite as a difference to the reference, which itself gets
 * the pair 0, 0. Application first shifts the stored integers to the reference of the current
 * epoch, then adds them as measurements on the states in converted. The filter therefore has to
 * hold first-band cycles as satellite differences before either direction is used.
 */
#include "ztk/main/ztk/task/AmbiguityEstimation/Coasting.h"

#include <cmath>

namespace pppTask {

int satelliteNumberOf(mm::MeasurementManager const& manager, int s, int k) {
    mm::SystemData const* sd = manager.system[s];
    return sd && k >= 0 && k < sd->satellites.capacity ? sd->satellites.map.slotNumbers[k] : 0;
}

void Coasting::extractSets(Bootstrapping const& b, AmbiguitySet& set, bool withWideLane) const {
    for (int s = 0; s < 4; ++s) {
        Reference const& ref = b.reference[s];
        if (ref.slot == -1 || ref.state == -1) {
            continue;
        }
        AmbiguitySet::System& block = set.systems[s];
        const int r = satelliteNumberOf(*manager, s, ref.slot);
        if (r >= 1 && r <= 64) {
            // Numbers 1 to 64 map to bits and entries 0 to 63. Members are only added, so what the
            // set held before stays in it.
            block.reference = r - 1;
            block.members |= uint64_t(1) << (r - 1);
            block.values[r - 1] = {0, 0};
        }
        mm::Residuals const& wl = (*wideLane)[s];
        const bool haveWl = withWideLane && ref.slot < wl.capacity();
        b.resolved[s].forEach([&](int k, int v, int) {
            const int n = satelliteNumberOf(*manager, s, k);
            if (n < 1 || n > 64) {
                return;
            }
            block.members |= uint64_t(1) << (n - 1);
            // The wide lane is made a difference here, while the filter state of a resolved
            // satellite already is one.
            const double w = haveWl && k < wl.capacity() ? wl.value[k] - wl.value[ref.slot] : 0.0;
            block.values[n - 1] = {static_cast<int>(std::round(w)),
                                   static_cast<int>(std::round(b.filter.x(v, 0)))};
            set.score += 0.1;
        });
    }
}

void Coasting::extract(Bootstrapping const& b, AmbiguitySet& set) const {
    extractSets(b, set, true);
}

void Coasting::extractL1(Bootstrapping const& b, AmbiguitySet& set) const {
    extractSets(b, set, false);
}

bool Coasting::applyL1(AmbiguitySet const& original, Bootstrapping& b) const {
    // Works on a copy, as changing the reference rewrites the integers and the stored set must
    // stay usable for later epochs.
    AmbiguitySet set = original;
    int count = 0;
    for (int s = 0; s < 4; ++s) {
        Reference const& ref = b.reference[s];
        if (ref.slot == -1 || ref.state == -1) {
            continue;
        }
        AmbiguitySet::System& block = set.systems[s];
        const int i = satelliteNumberOf(*manager, s, ref.slot) - 1;
        if (i < 0 || i > 63 || !((block.members >> i) & 1u)) {
            continue;
        }
        if (block.reference != i) {
            // Re-express the stored integers against this epoch's reference.
            const AmbiguitySet::Pair base = block.values[i];
            for (int n = 0; n < 64; ++n) {
                if ((block.members >> n) & 1u) {
                    block.values[n].wideLane -= base.wideLane;
                    block.values[n].firstBand -= base.firstBand;
                }
            }
            block.reference = i;
        }
        ztk::MapSatelliteToVariable& fixedMap = b.resolved[s];
        fixedMap.satellites = fixedMap.variables = 0;
        b.converted[s].forEach([&](int k, int v, int j) {
            const int n = satelliteNumberOf(*manager, s, k);
            // The reference holds its own ambiguity, not a difference: it is not constrained.
            if (k == ref.slot || !block.has(n)) {
                return;
            }
            const double G = block.values[n - 1].firstBand;
            // Compared with the value as earlier updates in this loop left it. A state of 11.4
            // accepts the integer 10, a state of 12.5 does not.
            if (std::fabs(b.filter.x(v, 0) - G) <= 2.0) {
                b.filter.update(v, G, variance);
                ++count;
                fixedMap.add(k, j);
            }
        });
        // The reference joins the fixed map without a measurement, and count leaves it out.
        fixedMap.add(ref.slot, (ref.state - fixedMap.firstVariable) & 0xFF);
    }
    // Four applied integers are needed. On false the updates already made stay in b.
    return count > 3;
}

}  // namespace pppTask
