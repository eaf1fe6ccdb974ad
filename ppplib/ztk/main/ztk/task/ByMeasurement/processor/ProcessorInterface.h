#pragma once

#include <cstring>

#include "ztk/main/ztk/measurements/collections/Residuals.h"

namespace mm::policy {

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
