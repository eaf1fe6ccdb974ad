#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "gnx/types/gnx_types.h"

// Translation between the identifiers and the receiver's channel-data numbering.
namespace gnx::types {

namespace chandata {
// Universal satellite index of the receiver's channel data; 0 means none.
struct Usi {
    enum : std::uint8_t {
        NONE = 0,
        GPS_MIN = 1, GPS_MAX = 37, GPS_NUMBER = 37,
        GLN_MIN = 38, GLN_MAX = 70, GLN_RANGE = 33, GLN_NUMBER = 24, GLN_OFFSET = 45,
        GAL_MIN = 71, GAL_MAX = 106, GAL_NUMBER = 36,
        SBAS_MIN = 120, SBAS_MAX = 158, SBAS_NUMBER = 39,
        IRN_MIN = 169, IRN_MAX = 182, IRN_NUMBER = 14,
        QZSS_MIN = 193, QZSS_MAX = 202, QZSS_NUMBER = 10,
        BDS_MIN = 203, BDS_MAX = 244, BDS_NUMBER = 42,
        BDS_USI_59 = 240, BDS_INDEX_59 = 37,
    };
    std::uint8_t value = NONE;
};
}  // namespace chandata

// Which GLONASS satellite index transmits on which frequency channel, as learnt at run time.
struct MappingGLN {
    std::mutex mutex;
    std::unordered_map<std::int8_t, int> fcn2index;

    void update(int index, std::int8_t fcn);
    void clear();
};

extern MappingGLN mappingGLN;

// Nominal frequency channel of a GLONASS slot index 0..23.
int frequencyNumberGLN(int index);

System usi2system(std::uint8_t usi);
SatelliteId usi2satId(std::uint8_t usi);
std::uint8_t satId2usi(SatelliteId id);
std::uint8_t satId2usi(System system, SatelliteIndex index);

void updateMappingGLN(int index, std::int8_t fcn);
void clearMappingGLN();

// The receiver's signal code to a Frequency; Frequency::maxId (6) when the code means nothing here.
Frequency signalId2frequency(System system, int signal);
Frequency signalId2frequency(std::uint8_t usi, int signal);

}  // namespace gnx::types
