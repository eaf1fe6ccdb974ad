#pragma once

#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/measurements/interface/policy/Builders.h"

// Interfaces of the float filters: a builder, and the whole satellite reset on a reset or an anomaly.
namespace pppTask {

template <int N>
void wholeSatellitePolicies(mm::InterfaceCombinations<N>* i, mm::ResidualPolicy<N> builder) {
    if (i) {
        i->setPolicy(builder);
        i->setPolicy(&mm::policy::resetWholeSatellite<N>);
        i->setAnomalyPolicy(&mm::policy::resetWholeSatellite<N>);
    }
}

inline void wholeSatellitePolicies(mm::InterfaceMeasurements* i, mm::ResidualPolicy<1> builder) {
    if (i) {
        i->setPolicy(builder);
        i->setPolicy(&mm::policy::resetWholeSatellite<1>);
        i->setAnomalyPolicy(&mm::policy::resetWholeSatellite<1>);
    }
}

// Bands 0 and 1, signal kinds 0 and 1.
inline mm::policy::FrequencyAccess<2> twoBandAccess(int combination) {
    mm::policy::FrequencyAccess<2> a;
    a.combination = combination;
    a.band[0] = 0;
    a.band[1] = 1;
    a.kind[0] = 0;
    a.kind[1] = 1;
    return a;
}

// Bands 0, 1 and 2, signal kinds 0, 1 and 0.
inline mm::policy::FrequencyAccess<3> threeBandAccess() {
    mm::policy::FrequencyAccess<3> a;
    a.combination = types::Combination::MELBOURNE_WUEBBENA;
    for (int b = 0; b < 3; ++b) {
        a.band[b] = b;
    }
    a.kind[0] = 0;
    a.kind[1] = 1;
    a.kind[2] = 0;
    return a;
}

}  // namespace pppTask
