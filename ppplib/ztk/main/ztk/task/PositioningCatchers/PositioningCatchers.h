#pragma once

#include "ztk/main/ztk/task/PositioningCatchers/catchers_Estimators.h"

namespace catchers {

// Owns up to four outlier processors with their records and interfaces, and the matrices they share; the
// processors therefore run one after another.
class PositioningCatchers {
  public:
    explicit PositioningCatchers(mm::MeasurementManager& manager);
    PositioningCatchers(PositioningCatchers const&) = delete;
    PositioningCatchers& operator=(PositioningCatchers const&) = delete;
    ~PositioningCatchers();

    // False, changing nothing, when the processor exists already.
    bool allocateStandAlone();
    bool allocateDiffCode();
    bool allocateDeltaPhase();
    bool allocatePhaseFixed();

    void setDeltaTime(double dt);
    void initializeEpoch(Vect3d const& position);

    // Replaces the signal kinds of the combination interfaces of a system by its bands 0 and 1 signals;
    // true when any changed.
    bool setSignals(types::System s, types::Signal* signals);
    bool setSignals(types::Signal** signals);
    static bool setSignals(Processor* p, types::Signal** signals);
    static bool setSignals(Processor* p, types::System s, types::Signal* signals);

    int memory = 0;
    CodeProcessor* diffCode = nullptr;
    CodeProcessor* standAlone = nullptr;
    VelocityProcessor* deltaPhase = nullptr;
    Processor* further[2] = {};
    PhaseProcessor* phaseFixed = nullptr;
    Processor* lastFurther = nullptr;
    Workspace workspace;
    mm::MeasurementManager& manager;

  private:
    // Records of a new processor; false when the slot is filled.
    template <typename P>
    bool create(P*& slot);
    void finish(Processor& p, int iteratorCapacity);
    static void release(Processor*& p);
};

}  // namespace catchers
