/*
 * Carries one square-root information filter (an upper triangle S with S x = g) from epoch to
 * epoch. Its states are the position offset, an optional heading, two optional troposphere states
 * and one block of ambiguities per frequency. updateFilterStructure() rebuilds the layout through
 * init() or adapts it through predict(); both end in store(), which records the channel lists that
 * the next predict() compares against. After that, update() turns range and phase observations
 * into filter rows, and getEstimates() solves for the position and its variance. The scratch
 * matrices stackWork, vecWork, vecWork2 and rowWork are shared between these steps, so their
 * contents do not outlive the step that filled them.
 */
#include "core/SlowTask.h"

#include <algorithm>
#include <cmath>

#include "core/EngineTables.h"
#include "core/FreqData.h"
#include "core/Storage.h"
#include "core/SysData.h"

namespace {

constexpr int kSearchAmbiguities = 24;

// Gives 128 ambiguities, or 64 for wide lanes, doubled unless half capacity is asked for: wide
// lanes at half capacity get 64, the full set 256. Callers add 6 for the three position, one
// heading and two troposphere states.
int ambiguityCapacityOf(bool halfCapacity, bool wideLaneOnly) {
    return (wideLaneOnly ? 64 : 128) * (halfCapacity ? 1 : 2);
}

// Work arrays are indexed by channel number, so the frequency with the most channels sets their
// size.
int largestChannelCount(EpochData& e) {
    int n = 0;
    for (int f = 0; f < e.freqCount; ++f)
        n = std::max(n, e.freqData[f]->channelCount);
    return n;
}

}  // namespace

// Members initialise in declaration order, whatever the order written here, so the matrix sizes
// are computed from the parameters and do not rely on maxChannels or ambCapacity being set
// already.
SlowTask::SlowTask(EpochData& data, bool heading_, bool halfCapacity, bool wideLaneOnly_)
    : heading(heading_),
      wideLaneOnly(wideLaneOnly_),
      baseStateCount(3 + (heading_ ? 1 : 0)),
      rtkSettings(data.settings),
      epochData(data),
      filter(ambiguityCapacityOf(halfCapacity, wideLaneOnly_) + 6),
      search(kSearchAmbiguities, 5, 4),
      bootstrapper(kSearchAmbiguities),
      rowWork(largestChannelCount(data) + 1, largestChannelCount(data) + 7, false),
      stackWork(ambiguityCapacityOf(halfCapacity, wideLaneOnly_) + 6,
                ambiguityCapacityOf(halfCapacity, wideLaneOnly_) + 6, false),
      vecWork(ambiguityCapacityOf(halfCapacity, wideLaneOnly_) + 6, 1, false),
      vecWork2(ambiguityCapacityOf(halfCapacity, wideLaneOnly_) + 6, 1, false),
      rowRhs(largestChannelCount(data) + 1, 1, false),
      maxChannels(largestChannelCount(data)),
      ambCapacity(ambiguityCapacityOf(halfCapacity, wideLaneOnly_)),
      stateCapacity(ambiguityCapacityOf(halfCapacity, wideLaneOnly_) + 6) {
    // All GLONASS frequencies first, then the others, each group in the engine's order.
    for (int pass = 0; pass < 2; ++pass)
        for (int f = 0; f < data.freqCount; ++f)
            if ((data.freqData[f]->system == TYPES::GLN) == (pass == 0))
                freqData[freqCount++] = data.freqData[f];

    int bytes = 0;
    // The status and channel tables hold maxChannels entries for each of kRecords frequency slots.
    const int perFreq = EpochData::kRecords * maxChannels;
    fixedMask = ENGINE::zeroedArray<uint8_t>(true, stateCapacity, bytes);
    fixedValue = ENGINE::zeroedArray<double>(true, stateCapacity, bytes);
    curStatus = ENGINE::zeroedArray<int8_t>(true, perFreq, bytes);
    prevStatus = ENGINE::zeroedArray<int8_t>(true, perFreq, bytes);
    prevChannels = ENGINE::zeroedArray<uint8_t>(true, perFreq, bytes);
    savedAmbCount = ENGINE::zeroedArray<int>(true, EpochData::kRecords, bytes);
    allAmbIds = ENGINE::zeroedArray<AmbSearch::AmbId>(true, stateCapacity, bytes);
    candidates = ENGINE::zeroedArray<PairIntDouble>(true, ambCapacity, bytes);
    orderedCandidates = ENGINE::zeroedArray<PairIntDouble>(true, ambCapacity, bytes);
    placed = ENGINE::zeroedArray<uint8_t>(true, ambCapacity, bytes);
    candFreq = ENGINE::zeroedArray<int>(true, ambCapacity, bytes);
    candSat = ENGINE::zeroedArray<int>(true, ambCapacity, bytes);
    inOld = ENGINE::zeroedArray<uint8_t>(true, maxChannels, bytes);
    inNew = ENGINE::zeroedArray<uint8_t>(true, maxChannels, bytes);
    // Holds the geometry columns from mapBaseColumns() followed by one column per ambiguity state
    // of a single frequency.
    columnMap = ENGINE::zeroedArray<int>(true, maxChannels + 7, bytes);
    memValues = ENGINE::zeroedArray<double>(true, maxChannels, bytes);
    memMask = ENGINE::zeroedArray<bool>(true, maxChannels, bytes);
    columnState = ENGINE::zeroedArray<int>(true, stateCapacity, bytes);

    filter.reset(0);
    rowWork.reset(0, 0);
    stackWork.reset(0, 0);
    vecWork.reset(0, 1);
    vecWork2.reset(0, 1);
    rowRhs.reset(0, 1);
    // -1 marks a frequency without a reference channel.
    for (int f = 0; f < EpochData::kRecords; ++f)
        refIndex[f] = refChannel[f] = -1;
    memoryBytes = bytes + filter.memory + search.memory + bootstrapper.memory + rowWork.memory() +
                  stackWork.memory() + vecWork.memory() + vecWork2.memory() + rowRhs.memory();
}

// The filter matrices stay as they are. With epochsSinceStart at 0 the next
// updateFilterStructure() takes the init() path, and that is where the states are rebuilt.
void SlowTask::reset() {
    weakFix = false;
    accepted = false;
    verifyMode = false;
    epochData.epochCount = 0;
    epochsSinceStart = 0;
    memoryMatches = memoryMismatches = 0;
}

// ---- layout ----

int SlowTask::savedStates(int f) const {
    // Counts states in the layout recorded by the last store(). Outside heading mode the reference
    // channel has no state of its own, so six saved channels give five states; in heading mode
    // they give six.
    const int n = savedAmbCount[f];
    if (n == 0)
        return 0;
    return heading ? n : n - 1;
}

// Heading mode works without a reference channel, so there a non-empty list is enough.
bool SlowTask::hasList(int f) const {
    const FreqData& d = *freqData[f];
    return usedFreq[f] && d.formedCount > 0 && (heading || d.refChannel >= 0);
}

// The same count for the lists of this epoch. It is valid once defineRef() has run, because it
// reads formedCount and refChannel.
int SlowTask::currentStates(int f) const {
    if (!hasList(f))
        return 0;
    return heading ? freqData[f]->formedCount : freqData[f]->formedCount - 1;
}

// Finds the state by walking the saved channel list and skipping the reference. With list {2, 5,
// 7, 9}, refIndex 1 and stateStart 10, channels 2, 7 and 9 give 10, 11 and 12, while 5 gives -1,
// as does a channel not in the list. List and stateStart must describe the same layout, which
// holds after store().
int SlowTask::stateOf(int f, int channel) const {
    const int n = savedAmbCount[f];
    const uint8_t* list = prevChannelsOf(f);
    int s = stateStart[f];
    for (int i = 0; i < n; ++i) {
        if (!heading && i == refIndex[f])
            continue;
        if (list[i] == channel)
            return s;
        ++s;
    }
    return -1;
}

bool SlowTask::troposphereWanted() const {
    return !heading && rtkSettings.tropoStates != 0;
}

// An epoch limit of -1 applies the seed in each epoch.
bool SlowTask::initPosApplies() const {
    return rtkSettings.useInitPos &&
           (epochCount < rtkSettings.initPosEpochs || rtkSettings.initPosEpochs == -1);
}

// Position states are offsets from refPosition, and both callers set that to roverPos, so the seed
// is passed as a difference from roverPos.
void SlowTask::seedPosition() {
    filter.useInitPos(epochData.seedPos - epochData.roverPos, rtkSettings.initPosWeight);
}

TYPES::FreqSelection SlowTask::selectionOf(int f) const {
    return refSelection[f] == 1 ? TYPES::WithL1 : TYPES::Own;
}

// ---- start and time update ----

void SlowTask::init() {
    epochData.epochCount = 0;
    epochsSinceStart = 0;
    tropoPriorDone = false;
    accepted = false;
    memoryMatches = memoryMismatches = 0;
    refPosition = epochData.roverPos;
    const bool tropo = troposphereWanted();
    // The troposphere states are part of the base block, so the count must change before the
    // frequency blocks are placed behind it.
    if (tropo != tropoStates) {
        baseStateCount += tropo ? 2 : -2;
        tropoStates = tropo;
    }
    lastInitTime = lastSearchTime = epochData.epochTimeMs;
    firstAcceptTime = -1;

    // Base states come first, then one block per frequency, with stateStart[freqCount] as the end.
    // Three base states and two frequencies with 6 and 5 formed channels give starts 3 and 8 and
    // end 12. defineRef() has to precede currentStates(), which depends on its result.
    int n = baseStateCount;
    for (int f = 0; f < freqCount; ++f) {
        freqData[f]->defineRef(selectionOf(f));
        stateStart[f] = n;
        n += currentStates(f);
    }
    stateStart[freqCount] = n;
    filter.reset(n);
    if (initPosApplies())
        seedPosition();
    store();
}

void SlowTask::predict() {
    const bool tropo = troposphereWanted();
    if (tropo != tropoStates) {
        if (tropo) {
            // Both insertions use the index just behind the base block, ahead of the ambiguities.
            // Removal takes the higher index first so that the lower one still points at the right
            // state.
            filter.insVar(baseStateCount);
            filter.insVar(baseStateCount);
            baseStateCount += 2;
        } else {
            filter.delVar(baseStateCount - 1);
            filter.delVar(baseStateCount - 2);
            baseStateCount -= 2;
        }
        tropoStates = tropo;
    }

    const double fading = rtkSettings.fadingFactor;
    if (initPosApplies()) {
        filter.predict(2, fading, nullptr);
        seedPosition();
    } else {
        // The position is refPosition plus the state, so old minus new reference is what the state
        // must gain to describe the same point. If a coordinate of the reference goes from 10 to
        // 12, the shift is -2 and a state of 0.5 becomes -1.5: both mean 10.5.
        Vect3d shift = refPosition - epochData.roverPos;
        if (epochData.floatHold && rtkSettings.l1ReferenceMode)
            filter.predict(2, fading, &shift);
        else
            filter.predict(2, fading, nullptr);
    }
    // Moved after the shift has been formed from the old value.
    refPosition = epochData.roverPos;

    // Each frequency starts where the previous one now ends.
    int n = baseStateCount;
    // While this loop runs, the blocks before f have the new layout and those from f on still have
    // the old one. Frequencies must therefore be handled in ascending order.
    for (int f = 0; f < freqCount; ++f) {
        stateStart[f] = n;
        if (heading)
            predictFreqHeading(f);
        else
            predictFreq(f);
        n += currentStates(f);
    }
    stateStart[freqCount] = n;
    // Has to come last: the steps above read the previous channel lists, references and flags that
    // this overwrites.
    store();
}

void SlowTask::predictFreq(int f) {
    FreqData& d = *freqData[f];
    const int s0 = stateStart[f];
    // Taken from the saved layout, before defineRef() chooses this epoch's reference.
    int oldCount = savedStates(f);
    const int n = savedAmbCount[f];
    const uint8_t* oldList = prevChannelsOf(f);
    int oldRef = n > 0 ? refChannel[f] : -1;

    d.defineRef(selectionOf(f));
    const bool usedNow = hasList(f);
    const int newRef = usedNow ? d.refChannel : -1;

    // Channels that hold a state, before and now.
    std::fill(inOld.get(), inOld.get() + maxChannels, 0);
    // The flags leave out the reference, so they mark just the channels that own a state in the
    // filter.
    std::fill(inNew.get(), inNew.get() + maxChannels, 0);
    for (int i = 0; i < n; ++i)
        if (oldList[i] != oldRef)
            inOld[oldList[i]] = 1;
    if (usedNow)
        for (int i = 0; i < d.formedCount; ++i)
            if (d.formedList[i] != newRef)
                inNew[d.formedList[i]] = 1;

    if (oldCount >= 2 && newRef != oldRef) {
        // j is the place of the new reference's state in the old block, r the place of the old
        // reference in the new block. For channels {1, 3, 5, 8}, s0 = 3, old reference 3 and new
        // reference 8, the old block 1, 5, 8 gives j = 5 and the new block 1, 3, 5 gives r = 4.
        if (usedNow && newRef >= 0 && inOld[newRef]) {
            // The new reference's state becomes the old reference against the new one, at the
            // old reference's place in channel order.
            int j = s0, r = s0;
            for (int i = 0; i < n; ++i) {
                const int c = oldList[i];
                if (c == oldRef || c == newRef)
                    continue;
                j += c < newRef;
                r += c < oldRef;
            }
            filter.changeRef(s0, s0 + oldCount, j, r);
            // The flags must follow the exchange: the old reference now owns a state and the new
            // one does not. Otherwise walkStates() would count positions wrongly.
            inOld[newRef] = 0;
            if (oldRef >= 0)
                inOld[oldRef] = 1;
        } else {
            // Nothing to re-express against: the frequency starts again without information.
            for (int k = 0; k < oldCount; ++k)
                filter.delVar(s0);
            // With the old flags cleared, walkStates() inserts the new channels as unknown states.
            std::fill(inOld.get(), inOld.get() + maxChannels, 0);
            oldCount = 0;
        }
    }

    walkStates(s0);

    // Runs after walkStates(), when the block has exactly the states of the current list.
    if (usedNow)
        correctBias(f);
    // A flip of the semi-integer flag rescales the whole block, by 2 when it turns on and by one
    // half when it turns off, so that two flips cancel.
    if (usedNow && prevSemi[f] != d.semiIntAmb()) {
        const int k = currentStates(f);
        filter.scaleVar(d.semiIntAmb() ? 2.0 : 0.5, s0, s0 + k);
    }
}

// Without a reference, each listed channel owns a state. No re-expression is needed, and keeping,
// deleting and inserting channels covers the layout change.
void SlowTask::predictFreqHeading(int f) {
    FreqData& d = *freqData[f];
    const int s0 = stateStart[f];
    const int n = savedAmbCount[f];
    const uint8_t* oldList = prevChannelsOf(f);
    d.defineRef(selectionOf(f));
    const bool usedNow = hasList(f);

    std::fill(inOld.get(), inOld.get() + maxChannels, 0);
    std::fill(inNew.get(), inNew.get() + maxChannels, 0);
    for (int i = 0; i < n; ++i)
        inOld[oldList[i]] = 1;
    if (usedNow)
        for (int i = 0; i < d.formedCount; ++i)
            inNew[d.formedList[i]] = 1;
    walkStates(s0);
    if (usedNow && prevSemi[f] != d.semiIntAmb())
        filter.scaleVar(d.semiIntAmb() ? 2.0 : 0.5, s0, s0 + currentStates(f));
}

void SlowTask::walkStates(int s0) {
    // Both lists are in channel order: a channel kept keeps its state, one lost loses it and a new
    // one gets a state without information.
    int p = s0;
    for (int c = 0; c < maxChannels; ++c) {
        if (inOld[c] && inNew[c]) {
            ++p;
        } else if (inOld[c]) {
            // p stays, because the next state slides into the freed place. From s0 = 3 with old
            // {2, 5} and new {2, 3}: channel 2 is kept at 3, channel 3 is inserted at 4, and
            // channel 5, now at 5, is deleted.
            filter.delVar(p);
        } else if (inNew[c]) {
            filter.insVar(p);
            ++p;
        }
    }
}

// Moves the ambiguity states when the inter-frequency bias in use changes, so that the filter
// keeps its information. A frequency whose channel step is zero has no such dependence and returns
// at once.
void SlowTask::correctBias(int f) {
    FreqData& d = *freqData[f];
    const int sys = d.system, type = static_cast<int>(d.type);
    const double step = ENGINE::kFreqStep[sys][type];
    if (step == 0.0 || d.refChannel < 0)
        return;
    const double before = prevIcbFlag[f] ? prevIcbValue[f] : 0.0;
    const double now = d.biasKnown() ? *d.glnBias : 0.0;
    const double t = step / ENGINE::kFreq0[sys][type] * (before - now);
    if (std::fabs(t) <= 1e-4)
        return;
    // The states move by delta: g gains S delta.
    const int s0 = stateStart[f];
    const int k = currentStates(f);
    const int k0 = d.sys->freqNumber[d.refChannel];
    Matrix3& delta = vecWork;
    delta.reset(k, 1);
    int i = 0;
    for (int j = 0; j < d.formedCount; ++j) {
        const int c = d.formedList[j];
        if (c == d.refChannel)
            continue;
        // The change grows with the distance of the channel's frequency number from the
        // reference's. With numbers 4 and -2, t = 0.001 and a wavelength of 0.2, it is 6 * 0.001 /
        // 0.2 = 0.03.
        delta(i++, 0) = (d.sys->freqNumber[c] - k0) * t / d.evalLamda(c);
    }
    // Rows above the block are included because their right-hand sides also contain these states.
    // S is upper triangular, so the sum starts at the diagonal and rows below the block need
    // nothing. S itself is unchanged, which leaves the variances as they were.
    for (int r = 0; r < s0 + k; ++r) {
        double sum = 0.0;
        for (int j = std::max(r, s0); j < s0 + k; ++j)
            sum += filter.S(r, j) * delta(j - s0, 0);
        filter.g(r, 0) += sum;
    }
    for (int j = 0; j < k; ++j)
        filter.x(s0 + j, 0) += delta(j, 0);
}

// Records the layout just built. Filter blocks and stateStart must already match the current
// lists, since stateOf() and the next predict() combine them with what is saved here.
void SlowTask::store() {
    savedTropo = tropoStates;
    for (int f = 0; f < freqCount; ++f) {
        FreqData& d = *freqData[f];
        int8_t* saved = prevStatusOf(f);
        const int8_t* now = curStatusOf(f);
        if (hasList(f)) {
            refChannel[f] = d.refChannel;
            refIndex[f] = d.refPos;
            std::copy(now, now + maxChannels, saved);
            std::copy(d.formedList.get(), d.formedList.get() + d.formedCount, prevChannelsOf(f));
            prevIcbFlag[f] = d.biasKnown();
            prevIcbValue[f] = *d.glnBias;
            prevSemi[f] = d.semiIntAmb();
            savedAmbCount[f] = d.formedCount;
        } else {
            refChannel[f] = refIndex[f] = -1;
            // Without a list, negative statuses are kept and positive ones are capped at 1: 3
            // becomes 1, while 0 and -2 stay.
            for (int c = 0; c < maxChannels; ++c)
                saved[c] = now[c] < 0 ? now[c] : (now[c] > 1 ? 1 : now[c]);
            savedAmbCount[f] = 0;
        }
    }
}

void SlowTask::updateFilterStructure(int age) {
    // The filter survives up to and including the age limit: with maxFilterAge 5000 an age of 5000
    // keeps it and 5001 restarts it. A limit of 0 disables the test.
    const bool keep =
        epochsSinceStart > 0 && (rtkSettings.maxFilterAge == 0 || rtkSettings.maxFilterAge >= age);
    if (keep)
        predict();
    else
        init();
    ++epochCount;
}

// Writes the fixed values into the solution vector alone; S and g keep the float information.
void SlowTask::updateFilterSemiFix() {
    for (int i = 0; i < filter.nVar; ++i)
        if (fixedMask[i])
            filter.x(i, 0) = fixedValue[i];
}

// ---- measurement update ----

void SlowTask::appendRows(Matrix3& rows, Matrix3& rhs, int rowCount, const int* columns, int columnCount) {
    // Adds rows below those already stacked, sending source column j to columns[j] and dropping it
    // when that entry is negative. The row is zeroed first so that states without a source column
    // get coefficient zero.
    Matrix3& A = stackWork;
    Matrix3& y = vecWork2;
    for (int i = 0; i < rowCount; ++i) {
        const int r = A.nRow;
        A.addRows(1);
        y.addRows(1);
        A.zeros(r, r + 1, 0, -1);
        for (int j = 0; j < columnCount; ++j)
            if (columns[j] >= 0)
                A(r, columns[j]) = rows(i, j);
        y(r, 0) = rhs(i, 0);
    }
}

// Returns the number of columns mapped: heading designs give 3, 0, 1, 2, others 0, 1, 2 and, with
// troposphere, 3 and 4. The clock has no filter state, so callers outside heading mode must have
// removed its column before using the map.
int SlowTask::mapBaseColumns() {
    // A heading task's designs carry the heading column first; its state follows the position.
    int cols = 0;
    if (heading)
        columnMap[cols++] = 3;
    for (int k = 0; k < 3; ++k)
        columnMap[cols++] = k;
    if (tropoStates) {
        columnMap[cols++] = 3 + (heading ? 1 : 0);
        columnMap[cols++] = 4 + (heading ? 1 : 0);
    }
    return cols;
}

// After the QR step the leading rows alone involve the clocks, so deleting them with their columns
// removes the clocks without losing information on the other states. Rows below the remaining
// triangle carry none and are cut: nine rows by clock and position become eight by three, of which
// three are kept.
void SlowTask::appendBaseRows(FreqData& d, bool rangeGroups) {
    Matrix3& design = *d.design;
    Matrix3& meas = *d.meas;
    int eliminated = 0;
    if (!heading) {
        eliminated = 1;
        if (rangeGroups)
            eliminated += d.separateRange(design);
    }
    design.QR(meas);
    for (int k = 0; k < eliminated && design.nRow > 0; ++k)
        design.delRowCol(0, &meas);
    const int keep = std::min(design.nRow, design.nCol);
    const int cols = mapBaseColumns();
    appendRows(design, meas, keep, columnMap.get(), std::min(cols, design.nCol));
}

void SlowTask::update() {
    updateFailed = false;
    Matrix3& A = stackWork;
    Matrix3& y = vecWork2;
    // Starts with the base columns alone, since range rows involve no ambiguity; the ambiguity
    // columns follow after the reduction to a triangle.
    A.contiguousReset(0, baseStateCount);
    y.contiguousReset(0, 1);
    const int tropoColumn = 3 + (heading ? 1 : 0);  // first troposphere state

    for (int f = 0; f < freqCount; ++f) {
        FreqData& d = *freqData[f];
        if (d.status == nullptr)
            continue;
        if (rtkSettings.l1ReferenceMode && d.isTypeWL())
            continue;
        // The wider set is taken when it has at least three more channels: 9 present against 6
        // used selects Present, 8 against 6 stays with Used.
        const TYPES::ChanType kind = d.presentCount - d.usedCount > 2 ? TYPES::Present : TYPES::Used;
        const int count = kind == TYPES::Present ? d.presentCount : d.usedCount;
        // Outside heading mode one channel is spent on the clock, so a single one would contribute
        // nothing.
        if (count < 2 - (heading ? 1 : 0))
            continue;
        d.getWMat(kind, OPT::Range, false, OPT::Plain, tropoStates, false);
        if (d.formedCount > 0)
            appendBaseRows(d, rtkSettings.separateRange != 0);
    }

    // Two pseudo-observations hold the troposphere states near zero: weight 100 means a standard
    // deviation of 0.01. They enter once per filter start, because the filter carries their
    // information forward.
    if (tropoStates && !tropoPriorDone) {
        for (int k = 0; k < 2; ++k) {
            const int r = A.nRow;
            A.addRows(1);
            y.addRows(1);
            A.zeros(r, r + 1, 0, -1);
            A(r, tropoColumn + k) = 100.0;
            y(r, 0) = 0.0;
        }
        tropoPriorDone = true;
    }

    // On failure the method returns before filter.update(), so the filter receives none of this
    // epoch's rows.
    if (A.nRow < baseStateCount) {
        updateFailed = true;
        return;
    }
    A.QR(y);
    A.nRow = baseStateCount;
    y.nRow = baseStateCount;
    // A tiny diagonal element means that some base state is not determined by the rows above.
    for (int i = 0; i < baseStateCount; ++i)
        if (std::fabs(A(i, i)) < 1e-5) {
            updateFailed = true;
            return;
        }

    // Widen to every state and add the phase rows of each frequency with states.
    const int n = filter.nVar;
    // Columns are appended in state order, so a column index in A equals the state index in the
    // filter, as appendRows() requires.
    for (int j = baseStateCount; j < n; ++j)
        A.insCol(j);
    for (int f = 0; f < freqCount; ++f)
        if (statesOf(f) > 0)
            prepareFreq(f);
    filter.update(A, y);
}

void SlowTask::prepareFreq(int f) {
    FreqData& d = *freqData[f];
    const OPT::Task task = heading ? OPT::Phase6 : OPT::CorrectedPhase;
    d.getWMat(TYPES::Used, task, false, OPT::Plain, tropoStates, false);
    if (d.formedCount == 0)
        return;
    // Task 4 leaves the wavelengths in the design: form the geometry over the same channels.
    Matrix3& wl = *d.wl;
    Matrix3& meas = *d.meas;
    if (task == OPT::CorrectedPhase)
        d.formWGeomMat(TYPES::Used, task, OPT::Plain, tropoStates);
    Matrix3& design = *d.design;
    // rowWork holds the geometry columns followed by this frequency's states. With geom = 4 and s0
    // = 8, state 10 lands in column 6.
    const int geom = design.nCol;  // clock (or heading), position, troposphere
    const int states = statesOf(f);
    const int s0 = stateStart[f];

    // Rows of the channels that hold a state and of the reference, the reference first.
    rowWork.reset(0, geom + states);
    rowRhs.reset(0, 1);
    auto putRow = [&](int i, int state) {
        const int r = rowWork.nRow;
        rowWork.addRows(1);
        rowRhs.addRows(1);
        rowWork.zeros(r, r + 1, 0, -1);
        for (int j = 0; j < geom; ++j)
            rowWork(r, j) = design(i, j);
        if (state >= 0)
            rowWork(r, geom + state - s0) = wl(i, 0);
        rowRhs(r, 0) = meas(i, 0);
    };
    const int ref = refChannel[f];
    if (!heading) {
        // The reference row has no ambiguity column, which makes the clock take up its ambiguity
        // and the other ambiguities relative to it.
        for (int i = 0; i < d.formedCount; ++i)
            if (d.formedList[i] == ref)
                putRow(i, -1);
        if (rowWork.nRow == 0)
            return;  // no reference row: nothing to difference against
    }
    for (int i = 0; i < d.formedCount; ++i) {
        const int c = d.formedList[i];
        if (!heading && c == ref)
            continue;
        const int state = stateOf(f, c);
        // A channel without a state is left out; its row would otherwise claim that its ambiguity
        // is zero.
        if (state >= 0)
            putRow(i, state);
    }

    if (!heading) {
        // Eliminate the clock together with the reference's ambiguity it absorbs.
        rowWork.QR(rowRhs, 0, 1);
        // The first row is the one still containing the clock. Without it the columns are
        // position, troposphere and ambiguities, in the order of the map built below.
        rowWork.delRowCol(0, &rowRhs);
    }
    int cols = mapBaseColumns();
    for (int k = 0; k < states; ++k)
        columnMap[cols++] = s0 + k;
    appendRows(rowWork, rowRhs, rowWork.nRow, columnMap.get(), std::min(cols, rowWork.nCol));
}

// ---- estimates ----

void SlowTask::getEstimates() {
    filter.resolve();
    estPosition = refPosition + Vect3d(filter.x(0, 0), filter.x(1, 0), filter.x(2, 0));
    // Troposphere states exist outside heading mode alone, hence the fixed indices 3 and 4.
    if (tropoStates) {
        epochData.zenithRoverEst = filter.x(3, 0);
        epochData.zenithBaseEst = filter.x(4, 0);
    }
    getRms();
}

void SlowTask::getRms() {
    const int n = filter.nVar;
    if (n <= 3) {
        rms = 1200.0;
        return;
    }
    Matrix3& S = filter.S;
    // X = R22^-T R12^T by forward substitution, column by column (one per position state).
    Matrix3& X = stackWork;
    // Overwrites whatever update() stacked in stackWork.
    X.reset(n - 3, 3);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < n - 3; ++i) {
            double v = S(k, 3 + i);
            for (int j = 0; j < i; ++j)
                v -= S(3 + j, 3 + i) * X(j, k);
            const double diag = S(3 + i, 3 + i);
            if (std::fabs(diag) < Matrix3::eps) {
                rms = 1200.0;  // a state without information: the position is not determined
                return;
            }
            X(i, k) = v / diag;
        }
    // M is I + X^T X; the second term is what the uncertainty of the other states adds to the
    // position.
    double M[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double v = a == b ? 1.0 : 0.0;
            for (int i = 0; i < n - 3; ++i)
                v += X(i, a) * X(i, b);
            M[a][b] = v;
        }
    // R11^-1 (upper triangular).
    double U[3][3] = {};
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            U[a][b] = b >= a ? S(a, b) : 0.0;
    double inv[3][3] = {};
    // Builds the inverse column by column, from the diagonal element upwards.
    for (int c = 2; c >= 0; --c) {
        if (std::fabs(U[c][c]) < Matrix3::eps) {
            rms = 1200.0;
            return;
        }
        inv[c][c] = 1.0 / U[c][c];
        for (int r = c - 1; r >= 0; --r) {
            double v = 0.0;
            for (int k = r + 1; k <= c; ++k)
                v += U[r][k] * inv[k][c];
            inv[r][c] = -v / U[r][r];
        }
    }
    // trace(inv M inv^T)
    double trace = 0.0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (int c = 0; c < 3; ++c)
                trace += inv[a][b] * M[b][c] * inv[a][c];
    rms = trace;
}

// Returns the largest coordinate change of the position when the masked states take their fixed
// values: changes of 0.02, -0.05 and 0.01 give 0.05. The filter must be solved beforehand, as x
// supplies the float position and the unfixed ambiguities. Zero is also returned for a singular
// triangle or too few states, so it does not prove agreement.
double SlowTask::calcRNI(Matrix3& a, Matrix3& b) const {
    SlowTaskFilter3& F = const_cast<SlowTaskFilter3&>(filter);
    const int n = F.nVar, m = baseStateCount;
    if (n < m || m < 3)
        return 0.0;
    // The states with the fixed values applied; the base states from the triangle above them.
    a.reset(n, 1);
    for (int i = 0; i < n; ++i)
        a(i, 0) = fixedMask[i] ? fixedValue[i] : F.x(i, 0);
    b.reset(m, 1);
    // Back substitution for the base states: columns from m on use the values in a, earlier ones
    // the base states already found in b. The filter is read and not changed.
    for (int i = m - 1; i >= 0; --i) {
        double v = F.g(i, 0);
        for (int j = i + 1; j < n; ++j)
            v -= F.S(i, j) * (j < m ? b(j, 0) : a(j, 0));
        const double diag = F.S(i, i);
        if (std::fabs(diag) < Matrix3::eps)
            return 0.0;
        b(i, 0) = v / diag;
    }
    double worst = 0.0;
    for (int i = 0; i < 3; ++i)
        worst = std::max(worst, std::fabs(b(i, 0) - F.x(i, 0)));
    return worst;
}
