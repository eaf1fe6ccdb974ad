#pragma once

#include "ztk/main/ztk/task/AmbiguityEstimation/InputData.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/PPP_Filter.h"

class MelbourneWoubbenaProcessor;

namespace pppTask {

// Interfaces and iterators of the self-seed engine and the Melbourne-Wuebbena sets it reads.
class InputDataWL {
  public:
    InputDataWL() = default;
    InputDataWL(InputDataWL const&) = delete;
    InputDataWL& operator=(InputDataWL const&) = delete;
    ~InputDataWL();

    double epochInterval = 0.0;
    mm::MeasurementIterator phaseIterator;
    mm::MeasurementIterator codeIterator;
    mm::InterfaceCombinations2* codeIonoFree[4] = {};
    mm::InterfaceCombinations3* wideLaneIonoFree[4] = {};
    mm::InterfaceCombinations2* phaseIonoFree[4] = {};
    // Per system: extra-wide-lane averages, extra-wide-lane fixes, wide-lane averages, wide-lane fixes.
    mm::Residuals const* mwSets[4][4] = {};
};

struct ExcludedSatellites {
    int count = 0;
    double value = 0.0;
};
// No satellite is excluded from the wide-lane ionosphere-free set.
ExcludedSatellites getExcluded(types::System s);
int excludeWLIF(mm::InterfaceAbstract& interface);

// A second float PPP filter on ionosphere-free code and the three-band wide-lane ionosphere-free phase.
// With the extra-wide lanes fixed, its float ambiguities give the wide lanes, which are bootstrapped and
// offered to the float task as a seed through four timed groups.
class PPP_SelfSeedEngine {
  public:
    struct InputConnectors {
        SeedRecord const* seed = nullptr;
    };
    // Groups 0 (float ambiguities), 1 (fixed ionosphere-free ambiguities), 2 (float wide lanes), 3 (fixed).
    struct OutputConnectors {
        AmbiguityGroup* groups[4] = {};
    };

    static constexpr int STATES = 89;
    static constexpr int ROWS = 40;

    PPP_SelfSeedEngine(mm::MeasurementManager& manager, InputConnectors inputs, OutputConnectors outputs,
                       MelbourneWoubbenaProcessor const* mw);
    ~PPP_SelfSeedEngine();
    PPP_SelfSeedEngine(PPP_SelfSeedEngine const&) = delete;
    PPP_SelfSeedEngine& operator=(PPP_SelfSeedEngine const&) = delete;

    void memAlloc(mm::MeasurementManager& manager);
    void reset();
    bool initializeEpoch(double clock, Vect3d const* position);
    void predict(double dt, Vect3d const& displacement, double clockStep, double phaseOffsetStep,
                 Matrix3 const* covariance);
    bool run(double dt, Vect3d& positionOut, double& variance);
    void systemReset(types::System s, types::Signal const* signals);
    void initialize();
    bool updateMeasurements();
    void checkSatellitesConstellation(PPP_Filter& f);
    void formCodeMeasurementModel(mm::InterfaceAbstract& interface, Matrix3& H, Matrix3& z, bool append);
    void formPhaseMeasurementModel(mm::InterfaceAbstract& interface, Matrix3& H, Matrix3& z, bool append);
    void fillSolution();
    double checkMillisecondCorrection(double clock);
    void receiveSeed();
    void logResiduals();

    InputDataWL* input = nullptr;
    mm::Residuals* seeds[4] = {};
    MeasurementModel model{ROWS, 9};
    int modelMemory = 0;
    Matrix3 dirInfo{9, 9, false}, dirGain{9, 1, false}, dirState{9, 1, false};
    int workspaceMemory = 0;
    PPP_Filter filter{STATES};
    bool kinematic = true;
    Matrix3 seedVector{ROWS, 1, false};
    Matrix3 seedDesign{ROWS, STATES, false};
    Vect3d position;
    double epochInterval = 1.0;
    double clockVariance0 = 1e10;
    double positionVariance0 = 2.9999999999999996;
    double tropoVariance0 = 0.25;
    double biasVariance0 = 10000.0;
    double ambiguityVariance0 = 1e10;
    int firstAmbiguity[4] = {9, 9, 9, 9};
    int solutionCount = 0;
    bool allocated = false;
    mm::MeasurementManager& manager;
    SeedRecord const* seedRecord = nullptr;
    AmbiguityGroup* groups[4] = {};
    int memory = 0;

  private:
    void filterReset();
    void formModel(mm::InterfaceAbstract& interface, Matrix3& H, Matrix3& z, bool append, bool phase);
    void wideLaneSets(int s);
};

}  // namespace pppTask
