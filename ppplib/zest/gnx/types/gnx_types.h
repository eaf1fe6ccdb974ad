/*
 * Defines small integer wrappers for GNSS systems, bands, signals, frequencies and satellites.
 * Each converts implicitly from and to int, so they work as array indices and switch values, but
 * the compiler does not stop one kind being mixed with another. Frequency and SatelliteId are
 * products that pack two of the others into one number.
 */
#pragma once

#include <cstdint>

// Identifiers of GNSS quantities. Each is one int: -1 is empty, valid values run 0 .. maxId - 1.
// A product of two identifiers A and B stores a * |B| + b.
namespace gnx::types {

// Band and Signal refer to Frequency before its definition, which in turn needs both of them
// complete.
struct Frequency;

struct System {
    enum : int { empty = -1, minId = 0, GPS = 0, GLN = 1, GLONASS = 1, BDS = 2, BEIDOU = 2, GAL = 3, GALILEO = 3,
                 SBAS = 4, IRN = 5, maxId = 6 };
    int value = empty;
    constexpr System() = default;
    constexpr System(int v) : value(v) {}
    constexpr operator int() const { return value; }
};

struct Band {
    enum : int { empty = -1, minId = 0, L1 = 0, E1 = 0, L2 = 1, E6 = 1, L3 = 2, E5 = 2, maxId = 3 };
    int value = empty;
    constexpr Band() = default;
    constexpr Band(int v) : value(v) {}
    Band(const Frequency& f);
    Band& operator=(const Frequency& f);
    constexpr operator int() const { return value; }
};

struct Signal {
    enum : int { empty = -1, minId = 0, CIVIL = 0, C = 0, a = 0, PROTECTED = 1, P = 1, b = 1, maxId = 2 };
    int value = empty;
    constexpr Signal() = default;
    constexpr Signal(int v) : value(v) {}
    Signal(const Frequency& f);
    Signal& operator=(const Frequency& f);
    constexpr operator int() const { return value; }
};

struct Frequency {
    // Names with one number share a slot: C5, B2ab and E5a are all 4. A value therefore identifies
    // a signal only together with its system.
    enum : int {
        empty = -1, minId = 0,
        L1_CIVIL = 0, C1 = 0, B1c = 0, B1a = 0, E1 = 0,
        L1_PROTECTED = 1, P1 = 1, B1 = 1, E6 = 1,
        L2_CIVIL = 2, C2 = 2, B3 = 2, B3a = 2, E5b = 2,
        L2_PROTECTED = 3, P2 = 3, B2 = 3, B2b = 3, PPP_B2b = 3, E5ab = 3,
        L3_CIVIL = 4, C3 = 4, C5 = 4, B2ab = 4, E5a = 4,
        L3_PROTECTED = 5, P3 = 5, B2a = 5,
        maxId = 6
    };
    int value = empty;
    constexpr Frequency() = default;
    constexpr Frequency(int v) : value(v) {}
    // Band 2 with signal 1 gives 2 * 2 + 1 = 5, L3_PROTECTED.
    constexpr Frequency(Band band, Signal signal) : value(band.value * Signal::maxId + signal.value) {}
    constexpr operator int() const { return value; }
};

struct SatelliteIndex {
    enum : int { empty = -1, minId = 0, maxId = 64 };
    int value = empty;
    constexpr SatelliteIndex() = default;
    constexpr SatelliteIndex(int v) : value(v) {}
    constexpr operator int() const { return value; }
};

struct SatelliteId {
    enum : int {
        empty = -1, minId = 0,
#include "gnx_types_satids.inc"
        // 334 is 5 * 64 + 14, so the last system has room for only 14 satellites.
        maxId = 334
    };
    int value = empty;
    constexpr SatelliteId() = default;
    constexpr SatelliteId(int v) : value(v) {}
    // System 3 with index 4 gives 3 * 64 + 4 = 196; system() and index() recover 3 and 4 by
    // division and remainder.
    constexpr SatelliteId(System system, SatelliteIndex index) : value(system.value * SatelliteIndex::maxId + index.value) {}
    constexpr System system() const { return System(value / SatelliteIndex::maxId); }
    constexpr SatelliteIndex index() const { return SatelliteIndex(value % SatelliteIndex::maxId); }
    constexpr operator int() const { return value; }
};

}  // namespace gnx::types
