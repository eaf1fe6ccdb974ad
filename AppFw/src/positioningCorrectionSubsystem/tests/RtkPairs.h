#pragma once

// Rover and base epochs of a RINEX receiver pair as the positioning layer hands them to the RTK
// engine: each rover epoch with the base epoch nearest in time (each keeps its own time), satellite
// positions filled for the base alone and then for the rover with the base as partner; the base
// carries its known position, the rover its own single-point position; both carry the receivers'
// maker code (3 for the mosaic module, 6 unknown).

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "RinexEpochs.h"
#include "positioningCorrectionSubsystem/SbfToRecStateConverter.h"

namespace rinex {

struct EpochPair {
    RecState rover;
    RecState base;
};

// Index of the epoch of `file` nearest to t, searching forward from `from`.
inline std::size_t nearestEpoch(const ObsFile& file, std::size_t from, const util::DateTime& t) {
    while (from + 1 < file.epochs.size() &&
           std::fabs(t.secondsTo(file.epochs[from + 1].epoch)) < std::fabs(t.secondsTo(file.epochs[from].epoch)))
        ++from;
    return from;
}

inline std::vector<EpochPair> makePairs(const std::string& dir, const std::string& roverFile, const std::string& baseFile,
                                        const std::string& navFile, const std::string& systems, int leapSeconds,
                                        const double baseXyz[3], int developer = 6) {
    const NavFile nav = readNav(dir + navFile);
    const ObsFile rover = readObs(dir + roverFile, 1);
    const ObsFile base = readObs(dir + baseFile, 1);
    auto store = std::make_shared<SvEphManager>(2);
    NavFeeder feeder(nav);
    RecStateMaker roverMaker(rover, leapSeconds, systems);
    RecStateMaker baseMaker(base, leapSeconds, systems);
    double spp[3] = {baseXyz[0], baseXyz[1], baseXyz[2]};
    std::vector<EpochPair> out(rover.epochs.size());
    std::size_t j = 0;
    for (std::size_t k = 0; k < rover.epochs.size(); ++k) {
        const ObsEpoch& e = rover.epochs[k];
        j = nearestEpoch(base, j, e.epoch);
        feeder.feedUntil(e.epoch, *store);
        RecState& r = out[k].rover;
        RecState& b = out[k].base;
        roverMaker.make(e, r);
        baseMaker.make(base.epochs[j], b);
        SbfToRecStateConverter::approximationSvManager(store, b);
        SbfToRecStateConverter::fillSvPosAll(store, b, nullptr);
        SbfToRecStateConverter::fillSvPosAll(store, r, &b);
        r.developer = b.developer = developer;
        b.pos.posType = 5;
        b.pos.posValid = true;
        b.pos.xyz = Vect3d(baseXyz[0], baseXyz[1], baseXyz[2]);
        if (singlePoint(r, spp)) {
            r.pos.posType = 1;
            r.pos.posValid = true;
            r.pos.xyz = Vect3d(spp[0], spp[1], spp[2]);
        }
    }
    return out;
}

}  // namespace rinex
