#pragma once

#include <cstring>

#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/measurements/interface/policy/Builders.h"

namespace mm::policy {

// A two-band interface of system s whose anomalies and resets take the whole satellite; null when the
// manager lacks the system or a band.
inline InterfaceCombinations2* createWholeSatelliteInterface(MeasurementManager& manager, int s,
                                                             int combination, int b0, int b1, int k0, int k1,
                                                             mm::ResidualPolicy<2> builder) {
    A2 a;
    a.combination = combination;
    a.band[0] = b0;
    a.band[1] = b1;
    a.kind[0] = k0;
    a.kind[1] = k1;
    auto* i = manager.createInterface(static_cast<types::System>(s), a, false);
    if (i) {
        i->setPolicy(builder);
        i->setPolicy(&resetWholeSatellite<2>);
        i->setAnomalyPolicy(&markAnomalousWholeSatellite<2>);
    }
    return i;
}

// Empties a processor's own set including values and sigmas; returns the bytes it holds.
inline int clearAll(Residuals& r) {
    r.clear();
    const auto n = static_cast<std::size_t>(r.capacity());
    if (n > 0) {
        std::memset(r.value, 0, sizeof(double) * n);
        std::memset(r.sigma, 0, sizeof(double) * n);
    }
    return r.allocated + r.valid.capacity * static_cast<int>(sizeof(int));
}

}  // namespace mm::policy
