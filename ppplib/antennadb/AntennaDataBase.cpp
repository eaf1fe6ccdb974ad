/*
 * Looks up antenna calibrations in a constant sorted table and converts them to metres. A name is
 * first turned into a row index by binary search, and the index then selects the offsets and
 * variation curves; an unknown name travels on as a negative index, which get answers with zeroed
 * data and false.
 */
#include "antennadb/AntennaDataBase.h"

#include <cstring>

#include "antennadb/AntennaDataBaseData.h"

namespace antennadb {

AntennaId AntennaDataBase::decriptorOf(const char* name) {
    const std::size_t length = std::strlen(name);
    // Rows hold 20 characters: comparing more would read past a row, and a longer name is in none.
    if (length > static_cast<std::size_t>(nameLength)) return AntennaId{};
    int lo = 0, hi = descrCount;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        // Only the given characters are compared, so a prefix stops at whichever matching row the
        // search probes first, not necessarily the first in the table. The search relies on the
        // rows being in memcmp order.
        const int c = std::memcmp(antennaDataBaseData[mid].id, name, length);
        if (c == 0) return AntennaId{mid};
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return AntennaId{};
}

const char* AntennaDataBase::nameOf(AntennaId id) {
    if (id.index < 0 || id.index >= descrCount) return nullptr;
    return antennaDataBaseData[id.index].id;
}

bool AntennaDataBase::get(AntennaId id, Data& data) {
    if (id.index < 0 || id.index >= descrCount) {
        for (int f = 0; f < Data::NUMBER; ++f) {
            data.offset[f] = phx::VecENU();
            data.variation[f] = gnx::PhaseCenterVariation();
        }
        return false;
    }
    const AntDbDescrElem& row = antennaDataBaseData[id.index];
    for (int f = 0; f < Data::NUMBER; ++f) {
        // Table units are 0.1 mm: a stored 1234 becomes 0.1234 m.
        data.offset[f] = phx::VecENU(row.enu[f].e * 1e-4, row.enu[f].n * 1e-4, row.enu[f].u * 1e-4);
        data.variation[f].setReversed(row.deltas[f]);
    }
    return true;
}

bool AntennaDataBase::get(const char* name, Data& data) { return get(decriptorOf(name), data); }

AntennaDataBase::Data::Frequency AntennaDataBase::indexOf(gnx::types::System, gnx::types::Frequency frequency) {
    return gnx::types::Band(frequency) == gnx::types::Band::L1 ? Data::L1 : Data::L2;
}

int AntennaDataBase::count() { return descrCount; }

}  // namespace antennadb
