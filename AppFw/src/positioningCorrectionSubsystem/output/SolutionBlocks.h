#pragma once

#include <cstdint>

#include "sbfSubsystem/SbfNotification.h"

// One own solution as the module's position blocks carry it. The RTK path fills it from its
// solution record; the PPP service will fill it from its own.
struct RoverSolution {
    std::uint8_t mode = 0;  // SBF PVT mode: 4 RTK fixed, 5 RTK float, 10 PPP
    double xyz[3] = {};     // ECEF, m
    double llh[3] = {};     // latitude, longitude (rad), ellipsoidal height (m)
    std::uint8_t nrSv = 0;
    std::uint16_t referenceId = 65535;
    std::uint16_t meanCorrAgeCs = 65535;  // 0.01 s
    // ECEF position and clock covariance (x, y, z, clock), m^2.
    double cov[4][4] = {};
    bool hasCov = false;
    // Dilutions of precision for the DOP block; the module's block stays without them.
    double pdop = 0.0, tdop = 0.0, hdop = 0.0, vdop = 0.0;
    bool hasDop = false;
    std::uint32_t flags = 0x1;  // marks of the substitute blocks
};

// Gives the solution that replaces the module's in the position blocks of one epoch.
class RoverSolutionSource {
  public:
    virtual ~RoverSolutionSource() = default;
    // The newest usable solution for the block epoch (GPS week and ms of week); false to keep the
    // module's blocks.
    virtual bool solutionFor(std::uint16_t week, std::uint32_t towMs, RoverSolution& out) = 0;
};

// Builds the substitute of a PVTCartesian, PVTGeodetic, PosCovCartesian, PosCovGeodetic or DOP
// block from a solution: Mode, Error, position, NrSV, ReferenceID, MeanCorrAge, the covariance or
// the dilutions are written, every other byte is the module's. Null for other blocks and for blocks too short for
// the fields written.
class SolutionBlockBuilder {
  public:
    static bool replaces(std::uint16_t blockNumber);
    static SbfNotification::Ptr build(const SbfNotification& block, const RoverSolution& solution);
    // The newest solution of the source, when the block is one that gets replaced.
    static SbfNotification::Ptr replace(const SbfNotification& block, RoverSolutionSource& source);
};
