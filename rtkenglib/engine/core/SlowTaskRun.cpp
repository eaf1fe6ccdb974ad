// The decisions of the ambiguity task: which ambiguities are searched, whether a fix is accepted
// and at which level, and what goes back to the frequency records.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/DayTime.h"
#include "core/EngineTables.h"
#include "core/FreqData.h"
#include "core/SlowTask.h"
#include "core/SysData.h"
#include "utils/Chi2Utils.h"

namespace {

// The search and its contrast table take at most this many ambiguities.
constexpr int kMaxSearched = 24;

// Puts larger values first. Equal values fall back to ascending index, because qsort promises no
// order for ties and the ambiguity selection must be repeatable.
int byValueDescending(const void* a, const void* b) {
    const double x = static_cast<const PairIntDouble*>(a)->value,
                 y = static_cast<const PairIntDouble*>(b)->value;
    if (x != y)
        return x > y ? -1 : 1;
    return static_cast<const PairIntDouble*>(a)->index - static_cast<const PairIntDouble*>(b)->index;
}

}  // namespace

// The result is a column index of the contrast table, so it is held in 0 to 9; a configured 12
// reads as 9.
int SlowTask::getContrasLevel(int level) {
    return std::clamp(level, 0, 9);
}

void SlowTask::cLevelIncrement() {
    if (contrastLevel < 6)
        ++contrastLevel;
}

// The scale runs linearly from the start to the end value over the ramp epochs: with start 2, end
// 1 and a ramp of 10, epoch 0 gives 2.0, epoch 5 gives 1.5 and epoch 10 onwards 1.0. A ramp of
// zero epochs skips the branch and with it the division.
double SlowTask::getMinContrast(int level) {
    double s = settings.contrastScaleEnd;
    if (epochsSinceStart < settings.contrastRampEpochs)
        s += (1.0 - static_cast<double>(epochsSinceStart) / settings.contrastRampEpochs) *
             (settings.contrastScaleStart - settings.contrastScaleEnd);
    // The table has a row per ambiguity count from 1; fewer than one reads the first row.
    const int row = std::max(std::min(ambCount, kMaxSearched) - 1, 0);
    return s * rtkSettings.contrastScale * CHI2_UTILS::chi2contr(row, getContrasLevel(level));
}

// No contrast is computed for an adopted fix, hence the constant reliability. The level is set one
// below the configured one, but not under 0. A later verify run clears the acceptance in
// prepareTask().
void SlowTask::switchToFix() {
    settings.fromRTKSettings(rtkSettings);
    accepted = true;
    fixLevel = std::max(rtkSettings.fixLevel - 1, 0);
    fixReliability = 0.75;
}

int SlowTask::elapsedSince(int timeMs) const {
    return ENGINE::elapsedOfDay(epochData.epochTimeMs, timeMs);
}

// ---- one epoch ----

int SlowTask::run(bool verify) {
    // This has to come before the test of epochsSinceStart: a mode change zeroes that counter
    // here, which is what makes the filter start anew below.
    prepareTask(verify);
    prepareMeasStatus();
    const int now = epochData.epochTimeMs;
    if (epochsSinceStart == 0 ||
        (rtkSettings.maxFilterAge != 0 && elapsedSince(lastInitTime) > rtkSettings.maxFilterAge))
        init();
    else
        predict();
    ++epochCount;

    // A firm fix needs neither a measurement update nor a search. A weak one goes on, since its
    // search is still pending.
    if (accepted && !weakFix)
        return stop();  // the held fix is written out again
    update();
    // After a failed update only a pending search is reported. stop() is skipped, so the
    // ambiguities in the records and the epoch counters stay as they were.
    if (updateFailed)
        return weakFix;
    getEstimates();
    // This is a provisional count of the filter states. prepareDataForResolution() replaces it
    // once references and surplus ambiguities have left.
    ambCount = 0;
    for (int f = 0; f < freqCount; ++f)
        if (selectedFreq[f])
            ambCount += statesOf(f);

    bool singleType = true;
    for (int f = 0; f < freqCount; ++f)
        if (freqData[f]->type != TYPES::L1 && savedAmbCount[f] > 0)
            singleType = false;

    // During the first 10 s after a filter start the wait between searches is cut to 2000 ms: a
    // configured 5000 becomes 2000, while 1000 stays.
    int interval = rtkSettings.searchInterval;
    if (elapsedSince(lastInitTime) <= 10000 && !verifyMode && rtkSettings.searchInterval >= 2000)
        interval = 2000;

    // Policy 2 rules out the search in every run, policy 1 only in verify runs. The filter has
    // already been updated, so the float values remain current.
    if (rtkSettings.verifyPolicy == 2 || (rtkSettings.verifyPolicy == 1 && verify))
        return weakFix ? 1 : stop();

    // With L1 alone three ambiguities suffice; otherwise the count must exceed minAmbCount, and
    // the last term keeps out zero even if that setting is negative.
    const bool enough =
        !rtkSettings.noSearch && ((singleType && ambCount > 2) ||
                                  (!singleType && ambCount > rtkSettings.minAmbCount && ambCount != 0));
    bool due = epochsSinceStart == 0;
    if (!enough && !weakFix)
        return stop();
    if (!due && elapsedSince(lastSearchTime) < interval)
        return weakFix ? 1 : stop();
    lastSearchTime = now;
    searchStarted = 1;
    // A new fixation starts from the current filter, whereas a weak fix continues the search that
    // an earlier runFixation() imported.
    if (!weakFix)
        return runFixation();
    return runSearch();
}

// Continues a pending search for at most maxSearchRuns steps. A step result of -1 discards the fix
// and 2 means the search can be finalized; any other result leaves weakFix set, so the loop goes
// on and the next due epoch resumes from there. The return is 1 while the search is pending or
// confirmed.
int SlowTask::runSearch() {
    if (rtkSettings.maxSearchRuns <= 0)
        return 0;
    for (int k = 0; k < rtkSettings.maxSearchRuns; ++k) {
        const int r = search.run();
        bool failed = r == -1;
        if (r == 2) {
            weakFix = false;
            // The filter may have moved on since the import, so the factor and the ids are
            // rebuilt. Channels that restarted meanwhile get id slot 0 instead of passing for the
            // ones searched.
            prepareDataForResolution(true);
            failed = search.finalize(stackWork, vecWork, ambIds, refSatIds) == -1;
        }
        if (failed) {
            accepted = weakFix = false;
            firstAcceptTime = -1;
            fixLevel = rtkSettings.fixLevel;
            return 0;
        }
        if (!weakFix)
            return 1;
    }
    return 1;
}

void SlowTask::prepareTask(bool verify) {
    if (heading) {
        rtkSettings.tropoStates = 0;
        tropoPriorDone = false;
    } else if (!rtkSettings.tropoStates) {
        tropoPriorDone = false;
    }
    epochData.update(epochData.roverPos);
    settings.fromRTKSettings(rtkSettings);

    // Entered on a change of mode in either direction, and by a verify run that finds an accepted
    // fix. Zeroing epochsSinceStart makes run() initialise the filter again.
    if (verify != verifyMode || (accepted && verify)) {
        // The levels go up one step unless the mode changed without an accepted fix. Outside
        // verify mode the configured levels overwrite them further down, so the increase lasts
        // only through verify runs.
        if (verify == verifyMode || accepted) {
            fixLevel = std::min(fixLevel + 1, 3);
            contrastLevel = std::min(contrastLevel + 1, 6);
        }
        weakFix = accepted = false;
        epochData.epochCount = 0;
        epochsSinceStart = 0;
        memoryMatches = memoryMismatches = 0;
        verifyMode = verify;
    }
    // Once every frequency has a known bias the flag is set and this step does not clear it again.
    // From then on prepareMeasStatus() uses only frequencies with a known bias and lets GLONASS
    // into the search.
    if (rtkSettings.icbCheck) {
        bool all = true;
        for (int f = 0; f < freqCount; ++f)
            all = all && freqData[f]->biasKnown();
        if (all)
            rtkSettings.icbKnown = 1;
    }
    if (!verify) {
        fixLevel = rtkSettings.fixLevel;
        contrastLevel = getContrasLevel(rtkSettings.contrastLevel);
    } else {
        // fromRTKSettings() has just reloaded the thresholds, so the level carried over between
        // verify runs has to be applied again.
        settings.update(static_cast<OPT::FixLevel>(fixLevel));
    }
}

// Sets three things per frequency: whether the filter uses it, whether its ambiguities are
// searched, and whether it is formed against the first band. The working copy of the channel
// status follows, so lowering it leaves the record untouched.
void SlowTask::prepareMeasStatus() {
    const bool fixWl = rtkSettings.fixWideLane[0] != 0;
    const bool l1Ref = rtkSettings.l1ReferenceMode != 0;
    for (int f = 0; f < freqCount; ++f) {
        FreqData& d = *freqData[f];
        const int type = static_cast<int>(d.type);
        const bool wl = d.isTypeWL();
        // Until the biases count as known, a frequency with an unknown bias may still be used.
        bool used = d.biasKnown() || !rtkSettings.icbKnown;
        if (rtkSettings.wideLaneMode) {
            if (rtkSettings.gpsExtraFreqs && d.isSysGPS())
                used = used && (type == 0 || type == 2 || type == 3);
            else
                used = used && (wl || type == 0);
        } else if (wideLaneOnly) {
            used = used && wl;
        } else if (type == 0 || wl) {
            // Type 0 and the wide lanes exclude each other: with wide-lane fixing on, only the
            // wide lanes stay, otherwise only type 0. In L1 reference mode both drop out. Other
            // types are not affected.
            used = used && fixWl == wl && !l1Ref;
        }
        usedFreq[f] = used;

        const bool selected = fixWl ? wl : true;
        // Before the biases are known, GLONASS can be in the filter but is kept out of the search.
        selectedFreq[f] = rtkSettings.icbKnown ? selected : (!d.isSysGLN() && selected);
        refSelection[f] = (type == 1 || type == 2) && (l1Ref || fixWl) ? 1 : 0;

        int8_t* status = curStatusOf(f);
        if (d.status == nullptr) {
            std::fill(status, status + maxChannels, 0);
            continue;
        }
        std::copy(d.status.get(), d.status.get() + d.channelCount, status);
        const FreqData* first = d.band0();
        // These combinations also need the first band's phase, so a channel is worth no more than
        // the weaker of the two: status 3 here and 1 on the first band gives 1.
        if ((l1Ref || fixWl) && (type == 1 || type == 2) && first != nullptr && first != &d)
            for (int c = 0; c < d.channelCount; ++c)
                status[c] = std::min(status[c], first->status[c]);
    }
}

// ---- the fix ----

int SlowTask::runFixation() {
    // The import, fillSemiFixAmb() and fixCheck() all build on the factor, the ids, columnState
    // and ambCount set up here, so this comes first.
    prepareDataForResolution(false);
    search.import(stackWork, vecWork, ambIds, refSatIds);
    lastFixationTime = epochData.epochTimeMs;
    // fillSemiFixAmb() only sets marks, so those of an earlier fixation must be cleared over the
    // whole capacity.
    std::fill(fixedMask.get(), fixedMask.get() + stateCapacity, 0);
    fillSemiFixAmb();
    fixCheck();

    if (verifyMode) {
        if (!accepted)
            return stop();
    } else if (!((accepted && !weakFix) || (accepted && memoryMismatches > 3))) {
        // More than three mismatches mean the ambiguity memory has been given up, so a rejected
        // candidate has nothing left to support it.
        if (!accepted && memoryMismatches > 3)
            return stop();
        compareAmbMem();
        // Repeated agreement with the memory can accept a candidate that fixCheck() turned down:
        // at fix level 1 the second match does it.
        if (memoryMatches > rtkSettings.fixLevel)
            accepted = true;
        if (!accepted)
            return stop();
    }
    // Only an accepted fix gets here. The filter is updated before stop(), because stop() writes
    // the filter's states to the records.
    updateFilterSemiFix();
    updateFreqStatus();
    return stop();
}

// Judges the best candidate by its contrast and by how far fixing moves the position (rni).
// Acceptance then has to last for the minimum time and pass the bootstrap check where that is
// enabled, before the level is raised.
void SlowTask::fixCheck() {
    AmbValidityCriteria vc;
    vc.init();
    search.calcValidityCriteria(vc);
    const double rni = calcRNI(vecWork, vecWork2);
    // Position changes under 5 cm count fully. Beyond that the term falls from 0.975 at 0.05 m
    // through 0.725 at 0.1 m towards 0.475, and is then averaged with the contrast probability.
    const double r = rni < 0.05 ? 1.0 : 0.025 / rni + 0.475;
    fixReliability = (r + CHI2_UTILS::getPrbContrast(vc.contrast, ambCount)) / 2.0;
    const double minC = getMinContrast(contrastLevel);
    const bool ok =
        vc.contrast > minC && (!rtkSettings.normTest || vc.normTestVal < rtkSettings.normTestLimit);
    // One very good value is enough here, either a small position change or a high contrast,
    // unless strictFix demands the combined test.
    const bool alone =
        (rni < settings.rniAccept || vc.contrast > settings.contrastAccept) && !rtkSettings.strictFix;
    // When a bad ambiguity was found and that check is on, the combined test no longer counts and
    // only the stricter single criteria can pass.
    const bool pass =
        rtkSettings.badAmbCheck && vc.badAmbFound ? alone : ((ok && rni < settings.rniLimit) || alone);

    bool rescued = false;
    if (!pass) {
        accepted = false;
        if (rtkSettings.baselineRescue && rtkSettings.baselineKnown) {
            Vect3d p;
            // A known baseline can save a failed candidate if the solved position matches it.
            // getSolSF() overwrites stackWork and vecWork2, so the ambiguity factor is gone from
            // stackWork afterwards; the bootstrap check takes its input from the search instead.
            rescued = getSolSF(p) && checkBaseLine(p);
        }
        if (!rescued) {
            firstAcceptTime = -1;
            return;
        }
    }
    accepted = true;
    if (firstAcceptTime == -1)
        firstAcceptTime = epochData.epochTimeMs;
    // The candidate must keep passing for minFixTime. With 3000 ms and a first pass at 10000,
    // epoch 12000 is still refused and 13000 accepted. firstAcceptTime is kept here, so the wait
    // goes on rather than starting over.
    if (elapsedSince(firstAcceptTime) < rtkSettings.minFixTime) {
        accepted = false;
        return;
    }
    if (rtkSettings.bootstrapCheck && !verifyMode) {
        int n = 0;
        const double* best = search.getAmb(n);
        const bool confirmed =
            bootstrapper.run(search.getInputSqRtWMatrix(), search.getInputFloatEst(),
                             rtkSettings.bootstrapProb, rtkSettings.bootstrapUnfixedShare) &&
            bootstrapper.compare(best, n);
        if (!confirmed) {
            accepted = false;
            return;
        }
    }
    // A contrast of up to three times the minimum leaves the fix weak: with a minimum of 1.5, 4.0
    // is weak and 4.6 is firm. A rescued fix is not graded, its contrast not being what carried
    // it.
    if (rtkSettings.markWeakFix && !verifyMode && !rescued)
        weakFix = !(vc.contrast > 3.0 * minC);
    updateFixLevel(vc.contrast, rni);
}

// Climbs one level at a time, up to 3, while the same contrast and rni pass that level's
// thresholds. The minimum contrast is computed anew each time because it depends on the settings
// just loaded. After a failure the previous level is reloaded, so fixLevel and settings stay in
// step.
void SlowTask::updateFixLevel(double contrast, double rni) {
    while (fixLevel < 3) {
        ++fixLevel;
        settings.update(static_cast<OPT::FixLevel>(fixLevel));
        const double minC = getMinContrast(contrastLevel);
        const bool passes =
            (contrast > minC && rni < settings.rniLimit) ||
            ((rni < settings.rniAccept || contrast > settings.contrastAccept) && !rtkSettings.strictFix);
        if (passes)
            continue;
        --fixLevel;
        settings.update(static_cast<OPT::FixLevel>(fixLevel));
        return;
    }
}

bool SlowTask::getSolSF(Vect3d& position) {
    Matrix3& A = stackWork;
    Matrix3& y = vecWork2;
    A.contiguousReset(0, baseStateCount);
    y.contiguousReset(0, 1);
    for (int f = 0; f < freqCount; ++f) {
        FreqData& d = *freqData[f];
        // The receiver clock would use up a single channel, leaving nothing for the position.
        if (d.status == nullptr || d.usedCount < 2)
            continue;
        d.getWMat(TYPES::Marked, OPT::FloatPhase, false, OPT::Plain, tropoStates, false);
        if (d.formedCount >= 2)
            appendBaseRows(d, false);
    }
    if (A.nRow < A.nCol)
        return false;
    A.QR(y);
    // After the triangularisation the rows below the square part hold only residuals, so they are
    // cut off before the back substitution.
    A.nRow = y.nRow = A.nCol;
    // A tiny pivot means that a state is practically undetermined; dividing by it would give a
    // meaningless position.
    for (int i = 0; i < A.nCol; ++i)
        if (std::fabs(A(i, i)) < 1e-5)
            return false;
    if (!A.bwSubs(y))
        return false;
    // The solution is a correction to the reference position, and the first three base states are
    // its coordinates.
    position = refPosition + Vect3d(y(0, 0), y(1, 0), y(2, 0));
    return true;
}

bool SlowTask::checkBaseLine(const Vect3d& position) const {
    const Vect3d v = position - epochData.basePos;
    const double length = v.norm2();
    // A zero baseline has no elevation and would make the ratio below a division by zero.
    if (length <= 0.0)
        return false;
    // Elevation of the baseline in the rover's local frame (third axis: up).
    const double up = v * epochData.roverNeu[2];
    // Rounding can push the ratio just past 1, where asin returns NaN, hence the clamp. A rise of
    // 0.5 m over 10 m gives about 2.9 degrees.
    const double elevation = std::asin(std::clamp(up / length, -1.0, 1.0)) * 180.0 / M_PI;
    return std::fabs(elevation) <= settings.baselineElevTol &&
           std::fabs(length - rtkSettings.baselineLength) < settings.baselineLengthTol;
}

void SlowTask::compareAmbMem() {
    int agree = 0, disagree = 0;
    for (int f = 0; f < freqCount; ++f) {
        FreqData& d = *freqData[f];
        if (!usedFreq[f] || statesOf(f) == 0)
            continue;
        // The fixed values along the record's used list, its reference left out (kept in a heading task).
        int j = 0;
        // The values are packed without gaps for the reference. A channel without a state still
        // takes its place with the mask off, so the later entries stay aligned with the used list.
        for (int i = 0; i < d.usedCount; ++i) {
            if (!heading && i == d.refPos)
                continue;
            const int s = stateOf(f, d.usedList[i]);
            memValues[j] = s >= 0 ? fixedValue[s] : 0.0;
            memMask[j] = s >= 0 && fixedMask[s] != 0;
            ++j;
        }
        d.compareAmbMem(memValues.get(), memMask.get(), agree, disagree, heading);
    }
    // With minAmbCount 4, five agreeing and one disagreeing is a match, while four agreeing is a
    // mismatch. A match also makes a weak fix firm.
    if (agree > rtkSettings.minAmbCount && disagree <= 1) {
        weakFix = false;
        ++memoryMatches;
    } else {
        ++memoryMismatches;
    }
    // The higher the configured fix level, the fewer mismatches are tolerated: level 1 gives up at
    // the third. The count is then forced to 4, which runFixation() reads as no usable memory.
    if (memoryMismatches >= 4 - rtkSettings.fixLevel) {
        epochData.resetAmbMem();
        memoryMismatches = 4;
    }
}

// ---- the ambiguities handed to the search ----

void SlowTask::dropColumn(int p) {
    Matrix3& A = stackWork;
    Matrix3& X = vecWork;
    const int n = A.nCol;
    // Column p moves to the front and the factor becomes triangular again; the state is then
    // eliminated with its row, which leaves the marginal information of the others.
    if (p > 0) {
        // X holds the estimates and not a right-hand side, so it only follows the column order and
        // takes no part in the rotations.
        A.rtRolColChol(0, p, nullptr);
        X.dnRolRow(0, p);
        const int state = columnState[p];
        const AmbSearch::AmbId id = allAmbIds[p];
        for (int k = p; k > 0; --k) {
            columnState[k] = columnState[k - 1];
            allAmbIds[k] = allAmbIds[k - 1];
        }
        columnState[0] = state;
        allAmbIds[0] = id;
    }
    // columnState and allAmbIds describe the columns of the factor and must shift with them, or
    // later fixed values would land in the wrong states.
    for (int k = 0; k < n - 1; ++k) {
        columnState[k] = columnState[k + 1];
        allAmbIds[k] = allAmbIds[k + 1];
    }
    X.delRow(0);
    if (std::fabs(A(0, 0)) >= Matrix3::eps) {
        A.delRowCol(0);
        return;
    }
    // Without information of its own the state's row still holds the others' information: fold it
    // back into the factor.
    A.delCol(0);
    // Deleting the first column leaves one element below each diagonal. Each rotation clears one
    // of them from the top down: a 3 x 2 remainder takes two, after which the last row is zero and
    // can go.
    for (int j = 0; j + 1 < A.nRow && j < A.nCol; ++j) {
        Matrix3::Rotation rot;
        double r = 0.0;
        rot.init(A(j, j), A(j + 1, j), &r);
        A.gax2dRow(rot, j, j + 1, j, -1);
        A(j, j) = r;
        A(j + 1, j) = 0.0;
    }
    A.delRow(A.nRow - 1);
}

// The inverse of stateOf(), found by counting along the saved list. Outside a heading task the
// reference has no state and is skipped: with first state 5, list 3, 7, 9 and refIndex 1, state 5
// is channel 3 and state 6 is channel 9. Base states give -1 in both results, so callers test freq
// before indexing with it.
int SlowTask::channelOfState(int state, int& freq) const {
    for (int f = 0; f < freqCount; ++f) {
        if (state < stateStart[f] || state >= stateStart[f + 1])
            continue;
        freq = f;
        const uint8_t* list = prevChannelsOf(f);
        int s = stateStart[f];
        for (int i = 0; i < savedAmbCount[f]; ++i) {
            if (!heading && i == refIndex[f])
                continue;
            if (s == state)
                return list[i];
            ++s;
        }
    }
    freq = -1;
    return -1;
}

bool SlowTask::isNewSince(int startTime) const {
    return ENGINE::elapsedOfDay(startTime, lastFixationTime) < elapsedSince(lastFixationTime);
}

void SlowTask::prepareDataForResolution(bool afterSearch) {
    // The base states come first in the triangular filter factor, so its trailing block is already
    // the ambiguities' information with the base states integrated out.
    const int nb = baseStateCount, n = filter.nVar, na = n - nb;
    Matrix3& A = stackWork;
    Matrix3& X = vecWork;
    A.contiguousReset(na, na);
    X.contiguousReset(na, 1);
    for (int i = 0; i < na; ++i) {
        for (int j = 0; j < na; ++j)
            A(i, j) = j >= i ? filter.S(nb + i, nb + j) : 0.0;
        X(i, 0) = filter.x(nb + i, 0);
        columnState[i] = nb + i;
    }
    for (int k = 0; k < na; ++k) {
        int f = -1;
        const int c = channelOfState(columnState[k], f);
        if (f < 0) {
            allAmbIds[k].reset();
            continue;
        }
        const FreqData& d = *freqData[f];
        // Slots are shifted by one so that 0 is free to mean no matching satellite.
        int slot = d.sys->slotOf[c] + 1;
        if (afterSearch && isNewSince(d.startTime[c]))
            slot = 0;
        allAmbIds[k] = AmbSearch::AmbId(static_cast<int>(d.type), f / 5, slot);
    }
    // Frequencies outside the search go to the end and leave.
    for (int p = na - 1; p >= 0; --p) {
        int f = -1;
        channelOfState(columnState[p], f);
        // Going down from the last column keeps the indices still to be visited valid after a
        // removal. The sign of f is tested first because it indexes selectedFreq.
        if (f < 0 || !selectedFreq[f])
            dropColumn(p);
    }

    if (heading) {
        // Every ambiguity against its frequency's reference; the reference then leaves.
        for (int f = freqCount - 1; f >= 0; --f) {
            if (!selectedFreq[f] || statesOf(f) == 0 || refChannel[f] < 0)
                continue;
            const int refState = stateOf(f, refChannel[f]);
            int r = -1;
            for (int k = 0; k < A.nCol; ++k)
                if (columnState[k] == refState)
                    r = k;
            if (r < 0)
                continue;
            // Writing each ambiguity as its difference plus the reference moves all their columns
            // onto the reference: a*Na + b*Nb + r*Nr equals a*(Na-Nr) + b*(Nb-Nr) + (a+b+r)*Nr.
            // The other columns stay as they are.
            for (int i = 0; i < A.nRow; ++i) {
                double sum = 0.0;
                for (int k = 0; k < A.nCol; ++k)
                    if (columnState[k] >= stateStart[f] && columnState[k] < stateStart[f + 1])
                        sum += A(i, k);
                A(i, r) = sum;
            }
            for (int k = 0; k < A.nCol; ++k)
                if (k != r && columnState[k] >= stateStart[f] && columnState[k] < stateStart[f + 1])
                    X(k, 0) -= X(r, 0);
            // The summed column has entries below the diagonal. The factor must be triangular
            // again before dropColumn() can take the reference out.
            A.QRUpdateCol(r);
            dropColumn(r);
        }
    }
    ambCount = A.nCol;

    if (ambCount > std::min(rtkSettings.maxAmbCount, kMaxSearched) || !rtkSettings.qzssFix)
        selectBest();

    for (int k = 0; k < ambCount && k < kMaxSearched; ++k)
        ambIds[k] = allAmbIds[k];
    for (int f = 0; f < freqCount; ++f) {
        refSatIds[f] = 0;
        const int c = refChannel[f];
        if (!selectedFreq[f] || statesOf(f) == 0 || c < 0)
            continue;
        const FreqData& d = *freqData[f];
        if (afterSearch && isNewSince(d.startTime[c]))
            continue;
        refSatIds[f] = d.sys->slotOf[c] + 1;
    }
}

void SlowTask::selectBest() {
    Matrix3& A = stackWork;
    const int n = A.nCol;
    // The squared length of a column is that ambiguity's diagonal element of the information
    // matrix, so a larger value means a better determined ambiguity.
    for (int k = 0; k < n; ++k) {
        double info = 0.0;
        for (int i = 0; i <= k && i < A.nRow; ++i)
            info += A(i, k) * A(i, k);
        int f = -1;
        const int c = channelOfState(columnState[k], f);
        candFreq[k] = f;
        candSat[k] = c;
        if (f < 0) {
            candidates[k] = {k, -1.0};
            placed[k] = 0;
            continue;
        }
        const FreqData& d = *freqData[f];
        // A wide lane's information is rescaled with the phase weight and frequency of its second
        // band, to compare with the other candidates. The sign vanishes in the square: a ratio of
        // -0.5 leaves a quarter.
        if (d.isTypeWL()) {
            const int sys = d.system, type = static_cast<int>(d.type);
            const int band2 = ENGINE::kWideLaneBands[type - TYPES::WL12][1];
            const double fW = ENGINE::kFreq0[sys][type], f2 = ENGINE::kFreq0[sys][band2];
            const int signal = rtkSettings.wideLaneSignal[sys][type - TYPES::WL12];
            const double w2 = epochData.freq(sys, band2).phaseZenithWeight[signal];
            const double ratio = w2 * -1.0 * fW / (d.wPhaseZ() * f2);
            info *= ratio * ratio;
        }
        if (!rtkSettings.qzssFix && d.isSysQZSS(c))
            info = -1.0;
        candidates[k] = {k, info};
        placed[k] = 0;
    }
    std::copy(candidates.get(), candidates.get() + n, orderedCandidates.get());
    std::qsort(orderedCandidates.get(), static_cast<size_t>(n), sizeof(PairIntDouble), byValueDescending);

    // Regroup: the other frequencies of a satellite follow one of a higher band.
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const int k = orderedCandidates[i].index;
        if (placed[k])
            continue;
        placed[k] = 1;
        candidates[m++] = orderedCandidates[i];
        // An L1 entry pulls nothing forward. Any other brings its satellite's remaining
        // ambiguities up behind it, so they tend to survive the cut together: A on L2, B on L1, A
        // on L1 becomes A on L2, A on L1, B on L1.
        if (candFreq[k] < 0 || freqData[candFreq[k]]->type == TYPES::L1)
            continue;
        const FreqData& d = *freqData[candFreq[k]];
        for (int j = i + 1; j < n; ++j) {
            const int q = orderedCandidates[j].index;
            if (placed[q] || candFreq[q] < 0 || freqData[candFreq[q]]->system != d.system ||
                candSat[q] != candSat[k])
                continue;
            placed[q] = 1;
            candidates[m++] = orderedCandidates[j];
        }
    }

    int keep = std::min({ambCount, rtkSettings.maxAmbCount, kMaxSearched});
    settings.maxSearchAmb = keep;
    // Excluded candidates carry -1 and have sorted to the end, so trimming from there removes
    // them, though one candidate is always left.
    while (keep > 1 && candidates[keep - 1].value < 0.0)
        --keep;
    // The rest leave the factor, from the highest index down.
    for (int k = 0; k < n; ++k)
        placed[k] = 0;
    // From here placed marks the columns to keep, by their index in the factor.
    for (int i = 0; i < keep; ++i)
        placed[candidates[i].index] = 1;
    for (int k = n - 1; k >= 0; --k)
        if (!placed[k])
            dropColumn(k);
    ambCount = keep;
}

void SlowTask::fillSemiFixAmb() {
    int n = 0;
    const double* best = search.getAmb(n);
    for (int k = 0; k < ambCount && k < n; ++k) {
        const int s = columnState[k];
        double value = best[k];
        // In a heading task the search works on differences to the reference, while the states are
        // undifferenced. A found 3 with a reference state of 0.4 is stored as 3.4, and the record
        // gets 3 again below.
        if (heading) {
            int f = -1;
            channelOfState(s, f);
            const int refState = f >= 0 ? stateOf(f, refChannel[f]) : -1;
            if (refState >= 0)
                value += filter.x(refState, 0);
        }
        fixedValue[s] = value;
        fixedMask[s] = 1;
    }
    for (int f = 0; f < freqCount; ++f) {
        FreqData& d = *freqData[f];
        if (d.mark)
            std::fill(d.mark.get(), d.mark.get() + d.channelCount, 0);
    }
    for (int f = 0; f < freqCount; ++f) {
        FreqData& d = *freqData[f];
        if (!selectedFreq[f] || statesOf(f) == 0 || d.mark == nullptr)
            continue;
        const int refState = heading && refChannel[f] >= 0 ? stateOf(f, refChannel[f]) : -1;
        const double refFloat = refState >= 0 ? filter.x(refState, 0) : 0.0;
        const uint8_t* list = prevChannelsOf(f);
        for (int i = 0; i < savedAmbCount[f]; ++i) {
            const int c = list[i];
            // The reference has no state here; its ambiguity is zero by definition and counts as
            // fixed.
            if (!heading && c == refChannel[f]) {
                d.ambFloat[c] = 0.0;
                d.ambAux[c] = 0.0;
                d.mark[c] = 1;
                continue;
            }
            const int s = stateOf(f, c);
            if (s < 0 || !fixedMask[s])
                continue;
            d.ambFloat[c] = fixedValue[s] - (heading ? refFloat : 0.0);
            d.ambAux[c] = fixedValue[s] - filter.x(s, 0);
            d.mark[c] = 1;
        }
    }
}

void SlowTask::updateFreqStatus() {
    for (int f = 0; f < freqCount; ++f) {
        FreqData& d = *freqData[f];
        if (savedAmbCount[f] == 0 || d.status == nullptr)
            continue;
        // A verify run writes to the second status array, so the live status stays unchanged.
        int8_t* status = verifyMode ? d.statusPrev.get() : d.status.get();
        const uint8_t* list = prevChannelsOf(f);
        for (int i = 0; i < savedAmbCount[f]; ++i) {
            const int c = list[i];
            // Among the channels in the filter, 3 marks a fixed ambiguity and 2 one that is still
            // float.
            status[c] = usedFreq[f] && selectedFreq[f] && d.mark[c] ? 3 : 2;
        }
    }
}

int SlowTask::stop() {
    for (int f = 0; f < freqCount; ++f) {
        FreqData& d = *freqData[f];
        if (d.amb == nullptr)
            continue;
        double* amb = verifyMode ? d.ambPrev.get() : d.amb.get();
        const FreqData* first = d.band0();
        const int refState = heading && refChannel[f] >= 0 ? stateOf(f, refChannel[f]) : -1;
        const double refValue = refState >= 0 ? filter.x(refState, 0) : 0.0;
        const uint8_t* list = prevChannelsOf(f);
        for (int i = 0; i < savedAmbCount[f]; ++i) {
            const int c = list[i];
            double value = 0.0;
            if (heading || c != refChannel[f]) {
                const int s = stateOf(f, c);
                value = s >= 0 ? filter.x(s, 0) - refValue : 0.0;
            }
            // In L1 reference mode the ambiguity is scaled by the wavelength ratio: wavelengths of
            // 0.24 and 0.20 m give a factor of -0.2.
            if (rtkSettings.l1ReferenceMode && first != nullptr)
                value *= 1.0 - d.evalLamda(c) / first->evalLamda(c);
            amb[c] = value;
        }
        d.usedMark = usedFreq[f];
        // The float and fixed passes take the record's phase less these ambiguities.
        if (!verifyMode && savedAmbCount[f] > 0)
            d.ambDerived = 1;
    }
    if (!verifyMode && rtkSettings.wideLaneMode)
        for (int s = 0; s < epochData.sysCount; ++s)
            for (TYPES::FreqType wl : {TYPES::WL12, TYPES::WL13}) {
                SysData& y = epochData.sysOf(s);
                if (accepted)
                    y.ambL1WLtoL2(wl);
                else
                    y.floatL1WLtoL2(wl);
            }
    // The counters advance only for epochs that end here. If the very first update fails,
    // epochsSinceStart is still 0 and the next run initialises the filter again.
    ++epochsSinceStart;
    ++epochData.epochCount;
    return accepted;
}
