/*
 * Estimates the rover position for one epoch by weighted least squares and drops the satellites or
 * measurements that do not fit. Each frequency record is triangularised by itself: its own states
 * go to a common block, the rows on shared and position columns go to a small stack, and the
 * surplus rows feed the chi-square sum. The stack is then solved, the own states follow by
 * back-substitution, and the sum is compared with a chi-square bound. The run loop repeats the
 * solution from the same starting position as long as the tests name suspects to reset. The tests
 * read the items, block, stack and solution left by the last iteration, so they must follow a
 * completed one.
 */
#include "core/Catchers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/DayTime.h"
#include "core/FreqData.h"
#include "core/SysData.h"
#include "utils/Chi2Utils.h"

namespace {

// Upper bounds on the measurement rows of one solution; addRows refuses a record that would pass
// the bound in use.
constexpr int kItemsSlow = 320;
constexpr int kItemsExtended = 342;
constexpr int kLocalRows = 81;
constexpr int kLocalCols = 8;  // up to three own states, the shared state and four position columns
// Placeholder in an item's state list. The index of the shared state is known only after the last
// record has added its own states, so items store this mark and the tests swap in sharedIndex.
constexpr int16_t kSharedState = -2;
// Diagonals of a triangular factor below this count as zero, so the state they belong to is
// treated as undetermined.
constexpr double kSmallDiagonal = 1e-5;
// An item whose leverage leaves less than this cannot be tested: it alone fixes a state.
constexpr double kLeastFreedom = 1e-9;

bool finiteVec(const Vect3d& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Inverts a small symmetric positive matrix held in a; false when it is not.
bool invertSymmetric(double* a, int n) {
    // Sixteen entries limit n to 4. The factor L satisfies a = L L^T, and a itself is written only
    // in the last loop, so a failed call leaves the input as it was.
    double L[16] = {};
    for (int j = 0; j < n; ++j) {
        double s = a[j * n + j];
        for (int k = 0; k < j; ++k)
            s -= L[j * n + k] * L[j * n + k];
        // The negated comparison also rejects NaN, which a plain test for s <= 0 would let
        // through.
        if (!(s > 0.0))
            return false;
        L[j * n + j] = std::sqrt(s);
        for (int i = j + 1; i < n; ++i) {
            double t = a[i * n + j];
            for (int k = 0; k < j; ++k)
                t -= L[i * n + k] * L[j * n + k];
            L[i * n + j] = t / L[j * n + j];
        }
    }
    // inv(L), then inv(L)^T inv(L).
    double M[16] = {};
    // Forward substitution, one column of inv(L) at a time. For a = [4 2; 2 5], L is [2 0; 1 2]
    // and M becomes [0.5 0; -0.25 0.5].
    for (int j = 0; j < n; ++j) {
        M[j * n + j] = 1.0 / L[j * n + j];
        for (int i = j + 1; i < n; ++i) {
            double s = 0.0;
            for (int k = j; k < i; ++k)
                s -= L[i * n + k] * M[k * n + j];
            M[i * n + j] = s / L[i * n + i];
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            // M is lower triangular, so terms before the larger index are zero. With the values
            // above the result is [0.3125 -0.125; -0.125 0.25].
            for (int k = std::max(i, j); k < n; ++k)
                s += M[k * n + i] * M[k * n + j];
            a[i * n + j] = s;
        }
    return true;
}

}  // namespace

Catchers::Catchers(EpochData& data, ExternPosData& extern_, bool heading_, int maxAmb, bool extendedTask,
                   bool matrixFlag)
    : heading(heading_),
      rtkSettings(data.settings),
      epochData(data),
      externPos(extern_),
      position(data.roverPos),
      itemCapacity(extendedTask ? kItemsExtended : kItemsSlow),
      // Every record may bring two states of its own; the engine's ambiguity count is the floor.
      biasCapacity(std::max(maxAmb, 2 * EpochData::kRecords) + 1),
      stackCapacity(EpochData::kRecords * 5 + 8),
      block(biasCapacity, biasCapacity + 5, matrixFlag),
      blockRhs(biasCapacity, 2, matrixFlag),
      stack(stackCapacity, 5, matrixFlag),
      stackRhs(stackCapacity, 2, matrixFlag),
      stackCopy(stackCapacity, 5, matrixFlag),
      stackCopyRhs(stackCapacity, 2, matrixFlag),
      triangle(3, 3, matrixFlag),
      local(kLocalRows + 1, kLocalCols, matrixFlag),
      localRhs(kLocalRows + 1, 2, matrixFlag),
      full(biasCapacity + 5, biasCapacity + 5, matrixFlag),
      inverse(biasCapacity + 5, biasCapacity + 5, matrixFlag),
      work(biasCapacity + 5, biasCapacity + 5, matrixFlag),
      solution(biasCapacity + 5, 2, matrixFlag),
      solutionWork(biasCapacity + 5, 1, matrixFlag),
      normal(4, 4, matrixFlag),
      covariance(4, 4, matrixFlag) {
    int bytes = 0;
    items.reset(new Item[itemCapacity]());
    suspects.reset(new int[itemCapacity]());
    resSlot.reset(new int32_t[itemCapacity]());
    resCode.reset(new uint8_t[itemCapacity]());
    resValue.reset(new float[itemCapacity]());
    bytes += itemCapacity * static_cast<int>(sizeof(Item) + sizeof(int) + sizeof(int32_t) + 1 + sizeof(float));
    for (const Matrix3* m : {static_cast<const Matrix3*>(&block), static_cast<const Matrix3*>(&blockRhs),
                             static_cast<const Matrix3*>(&stack), static_cast<const Matrix3*>(&stackRhs),
                             static_cast<const Matrix3*>(&stackCopy), static_cast<const Matrix3*>(&stackCopyRhs),
                             static_cast<const Matrix3*>(&triangle), static_cast<const Matrix3*>(&local),
                             static_cast<const Matrix3*>(&localRhs), static_cast<const Matrix3*>(&full),
                             static_cast<const Matrix3*>(&inverse), static_cast<const Matrix3*>(&work),
                             static_cast<const Matrix3*>(&solution), static_cast<const Matrix3*>(&solutionWork),
                             static_cast<const Matrix3*>(&normal), static_cast<const Matrix3*>(&covariance),
                             static_cast<const Matrix3*>(&velocityCofactor)})
        bytes += m->memory();
    memoryBytes = bytes;
    normal.contiguousReset(4, 4);
    covariance.contiguousReset(4, 4);
    velocityCofactor.contiguousReset(3, 3);
    triangle.contiguousReset(3, 3);
    solution.contiguousReset(biasCapacity + 5, 2);
    solutionWork.contiguousReset(biasCapacity + 5, 1);
    // An index of -1 means that the record has no state of its own in the current solution.
    for (int f = 0; f < EpochData::kRecords; ++f)
        clockIndex[f] = -1;
}

// Resets the round counters and test limits and takes the present base position as the one the
// second check compares against.
void Catchers::init() {
    settings.multiFreq = false;
    settings.multiFreqDt = false;
    rounds = 0;
    secondCheckDone = false;
    resCount = 0;
    const bool unlimited =
        epochData.extendedTask ? rtkSettings.unlimitedRoundsExt != 0 : rtkSettings.unlimitedRounds != 0;
    // fastCatch reads -1 as no limit on the number of rounds.
    settings.maxRounds = unlimited ? -1 : 2;
    const double s = rtkSettings.phaseSigma[0][0][0];
    // The limit is tied to a sigma of 0.05. Halving the sigma to 0.025 makes the same residuals
    // give a fourfold sum, and this factor, 2 * 2 = 4, raises the limit equally.
    settings.globalLimit = settings.globalLimitBase * (0.05 / s) * (0.05 / s);
    comparePosition = epochData.basePos;
}

// Translates the solution kind into the channel kind and task passed on to the record code. A kind
// outside 0 to 5 leaves the previous three values in force.
void Catchers::defineType(TYPES::CatchersType k) {
    static constexpr int kChan[6] = {0, 1, 1, 2, 0, 3};
    static constexpr int kTask[6] = {0, 1, 2, 2, 2, 3};
    if (k < 0 || k > 5)
        return;
    kind = k;
    chanKind = kChan[k];
    taskKind = kTask[k];
}

// ---- the catch loop ----

void Catchers::run(TYPES::CatchersType k, int iterations, bool withResiduals) {
    if (iterations == 0) {
        valid = true;
        return;
    }
    // The flags are cleared before solving, so a code solution that fails does not leave clock
    // values of an earlier one marked as valid.
    if (k == TYPES::CatchCode)
        for (int f = 0; f < epochData.freqCount; ++f)
            epochData.freqData[f]->cTauValid = 0;
    // Each round starts again from this position, so a shift caused by a satellite that has since
    // been reset is not carried into the next round.
    const Vect3d reference = position;
    secondCheckDone = false;
    rounds = 0;
    // Remembered so that reformStatuses can tell whether the memory's error sum changed during
    // this run.
    memoryErrors = epochData.memory.errorSum;
    bool decided = false;
    for (;;) {
        position = reference;
        Try(k, iterations);
        if (k != TYPES::CatchCode && globalExcess()) {
            if (rtkSettings.debugFlags & 2)
                std::printf("#Global_data_error\n");
            // Time-differenced kinds get past this test only after a catch round, whereas the
            // other kinds may ask the memory in the first one.
            if (memoryActive && (brMode || rounds > 0)) {
                const int code = k == TYPES::CatchDeltaCode ? 5 : rtkSettings.minSats;
                if (epochData.memory.procError(code)) {
                    valid = true;
                    // The memory has accepted the epoch in spite of the excess. The flag stops
                    // further tests and also skips the residuals and clock terms, which would come
                    // from the rejected solution.
                    decided = true;
                    break;
                }
            }
        }
        if (!fastCatch(k))
            break;
    }
    if (k == TYPES::CatchDeltaPhase && valid) {
        // The clock term is the shared state if there is one, otherwise the first record's first
        // own state, and zero when no own state exists.
        clockElement = sharedIndex >= 0 ? solution(sharedIndex, 0) : (biasTotal > 0 ? solution(0, 0) : 0.0);
        clockElementValid = true;
        if (withResiduals && !decided)
            fillRes(solution);
        return;
    }
    clockElementValid = false;
    clockElement = 0.0;
    if (!decided) {
        if (!valid)
            return;
        if (k == TYPES::CatchCode) {
            for (int f = 0; f < epochData.freqCount; ++f) {
                FreqData& d = *epochData.freqData[f];
                // A record that took no part has no state, and its flag stays cleared from the
                // start of the run.
                if (clockIndex[f] < 0)
                    continue;
                d.cTauValid = 1;
                d.cTau = solution(clockIndex[f], 0);
            }
            for (int s = 0; s < EpochData::kSystems; ++s) {
                FreqData& l1 = epochData.freq(s, TYPES::L1);
                FreqData& l2 = epochData.freq(s, TYPES::L2);
                FreqData& l3 = epochData.freq(s, TYPES::L3);
                // A wide-lane combination needs both of its parts, so its flag is the conjunction
                // of theirs. Only the flag is set here, not a clock value.
                epochData.freq(s, TYPES::WL12).cTauValid = l1.cTauValid && l2.cTauValid;
                epochData.freq(s, TYPES::WL13).cTauValid = l1.cTauValid && l3.cTauValid;
            }
            // The heading state's information of this solution is the next code solution's prior.
            if (heading) {
                headingPriorWeight = headingWeight;
                headingPriorValue = headingValue;
                headingPrior = true;
            }
            if (withResiduals)
                fillRes(solution);
            return;
        }
        if (withResiduals)
            fillRes(solution);
    }
    if (k == TYPES::CatchFixed && valid)
        reformStatuses();
}

// Runs after a fixed solution that counts as valid. Marks channels of records too small for
// addFrequency to use, then hands the position triangle to the memory if the conditions allow.
void Catchers::reformStatuses() {
    for (int f = 0; f < epochData.freqCount; ++f) {
        FreqData& d = *epochData.freqData[f];
        if (d.status == nullptr)
            continue;
        d.formInd(static_cast<TYPES::ChanType>(chanKind), TYPES::Own);
        const bool single = d.formedCount == 1;
        // Only exactly one channel short counts: with a minimum of 4, three formed GLONASS
        // channels are marked and two are not.
        const bool shortGlonass = d.isSysGLN() && d.formedCount == rtkSettings.minGlnChannels - 1;
        if (single || shortGlonass)
            for (int i = 0; i < d.formedCount; ++i)
                d.status[d.formedList[i]] = 2;
    }
    // The position is stored only if the memory's error sum is the same as when the run began.
    if (epochData.floatHold && epochData.memory.errorSum == memoryErrors)
        epochData.memory.store(triangle, position);
}

bool Catchers::globalExcess() const {
    // NaN does not count as an excess, so it cannot trigger the global error branch in run.
    return !std::isnan(chi2Excess) && chi2Excess > settings.globalLimit;
}

// True means stop. A shortage stops the solution at once without an active memory; otherwise the
// memory is asked with the size of the gap. Having 3 of 5 satellites asks it with 2.
bool Catchers::check(int have, int need) {
    if (have >= need)
        return false;
    if (!memoryActive)
        return true;
    return !epochData.memory.procError(need - have);
}

bool Catchers::rescue(int shortfall) {
    return memoryActive && epochData.memory.procError(shortfall);
}

// Decides what follows a solution: true asks run for another round, false ends the loop with the
// verdict left in valid.
bool Catchers::fastCatch(TYPES::CatchersType k) {
    if (!valid)
        return false;
    const int memoryCode = k == TYPES::CatchDeltaCode ? 5 : rtkSettings.minSats;
    // The sum is within its bound. What follows is an optional stricter look, taken at most once
    // per run because the flag is set before the outcome is known.
    if (chi2Excess <= 0.0) {
        if (!rtkSettings.secondCheck || secondCheckDone)
            return false;
        secondCheckDone = true;
        const bool caseA = satCount > 9 && redundancy > 1 && (chanKind == 2 || chanKind == 3);
        bool suspicious = false;
        TYPES::CatchersType testKind = k;
        if (caseA) {
            // The tolerated sum starts at 0.3 and grows with the distance between the solution and
            // the comparison position.
            suspicious = chi2 > (position - comparePosition).norm2() / 20000.0 + 0.3;
        } else if (k == TYPES::CatchDeltaCode && redundancy > 1) {
            suspicious = chi2 > 1.0;
            testKind = TYPES::CatchDeltaCode;
        }
        if (!suspicious)
            return false;
        const double s = detectWrongSat(testKind, stack, stackRhs);
        // The satellite is reset only if leaving it out cuts the sum to about a third. With chi2 =
        // 1.2, a drop of 0.9 gives 1.2 / 0.301, about 4, and passes; a drop of 0.7 gives 1.2 /
        // 0.501, about 2.4, and does not. The 0.001 keeps the divisor above zero when the drop
        // equals the whole sum.
        if (suspectCount > 0 && s >= 0.0 && chi2 / (chi2 + 0.001 - s) > 3.0) {
            resetSuspects();
            return true;
        }
        // The detection clears valid when it starts, so the accepted solution has to be marked
        // valid again.
        valid = true;
        return false;
    }
    if (settings.noCatch)
        return false;
    // With a limit of 2, two rounds may search for suspects, and an excess after the second falls
    // through to the rejection below.
    if (settings.maxRounds == -1 || rounds < settings.maxRounds) {
        if (k == TYPES::CatchDeltaCode)
            detectWrongMeas(stack, stackRhs);
        else
            detectWrongSat(k, stack, stackRhs);
        // The count also matters outside this method: once it is above zero, time-differenced
        // kinds become subject to the global limit in iterate and to the memory in run.
        ++rounds;
        // The detections set valid only if at least one candidate could be tested, so both
        // conditions are needed before going round again.
        if (valid && suspectCount > 0) {
            resetSuspects();
            return true;
        }
        if (memoryActive) {
            valid = epochData.memory.procError(memoryCode);
            return valid;
        }
        valid = false;
        return false;
    }
    // The rounds are used up and the sum is still too large, so the solution is rejected unless
    // the memory accepts it.
    valid = false;
    finite = false;
    if (memoryActive && chanKind == 2)
        valid = epochData.memory.procError(memoryCode);
    return false;
}

// Must run before the next solution, because suspects are indices into the item list, which
// iterate refills. The reset names system and channel but no frequency, so a suspect on one
// frequency is passed on as its channel.
void Catchers::resetSuspects() {
    for (int i = 0; i < suspectCount; ++i) {
        const Item& it = items[suspects[i]];
        epochData.resetChan(static_cast<TYPES::SysType>(it.system), it.channel);
    }
}

// ---- one solution ----

int Catchers::freqMask(int f) const {
    const FreqData& d = *epochData.freqData[f];
    if (d.status == nullptr || !d.usable)
        return 0;
    const int t = d.type;
    const int s = d.system;
    bool use;
    if (kind == TYPES::CatchDeltaCode) {
        use = t <= TYPES::L3 && rtkSettings.freqEnable[s][t];
    } else if (kind == TYPES::CatchCode || kind == TYPES::CatchDeltaPhase) {
        use = !d.isTypeWL();
    } else {
        const bool fixWl = rtkSettings.fixWideLane[0] != 0;
        const bool wlMode = rtkSettings.wideLaneMode != 0;
        // Wide-lane records need one of the two wide-lane settings, and drop out when
        // multi-frequency solving is active together with the wide-lane mode.
        if (d.isTypeWL())
            use = (fixWl || wlMode) && !(multiFreqActive && wlMode);
        else
            use = wlMode || !fixWl;
        if (kind == TYPES::CatchFixed)
            use = use && rtkSettings.freqEnable[s][t];
    }
    if (!use)
        return 0;
    const bool weighted = multiFreqActive || (kind == TYPES::CatchFixed && rtkSettings.geomWeight);
    // With weighted combinations the L1 record is left out unless the extra-frequency setting is
    // on. If it is on, the time-differenced kinds add L1 directly and the others hold it back.
    if (weighted && t == TYPES::L1) {
        if (!rtkSettings.firstFreqExtra)
            return 0;
        if (brMode)
            return 2;
    }
    return 1;
}

// Prepares the flags the lower methods depend on and runs the iterations of one solution. The kind
// must be defined first, since the record selection and the channel and task codes are taken from
// it.
void Catchers::Try(TYPES::CatchersType k, int iterations) {
    defineType(k);
    if (iterations < 0)
        iterations = rtkSettings.catcherIterations[k];
    // True for the kinds that are not differenced in time. It decides which row builder is used
    // and how many rows and satellites are required.
    brMode = k != TYPES::CatchDeltaPhase && k != TYPES::CatchDeltaCode;
    const bool timeDifferenced = !brMode;
    withVelocity = timeDifferenced && !heading && rtkSettings.velocityOutput == 1;
    multiFreqActive = (k > TYPES::CatchDeltaPhase && settings.multiFreq) || (timeDifferenced && settings.multiFreqDt) ||
                      (k == TYPES::CatchDeltaCode && epochData.epochCount > rtkSettings.multiFreqDtEpochs &&
                       rtkSettings.multiFreqDtAuto);
    memoryActive = epochData.memory.valid &&
                   (k == TYPES::CatchFloat || k == TYPES::CatchFixed || k == TYPES::CatchDeltaCode);
    fewSats = false;
    solvedWithExtern = false;
    // Each iteration moves position, so the next one linearises at the improved point. One failed
    // iteration fails the whole attempt.
    for (int it = 0; it < iterations; ++it) {
        valid = finite = false;
        if (!iterate(it, iterations)) {
            valid = finite = false;
            return;
        }
    }
    finite = (iterations < 1 || finite) && finiteVec(solPosition) && std::isfinite(delta[0]) &&
             std::isfinite(delta[1]) && std::isfinite(delta[2]);
    valid = finiteVec(position);
}

// Builds and solves one linearised system and moves position by the result. It returns false when
// there are too few satellites, too little redundancy, a singular factor or an early excess of the
// test sum, and in those cases position is not moved.
bool Catchers::iterate(int iteration, int iterations) {
    itemCount = 0;
    biasTotal = 0;
    sharedIndex = -1;
    chi2 = chi2Velocity = 0.0;
    redundancy = 0;
    for (int f = 0; f < EpochData::kRecords; ++f) {
        clockIndex[f] = -1;
        clockCount[f] = 0;
        twoBias[f] = false;
        heldBack[f] = false;
    }
    // The fourth position column is the heading state, which exists only in the heading task's
    // code solution.
    posCols = heading && kind == TYPES::CatchCode ? 4 : 3;
    // One clock state common to the records is used for time differences outside the heading task.
    // It takes stack column 0 and pushes the position columns to 1 to 3. As heading excludes it,
    // the stack never has more than four columns.
    shared = !brMode && !heading && !rtkSettings.dpPerSystemMean;
    const int rhsCols = withVelocity ? 2 : 1;
    block.contiguousReset(0, biasCapacity + 5);
    blockRhs.contiguousReset(0, rhsCols);
    stack.contiguousReset(0, (shared ? 1 : 0) + posCols);
    stackRhs.contiguousReset(0, rhsCols);
    normal.zeros();

    // Linearisation point.
    if (kind == TYPES::CatchDeltaPhase) {
        Vect3d p = epochData.roverPosStored;
        epochData.update(p);
    } else if (kind != TYPES::CatchDeltaCode || (iteration > 0 && iterations > 1)) {
        // Time-differenced code keeps the existing geometry on its first iteration and updates it
        // only when a later one follows.
        Vect3d p = position;
        epochData.update(p);
    }

    int keptRows[EpochData::kSystems] = {};
    for (int f = 0; f < epochData.freqCount; ++f) {
        const int m = freqMask(f);
        if (m == 0)
            continue;
        if (m == 2) {
            heldBack[f] = true;
            continue;
        }
        FreqData& d = *epochData.freqData[f];
        // Per system the larger of the L2 and L3 row counts is kept, so two frequencies of the
        // same satellites are not added together.
        if (addFrequency(f, kind != TYPES::CatchCode) && (d.type == TYPES::L2 || d.type == TYPES::L3))
            keptRows[d.system] = std::max(keptRows[d.system], d.formedCount);
    }
    int rowSum = 0;
    bool anyHeld = false;
    for (int s = 0; s < EpochData::kSystems; ++s)
        rowSum += keptRows[s];
    for (int f = 0; f < epochData.freqCount; ++f)
        anyHeld = anyHeld || heldBack[f];
    // Held-back L1 records join only when the others are scarce. Seven L2 and four L3 rows in one
    // system and five L2 rows in another count as 7 + 5 = 12, which passes a limit of 12 but not
    // one of 11.
    if (anyHeld && rowSum <= rtkSettings.rowLimit)
        for (int f = 0; f < epochData.freqCount; ++f)
            if (heldBack[f])
                addFrequency(f, kind != TYPES::CatchCode);

    // The satellite count compares neighbours, so it is correct only on the sorted list.
    sortItems();
    satCount = 0;
    int systems = 0;
    for (int i = 0; i < itemCount; ++i) {
        const bool newSat = i == 0 || items[i].system != items[i - 1].system || items[i].channel != items[i - 1].channel;
        satCount += newSat;
        systems += i == 0 || items[i].system != items[i - 1].system;
    }
    const int least = kind == TYPES::CatchDeltaCode ? 5 : rtkSettings.minSats;
    if (check(satCount, least))
        return false;
    // One satellite per system is set aside for that system's common term. Seven satellites from
    // two systems leave 5, enough for three coordinates and an extra redundancy of up to 2.
    if (brMode && check(satCount - systems, rtkSettings.extraRedundancy + 3))
        return false;

    fewSats = kind == TYPES::CatchDeltaCode && satCount < 8;
    // The sum already holds the surplus rows of the single records, and later steps can only add
    // squares to it, so there is no point in solving on.
    if (kind != TYPES::CatchCode && chi2 > settings.globalLimit && (brMode || rounds > 0))
        return false;

    // Memory and external position.
    const bool stopAndGo = rtkSettings.extrapolationMode == 2;
    if (stopAndGo && stack.nRow < stack.nCol)
        return false;
    const int shift = shared ? 1 : 0;
    if (!memoryActive) {
        if (stopAndGo && chanKind == 2)
            useExternInfo(stack, stackRhs);
    } else {
        // With a memory, the position is first solved without it on a copy. That result goes to
        // solPosition, while the stack itself goes on to take the memory's rows.
        if (stack.nRow >= stack.nCol && redundancy >= rtkSettings.minRedundancy) {
            triangulateStack(true);
            stackCopy = stack;
            stackCopyRhs = stackRhs;
            if (stopAndGo && chanKind == 2)
                useExternInfo(stackCopy, stackCopyRhs);
            if (stackCopy.nRow == stackCopy.nCol && !isSingular(stackCopy)) {
                double x[5] = {};
                for (int i = stackCopy.nCol - 1; i >= 0; --i) {
                    double v = stackCopyRhs(i, 0);
                    for (int j = i + 1; j < stackCopy.nCol; ++j)
                        v -= stackCopy(i, j) * x[j];
                    x[i] = v / stackCopy(i, i);
                }
                for (int j = 0; j < posCols; ++j)
                    delta[j] = x[shift + j];
                solPosition = position + Vect3d(delta[0], delta[1], delta[2]);
                finite = finiteVec(solPosition);
                // The flag makes the later triangulation drop its surplus rows uncounted, so the
                // memory rows do not enter the test sum in this mode.
                solvedWithExtern = stopAndGo;
            }
        }
        // The remembered fix enters as three rows over the position columns.
        const int r0 = stack.nRow;
        // The copy has served its purpose and now acts as scratch space for the memory's rows, so
        // the system it held can no longer be read.
        MatrixRTK& memRows = stackCopy;
        MatrixRTK& memRhs = stackCopyRhs;
        memRows.contiguousReset(0, 3);
        memRhs.contiguousReset(0, 1);
        epochData.memory.addToFast(memRows, memRhs, position);
        stack.addRows(memRows.nRow);
        stackRhs.addRows(memRows.nRow);
        for (int i = 0; i < memRows.nRow; ++i) {
            // Only the position columns are filled below. Clearing the row first leaves the shared
            // and heading columns, and the velocity side, at zero.
            stack.zeros(r0 + i, r0 + i + 1, 0, -1);
            stackRhs.zeros(r0 + i, r0 + i + 1, 0, -1);
            for (int j = 0; j < 3; ++j)
                stack(r0 + i, shift + j) = memRows(i, j);
            stackRhs(r0 + i, 0) = memRhs(i, 0);
        }
    }

    // The heading task's code solution carries the heading state behind the position, with the
    // previous solution's row as a prior.
    const bool headingColumn = heading && kind == TYPES::CatchCode && stack.nRow >= stack.nCol;
    if (headingColumn && headingPrior) {
        const int r = stack.nRow;
        stack.addRows(1);
        stackRhs.addRows(1);
        stack.zeros(r, r + 1, 0, -1);
        stackRhs.zeros(r, r + 1, 0, -1);
        // The prior is a single equation, weight times heading equals value, with zeros in the
        // position columns.
        stack(r, shift + 3) = headingPriorWeight;
        stackRhs(r, 0) = headingPriorValue;
    }
    triangulateStack(!solvedWithExtern);
    if (headingColumn) {
        // Heading is the last column, so after triangulation the last row involves nothing else.
        // Its weight and value therefore sum up what the rows say about heading with the position
        // eliminated, and they can serve directly as the next prior.
        headingWeight = stack(shift + 3, shift + 3);
        headingValue = stackRhs(shift + 3, 0);
    }
    if (stack.nRow < 3 || stack.nRow < stack.nCol || isSingular(stack))
        return false;
    if (check(redundancy, rtkSettings.minRedundancy))
        return false;

    double x[5] = {}, xv[5] = {};
    if (!solveStack(x))
        return false;
    // The fourth entry is the heading correction, or zero when there is no such column.
    for (int j = 0; j < 4; ++j)
        delta[j] = j < posCols ? x[shift + j] : 0.0;
    if (withVelocity) {
        // The velocity uses the same triangular factor with the second right-hand column, so no
        // new factorisation is needed.
        for (int i = stack.nCol - 1; i >= 0; --i) {
            double v = stackRhs(i, 1);
            for (int j = i + 1; j < stack.nCol; ++j)
                v -= stack(i, j) * xv[j];
            xv[i] = v / stack(i, i);
        }
        // Has to follow the loop above, because it cuts the right-hand side down to one column and
        // the velocity values are no longer addressed afterwards.
        formVeloSolution(stackRhs);
        for (int j = 0; j < 3; ++j)
            velocity[j] = xv[shift + j];
    }
    // The solution vector is laid out as own states, shared state, position. The count of own
    // states is final here, so the shared index can be set.
    if (shared) {
        sharedIndex = biasTotal;
        solution(sharedIndex, 0) = x[0];
        if (withVelocity)
            solution(sharedIndex, 1) = xv[0];
    }
    stateCount = biasTotal + shift + posCols;
    for (int j = 0; j < posCols; ++j) {
        solution(biasTotal + shift + j, 0) = x[shift + j];
        if (withVelocity)
            solution(biasTotal + shift + j, 1) = xv[shift + j];
    }
    // Needs the shared and position entries written above, since the own states are solved from
    // them.
    getFullSolution();

    // Shape of the position factor, the position triangle kept for the memory, the normal matrix.
    double dmax = 0.0, dmin = HUGE_VAL;
    for (int j = 0; j < 3; ++j) {
        const double v = std::fabs(stack(shift + j, shift + j));
        dmax = std::max(dmax, v);
        dmin = std::min(dmin, v);
    }
    // Ratio of the largest to the smallest diagonal: near 1 for balanced geometry, infinite when a
    // direction has no information.
    shapeRatio = dmin > 0.0 ? dmax / dmin : HUGE_VAL;
    triangle.contiguousReset(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            triangle(i, j) = j >= i ? stack(shift + i, shift + j) : 0.0;
    // T^T T of the upper triangle gives the position information after the clock has been
    // eliminated. Terms beyond the smaller index are zero and are skipped.
    double S[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k <= std::min(i, j); ++k)
                S[i * 3 + j] += triangle(k, i) * triangle(k, j);
    // The position block holds the marginal information; adding the clock row back over it makes
    // the inverse's position block equal the marginal covariance.
    const double a = normal(0, 0);
    double N[16] = {};
    // Without a clock sum the first row becomes a unit row with no coupling, so the matrix can
    // still be inverted and its position block is simply the inverse of S. For one coordinate with
    // a = 4, b = 2 and S = 3, N is [4 2; 2 4] and the inverse's last entry is 4 / 12 = 1 / 3,
    // which is 1 / S.
    N[0] = a > 0.0 ? a : 1.0;
    for (int i = 0; i < 3; ++i) {
        const double bi = a > 0.0 ? normal(0, i + 1) : 0.0;
        N[i + 1] = N[(i + 1) * 4] = bi;
        for (int j = 0; j < 3; ++j)
            N[(i + 1) * 4 + j + 1] = S[i * 3 + j] + (a > 0.0 ? bi * normal(0, j + 1) / a : 0.0);
    }
    // If the inversion fails, the covariance keeps its previous contents.
    if (invertSymmetric(N, 4))
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                covariance(i, j) = N[i * 4 + j];
    // This replaces S by its inverse, so it must come after N has been built from S.
    if (invertSymmetric(S, 3))
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                velocityCofactor(i, j) = S[i * 3 + j];

    double s = chi2;
    if (kind == TYPES::CatchDeltaPhase) {
        s *= 0.5;
        if (referenceTimeMs >= 0) {
            const int age = ENGINE::elapsedOfDay(epochData.epochTimeMs, referenceTimeMs);
            // The sum is eased as the reference gets older: an age of 1000 leaves it alone, and
            // with a factor of 1 an age of 2000 divides it by 1.002. A negative reference time
            // skips the step.
            s /= 1.0 + (age - 1000) * 2e-6 * ageFactor;
        }
    }
    // The chi-square value exceeded with probability 0.90: a tight bound, meant for the conservative
    // sigmas (3 m code, 0.05 cycle phase) that keep a clean epoch's sum far below it.
    chi2Excess = s - CHI2_UTILS::chi2inv(4, redundancy);

    const Vect3d d(delta[0], delta[1], delta[2]);
    // The correction is added to the point the rows were linearised at, which for time-differenced
    // phase is the stored rover position.
    position = (kind == TYPES::CatchDeltaPhase ? epochData.roverPosStored : position) + d;
    // Without a memory both positions are the same; with one, solPosition keeps the result found
    // before the memory rows were added.
    if (!memoryActive) {
        solPosition = position;
        finite = true;
    }
    return true;
}

// Tells whether one common phase term is not enough for the record. For the BeiDou and Galileo
// cases it is enough to compare each formed channel with the first: any difference in frequency
// number means a mix.
bool Catchers::needsTwoBias(const FreqData& d) const {
    if (d.isSysGLN())
        return d.type == TYPES::L3;
    if ((d.isSysBDS() && d.type == TYPES::L2) || (d.isSysGAL() && d.type == TYPES::L3)) {
        for (int i = 1; i < d.formedCount; ++i)
            if (d.sys->freqNumber[d.formedList[i]] != d.sys->freqNumber[d.formedList[0]])
                return true;
    }
    return false;
}

// Builds one record's weighted rows and passes them to the builder for the current mode. False
// means that the record was not added, and the caller simply goes on without it.
bool Catchers::addFrequency(int f, bool phaseFlag) {
    FreqData& d = *epochData.freqData[f];
    const OPT::AdvPos adv = multiFreqActive ? OPT::IonoFree
                            : (kind == TYPES::CatchFixed && rtkSettings.geomWeight) ? OPT::NarrowLane
                                                                                     : OPT::Plain;
    // The row count and the matrices are read after this call because it forms them for the
    // current channel kind.
    d.getWMat(static_cast<TYPES::ChanType>(chanKind), static_cast<OPT::Task>(taskKind), withVelocity, adv, false,
              !brMode);
    const int rows = d.formedCount;
    if (brMode) {
        // One row would be used up by the record's own common term and say nothing about position.
        if (rows < 2)
            return false;
        // The GLONASS minimum is not applied to code solutions.
        if (d.isSysGLN() && kind != TYPES::CatchCode && rows < rtkSettings.minGlnChannels)
            return false;
    } else if (rows < 1) {
        return false;
    }
    if (withVelocity && d.meas->nCol < 2)
        return false;
    return prepare(phaseFlag, f);
}

bool Catchers::prepare(bool phaseFlag, int f) {
    if (heading)
        return prepareHeading(brMode && kind == TYPES::CatchCode, f);
    if (brMode)
        return prepareBR(phaseFlag, f);
    if (rtkSettings.dpPerSystemMean)
        return prepareDTIC(f);
    return prepareDT(f);
}

// Rows for the kinds not differenced in time, where each record estimates its own common terms.
// The last three design columns are the position, and the columns before them are own states.
bool Catchers::prepareBR(bool phaseFlag, int f) {
    FreqData& d = *epochData.freqData[f];
    Matrix3& design = *d.design;
    int states = design.nCol - 3;
    if (phaseFlag && multiFreqActive && needsTwoBias(d)) {
        // Two own terms need at least three rows for one of them to reach the position.
        if (d.formedCount < 3)
            return false;
        d.updateTo2If();
        twoBias[f] = true;
        // The conversion changes the design matrix, so the state count is taken again.
        states = design.nCol - 3;
    } else if (phaseFlag && !multiFreqActive) {
        // Phase rows carry their common term in cycles: the wavelength column replaces the clock.
        for (int i = 0; i < d.formedCount; ++i)
            design(i, states - 1) = (*d.wl)(i, 0);
    } else if (!phaseFlag && rtkSettings.separateRange) {
        states += d.separateRange(design);
    }
    // One row more than there are own states is required, so that at least one row remains for the
    // stack.
    return addRows(f, states, false, 0, states + 1);
}

bool Catchers::prepareDT(int f) {
    const Matrix3& design = *epochData.freqData[f]->design;
    // Columns before the clock are the record's own; the clock is common to every record.
    return addRows(f, design.nCol - 4, true, 0, design.nCol - 4 + 1);
}

// Like the time difference with a shared clock, except that each record keeps the clock among its
// own states.
bool Catchers::prepareDTIC(int f) {
    const Matrix3& design = *epochData.freqData[f]->design;
    const int states = design.nCol - 3;
    return addRows(f, states, false, 0, states + 1);
}

// The code solution keeps the clock column as heading state. The other solutions skip the first
// design column, so a four-column design leaves rows that involve the position alone.
bool Catchers::prepareHeading(bool keepHeading, int f) {
    const Matrix3& design = *epochData.freqData[f]->design;
    if (keepHeading) {
        // The clock column is the heading state, kept behind the position.
        return addRows(f, design.nCol - 4, false, 0, 1);
    }
    return addRows(f, design.nCol - 4, false, 1, 1);
}

// Eliminates a record's own states by a local QR and distributes the outcome. With one own state,
// four stack columns and 8 rows, row 0 goes to the block, rows 1 to 4 go to the stack, and rows 5
// to 7 add to the sum and raise the redundancy by 3.
bool Catchers::addRows(int f, int states, bool withShared, int skipColumns, int minRows) {
    FreqData& d = *epochData.freqData[f];
    Matrix3& design = *d.design;
    Matrix3& meas = *d.meas;
    const int rows = d.formedCount;
    const bool headingKept = heading && kind == TYPES::CatchCode && skipColumns == 0;
    // Design columns: [own states][clock: shared or heading][x y z]; without either the clock is
    // the last own state.
    const int headCol = (withShared || headingKept) ? states : -1;
    const int firstPos = design.nCol - 3;
    // The capacity limits are checked before anything is stored.
    if (states < 0 || rows < minRows || itemCount + rows > itemCapacity || biasTotal + states > biasCapacity - 1)
        return false;
    const int shift = shared ? 1 : 0;
    const int rhsCols = stackRhs.nCol;

    // Local system: own states, then the stack's columns (shared, position, heading).
    const int lc = states + stack.nCol;
    local.contiguousReset(rows, lc);
    localRhs.contiguousReset(rows, rhsCols);
    local.zeros();
    for (int i = 0; i < rows; ++i) {
        Item& it = items[itemCount + i];
        it.freq = static_cast<uint8_t>(f);
        it.channel = d.formedList[i];
        it.system = static_cast<uint8_t>(d.system);
        it.biasCount = 0;
        for (int j = 0; j < states; ++j) {
            const double v = design(i, skipColumns + j);
            local(i, j) = v;
            // Own states are numbered across the records by adding the states already placed, so
            // the item still points to the right entry once all records are in.
            it.bias[it.biasCount] = static_cast<int16_t>(biasTotal + j);
            it.biasCoef[it.biasCount++] = v;
        }
        if (headCol >= 0) {
            const double v = design(i, skipColumns + headCol);
            if (withShared) {
                local(i, states) = v;
                it.bias[it.biasCount] = kSharedState;
                it.biasCoef[it.biasCount++] = v;
            } else {
                // Heading excludes the shared column, so the three position columns come first and
                // heading takes the fourth.
                local(i, states + 3) = v;
            }
        }
        for (int k = 0; k < 4; ++k)
            it.pos[k] = 0.0;
        // Items keep the rows as they were before the QR, which mixes them. The later tests need
        // each measurement by itself.
        for (int k = 0; k < 3; ++k) {
            it.pos[k] = design(i, firstPos + k);
            local(i, states + shift + k) = it.pos[k];
        }
        if (headingKept)
            it.pos[3] = local(i, states + 3);
        for (int c = 0; c < 2; ++c)
            it.rhs[c] = c < rhsCols ? meas(i, c) : 0.0;
        for (int c = 0; c < rhsCols; ++c)
            localRhs(i, c) = meas(i, c);
        // The geometry normal matrix: the first design column against the first four.
        const double c0 = design(i, 0);
        normal(0, 0) += c0 * c0;
        for (int k = 0; k < 3; ++k)
            normal(0, k + 1) += c0 * it.pos[k];
    }
    local.QR(localRhs);
    // An own state without a usable pivot cannot be eliminated. The block, stack and counters are
    // still unchanged here, so the items just written are overwritten by the next record.
    for (int j = 0; j < states; ++j)
        if (j >= rows || std::fabs(local(j, j)) < kSmallDiagonal)
            return false;

    // Own states go to the common block, the rest to the stack, redundant rows to the test sum.
    for (int j = 0; j < states; ++j) {
        const int r = block.nRow;
        block.addRows(1);
        blockRhs.addRows(1);
        block.zeros(r, r + 1, 0, -1);
        for (int k = j; k < states; ++k)
            block(r, biasTotal + k) = local(j, k);
        // The stack part starts at a fixed column near the end of the block, so it does not depend
        // on how many own states other records bring.
        for (int k = 0; k < stack.nCol; ++k)
            block(r, biasCapacity + (shared ? 0 : 1) + k) = local(j, states + k);
        for (int c = 0; c < rhsCols; ++c)
            blockRhs(r, c) = localRhs(j, c);
    }
    const int kept = std::min(rows, lc);
    for (int i = states; i < kept; ++i) {
        const int r = stack.nRow;
        stack.addRows(1);
        stackRhs.addRows(1);
        // Entries left of the diagonal are written as zero, since after the QR they carry no
        // information.
        for (int k = 0; k < stack.nCol; ++k)
            stack(r, k) = k + states < i ? 0.0 : local(i, states + k);
        for (int c = 0; c < rhsCols; ++c)
            stackRhs(r, c) = localRhs(i, c);
    }
    // Rows beyond the columns have zero coefficients after the QR. What is left on their
    // right-hand side is misfit that no choice of states could remove.
    for (int i = kept; i < rows; ++i) {
        chi2 += localRhs(i, 0) * localRhs(i, 0);
        if (rhsCols > 1)
            chi2Velocity += localRhs(i, 1) * localRhs(i, 1);
        ++redundancy;
    }
    d.usedMark = 1;
    clockIndex[f] = states > 0 ? biasTotal : -1;
    clockCount[f] = states;
    biasTotal += states;
    itemCount += rows;
    return true;
}

// Brings the rows of one satellite together, which the satellite count and detectWrongSat rely on.
// Frequency as the last key gives a fixed order within a satellite.
void Catchers::sortItems() {
    std::sort(items.get(), items.get() + itemCount, [](const Item& a, const Item& b) {
        if (a.system != b.system)
            return a.system < b.system;
        if (a.channel != b.channel)
            return a.channel < b.channel;
        return a.freq < b.freq;
    });
}

// Reduces the stack to at most one row per column. With count the surplus rows enter the test sum
// and the redundancy; without it they are discarded.
bool Catchers::triangulateStack(bool count) {
    stack.QR(stackRhs);
    if (count) {
        getDimRes(stack, stackRhs);
    } else if (stack.nRow > stack.nCol) {
        stack.nRow = stackRhs.nRow = stack.nCol;
    }
    return true;
}

// Expects a factor already triangularised: only then do the rows below the last column hold pure
// misfit. With no surplus rows nothing changes.
void Catchers::getDimRes(Matrix3& factor, Matrix3& rhs) {
    if (factor.nRow <= factor.nCol)
        return;
    for (int i = factor.nCol; i < factor.nRow; ++i) {
        chi2 += rhs(i, 0) * rhs(i, 0);
        if (rhs.nCol > 1)
            chi2Velocity += rhs(i, 1) * rhs(i, 1);
    }
    redundancy += factor.nRow - factor.nCol;
    factor.nRow = rhs.nRow = factor.nCol;
}

bool Catchers::isSingular(Matrix3& factor) {
    const int n = std::min(factor.nRow, factor.nCol);
    // Written as a negated comparison so that a NaN diagonal also counts as singular.
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(factor(i, i)) >= kSmallDiagonal))
            return true;
    return false;
}

// Plain back-substitution that divides by the diagonal, so the caller has to rule out a singular
// factor first.
bool Catchers::solveStack(double* x) {
    for (int i = stack.nCol - 1; i >= 0; --i) {
        double v = stackRhs(i, 0);
        for (int j = i + 1; j < stack.nCol; ++j)
            v -= stack(i, j) * x[j];
        x[i] = v / stack(i, i);
    }
    return true;
}

void Catchers::formVeloSolution(Matrix3& rhs) {
    if (!withVelocity || rhs.nCol < 2)
        return;
    velocityCount = redundancy;
    rhs.nCol = 1;
}

void Catchers::getFullSolution() {
    // Own states from the common block, last first: each row holds its state and later ones.
    const int shift = shared ? 1 : 0;
    const int cols = withVelocity ? 2 : 1;
    for (int r = biasTotal - 1; r >= 0; --r)
        for (int c = 0; c < cols; ++c) {
            double v = blockRhs(r, c);
            for (int k = r + 1; k < biasTotal; ++k)
                v -= block(r, k) * solution(k, c);
            // The shared and position terms are already known and move to the right-hand side
            // before the division.
            for (int k = 0; k < shift + posCols; ++k)
                v -= block(r, biasCapacity + (shared ? 0 : 1) + k) * solution(biasTotal + k, c);
            solution(r, c) = v / block(r, r);
        }
}

// Appends an external position as three weighted rows, then triangularises again. Each early
// return comes before the factor is changed, so a refused position has no effect. The factor must
// have exactly the three position columns.
void Catchers::useExternInfo(Matrix3& factor, Matrix3& rhs) {
    if (chanKind != 2 || !externPos.present || !externPos.fixed || factor.nCol != 3 || rhs.nCol != 1 ||
        !rtkSettings.useExternPos || settings.noCatch)
        return;
    if (ENGINE::elapsedOfDay(epochData.epochTimeMs, externPos.time) > 5000)
        return;
    // Weight factor: the upper triangle U with U^T U = inverse covariance.
    double C[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            C[i * 3 + j] = externPos.covariance(i, j);
    if (!invertSymmetric(C, 3))
        return;
    // Multiplying by U gives the rows unit variance. For a single coordinate with variance 0.04
    // the information is 25 and U is 5, so an offset of 0.1 enters as 0.5 before the configured
    // weight.
    double U[9] = {};
    for (int i = 0; i < 3; ++i) {
        double s = C[i * 3 + i];
        for (int k = 0; k < i; ++k)
            s -= U[k * 3 + i] * U[k * 3 + i];
        if (!(s > 0.0))
            return;
        U[i * 3 + i] = std::sqrt(s);
        for (int j = i + 1; j < 3; ++j) {
            double t = C[i * 3 + j];
            for (int k = 0; k < i; ++k)
                t -= U[k * 3 + i] * U[k * 3 + j];
            U[i * 3 + j] = t / U[i * 3 + i];
        }
    }
    // The offset is taken from the current linearisation position, so it is expressed like the
    // correction being solved for.
    const Vect3d d = externPos.position - position - epochData.shift;
    const int r0 = factor.nRow;
    factor.addRows(3);
    rhs.addRows(3);
    for (int i = 0; i < 3; ++i) {
        double y = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double w = U[i * 3 + j] * rtkSettings.externPosWeight;
            factor(r0 + i, j) = w;
            y += w * d[j];
        }
        rhs(r0 + i, 0) = y;
    }
    factor.QR(rhs);
    // The external rows count as measurements: on a full factor they raise the redundancy by three
    // and add their misfit to the sum.
    getDimRes(factor, rhs);
}

// ---- tests of the solution ----

void Catchers::itemRow(const Item& it, double* a) const {
    for (int j = 0; j < stateCount; ++j)
        a[j] = 0.0;
    for (int b = 0; b < it.biasCount; ++b)
        a[it.bias[b] == kSharedState ? sharedIndex : it.bias[b]] = it.biasCoef[b];
    const int p0 = biasTotal + (shared ? 1 : 0);
    for (int k = 0; k < posCols; ++k)
        a[p0 + k] = it.pos[k];
}

// Weighted misfit of one measurement for a given state vector, computed from the row kept before
// the QR. The vector may be the solution itself or one with some rows removed.
double Catchers::itemResidual(const Item& it, const double* x) const {
    double v = it.rhs[0];
    for (int b = 0; b < it.biasCount; ++b)
        v -= it.biasCoef[b] * x[it.bias[b] == kSharedState ? sharedIndex : it.bias[b]];
    const int p0 = biasTotal + (shared ? 1 : 0);
    for (int k = 0; k < posCols; ++k)
        v -= it.pos[k] * x[p0 + k];
    return v;
}

// Assembles the complete triangular factor and from it the inverse normal matrix used by both
// detections. It reads the block and the triangulated stack, so both must still belong to the
// current solution.
void Catchers::fullFactor() {
    // Upper factor over [own states, shared, position]: the block's rows, then the stack triangle.
    const int n = stateCount;
    const int shift = shared ? 1 : 0;
    full.contiguousReset(n, n);
    full.zeros();
    for (int r = 0; r < biasTotal; ++r) {
        for (int k = r; k < biasTotal; ++k)
            full(r, k) = block(r, k);
        for (int k = 0; k < shift + posCols; ++k)
            full(r, biasTotal + k) = block(r, biasCapacity + (shared ? 0 : 1) + k);
    }
    for (int i = 0; i < shift + posCols; ++i)
        for (int k = i; k < shift + posCols; ++k)
            full(biasTotal + i, biasTotal + k) = stack(i, k);
    // inverse of the factor (upper), then the inverse normal matrix F F^T.
    work.contiguousReset(n, n);
    work.zeros();
    // Inverts the upper factor column by column from the diagonal upwards, since each entry needs
    // the ones below it in the same column.
    for (int j = 0; j < n; ++j) {
        work(j, j) = 1.0 / full(j, j);
        for (int i = j - 1; i >= 0; --i) {
            double s = 0.0;
            for (int k = i + 1; k <= j; ++k)
                s += full(i, k) * work(k, j);
            work(i, j) = -s / full(i, i);
        }
    }
    inverse.contiguousReset(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            double s = 0.0;
            for (int k = j; k < n; ++k)
                s += work(i, k) * work(j, k);
            inverse(i, j) = inverse(j, i) = s;
        }
}

// Returns a^T inv a, the share of a measurement that its own presence explains, and leaves inv a
// in g for the update in detectWrongSat.
double Catchers::leverage(const Matrix3& inv, const double* a, double* g) const {
    double h = 0.0;
    for (int r = 0; r < stateCount; ++r) {
        double s = 0.0;
        for (int c = 0; c < stateCount; ++c)
            s += inv(r, c) * a[c];
        g[r] = s;
        h += a[r] * s;
    }
    return h;
}

// Searches for the single measurement whose removal would lower the sum most. It works from the
// stored items and the full factor, not from its arguments. A result of -1 with valid false means
// that nothing could be tested.
double Catchers::detectWrongMeas(Matrix3&, Matrix3&) {
    valid = false;
    suspectCount = 0;
    if (itemCount == 0)
        return -1.0;
    fullFactor();
    const int n = stateCount;
    double a[64], g[64], x[64];
    for (int j = 0; j < n; ++j)
        x[j] = solution(j, 0);
    double best = -1.0;
    for (int i = 0; i < itemCount; ++i) {
        itemRow(items[i], a);
        const double h = leverage(inverse, a, g);
        if (!(1.0 - h > kLeastFreedom))
            continue;
        const double v = itemResidual(items[i], x);
        // The drop in the sum if this row were left out: a residual of 2 with leverage 0.5 gives 4
        // / 0.5 = 8.
        const double stat = v * v / (1.0 - h);
        if (std::isnan(stat))
            continue;
        valid = true;
        if (stat > best + tieTolerance) {
            best = stat;
            suspects[0] = i;
            suspectCount = 1;
        } else if (std::fabs(stat - best) <= tieTolerance) {
            suspects[suspectCount++] = i;
        }
    }
    return best;
}

// Does the same search with whole satellites, adding up the drop over the rows of each. The items
// must be sorted so that these rows are adjacent.
double Catchers::detectWrongSat(TYPES::CatchersType, Matrix3&, Matrix3&) {
    valid = false;
    suspectCount = 0;
    if (itemCount == 0)
        return -1.0;
    fullFactor();
    const int n = stateCount;
    double a[64], g[64], x[64];
    double best = -1.0;
    int first = 0;
    while (first < itemCount) {
        int last = first + 1;
        while (last < itemCount && items[last].system == items[first].system &&
               items[last].channel == items[first].channel)
            ++last;
        // Remove the satellite's rows one after another from copies of the inverse and solution.
        for (int r = 0; r < n; ++r) {
            // Every satellite starts from the untouched solution and inverse. The work matrix is
            // free for this because fullFactor has finished with it.
            x[r] = solution(r, 0);
            for (int c = 0; c < n; ++c)
                work(r, c) = inverse(r, c);
        }
        double sum = 0.0;
        bool usable = true;
        for (int i = first; i < last && usable; ++i) {
            itemRow(items[i], a);
            const double h = leverage(work, a, g);
            const double freedom = 1.0 - h;
            // Without this row some state could no longer be determined, so the satellite cannot
            // be judged and is passed over.
            if (!(freedom > kLeastFreedom)) {
                usable = false;
                break;
            }
            // The residual refers to the solution without the satellite's earlier rows, which is
            // what makes the single drops add up to the total.
            const double v = itemResidual(items[i], x);
            sum += v * v / freedom;
            for (int r = 0; r < n; ++r) {
                // Takes one row out without solving again. For two unit rows with values 0 and 2
                // the solution is 1 and the inverse 0.5. Removing the second has g = 0.5, v = 1
                // and freedom 0.5, giving solution 0, inverse 1 and a drop of 2, the whole former
                // sum.
                x[r] -= g[r] * v / freedom;
                for (int c = 0; c < n; ++c)
                    work(r, c) += g[r] * g[c] / freedom;
            }
        }
        if (usable && !std::isnan(sum)) {
            valid = true;
            if (sum > best + tieTolerance) {
                best = sum;
                suspectCount = 0;
                for (int i = first; i < last; ++i)
                    suspects[suspectCount++] = i;
            } else if (std::fabs(sum - best) <= tieTolerance) {
                for (int i = first; i < last; ++i)
                    suspects[suspectCount++] = i;
            }
        }
        first = last;
    }
    return best;
}

// Stores the residuals of the last solution in item order, so it must run before another iteration
// refills the items.
void Catchers::fillRes(Matrix3& fullSolution) {
    double x[64];
    for (int j = 0; j < stateCount; ++j)
        x[j] = fullSolution(j, 0);
    for (int i = 0; i < itemCount; ++i) {
        const Item& it = items[i];
        const FreqData& d = *epochData.freqData[it.freq];
        resSlot[i] = d.sys->slotOf[it.channel] + 1;
        // Packs system and type into one number: system 2 with type 1 gives 11.
        resCode[i] = static_cast<uint8_t>(it.system * 5 + d.type);
        resValue[i] = static_cast<float>(itemResidual(it, x));
    }
    resCount = itemCount;
}

// Tells whether an item's range was given a separate state. The index refers to the sorted list of
// the last solution, and an index outside it yields false.
bool Catchers::srpRange(int item) const {
    if (!rtkSettings.separateRange || heading || taskKind != 0 || item < 0 || item >= itemCount)
        return false;
    const Item& it = items[item];
    // With a single own state the record has just its common term, so nothing was separated.
    if (clockCount[it.freq] <= 1)
        return false;
    const FreqData& d = *epochData.freqData[it.freq];
    const uint8_t tag = d.sys->channelTag[it.channel];
    return (d.isSysGPS() && tag == 4) || (d.isSysBDS() && tag == 1);
}
