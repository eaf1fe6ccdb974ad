#pragma once

#include "gnx/gnx_PhaseCenterVariation.h"
#include "gnx/types/gnx_types.h"
#include "phx/3d/phx_types.h"

namespace antennadb {

struct AntennaId {
    int index = -1;  // negative: not in the table
    explicit operator bool() const { return index >= 0; }
    bool operator!() const { return index < 0; }
};

class AntennaDataBase {
public:
    struct Data {
        enum Frequency { L1 = 0, L2 = 1, NUMBER = 2 };
        phx::VecENU offset[NUMBER];  // metres: east, north, up
        gnx::PhaseCenterVariation variation[NUMBER];
    };

    // The row of a name: a full 20-character name, or a shorter prefix (one of the rows it begins).
    static AntennaId decriptorOf(const char* name);
    static const char* nameOf(AntennaId id);
    static bool get(AntennaId id, Data& data);
    static bool get(const char* name, Data& data);
    // Which calibration serves a signal: the L1 band takes L1, the others L2.
    static Data::Frequency indexOf(gnx::types::System system, gnx::types::Frequency frequency);
    static int count();
};

}  // namespace antennadb
