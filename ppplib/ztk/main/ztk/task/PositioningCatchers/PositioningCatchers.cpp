/*
 * Creates outlier processors on request, gives each its own settings, input and solution, and
 * points them at one common workspace. An allocate call makes these records, registers measurement
 * interfaces under fixed slots of the input, and then sizes the iterator that walks those slots.
 * The setters act on processors that exist at the time of the call and pass over empty slots, so
 * allocation has to come first. Because the matrices are shared, results left in them last only
 * until another processor runs.
 */
#include "ztk/main/ztk/task/PositioningCatchers/PositioningCatchers.h"

#include "ztk/main/ztk/measurements/interface/policy/Builders.h"
#include "ztk/main/ztk/measurements/interface/policy/WeightingFunctions.h"

namespace catchers {

namespace pol = mm::policy;

namespace {

pol::A2 ionoFreeL1L2() {
    pol::A2 a;
    a.combination = types::Combination::IONO_FREE;
    a.band[0] = types::L1;
    a.band[1] = types::L2;
    a.kind[0] = types::CIVIL;
    a.kind[1] = types::PROTECTED;
    return a;
}

// Single-band interface into its slot band * 2 + kind, with its residual policy; measurement resets and
// marks.
mm::InterfaceMeasurements* single(mm::MeasurementManager& m, InputData& in, int s, int band, int kind,
                                  bool own, mm::ResidualPolicy<1> builder, bool markAnomalous) {
    auto* i = m.createInterface(static_cast<types::System>(s), pol::A1(band, kind), own);
    // The manager may return null; the input slot is then left alone and the caller gets the null
    // to count or skip.
    if (i) {
        i->setPolicy(builder);
        i->setPolicy(&pol::resetMeasurement);
        i->setAnomalyPolicy(markAnomalous ? &pol::markAnomalousMeasurement : &pol::resetMeasurement);
        // The slot number doubles as the bit number that fillIterator tests in measurementMask, so
        // a change to this formula changes what existing masks select.
        in.measurements[s][band * 2 + kind] = i;
    }
    return i;
}

mm::InterfaceCombinations2* ionoFree(mm::MeasurementManager& m, InputData& in, int s, bool own,
                                     mm::ResidualPolicy<2> builder, mm::SlotPolicy<2> reset,
                                     mm::SlotPolicy<2> anomaly) {
    auto* i = m.createInterface(static_cast<types::System>(s), ionoFreeL1L2(), own);
    if (i) {
        i->setPolicy(builder);
        i->setPolicy(reset);
        i->setAnomalyPolicy(anomaly);
        in.combinations[s][types::Combination::IONO_FREE] = i;
    }
    return i;
}

}  // namespace

PositioningCatchers::PositioningCatchers(mm::MeasurementManager& m)
    : workspace(m.maxSlots > 0 ? m.maxSlots : 1), manager(m) {
    MeasurementModel& model = workspace.model;
    for (int& c : model.columns) {
        c = 0;
    }
    model.formDesign = model.formVector = model.hasTroposphere = false;
    model.firstColumn = 0;
    model.weighted = true;
    // Counts the shared matrices once; finish adds the share of each processor.
    memory = workspace.normal.memory() + workspace.rhs.memory() + workspace.candidate.memory() +
             model.design.memory() + model.vector.memory();
}

void PositioningCatchers::release(Processor*& p) {
    if (!p) {
        return;
    }
    delete p->settings;
    delete p->input;
    delete p->solution;
    delete p;
    p = nullptr;
}

PositioningCatchers::~PositioningCatchers() {
    // The array holds copies of the member pointers, so release nulls the copies and not the
    // members. A processor must sit in one slot only, or it would be deleted twice. The workspace
    // is a member and outlives this body, so the processors go while their matrices still exist.
    Processor* slots[] = {standAlone, diffCode, deltaPhase, further[0], further[1], lastFurther, phaseFixed};
    for (Processor*& p : slots) {
        release(p);
    }
}

template <typename P>
bool PositioningCatchers::create(P*& slot) {
    // A filled slot is refused before anything is allocated, so the caller can return without
    // registering its interfaces a second time.
    if (slot) {
        return false;
    }
    slot = new P;
    slot->workspace = &workspace;
    slot->solution = new Solution;
    slot->settings = new ProcessorSettings;
    slot->input = new InputData;
    slot->memory = slot->solution->memory + static_cast<int>(sizeof(P) + sizeof(Solution) +
                                                             sizeof(ProcessorSettings) + sizeof(InputData));
    return true;
}

void PositioningCatchers::finish(Processor& p, int iteratorCapacity) {
    memory += p.memory;
    if (iteratorCapacity > 0 && manager.receiver) {
        p.input->iterator.memAlloc(iteratorCapacity, *manager.receiver);
    }
}

bool PositioningCatchers::allocateStandAlone() {
    if (!create(standAlone)) {
        return false;
    }
    CodeProcessor& p = *standAlone;
    int n = 0;
    for (int s = 0; s < 4; ++s) {
        // Mask 0 keeps single bands out, and mask 2, with only bit 1 set, admits combination slot
        // 1 alone.
        p.settings->measurementMask[s] = 0;
        p.settings->combinationMask[s] = 2;
        // The comparison adds 1 for a created interface and 0 for a null, so n ends between 0 and
        // 4.
        n += ionoFree(manager, *p.input, s, false, &pol::makeCodeIonoFree, &pol::resetWholeSatellite<2>,
                      &pol::resetWholeSatellite<2>) != nullptr;
    }
    finish(p, n);
    return true;
}

bool PositioningCatchers::allocateDiffCode() {
    if (!create(diffCode)) {
        return false;
    }
    CodeProcessor& p = *diffCode;
    single(manager, *p.input, 0, types::L1, types::CIVIL, false, &pol::makeDiffCode, false);
    single(manager, *p.input, 0, types::L2, types::PROTECTED, false, &pol::makeDiffCode, false);
    finish(p, 2);
    return true;
}

bool PositioningCatchers::allocateDeltaPhase() {
    if (!create(deltaPhase)) {
        return false;
    }
    VelocityProcessor& p = *deltaPhase;
    const int bands[3][2] = {
        {types::L1, types::CIVIL}, {types::L2, types::PROTECTED}, {types::L3, types::CIVIL}};
    int n = 0;
    for (int s = 0; s < 4; ++s) {
        for (auto const& b : bands) {
            if (auto* i = single(manager, *p.input, s, b[0], b[1], true, &pol::makeDeltaPhase, true)) {
                i->parameters_->phaseMapping = &mm::civilRapoportMapping;
                ++n;
            }
        }
        ionoFree(manager, *p.input, s, false, &pol::makeDeltaPhaseIonoFree, &pol::resetCombination<2>,
                 &pol::markAnomalousCombination);
    }
    finish(p, n);
    return true;
}

bool PositioningCatchers::allocatePhaseFixed() {
    if (!create(phaseFixed)) {
        return false;
    }
    PhaseProcessor& p = *phaseFixed;
    InputData& in = *p.input;
    single(manager, in, 0, types::L1, types::CIVIL, false, &pol::makeFixedPhaseWOTropo, true);
    single(manager, in, 0, types::L2, types::PROTECTED, false, &pol::makeFixedPhaseWOTropo, true);
    // Built by hand because associateParameters has to be called on the interface, which single
    // does not do; policies and slot then follow the pattern of single.
    if (auto* i = manager.createInterface(types::GLONASS, pol::A1(types::L1, types::CIVIL), true)) {
        manager.associateParameters(*i);
        i->setPolicy(&pol::makeFixedPhaseWOTropoWOChannelDelay);
        i->setPolicy(&pol::resetMeasurement);
        i->setAnomalyPolicy(&pol::markAnomalousMeasurement);
        in.measurements[1][0] = i;
    }
    single(manager, in, 1, types::L2, types::PROTECTED, false, &pol::makeFixedPhase, true);
    ionoFree(manager, in, 0, false, &pol::makeFixedPhaseIonoFreeWOTropoWOClockBias, &pol::resetCombination<2>,
             &pol::markAnomalousCombination);
    if (auto* i = manager.createInterface(types::GLONASS, ionoFreeL1L2(), true)) {
        manager.associateParameters(*i);
        i->setPolicy(&pol::makeFixedPhaseIonoFreeWOTropoWOClockBias);
        i->setPolicy(&pol::resetCombination<2>);
        i->setAnomalyPolicy(&pol::markAnomalousCombination);
        in.combinations[1][types::Combination::IONO_FREE] = i;
    }
    finish(p, 4);
    return true;
}

// The value lives in the input of the delta-phase processor, so a call before allocateDeltaPhase
// is lost.
void PositioningCatchers::setDeltaTime(double dt) {
    if (deltaPhase) {
        deltaPhase->input->deltaTime = dt;
    }
}

void PositioningCatchers::initializeEpoch(Vect3d const& position) {
    if (deltaPhase) {
        deltaPhase->solution->position = position;
        // A count of zero marks the next epoch as the first for code that tests epochsProcessed
        // before using values of the last one.
        deltaPhase->solution->epochsProcessed = 0;
    }
}

bool PositioningCatchers::setSignals(Processor* p, types::System s, types::Signal* signals) {
    if (!p || s < 0 || s >= 4) {
        return false;
    }
    bool changed = false;
    for (mm::InterfaceCombinations2* c : p->input->combinations[s]) {
        if (!c) {
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            // Writing only on a difference makes the result exact: a new pair passed twice gives
            // true, then false.
            if (c->access.kind[k] != signals[k]) {
                c->access.kind[k] = signals[k];
                changed = true;
            }
        }
    }
    return changed;
}

bool PositioningCatchers::setSignals(Processor* p, types::Signal** signals) {
    bool changed = false;
    for (int s = 0; s < 4; ++s) {
        // The call stands left of the ||, so a change in system 0 does not stop systems 1 to 3
        // from being updated. signals[s] is read even for a null processor, so the array needs
        // four entries.
        changed = setSignals(p, static_cast<types::System>(s), signals[s]) || changed;
    }
    return changed;
}

bool PositioningCatchers::setSignals(types::System s, types::Signal* signals) {
    // Both calls are made before the results are joined; placed directly in the ||, the second
    // would be skipped whenever standAlone changed.
    const bool a = setSignals(standAlone, s, signals);
    const bool b = setSignals(deltaPhase, s, signals);
    return a || b;
}

bool PositioningCatchers::setSignals(types::Signal** signals) {
    const bool a = setSignals(standAlone, signals);
    const bool b = setSignals(deltaPhase, signals);
    const bool c = setSignals(diffCode, signals);
    return a || b || c;
}

}  // namespace catchers
