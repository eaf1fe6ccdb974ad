/*
 * Runs the PPP engine one epoch at a time: the constructor builds the processors and estimation
 * tasks and wires them to shared ambiguity groups and one seed record. run() first feeds the
 * measurement processors, then either initializes the filters or moves them by the displacement
 * since the last epoch, taken from delta phase, the IMU or both, and lets the float task estimate.
 * epochCount picks between the two paths, and the resets set it back to 0. previousPosition and
 * lastSolutionTime carry the base of the next displacement and time step from one epoch to the
 * next.
 */
#include "PPP_Scenario.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ztk/main/ztk/measurements/PPP_InputManager.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeMinusPhaseProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeSmoothingProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/GeometryFreeProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"
#include "ztk/main/ztk/task/DebugSelector.h"
#include "ztk/main/ztk/task/PPP_SelfSeedEngine.h"
#include "ztk/main/ztk/task/PositioningCatchers/PositioningCatchers.h"
#include "ztk/main/ztk/task/TaskTime.h"
#include "ztk/main/ztk/task/ztk_Seeding.h"

namespace {

constexpr double SPEED_OF_LIGHT = 299792458.0;

// Square block of M from row and column k on, n wide, over M's storage.
struct BlockView : Matrix3 {
    // No elements are copied: the row and column index tables are entered at k, so V(0, 0) is M(k,
    // k). The const is cast away, so a write through the view changes M; fuseImu() relies on this
    // to update the solution's covariance. The view must not outlive M.
    BlockView(Matrix3 const& M, int k, int n)
        : Matrix3(n, n, const_cast<double*>(M.data), const_cast<int*>(M.rowIndex) + k,
                  const_cast<int*>(M.colIndex) + k, nullptr) {
        nRow = nCol = n;
    }
};

}  // namespace

namespace PPP_Connectors {

Ambiguities::Ambiguities(mm::MeasurementManager const& manager) {
    for (auto& g : groups) {
        memory += g.allocate(manager);
    }
}

}  // namespace PPP_Connectors

// The order of creation matters: geometryFreeIF is handed the Melbourne-Wubbena processor, and the
// float task is handed both, so each must exist before the next is built. memory adds up what each
// part reports.
PPP_Scenario::PPP_Scenario(mm::MeasurementManager& m, Seeding* s) : ambiguities(m), manager(m) {
    memory += ambiguities.memory + seedRecord.information.memory() + seedRecord.state.memory();
    tasks.catchers = new catchers::PositioningCatchers(m);
    tasks.catchers->allocateDeltaPhase();
    tasks.catchers->allocatePhaseFixed();
    memory += tasks.catchers->memory;
    tasks.melbourneWubbena = new MelbourneWoubbenaProcessor(m);
    memory += tasks.melbourneWubbena->memory;
    tasks.geometryFree = new GeometryFreeProcessor(m);
    memory += tasks.geometryFree->memory;
    tasks.codeMinusPhase = new CodeMinusPhaseProcessor(m);
    memory += tasks.codeMinusPhase->memory;
    tasks.codeSmoothing = new CodeSmoothingProcessor(m);
    memory += tasks.codeSmoothing->memory;
    tasks.geometryFreeIF = new GeometryFreeProcessor_IF(m, tasks.melbourneWubbena);
    memory += tasks.geometryFreeIF->memory;
    pppTask::AmbiguityGroup* g = ambiguities.groups;
    // The float task and the self-seed engine below get pointers to the same four groups and the
    // same seedRecord, so what one stores there is visible to the other without a copy.
    tasks.floatTask = new pppTask::PPP_AmbiguityEstimationTask(
        m, {&g[2], &g[3]}, {&g[0], &g[1], &seedRecord}, tasks.melbourneWubbena, tasks.geometryFreeIF);
    memory += tasks.floatTask->memoryTotal;
    pppTask::PPP_SelfSeedEngine::OutputConnectors selfSeedOutputs;
    for (int k = 0; k < 4; ++k) {
        selfSeedOutputs.groups[k] = &g[k];
    }
    tasks.selfSeed = new pppTask::PPP_SelfSeedEngine(m, {&seedRecord}, selfSeedOutputs, tasks.melbourneWubbena);
    memory += tasks.selfSeed->memory;
    // May be null as far as this class is concerned; the pointer is only kept and passed on to the
    // float task, so the store must live as long as epochs are run.
    seeding = s;
    tasks.melbourneWubbena->manager = &m;
}

// A null position keeps the one the last epoch ended with. On failure epochCount does not advance,
// so a failed first epoch is initialized again on the next call, and after a later failure
// previousPosition still marks the last epoch that succeeded.
bool PPP_Scenario::run(Vect3d const* position) {
    if (position) {
        roverPosition = *position;
    }
    pppTask::PPP_AmbiguityEstimationTask* task = tasks.floatTask;
    if (!task || !task->allocated) {
        return false;
    }
    AmbiguityTaskSettings const& settings = *task->settings;
    if (tasks.codeMinusPhase) {
        tasks.codeMinusPhase->process();
    }
    // Geometry-free and Melbourne-Wubbena combinations need two frequencies, so an L1-only setup
    // skips this whole block.
    if (!settings.UseL1only) {
        if (tasks.geometryFree) {
            tasks.geometryFree->process();
        }
        if (settings.useCodeSmoothing && tasks.codeSmoothing) {
            tasks.codeSmoothing->process();
        }
        if (tasks.melbourneWubbena) {
            tasks.melbourneWubbena->process();
        }
        if (settings.fastReconvergence && tasks.geometryFreeIF) {
            // These starting values are what the task receives if restore() leaves them unchanged.
            int count = 0;
            double quality = 1000.0;
            // The epoch's own time word, as the estimates and the service ionosphere are stamped.
            tasks.geometryFreeIF->restore(manager.receiver->epochTime, count, quality);
            task->restoredAmbiguities = count;
            task->restoreQuality = quality;
        }
    }
    if (!(epochCount == 0 ? initializeEpoch() : processEpoch())) {
        return false;
    }
    ++epochCount;
    lastClock = manager.receiver->clockError;
    // Only now, with the epoch accepted, does the base of the next displacement move;
    // processEpoch() still needed the old one.
    previousPosition = roverPosition;
    manager.storePreviousCorrections(previousPosition);
    if (!settings.fastReconvergence || task->reconvergencePending || !tasks.geometryFreeIF) {
        return true;
    }
    Matrix3 const& P = task->solution->positionCovariance;
    // The sum of the three position variances goes in as one figure: 0.01, 0.01 and 0.04 give
    // 0.06.
    tasks.geometryFreeIF->estimate(task->solution->epochTime, P(0, 0) + P(1, 1) + P(2, 2),
                                   settings.estimateIfAmbiguities);
    return true;
}

bool PPP_Scenario::initializeEpoch() {
    pppTask::PPP_AmbiguityEstimationTask& task = *tasks.floatTask;
    previousPosition = roverPosition;
    if (tasks.catchers) {
        tasks.catchers->initializeEpoch(roverPosition);
    }
    // Clock error in seconds becomes metres: 1e-6 s is about 299.8 m.
    const double clock = SPEED_OF_LIGHT * manager.receiver->clockError;
    if (tasks.selfSeed) {
        tasks.selfSeed->initializeEpoch(clock, &roverPosition);
    }
    const bool ok = task.initializeEpoch(clock, &roverPosition, seeding);
    if (ok) {
        // The first processEpoch() measures its time step from here, so the time is set only when
        // the filter really started.
        lastSolutionTime = pppTask::timeOfDay(task.solution->epochTime);
    }
    return ok;
}

// V must be the 3x3 view into S.stateCov that processEpoch() makes, since S and V are changed here
// as one matrix. Nothing is changed unless the delta-phase variances sum to more than the IMU's.
void PPP_Scenario::fuseImu(catchers::Solution& S, Matrix3& V) {
    mm::ReceiverData const& r = *manager.receiver;
    const double* q = r.aidVariance;
    const double imu[3] = {r.aidDisplacement.x, r.aidDisplacement.y, r.aidDisplacement.z};
    const double t = V.trace();
    const double qs = std::fabs(q[0]) + std::fabs(q[1]) + std::fabs(q[2]);
    if (dbi == 6666682) {
        std::printf("IMU dPosX: %f, dPosY: %f, dPosZ: %f, IMUCov: %f\n", imu[0], imu[1], imu[2], qs);
    }
    if (t > qs) {
        double dp[3] = {deltaPosition.x, deltaPosition.y, deltaPosition.z};
        // Each weighted by the other's variance: the more precise change counts more.
        for (int i = 0; i < 3; ++i) {
            const double sum = V(i, i) + q[i];
            if (sum > 0.0) {
                // With V = 0.09, q = 0.01, a delta-phase change of 1.0 and an IMU change of 2.0,
                // the result is (0.01 * 1.0 + 0.09 * 2.0) / 0.10 = 1.9. The check on sum avoids a
                // division by zero and then keeps the delta-phase value.
                dp[i] = (q[i] * dp[i] + V(i, i) * imu[i]) / sum;
            }
        }
        deltaPosition = Vect3d(dp[0], dp[1], dp[2]);
        // Position is the last three states, so its rows and columns start at k. They are cleared
        // because their correlations belong to the displacement before the fusion; the loop below
        // then puts the IMU variances on the diagonal.
        const int k = std::max(S.numVariables - 3, 0);
        S.stateCov.zeros(k, -1, 0, -1);
        S.stateCov.zeros(0, -1, k, -1);
        for (int i = 0; i < 3; ++i) {
            V(i, i) = q[i];
        }
    }
    if (dbi == 6666682) {
        std::printf("Sum dPosX: %f, dPosY: %f, dPosZ: %f, SumCov: %f\n", deltaPosition.x, deltaPosition.y,
                    deltaPosition.z, V.trace());
    }
}

// Predicts both filters over the time since the last solution, then has the float task process the
// epoch. False means no solution was computed, and lastSolutionTime stays, so the next step spans
// the gap as well.
bool PPP_Scenario::processEpoch() {
    pppTask::PPP_AmbiguityEstimationTask& task = *tasks.floatTask;
    AmbiguityTaskSettings const& settings = *task.settings;
    mm::ReceiverData& receiver = *manager.receiver;
    int d = pppTask::timeOfDay(receiver.epochTime) - lastSolutionTime;
    // Times are milliseconds of the day, so midnight makes the difference negative: from 86399000
    // to 1000 it is -86398000, and adding a day gives 2000, a step of 2 s.
    if (d < 0) {
        d += static_cast<int>(pppTask::DAY_MS);
    }
    const double dt = 0.001 * d;
    // Refuses the same epoch twice; the speed checks below divide by dt.
    if (!(dt > 1e-6)) {
        task.errorCode = BAD_TIME_STEP;
        return false;
    }

    catchers::VelocityProcessor* deltaPhase = tasks.catchers ? tasks.catchers->deltaPhase : nullptr;
    if (tasks.catchers) {
        tasks.catchers->setDeltaTime(dt);
        // The change is measured from where the last epoch ended, not from the last delta-phase position.
        tasks.catchers->initializeEpoch(previousPosition);
    }
    if (deltaPhase) {
        deltaPhase->process();
        deltaPhase->solution->type = catchers::Solution::DELTA_PHASE;
    }
    if (tasks.melbourneWubbena) {
        for (int s = 0; s < 4; ++s) {
            if (auto* a = tasks.melbourneWubbena->averaging(s)) {
                a->epochInterval = dt;
            }
        }
    }

    catchers::Solution* S = deltaPhase ? deltaPhase->solution : nullptr;
    const bool solved = S && S->valid;
    // Without a valid delta-phase solution the displacement starts at zero, and stays so unless
    // the IMU supplies one.
    deltaPosition = solved ? S->position - previousPosition : Vect3d(0.0, 0.0, 0.0);
    const bool imuValid = receiver.aidValid != 0;
    if (dbi == 6666664) {
        std::printf("Begin PPP DEBUG!!!\n");
        std::printf("deltaTime = %f, SolValid = %d, dPosX = %f, dPosY = %f, dPosZ = %f\n", dt, solved ? 1 : 0,
                    deltaPosition.x, deltaPosition.y, deltaPosition.z);
    }
    if (dbi == 6666682) {
        std::printf("GPSTime: %ld, ", static_cast<long>(pppTask::timeOfDay(receiver.epochTime)));
    }

    if (solved) {
        const int n = std::min(S->stateCov.nRow, S->stateCov.nCol);
        const int k = std::max(S->numVariables - 3, 0);
        // Clips the position block to what the matrix holds. Five variables in a 5x5 matrix give k
        // = 2 and w = 3; in a 4x4 matrix w is 2, and then neither the IMU fusion nor a covariance
        // for the prediction is used.
        const int w = std::max(0, std::min(3, n - k));
        BlockView V(S->stateCov, k, w);
        if (dbi == 6666682) {
            std::printf(
                "Delta Num Meas: %d, Delta Cov: %f, DPosX: %f, DPosY: %f, DPosZ: %f\nIMU vflg: %d, ",
                S->numMeasurements, V.trace(), deltaPosition.x, deltaPosition.y, deltaPosition.z,
                imuValid ? 1 : 0);
        }
        // The IMU is brought in only when delta phase is weak, by too few measurements or by a
        // variance sum above 0.1.
        if (imuValid && w == 3 &&
            (S->numMeasurements < settings.minDeltaPhaseMeasurements || V.trace() > 0.1)) {
            fuseImu(*S, V);
        }
        roverPosition += deltaPosition;
        // Checked after any fusion and before the predictions, so an implausible jump ends the
        // epoch without reaching either filter.
        if (deltaPosition.norm2() / dt > MAX_SPEED) {
            task.errorCode = TOO_FAST;
            return false;
        }
        Matrix3 const* covariance = w == 3 ? &V : nullptr;
        task.predictFilter(dt, deltaPosition, S->clockError, S->windUp, covariance);
        if (tasks.selfSeed) {
            tasks.selfSeed->kinematic = settings.isKinematic;
            tasks.selfSeed->predict(dt, deltaPosition, S->clockError, S->windUp, covariance);
        }
    } else {
        // Recorded but not fatal: the epoch goes on with the IMU displacement or, without one,
        // with no prediction at all.
        task.errorCode = NO_DELTA_PHASE;
        if (imuValid) {
            deltaPosition = receiver.aidDisplacement;
            roverPosition += deltaPosition;
            if (deltaPosition.norm2() / dt > MAX_SPEED) {
                task.errorCode = TOO_FAST;
                return false;
            }
            // The IMU's variances stand for the missing delta-phase covariance.
            Matrix3* covariance = nullptr;
            // The delta-phase solution is not valid here, so its covariance storage is reused for
            // the IMU variances if it has room for 3x3. Otherwise the filters are predicted with a
            // null covariance.
            if (S && S->stateCov.maxNRow >= 3 && S->stateCov.maxNCol >= 3) {
                Matrix3& C = S->stateCov;
                C.reset(std::max(C.nRow, 3), std::max(C.nCol, 3));
                for (int i = 0; i < 3; ++i) {
                    C(i, i) = receiver.aidVariance[i];
                }
                covariance = &C;
            }
            if (dbi == 6666682) {
                std::printf("NO Delta, IMU dPosX: %f, dPosY: %f, dPosZ: %f, IMUCov: %f\n", deltaPosition.x,
                            deltaPosition.y, deltaPosition.z, covariance ? covariance->trace() : 0.0);
            }
            // The IMU supplies a displacement only, so the clock and wind-up changes are passed as
            // zero.
            task.predictFilter(dt, deltaPosition, 0.0, 0.0, covariance);
            if (tasks.selfSeed) {
                tasks.selfSeed->predict(dt, deltaPosition, 0.0, 0.0, covariance);
            }
        }
    }

    // Runs before the float task so that what it leaves in the shared groups and seedRecord is
    // there for this epoch; the position and variance it returns are dropped.
    if (settings.useWideLaneSeeding && tasks.selfSeed) {
        Vect3d unusedPosition(0.0, 0.0, 0.0);
        double unusedVariance = 0.0;
        tasks.selfSeed->run(dt, unusedPosition, unusedVariance);
    }
    if (!task.processEpoch(dt, seeding)) {
        return false;
    }
    pppTask::Solution& solution = *task.solution;
    // Taken even from an invalid solution, because the filter has still advanced to this epoch.
    lastSolutionTime = pppTask::timeOfDay(solution.epochTime);
    // An invalid solution still counts as a processed epoch: roverPosition keeps its predicted
    // value, and the fixed flag is cleared so that it cannot outlast the solution.
    if (!solution.valid) {
        solution.fixed = false;
        return true;
    }
    roverPosition = solution.fixed ? solution.fixedPosition : solution.position;
    return true;
}

bool PPP_Scenario::hasValidSolution() const {
    return tasks.floatTask && tasks.floatTask->solution->valid;
}

void PPP_Scenario::setValidSolution(bool valid) {
    if (tasks.floatTask) {
        tasks.floatTask->solution->valid = valid;
    }
}

Vect3d PPP_Scenario::deltaPos() const {
    return tasks.floatTask ? tasks.floatTask->displacement : Vect3d(0.0, 0.0, 0.0);
}

// Needs the float task to exist; unlike its neighbours it has no fallback. The reference refers to
// the task's own solution, so later epochs change what it shows.
pppTask::Solution const& PPP_Scenario::pppSolution() const {
    return *tasks.floatTask->solution;
}

int PPP_Scenario::getErrorCode() const {
    return tasks.floatTask ? tasks.floatTask->errorCode : 0;
}

bool PPP_Scenario::exportSeeding(Seeding* s) {
    if (!s || !tasks.floatTask) {
        return false;
    }
    pppTask::Solution const& P = *tasks.floatTask->solution;
    if (!P.valid) {
        // Marks the store too, so that a seed from an earlier export is not taken for a current
        // one.
        s->invalidSolution();
        return false;
    }
    // Position X, Y, Z and troposphere.
    const BlockView C(P.covariance5, 1, 4);
    // The block starts at index 1, leaving out the first state of covariance5. Static and
    // kinematic seeds get the same values.
    s->seedStatic.importSeeding(P.epochTime, P.position, P.wetDelay, C);
    s->seedKinematic.importSeeding(P.epochTime, P.position, P.wetDelay, C);
    return true;
}

// position is both the starting point and the result, and it is overwritten even when the solution
// turns out invalid, so check the return value. If there is no stand-alone processor, clock is
// left untouched.
bool PPP_Scenario::obtainStandAlone(double& clock, Vect3d& position) {
    manager.initialize(position, false);
    catchers::CodeProcessor* p = tasks.catchers ? tasks.catchers->standAlone : nullptr;
    if (!p || !p->settings) {
        return false;
    }
    // These two settings stay in the processor after the call.
    p->settings->anomalyTestEnabled = false;
    p->settings->maxIterations = 5;
    p->solution->position = position;
    p->process();
    p->solution->type = catchers::Solution::CODE_STAND_ALONE;
    position = p->solution->position;
    clock = p->solution->clockError;
    return p->solution->valid;
}

mm::InputManager* PPP_Scenario::createInput() {
    // Each call makes a new object that points into this scenario's tasks and settings, so the
    // scenario must outlive it.
    return new mm::PPP_InputManager(*this);
}

void PPP_Scenario::regFrTropo(ExternalTroposphere fn) {
    if (tasks.floatTask) {
        tasks.floatTask->regFrTropo(fn);
    }
}

// ---- resets ----

void PPP_Scenario::reset() {
    softReset();
}

void PPP_Scenario::softReset() {
    // A zero count sends the next run() through initializeEpoch(), which sets previousPosition and
    // lastSolutionTime anew; the old values need no clearing here.
    epochCount = 0;
    tasks.reset();
}

// Goes further than softReset() by resetting the float task, catchers, preprocessors,
// geometryFreeIF and self-seed engine one by one. The stored position is kept, so a run() without
// a position starts from it.
void PPP_Scenario::fullReset() {
    epochCount = 0;
    if (tasks.floatTask && tasks.floatTask->allocated) {
        tasks.floatTask->fullReset();
    }
    tasks.resetCatchers();
    tasks.clearPreProcessors();
    if (tasks.geometryFreeIF) {
        tasks.geometryFreeIF->reset();
    }
    if (tasks.selfSeed) {
        tasks.selfSeed->reset();
    }
}

// The input manager of a scenario reaches its tasks, their settings and the seeding store.
mm::PPP_InputManager::PPP_InputManager(PPP_Scenario& scenario) : PPP_InputManager(scenario.manager) {
    // Only pointers are copied, so a settings change made through the input manager acts directly
    // on the tasks. A missing task leaves its pointers as the delegated constructor set them.
    PPP_Tasks& t = scenario.tasks;
    tasks = &t;
    if (t.catchers && t.catchers->deltaPhase) {
        catcherMasks = t.catchers->deltaPhase->settings;
    }
    if (t.floatTask) {
        taskSettings = t.floatTask->settings;
        floatTask = t.floatTask;
    }
    melbourneWubbena = t.melbourneWubbena;
    seeding = scenario.seeding;
}
