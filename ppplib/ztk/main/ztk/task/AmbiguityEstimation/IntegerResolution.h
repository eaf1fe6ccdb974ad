/*
 * Holds the state of one resolver: float and fixed results by satellite system, two Bootstrapping
 * filters, the LAMBDA search and the set kept for coasting. The judging and coasting methods take
 * the float filter as const; exportFixedTo is the only public method that gets it writable, so
 * float states can change only there. Arrays of four run over the systems, with the index s that
 * Lambda also uses.
 */
#pragma once

#include <array>
#include <cstdint>

#include "mathlib/3dUtil.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/Coasting.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/InputData.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/Lambda.h"

namespace pppTask {

// Fixes the float solution's ambiguities once per epoch: ionosphere-free ambiguities with a known wide
// lane become first-band cycles, single differences against one reference per system are fixed by
// LAMBDA, else by the stored set of an earlier fix (coasting), else by sequential bootstrapping; the
// fixed position must stay within 0.3 m of the float one.
class PPP_IntegerResolution {
  public:
    PPP_IntegerResolution(int ambiguities, int states);
    PPP_IntegerResolution(PPP_IntegerResolution const&) = delete;
    PPP_IntegerResolution& operator=(PPP_IntegerResolution const&) = delete;

    void allocateForSystem(types::System s, int n);
    void reset();
    void append(InputData& in, mm::MeasurementManager const& m,
                MainAmbiguityTaskConnectors::InputConnectors const& c);
    bool run(int const (&firstAmbiguity)[4], PPP_Filter const& floatFilter);
    void exportFixedTo(PPP_Filter& floatFilter);
    int numberOfResolvedL1() const;
    int maxOfSystemResolvedL1() const;
    int resolveAmbiguities();
    bool canResolve(PPP_Filter const& floatFilter) const;
    bool satelliteExtraCheckRequired(types::System s, int slot) const;
    // One entry per system. A slot or state of -1 in a Reference is what Lambda::from reads as no
    // usable reference, and it then leaves that system out of the search.
    std::array<Reference, 4> evaluateReferenceSatellites() const;
    bool evaluateFixedSolution(PPP_Filter const& floatFilter, bool ok);
    bool coasting(PPP_Filter const& floatFilter, bool lambdaOk, bool accepted, int surplus);
    bool coastingL1(PPP_Filter const& floatFilter, bool lambdaOk, bool accepted, int surplus);
    void logData();

    Vect3d basePosition;
    double convergenceTime = 0.0;
    int referenceCandidates = 1;
    bool kinematic = false;
    bool knownPosition = false;
    bool wideLaneAided = false;
    bool strictRatio = false;
    int connectorSystems = 0;
    double positionRmsLimit = 0.05;
    double coastingDifferenceLimit = 0.2;
    int failureReason = 0;
    bool fixed = false;
    Vect3d floatPosition;
    Vect3d fixedPosition;
    int fixMode = 0;
    int fixedCount = 0;
    int memory = 0;
    uint16_t ambiguityAge[4][64] = {};
    Bootstrapping working;
    Bootstrapping trial;
    // Searches at most Lambda::CAPACITY = 35 ambiguities. Its runIteration writes a candidate into
    // the Bootstrapping it is given even when validation fails, so pass one whose contents may be
    // thrown away.
    Lambda lambda;
    std::array<mm::Residuals, 4> l1FloatDifferences;
    std::array<mm::Residuals, 4> l1Fixed;
    std::array<mm::Residuals, 4> ifFloat;
    std::array<mm::Residuals, 4> ifFixed;
    std::array<mm::Residuals, 4> wideLaneFloat;
    std::array<mm::Residuals, 4> wideLaneFixed;
    int storedSetCount = 0;
    // Room for one set: 0 is the only valid index and storedSetCount must not exceed 1.
    AmbiguitySet storedSets[1];
    // Both pointers start null and are not released here, so their targets must outlive every use
    // through this object.
    InputData* input = nullptr;
    mm::MeasurementManager const* manager = nullptr;

  private:
    void initializeVariableMapping(int const (&firstAmbiguity)[4]);
    bool finalResolve(int& count);
    AmbiguitySet const& bestStoredSet() const;
    void store(AmbiguitySet const& fresh);
    Coasting coastingWith(PPP_Filter const& floatFilter, double variance) const;
    void differencesFromStored(PPP_Filter const& floatFilter, AmbiguitySet const& set);
    double constraintVariance() const;
    void copyFloatFilter(Bootstrapping& b, PPP_Filter const& floatFilter) const;
    void fillFromMap(mm::Residuals& out, int s, ztk::MapSatelliteToVariable const& map, unsigned short status,
                     bool reference, bool referenceValue);
};

}  // namespace pppTask
