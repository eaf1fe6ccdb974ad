#pragma once

#include <cstdint>

#include "gnx/types/gnx_types.h"

namespace gnx::types {

// A set of frequency values (bit f for Frequency f); iteration is ascending.
struct UsedFrequencies {
    std::uint32_t mask = 0;

    constexpr UsedFrequencies() = default;
    constexpr explicit UsedFrequencies(std::uint32_t m) : mask(m) {}
    UsedFrequencies& add(Frequency f) {
        mask |= 1u << f.value;
        return *this;
    }
    bool contains(Frequency f) const { return (mask >> f.value) & 1u; }
};

}  // namespace gnx::types
