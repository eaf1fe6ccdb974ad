/*
 * Runs one epoch of rover positioning against a base and reports a status: 0 for no solution, 2
 * for code, 3 for float and 4 for fixed. run() prepares flags and times, picks a branch by task
 * type, then stores the epoch, fills the output and resets on failure. The branches share
 * roverPos, status, floatHold and the last pass's results in catchers, so the order of the passes
 * is part of the algorithm. An extended engine has no resolution step of its own; getFrom must
 * first hand it the status, position and covariance of another engine.
 */
#include "core/RtkEngine.h"

#include <algorithm>
#include <cmath>

#include "core/DayTime.h"
#include "core/FreqData.h"
#include "core/SysData.h"
#include "utils/Chi2Utils.h"

namespace {

bool finitePosition(const Vect3d& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

double infinityNorm(const Vect3d& v) {
    return std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
}

}  // namespace

// The output keeps raw pointers to errorCode and to the catchers' residual arrays, so those must
// outlive it and stay in place. The slow task is created before reset() so that the reset reaches
// it too.
RTKEngine::RTKEngine(TYPES::TaskType task, bool heading, bool variant, bool halfCapacity, bool wideLaneOnly)
    : EpochData(kDefaultChannels, kDefaultSlots, task == TYPES::TaskExtended, variant),
      out(*this, task == TYPES::TaskExtended),
      catchers(*this, externPos, heading, 24, task == TYPES::TaskExtended, false),
      rmsManager(*this),
      taskType(task) {
    externPos.covariance.contiguousReset(3, 3);
    externPos.covariance.zeros();
    externPos.fixed = 0;
    if (task == TYPES::TaskSlow)
        slowTask = std::make_unique<SlowTask>(*this, heading, halfCapacity, wideLaneOnly);
    velocityCovariance.contiguousReset(3, 3);
    out.errorCode = &errorCode;
    out.residualSlot = catchers.resSlot.get();
    out.residualCode = catchers.resCode.get();
    out.residualValue = catchers.resValue.get();
    reset();
    if (slowTask)
        slowTask->epochCount = 0;
    if (!extendedTask)
        for (int f = 0; f < freqCount; ++f)
            freqData[f]->resetRes();
    bytesUsed += catchers.memoryBytes + out.memorySize + rmsManager.memorySize + dopMatrix.memory() +
                 (slowTask ? slowTask->memoryBytes : 0);
}

RTKEngine::~RTKEngine() = default;

int RTKEngine::elapsedMs(int a, int b) const {
    return ENGINE::elapsedOfDay(a, b);
}

// lastRunTime is -1 before the first run and after a reset; the span is then 0, so age limits do
// not trip on it.
int RTKEngine::sinceLastRun() const {
    return lastRunTime < 0 ? 0 : elapsedMs(epochTimeMs, lastRunTime);
}

// Points chan at the tables of one satellite cell. Returns false and leaves chan alone when
// getSVCell has no cell to give. An extended engine links three bands, the others five.
bool RTKEngine::getCell(TYPES::ReceiverType rcv, TYPES::SysType sys, int sat, int freqParam, uint8_t svClass) {
    SysData& y = sysOf(sys);
    const int cell = y.getSVCell(sat, freqParam, svClass);
    if (cell == -1)
        return false;
    ReceiverSysData& r = rcv == TYPES::Rover ? y.rover : y.base;
    chan.setChanSystemData(cell, r);
    const int bands = extendedTask ? 3 : 5;
    for (int t = 0; t < bands; ++t) {
        FreqData& f = freq(sys, t);
        chan.setChanFreqData(cell, t, rcv == TYPES::Rover ? f.rover : f.base);
    }
    return true;
}

// ---- lifecycle ----

void RTKEngine::reset() {
    // This choice has to come before fixReached is cleared below: ambiguities are carried over
    // only if a fix was reached since the last reset.
    if (settings.resetAmbiguityMemory)
        resetAmbMem();
    else if (fixReached)
        updaueAmbMem();
    if (settings.resetBiases)
        resetBias();
    if (!extendedTask) {
        if (settings.resetScintillation)
            for (int s = 0; s < sysCount; ++s)
                sysData[s]->scinReset();
        resetMW();
    }
    EpochData::reset();
    fixReached = false;
    velocityValid = false;
    lastAcceptTime = lastRunTime = -1;
    rmsManager.reset();
    dopMatrix.contiguousReset(4, 4);
    dopMatrix.zeros();
    pdop = hdop = 0.0;
    if (slowTask)
        slowTask->reset();
    memory.reset();
    floatFailures = 0;
    status = 0;
    needInit = true;
    resolutionDue = false;
    // After a failed comparison the permission for tryLastFix is left as it was, so that the reset
    // does not renew it. The flag is used up, and the next ordinary reset allows the attempt
    // again.
    if (compareFailed)
        compareFailed = false;
    else
        tryLastFixAllowed = true;
    fixPending = false;
    catchers.valid = catchers.finite = false;
    catchers.rounds = 0;
    catchers.resCount = 0;
    runCount = 0;
    compareCredit = 0;
    jumpStartTime = -1;
}

// Goes further than reset(): it also clears the test times, the slow task's epoch count and the
// residuals, which an internal reset leaves in place.
void RTKEngine::externReset() {
    reset();
    if (slowTask)
        slowTask->epochCount = 0;
    prevTestTime = lastTestTime = -1;
    if (!extendedTask)
        for (int f = 0; f < freqCount; ++f)
            freqData[f]->resetRes();
}

// Starts from the base position and refines it with three code iterations; test mode keeps the
// seed as given. initialisedNow then keeps runComplex from aiding this epoch.
void RTKEngine::init() {
    Vect3d p = settings.testMode ? seedPos : basePos;
    EpochData::init(p, false);
    if (!settings.testMode)
        catchers.run(TYPES::CatchCode, 3, false);
    store();
    needInit = false;
    initialisedNow = true;
}

// Returns true if the last pass was valid. Otherwise it tries a code solution, sets status to 2 or
// 0 and records the code; the result is false even when that fallback works.
bool RTKEngine::check(int code) {
    if (catchers.valid)
        return true;
    if (catchers.taskKind != 0) {
        catchers.run(TYPES::CatchCode, -1, true);
        status = catchers.valid ? 2 : 0;
    }
    setErrorCode(code);
    return false;
}

// Callers return 2 if this is true and 0 if not. With taskKind 0 no new pass runs and the last
// result stands.
bool RTKEngine::codeFallback() {
    if (catchers.taskKind != 0)
        catchers.run(TYPES::CatchCode, -1, true);
    return catchers.valid;
}

bool RTKEngine::resolutionNeed() const {
    if (settings.resetRequest)
        return true;
    if (status != 4)
        return true;
    if (fixPending)
        return true;
    // A negative period turns timed resolution off.
    return settings.resolutionPeriod >= 0 && elapsedMs(epochTimeMs, lastResolutionTime) >= settings.resolutionPeriod;
}

void RTKEngine::updateRms(UserData::DataOut& o) {
    RtkRmsManager::RmsData d;
    d.ageMs = lastRunTime < 0 ? 1000 : elapsedMs(epochTimeMs, lastRunTime);
    d.taskType = taskType;
    d.status = status;
    d.multiFreq = catchers.settings.multiFreq ? 1 : 0;
    rmsManager.updateRms(o, d);
}

// ---- one run ----

int RTKEngine::run(AmbData* amb) {
    initLambda();
    // The setting is switched off for a held fix and in test mode, and possibly later in the
    // epoch. This copy restores it at the end of the run.
    residualAtStart = settings.residualCorrections != 0;
    if (status == 4 || settings.testMode)
        settings.residualCorrections = 0;
    errorCode = 0;
    resetCount = 0;
    spoofingFlag = false;
    spoofingValue = 0.0;
    fixConsistent = true;
    bamResult = 1;
    if (settings.l1ReferenceMode) {
        settings.fixWideLane[0] = 0;
        settings.noSearch = 1;
    }
    // Toggling the mode in either direction forces a fresh start.
    if (settings.l1ReferenceMode != prevL1ReferenceMode)
        needInit = true;
    prevL1ReferenceMode = settings.l1ReferenceMode;

    if (extendedTask)
        timeSpanMs = sinceLastRun();
    else
        timeSpanMs = storeTimeMs > 0 ? elapsedMs(epochTimeMs, storeTimeMs) : 0;
    if (lastRunTime == -1) {
        timeForward = true;
    } else {
        const int d = epochTimeMs - lastRunTime;
        // Times are milliseconds of the day, so a jump of half a day or more backwards is a passed
        // midnight: from 86399000 to 0, d is -86399000 and time still runs forward.
        timeForward = (d >= 0 && d <= 43200000) || d <= -43200000;
    }

    initialisedNow = false;
    skipEpoch = false;
    velocityValid = false;
    out.valid = 0;
    out.searchDone = 0;
    if (slowTask)
        slowTask->searchStarted = 0;
    catchers.init();

    // The request is taken once and cleared, so it does not reset the next epoch as well.
    resetPending = settings.resetRequest != 0;
    settings.resetRequest = 0;
    codeOnly = settings.positionMode == 0;
    catcherFiveOnly = settings.positionMode == 3;
    if (extendedTask)
        settings.testMode = 0;
    else
        settings.testMode &= 1;

    // Besides a request, a fix held from the last run is dropped when searching is switched off.
    // status still holds the previous run's result here.
    if (resetPending || (settings.noSearch && status == 4)) {
        reset();
        if (slowTask)
            slowTask->epochCount = 0;
        prevTestTime = lastTestTime = -1;
        resetPending = false;
        if (!extendedTask)
            for (int f = 0; f < freqCount; ++f)
                freqData[f]->resetRes();
    }
    switch (taskType) {
        case TYPES::TaskExtended:
            status = settings.bamMode ? runExtendedBAM() : runExtended();
            break;
        case TYPES::TaskCoOp:
            status = runCoOp();
            break;
        case TYPES::TaskSlow:
            status = settings.testMode ? runTest() : runComplex(amb);
            break;
    }

    if (taskType == TYPES::TaskSlow && status == 4) {
        fixReached = true;
        // A skipped epoch is not stored and storeTimeMs stays, so the next time span reaches back
        // to the last epoch that was stored.
        if (!skipEpoch)
            store();
    } else if (!skipEpoch && !extendedTask) {
        store();
    }
    if (!skipEpoch)
        storeTimeMs = epochTimeMs;

    // Must come before the resets below, which set status to 0. After this point out.status tells
    // what the epoch delivered, and status may differ from it.
    setDataOut();

    if (!settings.testMode) {
        if (status == 0 || status == 1)
            reset();
        else if (status == 2 && !extendedTask && !codeOnly)
            reset();
        // Without a fix for more than 600 runs the biases are suspected and reset, unless
        // scintillation explains the loss. In this function only a fix sets the counter back.
        if (status == 4) {
            epochsWithoutFix = 0;
        } else if (++epochsWithoutFix > 600 && !scinDetected) {
            resetBias();
        }
    }

    clean(skipEpoch);
    if (!skipEpoch)
        lastAcceptTime = epochTimeMs;
    ++runCount;

    if (taskType == TYPES::TaskSlow && residualAtStart && !settings.testMode) {
        const int dt = sinceLastRun();
        // A fixed epoch with no time elapsed, or just after a reset, adds nothing to the residual
        // corrections. Epochs without a fix are still synchronised and request a restart.
        if (!(out.status == 4 && (lastRunTime < 0 || dt == 0))) {
            syncResCor();
            if (out.status != 4) {
                for (int f = 0; f < freqCount; ++f) {
                    FreqData& d = *freqData[f];
                    d.ddcResetRequest = 1;
                    if (errorCode == 9 || errorCode == 10 || errorCode == 11 || errorCode == 14 ||
                        (errorCode == 5 && status == 0))
                        d.resetRes();
                }
            }
            // Integer division turns the interval into a count: 15 for 1000 ms, 75 for 200 ms, and
            // 0 above 15 s.
            if (out.status == 4 && lastRunTime >= 0 && dt >= 1)
                for (int f = 0; f < freqCount; ++f)
                    freqData[f]->updateDDC(15000 / dt);
        }
    }
    settings.residualCorrections = residualAtStart ? 1 : 0;

    // Only the output is lowered to float; the engine's status and the return value stay at 4.
    if (extendedTask && out.status == 4 && catchers.shapeRatio > settings.maxShapeRatio) {
        out.status = 3;
        setErrorCode(20);
    }
    // Set last, because the time spans above are measured from the previous run.
    lastRunTime = epochTimeMs;
    return status;
}

// The cases are tried in order: long baseline, a system that needs ionosphere estimation, then a
// forced type or L1 reference mode. If none applies, the pass settings stay as they are.
void RTKEngine::setMultiFreqMode() {
    uint8_t need = 0;
    for (int s = 0; s < 4; ++s)
        need |= settings.ionoEstimation[s];
    const double baseline = (roverPos - basePos).norm2();
    if (settings.longBaselineMode && baseline >= settings.longBaselineDistance) {
        catchers.settings.multiFreq = true;
        const uint8_t masked = need & settings.ionoMask;
        catchers.settings.multiFreqDt = (masked ? masked : settings.forcedType) != 0;
    } else if (need & settings.ionoMask) {
        catchers.settings.multiFreq = true;
        catchers.settings.multiFreqDt = true;
    } else if (settings.forcedType || settings.l1ReferenceMode) {
        catchers.settings.multiFreq = true;
        catchers.settings.multiFreqDt = settings.forcedType != 0;
    }
}

// The slow engine's epoch: phase differences first, then code, then the attempts from known
// positions, and last the fixed or float branch. Ambiguities passed in amb make the epoch count as
// fixed and lift the age limit.
int RTKEngine::runComplex(AmbData* amb) {
    const int now = epochTimeMs;
    if (amb != nullptr)
        status = 4;
    // The resolution clock starts at the last epoch without a confirmed fix, so sinceResolution
    // measures how long the present fix has gone unchecked.
    if (status != 4 || fixPending) {
        sinceResolution = 0;
        resolutionDue = false;
        lastResolutionTime = now;
    } else {
        sinceResolution = elapsedMs(now, lastResolutionTime);
    }
    if (amb == nullptr && settings.maxCorrectionAge < std::max(sinceLastRun(), correctionAge)) {
        setErrorCode(8);
        return 0;
    }
    if (needInit)
        init();
    const bool aided = settings.dpAiding && dpThreshold > 0.0 && !initialisedNow;
    Vect3d start = roverPos;
    EpochData::init(start, aided);
    if (aided)
        dpCatchSlowRover();

    // Used channels are first put to 2, then those listed with an ambiguity go to 3. An entry for
    // an unknown frequency or a channel with status 0 is ignored. The value 0 marks the reference
    // channel.
    if (amb != nullptr && amb->force) {
        for (int f = 0; f < freqCount; ++f) {
            FreqData& d = *freqData[f];
            for (int i = 0; i < d.usedCount; ++i)
                d.status[d.usedList[i]] = 2;
        }
        for (unsigned k = 0; k < amb->count; ++k) {
            const AmbData::Entry& a = amb->entries[k];
            if (a.freq < 0 || a.freq >= freqCount)
                continue;
            FreqData& d = *freqData[a.freq];
            SysData& y = *d.sys;
            for (int c = 0; c < d.channelCount; ++c)
                if (y.slotOf[c] == a.satellite && d.status[c] > 0) {
                    d.status[c] = 3;
                    d.amb[c] = a.value;
                    if (a.value == 0)
                        d.refChannel = c;
                }
        }
    }

    // Too short a baseline gains nothing from the corrections here; run() brings the setting back
    // afterwards.
    if (settings.residualCorrections && (roverPos - basePos).norm2() < settings.residualMinDistance)
        settings.residualCorrections = 0;
    setMultiFreqMode();

    if (codeOnly) {
        catchers.run(TYPES::CatchCode, -1, true);
        if (catchers.valid)
            return 2;
        const bool code = codeFallback();
        setErrorCode(1);
        return code ? 2 : 0;
    }

    resolutionDue = settings.resolutionPeriod >= 0 && sinceResolution >= settings.resolutionPeriod;
    // On a restart the phase difference is left out, and the epoch ends with status 2 after the
    // code pass.
    if (settings.restartRequest) {
        memory.reset();
        rmsManager.fixedEpochs = 0;
    } else {
        if (catchers.settings.multiFreqDt || !settings.slowGfCatch)
            gfGetWindUp();
        else
            gfCatchSlow();
        catchers.run(TYPES::CatchDeltaPhase, -1, false);
        if (catchers.valid) {
            jumpReference = roverPos;
            fixConsistent = status == 4;
            floatFailures = 0;
            clockChange = catchers.clockElement;
        } else if (catchers.chi2 > catchers.settings.globalLimit) {
            ++floatFailures;
            setErrorCode(5);
            if (floatFailures > maxFloatFailures || settings.noFloatSkip) {
                skipEpoch = false;
                return 0;
            }
            skipEpoch = true;
            return status;
        } else {
            floatFailures = 0;
            fixConsistent = false;
            clockChange = 0.0;
        }
        const int dt = sinceLastRun();
        // The interval is in milliseconds, so a change of 0.5 over 200 ms gives 2.5 per second.
        // With no interval the bare change is reported, which avoids a division by zero.
        out.clockRate = dt > 0 ? clockChange / (dt * 0.001) : clockChange;
        setVeloData();
        // The position counts as held while it stays within the tolerance of the stored one.
        // Losing the hold also drops the remembered fix and restarts the multipath average, since
        // both assume a fixed point.
        if (settings.extrapolationMode == 2 && catchers.valid)
            floatHold = (roverPos - roverPosStored).norm2() < settings.holdTolerance;
        if (!floatHold) {
            memory.reset();
            rmsManager.fixedEpochs = 0;
        }
    }
    // Kept for afterPhasePass, which compares the fixed position with this one from the phase
    // differences.
    const Vect3d floatPosition = roverPos;

    const Vect3d before = roverPos;
    catchers.run(TYPES::CatchCode, -1, false);
    // A fix survives a failed code pass; without one there is nothing to build on.
    if (status != 4 && !catchers.valid) {
        const bool code = codeFallback();
        setErrorCode(2);
        return code ? 2 : 0;
    }
    checkTau();
    spoofingFlag = checkSpoofing(spoofingValue);
    if (settings.restartRequest) {
        settings.restartRequest = 0;
        return 2;
    }
    // The code pass is far coarser than phase, so a fixed solution takes its position back.
    if (status == 4)
        roverPos = before;
    checkAmbSize(roverPos);
    updateMW();
    tryLastFix();
    tryInitCircle();
    // Tested after the two attempts above, because either can raise status to 4.
    if (status == 4)
        return fixedBranch(amb, floatPosition);
    return floatBranch(floatPosition);
}

// Continues a fix. Given ambiguities are applied directly; otherwise a due resolution is checked
// against the present fix, a weak fix is tried again, and the fixed pass follows.
int RTKEngine::fixedBranch(AmbData* amb, const Vect3d& floatPosition) {
    const int n = settings.catcherIterations[TYPES::CatchFixed];
    if (amb != nullptr) {
        // One iteration moves the position close enough to refresh the integers; the other n - 1
        // then run with the refreshed set.
        catchers.run(TYPES::CatchFixed, 1, true);
        if (catchers.valid) {
            if (amb->force) {
                if (correctionAge <= settings.fullUpdateAge)
                    update(roverPos);
            } else {
                iUpdate(roverPos, 0.125);
            }
            catchers.run(TYPES::CatchFixed, n - 1, true);
        }
        if (!catchers.valid) {
            const bool code = codeFallback();
            setErrorCode(3);
            return code ? 2 : 0;
        }
        return afterPhasePass(floatPosition);
    }
    if (!fixPending)
        settings.useInitPos = 0;
    // Agreement earns a credit up to the maximum and a mismatch spends one. With a maximum of 3,
    // four agreements leave 3, so three mismatches in a row are tolerated and the fourth ends the
    // fix.
    if (resolutionDue && slowTask) {
        if (slowTask->run(true)) {
            if (compare()) {
                compareCredit = std::min(compareCredit + 1, settings.compareCreditMax);
                lastResolutionTime = epochTimeMs;
                resolutionDue = false;
                fixLevel = slowTask->fixLevel;
            } else if (compareCredit > 0) {
                --compareCredit;
                lastResolutionTime = epochTimeMs;
                resolutionDue = false;
            } else {
                compareFailed = true;
                setErrorCode(9);
                return 0;
            }
        } else {
            // A failed search leaves lastResolutionTime alone, so it is repeated next epoch while
            // sinceResolution grows towards these limits. A limit of 0 is off; the second applies
            // to fixes of level 0.
            if (settings.maxPeriodWithoutFix > 0 && sinceResolution > settings.maxPeriodWithoutFix) {
                setErrorCode(10);
                return 0;
            }
            if (settings.maxPeriodWithoutLevel > 0 && sinceResolution > settings.maxPeriodWithoutLevel &&
                fixLevel == 0) {
                setErrorCode(11);
                return 0;
            }
        }
    }
    int result = 4;
    // A weak fix must be accepted again to stay at 4, and remains pending while slowTask still
    // calls it weak. If it is refused, the epoch falls back to float.
    if (fixPending && slowTask) {
        if (slowTask->run(false)) {
            result = 4;
            fixPending = slowTask->weakFix;
        } else {
            result = 3;
            fixPending = false;
        }
        if (slowTask->updateFailed) {
            const bool code = codeFallback();
            setErrorCode(18);
            return code ? 2 : 0;
        }
    }
    status = result;
    if (result == 3) {
        catchers.run(TYPES::CatchFloat, -1, true);
    } else {
        catchers.run(TYPES::CatchFixed, 1, true);
        if (catchers.valid) {
            iUpdate(roverPos, 0.125);
            catchers.run(TYPES::CatchFixed, n - 1, true);
        }
        if (!catchers.valid) {
            const bool code = codeFallback();
            setErrorCode(3);
            return code ? 2 : 0;
        }
    }
    return afterPhasePass(floatPosition);
}

// The slow task runs even when positionMode does not allow fixing; its acceptance then has no
// effect on the status.
int RTKEngine::floatBranch(const Vect3d& floatPosition) {
    const int n = settings.catcherIterations[TYPES::CatchFixed];
    const bool fixing = settings.positionMode == 2 && slowTask;
    const int accepted = slowTask ? slowTask->run(false) : 0;
    if (slowTask && slowTask->updateFailed) {
        const bool code = codeFallback();
        setErrorCode(18);
        return code ? 2 : 0;
    }
    if (fixing && accepted) {
        status = 4;
        fixLevel = slowTask->fixLevel;
        fixPending = slowTask->weakFix;
        catchers.run(TYPES::CatchFixed, n, true);
        if (catchers.valid) {
            iUpdate(roverPos, 0.125);
            // With several frequencies, two more passes follow, each refreshing the integers if it
            // was valid. A failed one shows in catchers.valid, which afterPhasePass checks.
            for (int k = 0; k < 2 && catchers.settings.multiFreq; ++k) {
                catchers.Try(TYPES::CatchFixed, -1);
                if (catchers.valid)
                    iUpdate(roverPos, 0.125);
            }
        }
    } else {
        status = 3;
        // The last pass decides the result: the semi-fixed one alone for position mode 3, or the
        // float pass after it when an extra pass is set.
        if (catcherFiveOnly || settings.extraFloatPass) {
            catchers.run(TYPES::CatchSemiFixed, -1, !catcherFiveOnly);
            if (!catcherFiveOnly)
                catchers.run(TYPES::CatchFloat, -1, true);
        } else {
            catchers.run(TYPES::CatchFloat, -1, true);
        }
    }
    return afterPhasePass(floatPosition);
}

// Takes channels back from fixed (3) to used (2), so that a refused or lost fix leaves no integers
// in force. Frequencies without a status table are passed over.
void RTKEngine::dropFixedChannels() {
    for (int f = 0; f < freqCount; ++f) {
        FreqData& d = *freqData[f];
        if (d.status == nullptr)
            continue;
        for (int c = 0; c < d.channelCount; ++c)
            if (d.status[c] == 3)
                d.status[c] = 2;
    }
}

// Common end of the fixed and float branches. Its return value becomes the engine's status, so 0
// here leads to a reset.
int RTKEngine::afterPhasePass(const Vect3d& floatPosition) {
    if (!catchers.valid) {
        const bool code = codeFallback();
        setErrorCode(4);
        return code ? 2 : 0;
    }
    // The limit is wider than the one that starts the hold, so small noise does not toggle it:
    // with a tolerance of 0.02, holding starts below 0.02 and ends above 0.03.
    if (settings.extrapolationMode == 2 && (catchers.position - roverPos).norm2() > 1.5 * settings.holdTolerance) {
        floatHold = 0;
        memory.reset();
        rmsManager.fixedEpochs = 0;
    }
    // Stays true only if the phase difference was valid on a fixed epoch and no axis differs by
    // more than 0.05 between the two positions.
    if (status == 4)
        fixConsistent = fixConsistent && infinityNorm(roverPos - floatPosition) <= 0.05;
    else
        fixConsistent = false;
    // A pending fix may still be wrong and would spoil the biases, so they learn from confirmed
    // fixes alone.
    if (status == 4 && !fixPending && settings.icbCheck)
        updateBias(roverPos);
    if (status == 3)
        dropFixedChannels();
    scinDetector(static_cast<TYPES::SolutionType>(status));
    // A jump must last longer than jumpSeconds before it counts. One epoch back within the
    // distance clears the timer, so single outliers do not end the solution.
    if ((settings.jumpCheck & 1) && catchers.finite && (status == 4 || (status == 3 && settings.l1ReferenceMode))) {
        if ((roverPos - jumpReference).norm2() > settings.jumpDistance) {
            if (jumpStartTime == -1)
                jumpStartTime = epochTimeMs;
            if (elapsedMs(epochTimeMs, jumpStartTime) > settings.jumpSeconds * 1000) {
                setErrorCode(20);
                return 0;
            }
        } else {
            jumpStartTime = -1;
        }
    }
    return status;
}

void RTKEngine::endHold() {
    floatHold = 0;
    fixHeld = false;
}

// Carries the imported solution to the present epoch. It needs a status of at least 2 from getFrom
// and returns that same status on success.
int RTKEngine::runExtended() {
    if (settings.maxCorrectionAge < correctionAge || status < 2) {
        setErrorCode(12);
        return 0;
    }
    Vect3d start = seedPos;
    if (settings.dpAiding && dpThreshold > 0.0)
        start = settings.extrapolationMode == 1 ? basePos : basePos + stationShift;
    // A seed within a metre of the origin on every axis is no real receiver position, so the base
    // position replaces it.
    if ((settings.debugFlags & 0x30) != 0 || infinityNorm(start) < 1.0)
        start = basePos;
    roverPosStored = basePos;
    catchers.comparePosition = exchangedBaseArp;
    EpochData::init(start, false);
    if (settings.extrapolationMode == 2 && fixHeld)
        floatHold = 1;
    else if (!floatHold)
        memory.reset();
    if (settings.dpAiding && dpThreshold > 0.0)
        dpCatchFast();
    // During a hold the pass only tests whether the receiver has moved; its position is discarded
    // by the assignment after it.
    catchers.run(TYPES::CatchDeltaCode, settings.extendedPassArg, false);
    if (floatHold)
        roverPos = basePos;
    if (catchers.finite) {
        const Vect3d P = catchers.solPosition;
        extendedSolution = P;
        // Ending the hold comes before the shift is added: endHold clears floatHold, so the new
        // position gets the shift in this same epoch, while a held one does not.
        if (settings.extrapolationMode == 2 &&
            (!catchers.valid || (P - basePos + extendedShift).norm2() > settings.holdTolerance)) {
            endHold();
            roverPos = P;
        }
        if (!floatHold)
            roverPos += extendedShift;
        setVeloData();
        return status;
    }
    extendedSolution = basePos;
    if (settings.extrapolationMode == 2)
        endHold();
    setErrorCode(13);
    return 0;
}

// bamResult tells how the epoch went: 0 when bamCatchFast succeeds or the solution stays within
// the tolerance, 2 when it lies outside, and the 1 set by run() when neither pass gives a
// position.
int RTKEngine::runExtendedBAM() {
    roverPos = basePos;
    roverPosStored = basePos;
    catchers.comparePosition = exchangedBaseArp;
    Vect3d p = roverPos;
    EpochData::init(p, false);
    if (bamCatchFast()) {
        bamResult = 0;
        return 4;
    }
    catchers.settings.multiFreqDt = true;
    settings.firstFreqExtra = 1;
    catchers.run(TYPES::CatchDeltaCode, settings.extendedPassArg, false);
    if (catchers.finite) {
        bamResult = (catchers.solPosition - basePos).norm2() > settings.holdTolerance ? 2 : 0;
        return status;
    }
    setErrorCode(13);
    return 0;
}

// Does without phase differences, so the memory, the clock rate and the consistency flag are
// cleared. A fix can come from the known last position; without one the status is returned
// unchanged.
int RTKEngine::runCoOp() {
    if (settings.maxCorrectionAge < std::max(sinceLastRun(), correctionAge)) {
        setErrorCode(8);
        return 0;
    }
    if (needInit)
        init();
    Vect3d p = roverPos;
    EpochData::init(p, false);
    settings.residualCorrections = 0;
    setMultiFreqMode();
    floatFailures = 0;
    fixConsistent = false;
    out.clockRate = 0.0;
    memory.reset();
    const Vect3d before = roverPos;
    catchers.run(TYPES::CatchCode, -1, false);
    if (status != 4 && !catchers.valid) {
        const bool code = codeFallback();
        setErrorCode(2);
        return code ? 2 : 0;
    }
    checkTau();
    // The code pass serves the checks here; the position goes back to where it was.
    roverPos = before;
    updateMW();
    if (settings.lastFixKnown && status != 4)
        initCoOp();
    if (status != 4)
        return status;
    catchers.Try(TYPES::CatchFixed, settings.catcherIterations[TYPES::CatchFixed]);
    iUpdate(roverPos, 1.0);
    if (!catchers.valid) {
        const bool code = codeFallback();
        setErrorCode(4);
        return code ? 2 : 0;
    }
    return 4;
}

// ---- fixes from a known position ----

void RTKEngine::tryPos(Vect3d& candidate) {
    EpochData::tryLastFix(candidate);
    catchers.Try(TYPES::CatchFixed, -1);
    // The pass ran at the candidate less the shift: the shift brings it back.
    const Vect3d adjusted = roverPos + shift;
    if (catchers.chi2 < CHI2_UTILS::chi2inv(4, catchers.redundancy) && (adjusted - candidate).norm2() <= 0.2) {
        fixLevel = 0;
        status = 4;
        if (slowTask)
            slowTask->switchToFix();
        return;
    }
    dropFixedChannels();
}

// Like tryPos, but without the chi-square test: a finite solution within 0.2 of the last fix is
// enough.
void RTKEngine::initCoOp() {
    Vect3d last(settings.lastFixPosition[0], settings.lastFixPosition[1], settings.lastFixPosition[2]);
    if (!settings.lastFixKnown || status == 4 || !finitePosition(last))
        return;
    EpochData::tryLastFix(last);
    catchers.Try(TYPES::CatchFixed, -1);
    if (catchers.finite && (roverPos + shift - last).norm2() <= 0.2) {
        fixLevel = 0;
        status = 4;
        return;
    }
    dropFixedChannels();
}

// One attempt per permission. The last fix must lie within 20 of the stand-alone position. A
// receiver moving faster than 0.2 has left the point, so the attempt is used up without a trial.
void RTKEngine::tryLastFix() {
    Vect3d last(settings.lastFixPosition[0], settings.lastFixPosition[1], settings.lastFixPosition[2]);
    if (!settings.useLastFix || !settings.lastFixKnown || settings.noSearch || !standAloneValid ||
        !tryLastFixAllowed || status == 4 || !finitePosition(last) || (standAlonePos - last).norm2() > 20.0)
        return;
    const bool moving = velocityValid && velocity.norm2() > 0.2;
    if (!moving)
        tryPos(last);
    tryLastFixAllowed = false;
}

void RTKEngine::tryInitCircle() {
    if (!settings.circleMode || !settings.circle.set || !velocityValid || status == 4)
        return;
    Vect3d points[3];
    const int n = settings.circle.getPointsFromVelocity(velocity, points);
    // Stops at the first accepted point, since tryPos sets status to 4. The array has room for
    // three points, so n must not exceed 3.
    for (int i = 0; i < n && status != 4; ++i)
        tryPos(points[i]);
}

// ---- exchange ----

void RTKEngine::getFrom(EngineExchangeData& x) {
    if (x.valid && x.status == 4)
        fixHeld = x.fixHeld != 0;
    x.valid = 0;
    dopMatrix = x.dopMatrix;
    hdop = x.hdop;
    pdop = x.pdop;
    // The extended run now measures its time span from the epoch of the imported solution.
    lastRunTime = x.time;
    status = x.status;
    fixLevel = x.fixLevel;
    rmsManager.importCovariation(x.covariance);
    // Added to the age already held, unlike the other fields, which are overwritten.
    correctionAge += x.age;
    basePos = x.position;
    exchangedBaseArp = x.baseArp;
    exchangedPositionShift = x.positionShift;
    exchangedConstraintShift = x.constraintShift;
    out.basePosition = x.basePosition;
    out.meanTau = x.meanTau;
    out.clockRate = x.clockRate;
    out.ionoRms = x.ionoRms;
    out.fixReliability = x.fixReliability;
    out.fixConfidence = x.fixConfidence;
    out.laneMode = x.laneMode;
    out.engineNumber = x.engineNumber;
    out.solutionFlags = x.solutionFlags;
    out.solutionFlags2 = x.solutionFlags2;
    out.basePosValid = x.basePosValid;
    out.refStationId = x.refStationId;
}

// ---- quality figures ----

double RTKEngine::dopFromMatrix(int columns) {
    Matrix3& D = dopMatrix;
    // Inverse by back substitution of the upper Cholesky-like factor: solve D Q = I column by column.
    double N[7][7], Q[7][7];
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < columns; ++j) {
            N[i][j] = D(i, j);
            Q[i][j] = i == j ? 1.0 : 0.0;
        }
    for (int p = 0; p < columns; ++p) {
        int best = p;
        for (int r = p + 1; r < columns; ++r)
            if (std::fabs(N[r][p]) > std::fabs(N[best][p]))
                best = r;
        if (std::fabs(N[best][p]) < 1e-12)
            return -1.0;
        for (int j = 0; j < columns; ++j) {
            std::swap(N[p][j], N[best][j]);
            std::swap(Q[p][j], Q[best][j]);
        }
        for (int r = 0; r < columns; ++r) {
            if (r == p)
                continue;
            const double m = N[r][p] / N[p][p];
            for (int j = 0; j < columns; ++j) {
                N[r][j] -= m * N[p][j];
                Q[r][j] -= m * Q[p][j];
            }
        }
    }
    // The pivots were not scaled to 1 during elimination, so the division is made up here.
    for (int r = 0; r < columns; ++r)
        for (int j = 0; j < columns; ++j)
            Q[r][j] /= N[r][r];
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < columns; ++j)
            D(i, j) = Q[i][j];
    // Rotated position block: rows of roverNeu are north, east and up in ECEF.
    double H[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double s = 0.0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    s += roverNeu[a][i] * Q[i][j] * roverNeu[b][j];
            H[a][b] = s;
        }
    hdop = std::sqrt(H[0][0] + H[1][1]);
    pdop = std::sqrt(Q[0][0] + Q[1][1] + Q[2][2]);
    return pdop;
}

// Adds one row per satellite, however many bands it has, and returns the satellite count.
// dopMatrix must be sized and zeroed beforehand: 7 columns with a clock per system, 4 with a
// shared one.
int RTKEngine::accumulateDop(int threshold, bool clockPerSystem) {
    Matrix3& D = dopMatrix;
    const int n = D.nCol;
    int k = 0;
    for (int s = 0; s < sysCount; ++s) {
        SysData& y = *sysData[s];
        for (int c = 0; c < y.channelCount; ++c) {
            bool counts = false;
            for (int t = 0; t < kFreqTypes && !counts; ++t) {
                const FreqData& f = freq(s, t);
                counts = f.status != nullptr && f.usable && f.status[c] >= threshold;
            }
            if (!counts)
                continue;
            const Vect3d& u = y.rover.lineOfSight[c];
            double row[7] = {u.x, u.y, u.z, 0.0, 0.0, 0.0, 0.0};
            row[clockPerSystem ? 3 + s : 3] = 1.0;
            // The upper half is summed and mirrored at the end, which relies on the matrix being
            // symmetric.
            for (int i = 0; i < n; ++i)
                for (int j = i; j < n; ++j)
                    D(i, j) += row[i] * row[j];
            ++k;
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
            D(i, j) = D(j, i);
    return k;
}

double RTKEngine::noDop() {
    dopMatrix.contiguousReset(4, 4);
    dopMatrix.zeros();
    pdop = hdop = 0.0;
    return 0.0;
}

double RTKEngine::getDop() {
    if (extendedTask)
        return 0.0;
    Matrix3& D = dopMatrix;
    D.contiguousReset(7, 7);
    D.zeros();
    // Fixed solutions count channels from status 3, float from 2 and code from 1.
    const int k = accumulateDop(status < 2 ? 6 : status - 1, true);
    // A clock column's diagonal holds its satellite count, so a value below 0.1 means the system
    // was not seen and would make the matrix singular. Going from high to low keeps the indices
    // still to be tested valid.
    for (int col = 6; col >= 3; --col)
        if (D(col, col) < 0.1)
            D.delRowCol(col);
    catchers.satCount = k;
    // Two systems leave five columns, so at least five satellites are needed.
    if (k > 3 && k >= D.nCol && dopFromMatrix(D.nCol) >= 0.0)
        return pdop;
    return noDop();
}

double RTKEngine::getDopExtended() {
    if (!extendedTask)
        return 0.0;
    dopMatrix.contiguousReset(4, 4);
    dopMatrix.zeros();
    const int k = accumulateDop(1, false);
    if (k >= 4 && dopFromMatrix(4) >= 0.0)
        return pdop;
    return noDop();
}

void RTKEngine::setVeloData() {
    // The count check also guards the division by velocityCount below.
    if (!settings.velocityOutput || !catchers.finite || catchers.velocityCount < 1)
        return;
    velocityValid = true;
    velocityResidualSum = catchers.chi2Velocity;
    velocityCount = catchers.velocityCount;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            velocityCovariance(i, j) = catchers.velocityCofactor(i, j) * (velocityResidualSum / velocityCount);
    velocity = Vect3d(catchers.velocity[0], catchers.velocity[1], catchers.velocity[2]);
}

// Scatter of the ionosphere-free phase over the pairs with L1. Each pair is solved by least
// squares and its residuals are pooled; the result is divided by the mean weight. Returns 0
// without a usable pair. The shared matrices design and meas are overwritten.
double RTKEngine::IonRms() {
    double S = 0.0, W = 0.0;
    int N = 0, D = 0;
    bool anyPair = false;
    const TYPES::ChanType kind = status == 4 ? TYPES::Fixed : TYPES::Used;
    for (int s = 0; s < sysCount; ++s) {
        FreqData& one = freq(s, TYPES::L1);
        for (int t = TYPES::L2; t <= TYPES::L3; ++t) {
            FreqData& d = freq(s, t);
            if (d.status == nullptr || one.status == nullptr)
                continue;
            d.formInd(kind, TYPES::WithL1);
            const int n = d.formedCount;
            if (n <= 1)
                continue;
            anyPair = true;
            // Rows in the shared design matrix: two columns and the right-hand side.
            Matrix3& A = design;
            Matrix3& y = meas;
            A.contiguousReset(n, 2);
            y.contiguousReset(n, 1);
            for (int i = 0; i < n; ++i) {
                const int c = d.formedList[i];
                const double w = d.weight(c, OPT::FixedPhase, OPT::IonoFree);
                const double lk = d.evalLamda(c), l1 = one.evalLamda(c);
                const double r = lk / l1;
                const double cc = w / (r * r - 1.0);
                A(i, 0) = cc * lk;
                A(i, 1) = cc * l1;
                y(i, 0) = cc * (one.getSatMeas(static_cast<unsigned char>(c), OPT::FixedPhase) -
                                d.getSatMeas(static_cast<unsigned char>(c), OPT::FixedPhase));
                W += std::fabs(w);
            }
            N += n;
            A.QR(y);
            // If the wavelength ratio is the same for the channels, the two columns are
            // proportional and the second pivot vanishes. One unknown is then counted instead of
            // two.
            const int start = std::fabs(A(1, 1)) <= 1e-8 ? 1 : 2;
            for (int i = start; i < n; ++i)
                S += y(i, 0) * y(i, 0);
            D += std::max(0, n - start);
        }
    }
    if (!anyPair)
        return 0.0;
    double r = D > 0 ? S / D : S;
    r = std::sqrt(r);
    const double scale = N > 0 ? W / N : W;
    return scale != 0.0 ? r / scale : r;
}

// Checks the float ambiguities at the known seed position: they should lie near multiples of one
// half. The findings go to out.testFlags.
int RTKEngine::runTest() {
    if (needInit)
        init();
    Vect3d p = seedPos;
    EpochData::init(p, false);
    tIUpdate(roverPos);
    for (int& f : out.testFlags)
        f = 0;
    auto half = [](double a) {
        const double v = 2.0 * a;
        // Rounds to the nearest half, ties away from zero. For a = 5.3, v is 10.6 and the result
        // 5.5, so r is 0.2 and sets flag 0.
        return (v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)) / 2.0;
    };
    double total = 0.0, scaled = 0.0;
    int m = 0;
    for (int f = 0; f < freqCount; ++f) {
        FreqData& d = *freqData[f];
        if (d.status == nullptr || d.usedCount < 1)
            continue;
        double sum = 0.0;
        for (int i = 0; i < d.usedCount; ++i) {
            const int c = d.usedList[i];
            const double a = d.ambFloat[c];
            const double r = half(a) - a;
            if (std::fabs(r) > 0.125)
                out.testFlags[0] = 1;
            sum += r * r;
            const double sl = d.sys->weight[c] * d.evalLamda(c);
            scaled += r * r * sl * sl;
            if (half(a) != half(d.amb[c]))
                out.testFlags[4] = 1;
        }
        if (sum >= CHI2_UTILS::chi2inv(5, d.usedCount - 1))
            out.testFlags[1] = 1;
        total += sum;
        // One channel per frequency is not counted as a degree of freedom.
        m += d.usedCount - 1;
    }
    // Without any channel the combined tests have nothing to say.
    if (m > 0 || total > 0.0) {
        if (total >= CHI2_UTILS::chi2inv(5, m))
            out.testFlags[2] = 1;
        if (scaled >= CHI2_UTILS::chi2inv(4, m))
            out.testFlags[3] = 1;
    }
    // Needs two earlier tests; the flag is set when the interval between tests has changed.
    if (prevTestTime >= 0 && lastTestTime >= 0)
        out.testFlags[5] = elapsedMs(lastTestTime, prevTestTime) != elapsedMs(epochTimeMs, lastTestTime);
    prevTestTime = lastTestTime;
    lastTestTime = epochTimeMs;
    return 3;
}
