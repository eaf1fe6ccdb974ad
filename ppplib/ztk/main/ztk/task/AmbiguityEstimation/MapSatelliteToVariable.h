#pragma once

#include <cstdint>

namespace ztk {

// Satellite slots of a system (bit k: slot k) and the filter states they own (bit j: state
// firstVariable + j); the n-th set bit of one mask belongs to the n-th set bit of the other.
struct MapSatelliteToVariable {
    uint32_t satellites = 0;
    int firstVariable = 0;
    uint32_t variables = 0;

    bool empty() const { return satellites == 0 || variables == 0; }
    // Number of satellite-state pairs.
    int count() const;
    // Slots and offsets beyond 31 have no bit.
    void add(int slot, int offset) {
        if (slot >= 0 && slot < 32 && offset >= 0 && offset < 32) {
            satellites |= uint32_t(1) << slot;
            variables |= uint32_t(1) << offset;
        }
    }
    void remove(int slot, int offset) {
        if (slot >= 0 && slot < 32) {
            satellites &= ~(uint32_t(1) << slot);
        }
        if (offset >= 0 && offset < 32) {
            variables &= ~(uint32_t(1) << offset);
        }
    }
    // Walks the pairs lowest bit first: f(slot, state index, offset); stops when either mask runs out.
    template <typename F>
    void forEach(F f) const {
        uint32_t s = satellites, v = variables;
        while (s != 0 && v != 0) {
            const int k = __builtin_ctz(s);
            const int j = __builtin_ctz(v);
            f(k, (firstVariable + j) & 0xFF, j);
            s &= s - 1;
            v &= v - 1;
        }
    }
    bool hasSlot(int slot) const { return slot >= 0 && slot < 32 && ((satellites >> slot) & 1u); }
};

inline int MapSatelliteToVariable::count() const {
    int n = 0;
    forEach([&](int, int, int) { ++n; });
    return n;
}

}  // namespace ztk
