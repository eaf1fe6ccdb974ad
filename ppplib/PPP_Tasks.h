#pragma once

#include "ztk/main/ztk/measurements/ztk_types.h"

class MelbourneWoubbenaProcessor;
class GeometryFreeProcessor;
class GeometryFreeProcessor_IF;
class CodeMinusPhaseProcessor;
class CodeSmoothingProcessor;
namespace catchers {
class PositioningCatchers;
}
namespace pppTask {
class PPP_AmbiguityEstimationTask;
class PPP_SelfSeedEngine;
}  // namespace pppTask

// The pre-processors and tasks of one PPP engine, owned here; any of them may be missing.
struct PPP_Tasks {
    PPP_Tasks() = default;
    PPP_Tasks(PPP_Tasks const&) = delete;
    PPP_Tasks& operator=(PPP_Tasks const&) = delete;
    ~PPP_Tasks();

    // New signal selection, one row (bands 0, 1, 2) per system. A system whose pre-processors held
    // another pair has their per-satellite state cleared and the tasks' states of that system reset.
    void setSignals(types::Signal (*signals)[3]);
    // Soft reset: ambiguities and per-satellite histories go; the float filter keeps its troposphere and
    // bias estimates for the next start, and the ionosphere filter is kept.
    void reset();
    // The outlier processors' resets (stand-alone, delta phase, fixed phase).
    void resetCatchers();
    // Per-satellite state of the geometry-free, Melbourne-Wuebbena, code-minus-phase and code-smoothing
    // processors.
    void clearPreProcessors();

    catchers::PositioningCatchers* catchers = nullptr;
    MelbourneWoubbenaProcessor* melbourneWubbena = nullptr;
    GeometryFreeProcessor* geometryFree = nullptr;
    CodeMinusPhaseProcessor* codeMinusPhase = nullptr;
    pppTask::PPP_AmbiguityEstimationTask* floatTask = nullptr;
    CodeSmoothingProcessor* codeSmoothing = nullptr;
    GeometryFreeProcessor_IF* geometryFreeIF = nullptr;
    pppTask::PPP_SelfSeedEngine* selfSeed = nullptr;

  private:
    // Stores (r0, r1) in each pre-processor's interface of system s and clears the processors whose
    // pair changed; true when any changed.
    bool storePreProcessorSignals(int s, types::Signal const* r);
};
