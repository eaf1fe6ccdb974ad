#pragma once

// Makes a rover SBF log and a base RTCM 3 stream from a pair of RINEX observation files (and the
// base's navigation file), as a module and a base station would have sent them: the pair that the
// receiver's own RTK road is checked and shown on.

#include <cstdint>
#include <string>
#include <vector>

namespace rtkpair {

struct PairSettings {
    // Folder of the RINEX pair: base_*.obs, rover_*.obs, base_*.nav, base_position_llh.txt,
    // rover_position_llh.txt.
    std::string rinexDir;
    std::uint16_t stationId = 1;
    // The module's own standalone fix: the known rover position moved by these metres.
    double fixOffsetNorth = 1.2, fixOffsetEast = -2.1, fixOffsetUp = 3.4;
    // How long after its epoch a base epoch's frames reach the rover (the DiffCorrIn blocks' time).
    std::uint32_t baseLatencyMs = 200;
};

// One epoch of the base stream: its GPS time and its frames (1006, 1033, the MSM7 messages).
struct BaseEpoch {
    std::int64_t gpsMs = 0;  // week * 604800000 + time of week
    std::vector<std::vector<std::uint8_t>> frames;
};

struct Counts {
    int epochs = 0;
    int roverSignals = 0;          // signals written into MeasEpoch blocks
    int baseCells = 0;             // MSM cells written
    int baseMessages = 0;          // MSM messages written
    int invalidFineDopplers = 0;   // beyond the fine range of their satellite's rough rate
    int invalidFineRanges = 0;     // code or phase beyond the fine range of the rough range
    int navBlocks = 0;
};

struct Pair {
    std::vector<std::uint8_t> roverSbf;          // the rover module's log
    std::vector<std::uint8_t> baseRtcm3;         // the base's stream
    std::vector<BaseEpoch> baseEpochs;           // the same frames, by epoch
    std::vector<std::uint8_t> roverWithBaseSbf;  // the rover log with each epoch's base frames in
                                                 // DiffCorrIn blocks after it, as the module echoes them
    Counts counts;
};

// The RINEX pair's folder in the shared data folder.
inline std::string rinexPairDir(const std::string& sharedData) {
    return sharedData + "/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m";
}

// Reads the RINEX pair and makes both sides; throws std::runtime_error on a missing or bad file.
Pair makePair(const PairSettings& settings);

// The file names written into a folder.
constexpr const char* kRoverFile = "rover.sbf";
constexpr const char* kBaseFile = "base.rtcm3";
constexpr const char* kRoverWithBaseFile = "rover_with_base.sbf";

// Writes the three files into `folder` (created when missing).
void writePair(const Pair& pair, const std::string& folder);

// ---- pieces, for the tests ----------------------------------------------------------------------

// MSM lock-time indicator with extended range and resolution (10 bits) of a lock time in ms.
unsigned msmLockIndicator(std::uint64_t lockMs);

// RTCM 3 message 1033 (receiver and antenna descriptors).
std::vector<std::uint8_t> rtcm1033(std::uint16_t stationId, const std::string& antenna, const std::string& receiver,
                                   const std::string& firmware, const std::string& serial);

}  // namespace rtkpair
