#pragma once

// Writes the recorded static PPP data set (RINEX observations, broadcast navigation, precise orbits
// and clocks, observable-specific biases) as one SBF log of a module that echoes an SSR stream: the
// replay that the receiver's PPP road is checked and shown on.

#include <cstdint>
#include <string>
#include <vector>

namespace rtkpair {

struct PppReplaySettings {
    // Folder of the data set (SEPT078M.21O, SEPT078M.21P, the SP3 and BIA files), ending in "/".
    std::string folder;
    bool withSsr = true;
    int ssrPeriodS = 5;  // update interval of the SSR messages (index 2 of the RTCM table)
    // A base station on the same antenna (a zero baseline): after each epoch, 1006 at the data set's
    // known position and the epoch's MSM7 messages, echoed in DiffCorrIn blocks.
    bool withBase = true;
    std::uint16_t baseStationId = 1;
    std::uint32_t baseLatencyMs = 200;  // after its epoch, the DiffCorrIn blocks' time
};

struct PppReplay {
    std::vector<std::uint8_t> sbf;
    // The SSR frames by the GPS time (ms) of the epoch they precede.
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> ssrFrames;
    int epochs = 0;
    int navBlocks = 0;
    int orbitClockSatellites = 0;  // satellite entries written in 1060 and 1243
    int baseFrames = 0;            // 1006 and MSM7 frames of the base stream
};

// The data set's folder in the shared data folder.
inline std::string pppDataDir(const std::string& sharedData) {
    return sharedData + "/rinex/ppp_mosaic-x5_2021-03-19_15min/";
}

// Throws std::runtime_error on a missing or bad file.
PppReplay makePppReplay(const PppReplaySettings& settings);
void writePppReplay(const PppReplay& replay, const std::string& path);

// The SSR values of one satellite at the stream's reference time: what the broadcast state needs to
// become the precise one (RTCM conventions: X = Xb - [er ea ec] dO, clock = broadcast + C0 / c).
struct SsrValues {
    int iod = -1;
    double orbit[3] = {}, rate[3] = {};  // radial, along, cross (m, m/s)
    double c0 = 0.0, c1 = 0.0;           // m, m/s
};

}  // namespace rtkpair
