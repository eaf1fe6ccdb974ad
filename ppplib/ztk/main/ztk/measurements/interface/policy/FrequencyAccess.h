#pragma once

#include "ztk/main/ztk/measurements/ztk_types.h"

namespace mm {
namespace policy {

// Which bands and signal kinds an interface reads, and the combination they form.
template <int N>
struct FrequencyAccess {
    int combination = types::Combination::NONE;
    int band[N];
    int kind[N];
    FrequencyAccess() {
        for (int i = 0; i < N; ++i) {
            band[i] = 3;
            kind[i] = 2;
        }
    }
    int frequencyType(int i) const { return band[i] * 2 + kind[i]; }
};

template <>
struct FrequencyAccess<1> {
    int band = 3;
    int kind = 2;
    FrequencyAccess() = default;
    FrequencyAccess(int b, int k) : band(b), kind(k) {}
    int frequencyType(int = 0) const { return band * 2 + kind; }
};

}  // namespace policy
}  // namespace mm
