#pragma once

#include <cstdint>

namespace antennadb {

// One calibrated antenna: the name (type padded to 16 characters, then the 4-character radome), the
// L1 and L2 offsets and the L1 and L2 variation curves from the horizon up to the zenith, in 0.1 mm.
struct AntDbDescrElem {
    using Id = const char*;
    using Offs = std::int16_t;
    struct Enu {
        Offs e, n, u;
    };
    Id id;
    Enu enu[2];
    Offs deltas[2][19];
};

inline constexpr int nameLength = 20;

// Sorted by the bytes of their names.
extern const AntDbDescrElem antennaDataBaseData[];
extern const int descrCount;

}  // namespace antennadb
