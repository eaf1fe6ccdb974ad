#pragma once

#include <cstdlib>

namespace ENGINE {

// Elapsed ms between two times of day (ms of day), across midnight.
inline int elapsedOfDay(int a, int b) {
    const int d = std::abs(a - b);
    return d > 43200000 ? 86400000 - d : d;
}

}  // namespace ENGINE
