#pragma once

#include <array>
#include <cstdint>

#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguitySet.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/MapSatelliteToVariable.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/PPP_Filter.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/SatelliteDifferences.h"

namespace pppTask {

// A copy of the float filter on which ambiguities are fixed, with per system the ambiguity states it holds,
// those converted to first-band cycles, those fixed this epoch and the reference satellite.
class Bootstrapping {
  public:
    explicit Bootstrapping(int states);
    Bootstrapping(Bootstrapping const&) = delete;
    Bootstrapping& operator=(Bootstrapping const&) = delete;

    // Every member; the filter is copied without allocating.
    void assign(Bootstrapping const& other);

    // Ionosphere-free ambiguities (m) of satellites with a fixed wide-lane integer become first-band
    // ambiguities (cycles): N1 = B / lambda_NL - (lambda_WL / lambda_2) N_WL.
    void convertIfToL1(mm::MeasurementManager const& manager, std::array<mm::Residuals, 4> const& wideLane);
    void convertIfToL1(mm::MeasurementManager const& manager, mm::Residuals const* (&wideLane)[4]);
    void convertIfToL1(mm::MeasurementManager const& manager, AmbiguitySet const& set);
    void convertL1ToIf(mm::MeasurementManager const& manager, mm::Residuals const* (&wideLane)[4]);
    void convertL1ToIf(mm::MeasurementManager const& manager, AmbiguitySet const& set);
    void convertZdToSd();
    void convertSdToZd();
    // Sequential bootstrapping of every system, without hints.
    void run();
    // The same with the integers of `hints`; the filter's anomaly check is switched off first.
    void runWithHints();
    // Number of satellites in the fixed maps.
    int resolvedCount() const;

    double variance = 1e-10;
    bool tight = false;
    PPP_Filter filter;
    Reference reference[4];
    ztk::MapSatelliteToVariable allAmbiguities[4];
    ztk::MapSatelliteToVariable converted[4];
    ztk::MapSatelliteToVariable resolved[4];
    uint64_t young[4] = {};
    bool fromAmbiguitySet = false;
    Bootstrapping const* hints = nullptr;

  private:
    void runSystems(bool withHints);
    void convertSystem(mm::MeasurementManager const& manager, int s, mm::Residuals const& wideLane);
    void scaleState(int v, double factor);
};

class BootstrappingWithHints : public Bootstrapping {
  public:
    using Bootstrapping::Bootstrapping;
    void run() { runWithHints(); }
};

// Sequential integer bootstrapping of one system: fix the most reliable ambiguity close enough to an
// integer, apply it as a tight measurement, repeat.
struct ResolveSystem {
    ztk::MapSatelliteToVariable run();

    SequentialKalmanFilter* filter = nullptr;
    uint32_t hintSatellites = 0;
    int hintFirstVariable = 0;
    uint32_t hintVariables = 0;
    Matrix3 const* hintState = nullptr;
    uint32_t satellites = 0;
    int firstVariable = 0;
    uint32_t variables = 0;
    uint64_t const* young = nullptr;
    double variance = 0.0;
    double youngFraction = 0.25;
    bool tighter = false;
};

}  // namespace pppTask
