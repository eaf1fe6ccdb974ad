/*
 * Translates one-byte satellite numbers (usi) to satellite ids and back, and per-system signal
 * numbers to frequency slots. Most systems need only an offset, but a GLONASS number carries a
 * frequency channel, so its slot is looked up in the shared mappingGLN table, which
 * updateMappingGLN fills and a mutex guards. Lookups that find nothing return maxId, or 0 for a
 * satellite number.
 */
#include "gnx/types/gnx_types_zek.h"

namespace gnx::types {

MappingGLN mappingGLN;

void MappingGLN::update(int index, std::int8_t fcn) {
    std::lock_guard<std::mutex> lock(mutex);
    // The last writer wins: if zero-based slots 0 and 4 both report channel 1, the channel then
    // points to slot 4.
    fcn2index[fcn] = index;
}

void MappingGLN::clear() {
    std::lock_guard<std::mutex> lock(mutex);
    fcn2index.clear();
}

void updateMappingGLN(int index, std::int8_t fcn) { mappingGLN.update(index, fcn); }
void clearMappingGLN() { mappingGLN.clear(); }

// The index must be 0 to 23, since the table is read directly; satId2usi tests the range first.
int frequencyNumberGLN(int index) {
    // Nominal channels of slots 1..24; slots k and k + 4 share a channel (antipodal pairs).
    static constexpr int channel[24] = {1, -4, 5, 6, 1, -4, 5, 6, -2, -7, 0, -1,
                                        -2, -7, 0, -1, 4, -3, 3, 2, 4, -3, 3, 2};
    return channel[index];
}

namespace {
using U = chandata::Usi;
inline bool within(int usi, int lo, int hi) { return usi >= lo && usi <= hi; }
}  // namespace

System usi2system(std::uint8_t usi) {
    if (within(usi, U::GPS_MIN, U::GPS_MAX)) return System::GPS;
    if (within(usi, U::GLN_MIN, U::GLN_MAX)) return System::GLN;
    if (within(usi, U::GAL_MIN, U::GAL_MAX)) return System::GAL;
    if (within(usi, U::SBAS_MIN, U::SBAS_MAX)) return System::SBAS;
    if (within(usi, U::IRN_MIN, U::IRN_MAX)) return System::IRN;
    if (within(usi, U::QZSS_MIN, U::QZSS_MAX)) return System::GPS;  // QZSS is part of GPS here
    if (within(usi, U::BDS_MIN, U::BDS_MAX)) return System::BDS;
    // An unknown number gives maxId, not empty, so callers have to compare with maxId.
    return System(System::maxId);
}

SatelliteId usi2satId(std::uint8_t usi) {
    if (within(usi, U::GPS_MIN, U::GPS_MAX)) return SatelliteId(usi - 1);
    if (within(usi, U::GLN_MIN, U::GLN_MAX)) {
        // The channel is signed, since channels run below zero.
        const auto fcn = static_cast<std::int8_t>(usi - U::GLN_OFFSET);
        // The lock is held until the slot has been read, so that a concurrent update or clear
        // cannot invalidate the iterator.
        std::lock_guard<std::mutex> lock(mappingGLN.mutex);
        const auto it = mappingGLN.fcn2index.find(fcn);
        // A stored maxId means that the channel has no known slot, the same as no entry.
        if (it != mappingGLN.fcn2index.end() && it->second != SatelliteIndex::maxId)
            return SatelliteId(SatelliteId::R01 + it->second);
        return SatelliteId(SatelliteId::maxId);
    }
    if (within(usi, U::GAL_MIN, U::GAL_MAX)) return SatelliteId(SatelliteId::E01 + (usi - U::GAL_MIN));
    if (within(usi, U::SBAS_MIN, U::SBAS_MAX)) return SatelliteId(SatelliteId::S20 + (usi - U::SBAS_MIN));
    if (within(usi, U::IRN_MIN, U::IRN_MAX)) return SatelliteId(SatelliteId::I01 + (usi - U::IRN_MIN));
    if (within(usi, U::QZSS_MIN, U::QZSS_MAX)) return SatelliteId(SatelliteId::J01 + (usi - U::QZSS_MIN));
    if (within(usi, U::BDS_MIN, U::BDS_MAX)) return SatelliteId(SatelliteId::C01 + (usi - U::BDS_MIN));
    return SatelliteId(SatelliteId::maxId);
}

std::uint8_t satId2usi(System system, SatelliteIndex index) {
    const int i = index.value;
    switch (system.value) {
        case System::GPS:
            // QZSS counts as GPS here, so one system spans two number ranges: index 36 gives 37
            // and index 37 gives 193.
            return static_cast<std::uint8_t>(i <= 36 ? i + 1 : i + 156);
        case System::GLN:
            // The slot table has 24 entries; any other index names no satellite.
            if (i < 0 || i >= U::GLN_NUMBER) return 0;
            // This uses the nominal channel, not the live table. Indices 0 and 4 give the same
            // number, and usi2satId returns whichever slot was stored last.
            return static_cast<std::uint8_t>(U::GLN_OFFSET + frequencyNumberGLN(i));
        case System::BDS:
            return static_cast<std::uint8_t>(i + U::BDS_MIN);
        case System::GAL:
            return static_cast<std::uint8_t>(i + U::GAL_MIN);
        case System::SBAS:
            return static_cast<std::uint8_t>(i + U::SBAS_MIN);
        case System::IRN:
            return static_cast<std::uint8_t>(i + U::IRN_MIN);
        default:
            return 0;
    }
}

std::uint8_t satId2usi(SatelliteId id) {
    // Without this test 334 would split into system 5 and index 14 and yield an IRN number. The
    // empty id -1 needs no test: it splits into system 0 and index -1, which gives 0.
    if (id.value == SatelliteId::maxId) return 0;
    return satId2usi(id.system(), id.index());
}

namespace {
// The tables below return plain Frequency values, and this one marks a signal without a slot.
// Signal numbers have a meaning only within a system: 29 is 5 for GPS, 0 for BDS and 1 for QZSS.
constexpr int NONE = Frequency::maxId;

int gpsCode(int signal, bool code12) {
    switch (signal) {
        case 1: return 0;
        case 3: return 1;
        case 9: return 3;
        // Only the lookup by system accepts signal 12; the one by satellite number passes false
        // and gets NONE.
        case 12: return code12 ? 3 : NONE;
        case 15: case 16: return 2;
        case 22: case 23: return 4;
        case 29: case 31: return 5;
        default: return NONE;
    }
}
int glnCode(int signal) {
    switch (signal) {
        case 1: return 0;
        case 2: return 1;
        case 7: return 2;
        case 8: return 3;
        case 12: case 14: return 4;
        default: return NONE;
    }
}
int bdsCode(int signal) {
    switch (signal) {
        case 1: case 3: return 1;
        case 7: return 2;
        case 13: case 24: return 3;
        case 21: case 22: case 23: return 5;
        case 29: case 31: return 0;
        default: return NONE;
    }
}
int galCode(int signal) {
    switch (signal) {
        case 3: case 4: return 0;
        case 9: case 10: return 1;
        case 13: case 15: return 2;
        case 18: case 19: return 3;
        case 21: case 23: return 4;
        default: return NONE;
    }
}
int sbasCode(int signal) {
    switch (signal) {
        case 1: return 0;
        case 21: case 23: return 4;
        default: return NONE;
    }
}
int irnCode(int signal) { return signal == 21 ? 4 : NONE; }
int qzssCode(int signal) {
    switch (signal) {
        case 1: case 2: return 0;
        case 9: case 12: return 5;
        case 15: case 16: return 2;
        case 22: case 23: return 4;
        case 29: case 31: return 1;
        default: return NONE;
    }
}
}  // namespace

// A system alone cannot tell QZSS from GPS, so signal 9 always gives 3 here. The overload below
// gives 5 for a QZSS number.
Frequency signalId2frequency(System system, int signal) {
    switch (system.value) {
        case System::GPS: return gpsCode(signal, true);
        case System::GLN: return glnCode(signal);
        case System::BDS: return bdsCode(signal);
        case System::GAL: return galCode(signal);
        case System::SBAS: return sbasCode(signal);
        case System::IRN: return irnCode(signal);
        default: return NONE;
    }
}

Frequency signalId2frequency(std::uint8_t usi, int signal) {
    if (within(usi, U::GPS_MIN, U::GPS_MAX)) return gpsCode(signal, false);
    if (within(usi, U::GLN_MIN, U::GLN_MAX)) return glnCode(signal);
    if (within(usi, U::GAL_MIN, U::GAL_MAX)) return galCode(signal);
    if (within(usi, U::SBAS_MIN, U::SBAS_MAX)) return sbasCode(signal);
    if (within(usi, U::IRN_MIN, U::IRN_MAX)) return irnCode(signal);
    // In this range only signal 5 has a slot, value 0.
    if (within(usi, 183, 192)) return signal == 5 ? 0 : NONE;
    if (within(usi, U::QZSS_MIN, U::QZSS_MAX)) return qzssCode(signal);
    if (within(usi, U::BDS_MIN, U::BDS_MAX)) return bdsCode(signal);
    return NONE;
}

}  // namespace gnx::types
