#pragma once

#include "ztk/main/ztk/measurements/collections/SystemData.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/MapSatelliteToVariable.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/PPP_Filter.h"

// Reference satellites of integer resolution and single differences of ambiguity states against them.
namespace pppTask {

// Reference of a system: satellite slot and its filter state, (-1, -1) for none.
struct Reference {
    int slot = -1;
    int state = -1;
    bool valid() const { return slot >= 0 && state >= 0; }
};

// The n highest satellites of map above 0 elevation (n = 0: all of them); equal elevations keep the lower
// slot.
ztk::MapSatelliteToVariable getReferenceCandidates(ztk::MapSatelliteToVariable map,
                                                   mm::SatellitesCollection const& satellites, int n);
// The candidate against which most other satellites of map already look integer. With `satellites` the
// candidates are tried from the highest down, else lowest slot first.
Reference bestReferenceSatelliteSearch(PPP_Filter const& filter, ztk::MapSatelliteToVariable const& map,
                                       ztk::MapSatelliteToVariable const& candidates, double threshold,
                                       mm::SatellitesCollection const* satellites = nullptr);
Reference getMostElevatedSatellite(ztk::MapSatelliteToVariable const& map,
                                   mm::SatellitesCollection const& satellites);
// States of map become differences to state `reference`, with the covariance transformed exactly.
void makeSatelliteDifferences(PPP_Filter& filter, ztk::MapSatelliteToVariable const& map, int reference);
void unmakeSatelliteDifferences(PPP_Filter& filter, ztk::MapSatelliteToVariable const& map, int reference);

}  // namespace pppTask
