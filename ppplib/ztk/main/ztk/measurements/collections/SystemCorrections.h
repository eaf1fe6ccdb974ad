/*
 * Holds the correction terms of one system that the residual builders look up, as raw pointers or
 * small records in fixed arrays. Of these, Builders.cpp indexes the arrays of six by frequency
 * type and the arrays of seven by combination type, then calls applyTo on the entry. A null
 * pointer there means that the term is missing, and the builder then empties its residual set.
 * Copying is deleted, so two objects can't come to share the same sets.
 */
#pragma once

#include <cstdint>

#include "ztk/main/ztk/measurements/collections/CorrectionTerms.h"
#include "ztk/main/ztk/measurements/collections/SystemData.h"

namespace mm {

// Zenith troposphere of the system, mapped with each satellite's wet mapping value.
class TropoCorrecton {
  public:
    virtual void applyTo(Residuals& r);
    // A factor has no effect on this term: both overloads with a second argument ignore it and
    // clear the set's flags.
    virtual void applyTo(Residuals& r, double) { r.flags.clear(); }
    virtual void applyTo(Residuals& r, double*) { r.flags.clear(); }
    virtual ~TropoCorrecton() = default;

    double zenith = 0.0;
    SatellitesCollection const* satellites = nullptr;
};

// Per-slot arrays of one area correction.
struct FkpArrays {
    FKP term;
    double* first = nullptr;
    double* second = nullptr;
    int length = 0;
};

// The correction sets and terms of one system; sets are allocated only for the imposed correction kinds.
class SystemCorrections {
  public:
    using CorrectionSet = rtkppp_utils::EnumSet<types::Correction::Type, unsigned int>;
    using FrequencySet = rtkppp_utils::EnumSet<types::Frequency::Type, unsigned int>;
    using CombinationSet = rtkppp_utils::EnumSet<types::Combination::Type, unsigned int>;

    SystemCorrections();
    SystemCorrections(SystemCorrections const&) = delete;
    SystemCorrections& operator=(SystemCorrections const&) = delete;
    ~SystemCorrections();

    int memAlloc(int n, CorrectionSet c, FrequencySet f, CombinationSet k, SatellitesCollection const& collection);
    void memFree();
    void clear();

    BasicCorrections* reserved[2] = {nullptr, nullptr};
    BasicCorrections* codeCorrections[6] = {};
    BasicCorrections* phaseCorrections[6] = {};
    BasicCorrections* correctionSet3[6] = {};
    BasicCorrections* deltaPhaseCorrections[6] = {};
    FkpArrays fkp[2];
    TropoCorrecton troposphere;
    ChannelBias channelBias[6];
    ChannelDelay channelDelay[6];
    InitialPhase initialPhase[6];
    ClockDelay clockDelay;
    Ambiguities* ambiguities[6] = {};
    Ambiguities* integerAmbiguities[6] = {};
    ChannelDelay combinationDelay[7];
    Ambiguities* combinationAmbiguities[7] = {};
    Ambiguities* combinationIntegerAmbiguities[7] = {};
    BasicCorrections* satelliteResiduals = nullptr;
    BasicCorrections* serviceIonosphere = nullptr;
    // One byte per slot. InterfaceAbstract requires all bits of its integerMask() to be set here,
    // and tests the summary byte the same way for the whole system.
    uint8_t* integerCorrectionFlags = nullptr;
    uint8_t integerCorrectionSummary = 0;
    int integerCorrectionLength = 0;
    int memory = 0;

  private:
    template <typename Visit>
    void forEachSet(Visit visit);
};

}  // namespace mm
