/*
 * Keeps the per-satellite histories of one engine's processors in step with the signals they are
 * formed from. A new selection is handled system by system: the pair in each pre-processor's
 * interface is compared and replaced, the state built on a replaced pair is cleared, and the
 * change then resets the same system in the float and self-seed tasks. The reset path clears state
 * but leaves the stored pairs alone. Pointers are tested before use, so the engine also works with
 * only some of the processors present.
 */
#include "PPP_Tasks.h"

#include <algorithm>

#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeMinusPhaseProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeSmoothingProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/GeometryFreeProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"
#include "ztk/main/ztk/task/PPP_SelfSeedEngine.h"
#include "ztk/main/ztk/task/PositioningCatchers/PositioningCatchers.h"

namespace {

// The epochs array has no clear of its own, so it is zeroed over the full capacity of the
// statistics; otherwise old epochs would outlive the statistics they belong to.
void clearCodeMinusPhase(CodeMinusPhaseProcessor& p, int s) {
    if (auto* f = p.filtering[s]) {
        f->statistics.clear();
        std::fill(f->epochs, f->epochs + f->statistics.capacity(), 0);
    }
}

// A system has two neighbouring filters, at 2s and 2s + 1, so system 3 clears entries 6 and 7. The
// previous phases go together with the smoothed values, so that smoothing does not resume from a
// phase of the old signal.
void clearCodeSmoothing(CodeSmoothingProcessor& p, int s) {
    for (int k = 2 * s; k < 2 * s + 2; ++k) {
        if (auto* f = p.filtering[k]) {
            const int n = f->smoothed.capacity();
            f->smoothed.clear();
            std::fill(f->epochs, f->epochs + n, 0);
            std::fill(f->previousPhase, f->previousPhase + n, 0.0);
        }
    }
}

// Stores the pair in the interface; true when it differed.
bool storePair(mm::InterfaceCombinations2* i, int a, int b) {
    // A missing interface counts as unchanged, so the caller clears nothing on its account.
    if (!i) {
        return false;
    }
    // The comparison has to come before the writes. Replacing a stored (0, 1) by (0, 2) gives
    // true; storing (0, 2) again gives false.
    const bool changed = i->access.kind[0] != a || i->access.kind[1] != b;
    i->access.kind[0] = a;
    i->access.kind[1] = b;
    return changed;
}

}  // namespace

// The header only forward-declares the member types, so the deletes must stand here, where the
// full types and their destructors are known.
PPP_Tasks::~PPP_Tasks() {
    delete catchers;
    delete melbourneWubbena;
    delete geometryFree;
    delete codeMinusPhase;
    delete floatTask;
    delete codeSmoothing;
    delete geometryFreeIF;
    delete selfSeed;
}

bool PPP_Tasks::storePreProcessorSignals(int s, types::Signal const* r) {
    // Any pre-processor whose pair changed makes the change: a band-2 change seen only by the
    // Melbourne-Wuebbena processor must reach the tasks' three-band interfaces too.
    bool changed = false;
    if (codeSmoothing && storePair(codeSmoothing->interfaces[s], r[0], r[1])) {
        clearCodeSmoothing(*codeSmoothing, s);
        changed = true;
    }
    if (melbourneWubbena) {
        // Both results are taken before they are combined: joining the two calls with || would
        // skip storing the second pair whenever the first had changed. Either change clears the
        // averaging, which the two lanes share.
        const bool wide = storePair(melbourneWubbena->wideLane(s), r[0], r[1]);
        const bool extra = storePair(melbourneWubbena->extraWideLane(s), r[1], r[2]);
        if ((wide || extra) && melbourneWubbena->averaging(s)) {
            melbourneWubbena->averaging(s)->clear();
        }
        changed = changed || wide || extra;
    }
    if (geometryFree && storePair(geometryFree->interfaces[s], r[0], r[1])) {
        if (geometryFree->filters[s]) {
            geometryFree->filters[s]->clear();
        }
        changed = true;
    }
    if (codeMinusPhase && storePair(codeMinusPhase->interfaces[s], r[0], r[1])) {
        clearCodeMinusPhase(*codeMinusPhase, s);
        changed = true;
    }
    if (geometryFreeIF && storePair(geometryFreeIF->interfaces[s], r[0], r[1])) {
        if (geometryFreeIF->filters[s]) {
            geometryFreeIF->filters[s]->reset();
        }
        changed = true;
    }
    return changed;
}

void PPP_Tasks::setSignals(types::Signal (*signals)[3]) {
    for (int s = 0; s < 4; ++s) {
        types::Signal* r = signals[s];
        if (storePreProcessorSignals(s, r)) {
            if (floatTask && floatTask->allocated) {
                floatTask->systemReset(static_cast<types::System>(s), r);
            }
            if (catchers) {
                catchers->setSignals(static_cast<types::System>(s), r);
            }
            if (selfSeed && selfSeed->allocated) {
                selfSeed->systemReset(static_cast<types::System>(s), r);
            }
        } else if (catchers) {
            // The catchers get the row even when no pre-processor reported a change, which is also
            // the case when there are no pre-processors to report one.
            catchers->setSignals(static_cast<types::System>(s), r);
        }
    }
}

void PPP_Tasks::resetCatchers() {
    if (!catchers) {
        return;
    }
    // The three processors have different classes, so each is cast to the common base to form one
    // list.
    for (catchers::Processor* p : {static_cast<catchers::Processor*>(catchers->standAlone),
                                   static_cast<catchers::Processor*>(catchers->deltaPhase),
                                   static_cast<catchers::Processor*>(catchers->phaseFixed)}) {
        if (p) {
            p->reset();
        }
    }
}

void PPP_Tasks::clearPreProcessors() {
    for (int s = 0; s < 4; ++s) {
        if (geometryFree && geometryFree->filters[s]) {
            geometryFree->filters[s]->clear();
        }
        if (melbourneWubbena && melbourneWubbena->averaging(s)) {
            melbourneWubbena->averaging(s)->clear();
        }
        if (codeMinusPhase) {
            clearCodeMinusPhase(*codeMinusPhase, s);
        }
        if (codeSmoothing) {
            clearCodeSmoothing(*codeSmoothing, s);
        }
    }
}

void PPP_Tasks::reset() {
    if (floatTask && floatTask->allocated) {
        floatTask->softReset();
    }
    resetCatchers();
    // The geometryFreeIF filters are not among those cleared here, which is how the ionosphere
    // history survives this reset; a changed pair in storePreProcessorSignals does reset them.
    clearPreProcessors();
    if (selfSeed) {
        selfSeed->reset();
    }
}
