#pragma once

#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/measurements/interface/policy/Builders.h"

namespace preprocessing {

// A pre-processor's two-band interface of system s: its residual builder, with the whole satellite reset
// and marked anomalous on a fault. Null when the system or a band is missing.
inline mm::InterfaceCombinations2* createTwoBand(mm::MeasurementManager& manager, int s, int combination, int band0,
                                                 int band1, int kind0, int kind1, mm::ResidualPolicy<2> builder) {
    mm::policy::A2 a;
    a.combination = combination;
    a.band[0] = band0;
    a.band[1] = band1;
    a.kind[0] = kind0;
    a.kind[1] = kind1;
    mm::InterfaceCombinations2* i = manager.createInterface(static_cast<types::System>(s), a, false);
    if (i) {
        i->setPolicy(builder);
        i->setPolicy(&mm::policy::resetWholeSatellite<2>);
        i->setAnomalyPolicy(&mm::policy::markAnomalousWholeSatellite<2>);
    }
    return i;
}

}  // namespace preprocessing
