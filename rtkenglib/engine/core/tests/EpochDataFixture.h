#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "core/EngineTables.h"

#include "core/EpochData.h"
#include "core/FreqData.h"
#include "core/SysData.h"

// An engine's epoch record for the tests, with satellites placed by hand.
namespace epoch_fixture {

// Geometric range with the earth's rotation during the signal's flight, as the engine forms it.
inline double rangeOf(const Vect3d& sat, const Vect3d& x) {
    const Vect3d v = sat - x;
    return v.norm2() + (v.x * x.y - v.y * x.x) * 2.432387791e-13;
}

inline std::unique_ptr<EpochData> makeEpochData(bool extended = false) {
    return std::make_unique<EpochData>(EpochData::kDefaultChannels, EpochData::kDefaultSlots, extended,
                                       false);
}

// A satellite in a new channel of system s, straight above a rover on the equator.
inline int epochSat(EpochData& e, int s, int slot, int freqNumber = 0) {
    SysData& y = e.sysOf(s);
    const int c = y.getSVCell(slot, freqNumber, 0);
    y.rover.satPosition[c] = y.base.satPosition[c] = Vect3d(26000e3, 1000e3 * slot, 0.0);
    y.rover.iod[c] = y.base.iod[c] = 7;
    y.weight[c] = 1.0f;
    return c;
}

inline void setUsed(FreqData& f, const std::vector<int>& channels, int status) {
    f.usedCount = f.presentCount = 0;
    for (int c : channels) {
        f.usedList[f.usedCount++] = static_cast<uint8_t>(c);
        f.presentList[f.presentCount++] = static_cast<uint8_t>(c);
        f.status[c] = static_cast<int8_t>(status);
        f.lockCount[c] = 10;
    }
}

// Six GPS satellites 20000 km from the base (its basePos) at 30 to 80 degrees elevation around
// the sky, seen by the base and a rover at the given position without noise; the rover's L1 phase
// carries ambiguity(i) cycles on satellite i. Returns the channels.
template <class Ambiguity>
std::vector<int> sixGpsSatellites(EpochData& e, const Vect3d& rover, Ambiguity ambiguity) {
    const Vect3d base = e.basePos;
    SysData& y = e.sysOf(TYPES::GPS);
    FreqData& l1 = e.freq(TYPES::GPS, TYPES::L1);
    const double lambda = ENGINE::kLightSpeed / ENGINE::kFreq0[0][0];
    std::vector<int> ch;
    for (int i = 0; i < 6; ++i) {
        // North +z, east +y, up +x at latitude and longitude 0.
        const double el = (30.0 + 10.0 * i) * M_PI / 180.0, az = i * M_PI / 3.0;
        const int c = y.getSVCell(i + 1, 0, 0);
        const Vect3d sat =
            base + Vect3d(std::sin(el), std::cos(el) * std::sin(az), std::cos(el) * std::cos(az)) * 20e6;
        y.rover.satPosition[c] = y.base.satPosition[c] = sat;
        y.rover.iod[c] = y.base.iod[c] = 3;
        const double rangeRover = (sat - rover).norm2(), rangeBase = (sat - base).norm2();
        l1.rover.code[TYPES::C][c] = rangeRover;
        l1.base.code[TYPES::C][c] = rangeBase;
        l1.rover.phase[TYPES::C][c] = rangeRover + ambiguity(i) * lambda;
        l1.base.phase[TYPES::C][c] = rangeBase;
        for (ReceiverFreqData* r : {&l1.rover, &l1.base}) {
            r->cn0[TYPES::C][c] = static_cast<uint8_t>(40 + i);
            r->flags[TYPES::C][c] = 1;
        }
        ch.push_back(c);
    }
    return ch;
}

}  // namespace epoch_fixture
