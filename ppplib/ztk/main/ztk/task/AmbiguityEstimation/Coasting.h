#pragma once

#include <array>

#include "ztk/main/ztk/task/AmbiguityEstimation/BootstrappingFilter.h"

namespace pppTask {

// Fixed integers of an earlier epoch, kept by satellite number, applied to a fresh filter copy as
// integer measurements when the search of this epoch cannot fix.
struct Coasting {
    // Fills `set` from b's fixed maps: wide-lane differences from `wideLane`, first-band integers from b.
    void extract(Bootstrapping const& b, AmbiguitySet& set) const;
    // The same with wide lane 0 for every satellite.
    void extractL1(Bootstrapping const& b, AmbiguitySet& set) const;
    // Applies the set's first-band integers within 2 cycles of b's values; true when more than three were.
    bool applyL1(AmbiguitySet const& set, Bootstrapping& b) const;
    bool apply(AmbiguitySet const& set, Bootstrapping& b) const { return applyL1(set, b); }

    mm::MeasurementManager const* manager = nullptr;
    PPP_Filter const* floatFilter = nullptr;
    std::array<mm::Residuals, 4> const* wideLane = nullptr;
    double variance = 0.01;

  private:
    void extractSets(Bootstrapping const& b, AmbiguitySet& set, bool withWideLane) const;
};

// Satellite number (1..64) of slot k of system s; 0 when none.
int satelliteNumberOf(mm::MeasurementManager const& manager, int s, int k);

}  // namespace pppTask
