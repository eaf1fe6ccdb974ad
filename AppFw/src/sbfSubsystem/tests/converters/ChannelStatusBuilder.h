#pragma once

#include <cstdint>
#include <vector>

#include "sbf/Sbf.h"

namespace convtest {

// One satellite of a ChannelStatus block and its channel states (tracking, PVT status).
struct ChannelSat {
    std::uint8_t svid = 0;
    std::int8_t elevation = 30;
    std::uint16_t azimuth = 100;
    std::uint16_t health = 0;
    std::uint8_t freqNr = 0;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> states;
};

// A ChannelStatus block; sb1/sb2 are the sub-block lengths written into its header. `antennas`
// gives the Antenna byte of each satellite's states (0, the main antenna, where not given).
inline std::vector<std::uint8_t> channelStatus(std::uint32_t tow, const std::vector<ChannelSat>& sats,
                                               std::uint8_t sb1 = 12, std::uint8_t sb2 = 8,
                                               std::uint8_t revision = 0,
                                               const std::vector<std::vector<std::uint8_t>>& antennas = {}) {
    sbf::BlockWriter w(4013, revision, tow, 2100);
    w.u1(14, static_cast<std::uint8_t>(sats.size())).u1(15, sb1).u1(16, sb2).reserve(20);
    std::size_t off = 20;
    for (std::size_t i = 0; i < sats.size(); ++i) {
        const ChannelSat& s = sats[i];
        w.u1(off, s.svid).u1(off + 1, s.freqNr).u2(off + 4, s.azimuth).u2(off + 6, s.health);
        w.i1(off + 8, s.elevation).u1(off + 9, static_cast<std::uint8_t>(s.states.size())).reserve(off + sb1);
        off += sb1;
        for (std::size_t k = 0; k < s.states.size(); ++k) {
            const auto [t, p] = s.states[k];
            const bool given = i < antennas.size() && k < antennas[i].size();
            w.u1(off, given ? antennas[i][k] : 0).u2(off + 2, t).u2(off + 4, p).reserve(off + sb2);
            off += sb2;
        }
    }
    return w.finish();
}

}  // namespace convtest
