/*
 * Builds one engine around a shared measurement manager and drives it epoch by epoch. Each run
 * initialises the model at the last rover position and hands over to the scenario; a success feeds
 * the new position and seeding back for later epochs, a failure throws the estimation state away.
 * epochsProcessed counts the successes since the last restart and decides whether a reset can be
 * soft. The seeding store can also be copied out and back in, to carry a kinematic state across
 * engines.
 */
#include "RTKCore.h"

#include "PPP_Scenario.h"
#include "ztk/main/ztk/measurements/InputManager.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/Solution.h"

namespace {

// Fresh matrices have no index order yet: size them before the copy.
void assign(Matrix3& to, Matrix3 const& from) {
    to.reset(from.nRow, from.nCol);
    to.copy(from);
}

// Fixed part of the core's own bytes.
constexpr int kCoreBytes = 3400;

bool imposeSystems(mm::MeasurementManager& m) {
    // Capacities bound every per-system array of the engine.
    const types::System order[4] = {types::GPS, types::GLONASS, types::GALILEO, types::BEIDOU};
    // Slots run parallel to order: 20 for GPS, 15 for GLONASS and 20 each for the other two, 75 in
    // all.
    const int slots[4] = {20, 15, 20, 20};
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        // Every band and signal but the third band's protected one.
        ok = m.impose(order[i], slots[i], mm::MeasurementManager::FrequencySet(0x1F), types::CODE_AND_PHASE,
                      mm::MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                      mm::MeasurementManager::CombinationSet(types::Combination::IMPOSED)) &&
             ok;
    }
    return ok;
}

}  // namespace

// The order matters: capacities are imposed before the scenario is built on the manager, the
// scenario must exist to create its input manager, and the byte count reads all of them once they
// are complete.
RTKCore::RTKCore() {
    imposeSystems(manager);
    seeding = new Seeding();
    scenario = new PPP_Scenario(manager, seeding);
    input = scenario->createInput();
    memory = kCoreBytes + manager.allocated + manager.interfaceBytes + seeding->memory + scenario->memory +
             input->memory;
}

RTKCore::~RTKCore() {
    // The input manager holds the callbacks and points into the scenario's tasks.
    delete input;
    delete scenario;
    delete seeding;
    // The scenario keeps a reference to the manager, so the manager's storage goes last.
    manager.disposeAll();
}

void RTKCore::run() {
    manager.initialize(roverPosition, true);
    if (scenario->run(&roverPosition)) {
        roverPosition = scenario->getRoverPosition();
        scenario->exportSeeding(seeding);
        hasValidPPPSolution = true;
        ++epochsProcessed;
        return;
    }
    // The core's roverPosition is not touched on failure, so the next run starts the model from
    // the last good or externally set position.
    hasValidPPPSolution = false;
    scenario->setValidSolution(false);
    fullReset();
}

void RTKCore::reset() {
    // Without a successful epoch there is no own solution to seed from. The count is zeroed below,
    // so a second reset before the next success takes the full path.
    if (epochsProcessed == 0) {
        fullReset();
        return;
    }
    hasValidPPPSolution = false;
    manager.clearPreviousCorrections();
    seeding->getReadyForReset(isKinematic());
    epochsProcessed = 0;
    scenario->reset();
}

void RTKCore::fullReset() {
    epochsProcessed = 0;
    hasValidPPPSolution = false;
    manager.clearPreviousCorrections();
    scenario->fullReset();
    seeding->fullReset();
}

bool RTKCore::isKinematic() const {
    // Without a receiver the engine counts as standing.
    return manager.receiver != nullptr && manager.receiver->velocity.norm2() > 0.06;
}

bool RTKCore::exportExternSeeding(SeedingKinematic::ExternStore& store) const {
    SeedingKinematic const& k = seeding->seedKinematic;
    store.vflg = k.vflg;
    // With no kinematic state only the flag is written; the other fields of the store keep their
    // earlier contents.
    if (!k.vflg) {
        return false;
    }
    store.time = k.time;
    store.epochCounter = k.counter;
    assign(store.covariance, k.filter.P);
    assign(store.state, k.filter.x);
    store.size = k.filter.size;
    store.restrictBegin = k.filter.restrictBegin;
    store.restrictEnd = k.filter.restrictEnd;
    return true;
}

bool RTKCore::importExternSeeding(SeedingKinematic::ExternStore const& store) {
    if (!store.vflg) {
        return false;
    }
    SeedingKinematic& k = seeding->seedKinematic;
    k.time = store.time;
    k.counter = store.epochCounter;
    assign(k.filter.P, store.covariance);
    assign(k.filter.x, store.state);
    k.filter.size = store.size;
    k.filter.restrictBegin = store.restrictBegin;
    k.filter.restrictEnd = store.restrictEnd;
    k.vflg = true;
    // Passes true whatever isKinematic says, because the imported state is a kinematic one.
    seeding->getReadyForReset(true);
    return true;
}

void RTKCore::regFrTropo(ExternalTroposphere fn) { scenario->regFrTropo(fn); }

pppTask::Solution const& RTKCore::pppSolution() const { return scenario->pppSolution(); }
bool RTKCore::hasValidSolution() const { return scenario->hasValidSolution(); }
void RTKCore::setValidSolution(bool valid) { scenario->setValidSolution(valid); }
Vect3d RTKCore::deltaPos() const { return scenario->deltaPos(); }
int RTKCore::getErrorCode() const { return scenario->getErrorCode(); }
