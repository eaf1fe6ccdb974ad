#pragma once

#include <array>

#include "ztk/main/ztk/measurements/MeasurementManager.h"

namespace pppTask {

// Per system an ambiguity set handed from one task to another, stamped with the epoch (ms of day) and
// a flag; a reader takes it only when the flag is 0 and the time is the current epoch's.
struct AmbiguityGroup {
    AmbiguityGroup() = default;
    // Sets sized to the manager's slot counts.
    explicit AmbiguityGroup(mm::MeasurementManager const& manager) { allocate(manager); }
    // Sizes the sets; returns the bytes taken.
    int allocate(mm::MeasurementManager const& manager);
    AmbiguityGroup(AmbiguityGroup const&) = delete;
    AmbiguityGroup& operator=(AmbiguityGroup const&) = delete;

    bool counts(int epochTime) const { return flag == 0 && time == epochTime; }

    std::array<mm::Residuals, 4> sets;
    int time = -1;
    int flag = -1;
    int memory = 0;
};

// The float solution offered to the self-seed engine: position, the upper information factor and the
// whitened state of clock, position, troposphere and inter-system biases, with a time tag like a group's.
struct SeedRecord {
    SeedRecord() {
        for (Matrix3* M : {&information, &state}) {
            M->contiguousReset(0, 0);
            M->reset(M->maxNRow, M->maxNCol);
        }
    }
    SeedRecord(SeedRecord const&) = delete;
    SeedRecord& operator=(SeedRecord const&) = delete;

    Vect3d position;
    Matrix3 information{8, 8, false};
    Matrix3 state{8, 1, false};
    int biasIndex[3] = {5, 6, 7};
    int time = -1;
    int flag = -1;
};

struct MainAmbiguityTaskConnectors {
    // Groups written by the self-seed engine: its float wide-lane set and its fixed wide-lane set.
    struct InputConnectors {
        AmbiguityGroup const* first = nullptr;
        AmbiguityGroup const* second = nullptr;
    };
    // Group 0 (not written by the float task), group 1 (the self-seed engine's fixed ionosphere-free
    // ambiguities, m) and the scenario's seed record (held, not written).
    struct OutputConnectors {
        AmbiguityGroup* first = nullptr;
        AmbiguityGroup const* second = nullptr;
        SeedRecord* seed = nullptr;
    };
};

// The float task's measurement interfaces and iterators and the pre-processors' sets it reads.
class InputData {
  public:
    InputData() = default;
    InputData(InputData const&) = delete;
    InputData& operator=(InputData const&) = delete;
    ~InputData();

    double timeStep = 0.0;
    mm::MeasurementIterator iteratorA;
    mm::MeasurementIterator iteratorB;
    mm::InterfaceCombinations2* codeIonoFree[4] = {};
    mm::InterfaceCombinations3* codeIonoFree3[4] = {};
    mm::InterfaceCombinations2* phaseIonoFree[4] = {};
    mm::InterfaceMeasurements* codeSingle[4] = {};
    mm::InterfaceMeasurements* phaseSingle[4] = {};
    mm::InterfaceCombinations3* phaseWideLaneIonoFree3[4] = {};
    mm::Residuals* wideLaneAveraged[4] = {};
    int* wideLaneCounts[4] = {};
    mm::Residuals* wideLaneFixedSets[4] = {};
    mm::Residuals const* ionoFreeAmbiguities[4] = {};
    int counters[2] = {0, 0};  // cleared by the task every epoch
};

}  // namespace pppTask
