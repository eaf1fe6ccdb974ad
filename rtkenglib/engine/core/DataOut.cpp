/*
 * Keeps what one engine reports of an epoch and passes it on as text, as exchange record or as
 * extern record. The constructor sizes the arrays from the epoch data and clean() brings the
 * report back to "no solution"; Print(), tPrint(), getFrom() and the fill() methods then read
 * whatever the run has put in since. The report borrows the EpochData and its anomaly lists, so
 * those have to outlive it. ChanData works in the opposite direction: it points at one cell of the
 * receiver tables, so that writing through it changes the tables themselves.
 */
#include "core/DataOut.h"

#include <cstdio>
#include <cstring>

#include "core/EpochData.h"
#include "core/FreqData.h"
#include "core/ReceiverData.h"
#include "core/SysData.h"

namespace UserData {

// nFreq is taken once here and sizes the frequency arrays, so freqCount has to be final before the
// report is built.
DataOut::DataOut(EpochData& ed, bool extended)
    : nFreq(ed.freqCount),
      epochData(&ed),
      channelCapacity(extended ? kChannelsExtended : kChannelsSlow) {
    freqChannels.reset(new int32_t[nFreq]());
    freqUsed.reset(new uint8_t[nFreq]());
    freqTau.reset(new double[nFreq]());
    chanSatellite.reset(new int32_t[channelCapacity]());
    chanFrequency.reset(new uint8_t[channelCapacity]());
    chanState.reset(new uint8_t[channelCapacity]());
    chanSystem.reset(new uint8_t[channelCapacity]());
    if (!extended)
        chanAmbiguity.reset(new float[channelCapacity]());
    // Borrowed pointers, fetched only here: replacing either array in the epoch data later would
    // leave them dangling.
    anomalySystem = ed.resetSystem.get();
    anomalySatellite = ed.resetSlot.get();
    // Bytes held: 13 per frequency is 4 + 1 + 8 for freqChannels, freqUsed and freqTau. The
    // channel arrays take 7 bytes a channel, 342 x 7 = 2394 or 320 x 7 = 2240, and the ambiguities
    // another 320 x 4 = 1280. A new array needs its share added here.
    memorySize = covariance.memory() + dopMatrix.memory() + catcherCovariance.memory() +
                 velocityCovariance.memory() + 13 * nFreq + (extended ? 2394 : 2240 + 1280);
    clean();
}

// The channel arrays, freqTau, correctionAge, engineNumber and the GGA text keep their old
// contents; it is the zero counts that make the channel and residual lists empty.
void DataOut::clean() {
    velocityCovariance.contiguousReset(4, 4);
    velocityCovariance.zeros();
    covariance.contiguousReset(4, 4);
    covariance.zeros();
    catcherCovariance.contiguousReset(3, 3);
    catcherCovariance.zeros();
    dopMatrix.contiguousReset(4, 4);
    dopMatrix.zeros();
    fixConsistent = 1;
    refStationId = -1;
    // A variance cannot be negative, so -1 says that none was computed.
    dpVariance = -1.0;
    fixLevelOut = 4;
    taskType = epochData->extendedTask ? 1 : 0;
    for (int f = 0; f < nFreq; ++f) {
        freqUsed[f] = 0;
        freqChannels[f] = 0;
    }
    valid = 0;
    baseline = position = baseArp = basePosition = increment = constraintShift = Vect3d();
    status = 0;
    oldCorrections = 0;
    holdActive = 0;
    developerKnown = 0;
    roverDeveloper = 0;
    biasEvent = 0;
    biasEventValue = 0;
    for (int& t : testFlags)
        t = 0;
    channelCount = satellitesUsed = residualCount = 0;
    for (int& n : satellitesPerSystem)
        n = 0;
    meanTau = clockRate = ionoRms = fixReliability = 0.0;
    solutionFlags = solutionFlags2 = 0;
    basePosValid = 0;
    anomalyCount = testDof = 0;
    testValue = pdop = hdop = positionRms = 0.0;
    baselineKnown = 0;
    baselineLength = 0.0;
    velocityValid = 0;
    velocity = Vect3d();
    velocityResidualSum = 0.0;
    velocityCount = 0;
    fixConfidence = 0.0;
    fewSats = spoofing = laneMode = 0;
    spoofingValue = 0.0;
    searchDone = 0;
}

void DataOut::Print(Vect3d* pos) {
    const int flags = epochData->settings.debugFlags;
    if (flags & 1) {
        // A caller's position replaces only the coordinates; status, satellite count, hdop and age
        // still come from this report. Without bit 1 the text is not formed anew and ggaText stays
        // as it was.
        Vect3d p = pos != nullptr ? *pos : position;
        RTK_UTILS::formGGA(ggaText, epochData->epochTimeMs, epochData->leapSeconds, p, status, oldCorrections != 0,
                           satellitesUsed, hdop, correctionAge);
        std::printf("%s", ggaText);
    }
    if (flags & 2) {
        std::printf("ErrorCode %d\nAnomalyNum %d\n", errorCode != nullptr ? *errorCode : 0, anomalyCount);
        // The list holds slots counted from 0 and the print counts from 1, so slot 4 appears as 5.
        for (int i = 0; i < anomalyCount && anomalySystem != nullptr && anomalySatellite != nullptr; ++i)
            std::printf("%d  %d   ", anomalySystem[i], anomalySatellite[i] + 1);
        std::printf("\n");
    }
}

void DataOut::tPrint() {
    static constexpr const char* kLabels[4] = {"GPS  ", "GLN  ", "BDS  ", "GAL  "};
    EpochData& e = *epochData;
    if (e.settings.debugFlags == 0)
        return;
    // testFlags[3] is left out, so the five columns are flags 0, 1, 2, 4 and 5.
    std::printf("%d  %f  %f  %f  %d  %d  %d  %d  %d  ", e.epochTimeMs, baseline.x, baseline.y, baseline.z,
                testFlags[0], testFlags[1], testFlags[2], testFlags[4], testFlags[5]);
    for (int s = 0; s < EpochData::kSystems; ++s) {
        std::printf("%s", kLabels[s]);
        SysData& y = e.sysOf(s);
        for (int slot = 0; slot < EpochData::kDefaultSlots[s]; ++slot) {
            if (s == 0 && slot == 32)
                std::printf("\tSBAS\t");
            // slotOf maps channel to slot, so the reverse needs a search; -1 remains when the
            // satellite has no channel in this epoch.
            int channel = -1;
            for (int c = 0; c < y.channelCount && channel < 0; ++c)
                if (y.slotOf[c] == slot)
                    channel = c;
            for (int f = 0; f < e.freqCount; ++f) {
                FreqData& d = *e.freqData[f];
                if (d.system != s || d.status == nullptr || !d.usable)
                    continue;
                // Each usable frequency record gives one token per slot: "&" with the record
                // number for a satellite without a channel, the ambiguity when the channel is in
                // the formed list and the bias is known, "!" otherwise. The formed list is the one
                // the last formation left behind, so the output depends on what ran before.
                if (channel < 0) {
                    std::printf("&%d ", f);
                } else if (FreqData::isMembChan(channel, d.formedList.get(), d.formedCount) >= 0 &&
                           d.biasKnown()) {
                    std::printf("%.4f ", d.ambFloat[channel]);
                } else {
                    std::printf("! ");
                }
            }
        }
    }
    std::printf("\n");
}

// Binds the two signals of one frequency; slot selects the row of freq and must be 0 to 4. Binding
// also clears signal strength and flags, so a cell that is not filled afterwards does not show the
// previous satellite's. Lock time, phase and code keep their old values until written.
void ChanData::setChanFreqData(int cell, int slot, ReceiverFreqData& f) {
    const bool rover = f.kind == TYPES::Rover;
    for (int g = 0; g < 2; ++g) {
        Signal& s = freq[slot][g];
        s.lockMs = f.lockMs[g] ? &f.lockMs[g][cell] : nullptr;
        s.phase = f.phase[g] ? &f.phase[g][cell] : nullptr;
        s.cn0 = f.cn0[g] ? &f.cn0[g][cell] : nullptr;
        s.flags = f.flags[g] ? &f.flags[g][cell] : nullptr;
        s.code = !f.extendedTask && f.code[g] ? &f.code[g][cell] : nullptr;
        s.rangeRate = rover && f.rangeRate[g] ? &f.rangeRate[g][cell] : nullptr;
        s.marker = rover && f.marker[g] ? &f.marker[g][cell] : nullptr;
        if (s.cn0)
            *s.cn0 = 0;
        if (s.flags)
            *s.flags = 0;
    }
}

// Binding again resets the optional values, so a satellite without corrections does not inherit
// those of the cell's former user.
void ChanData::setChanSystemData(int cell, ReceiverSysData& y) {
    const bool rover = y.kind == TYPES::Rover;
    iod = y.iod ? &y.iod[cell] : nullptr;
    // Zero is a possible issue number, hence -1 for none.
    if (iod)
        *iod = -1;
    satPosition = y.satPosition ? &y.satPosition[cell] : nullptr;
    satVelocity = rover && y.satVelocity ? &y.satVelocity[cell] : nullptr;
    fkpParams = rover && !y.extendedTask && y.fkpParams ? &y.fkpParams[cell] : nullptr;
    if (fkpParams)
        *fkpParams = FKPParam();
    baseValue = !rover && !y.extendedTask && y.baseValue ? &y.baseValue[cell] : nullptr;
    baseWord = !rover && !y.extendedTask && y.baseWord ? &y.baseWord[cell] : nullptr;
    if (baseValue)
        *baseValue = 0.0f;
    if (baseWord)
        *baseWord = 0;
}

}  // namespace UserData

// ---- exchange and extern records ----

EngineExchangeData::EngineExchangeData() {
    covariance.contiguousReset(4, 4);
    covariance.zeros();
    // Zeroing at 7 x 7 before narrowing to 4 x 4 clears all 49 elements, not just the 16 in use at
    // first.
    dopMatrix.contiguousReset(7, 7);
    dopMatrix.zeros();
    dopMatrix.contiguousReset(4, 4);
}

void EngineExchangeData::getFrom(const UserData::DataOut& o) {
    time = o.epochData->epochTimeMs;
    age = o.correctionAge;
    position = o.position;
    velocity = o.velocity;
    baseArp = o.baseArp;
    basePosition = o.basePosition;
    // The report has no such shift, so an older one in this record must not survive.
    positionShift = Vect3d();
    constraintShift = o.constraintShift;
    velocityValid = o.velocityValid;
    status = o.status;
    fixLevel = o.fixLevelOut;
    covariance = o.covariance;
    dopMatrix = o.dopMatrix;
    hdop = o.hdop;
    pdop = o.pdop;
    // Both conditions count: a hold that is active while the status is not 4 gives 0.
    fixHeld = o.status == 4 && o.holdActive == 1;
    fixConfidence = o.fixConfidence;
    meanTau = o.meanTau;
    clockRate = o.clockRate;
    ionoRms = o.ionoRms;
    fixReliability = o.fixReliability;
    laneMode = o.laneMode;
    engineNumber = o.engineNumber;
    solutionFlags = o.solutionFlags;
    solutionFlags2 = o.solutionFlags2;
    basePosValid = o.basePosValid;
    refStationId = o.refStationId;
    // Says that the record was filled; the report's own valid flag is not carried over.
    valid = 1;
}

// Copy constructor and assignment both come here, so a new member that is not added to this list
// is silently lost in every copy.
void EngineExchangeData::copy(const EngineExchangeData& o) {
    valid = o.valid;
    time = o.time;
    age = o.age;
    position = o.position;
    velocity = o.velocity;
    baseArp = o.baseArp;
    basePosition = o.basePosition;
    positionShift = o.positionShift;
    constraintShift = o.constraintShift;
    velocityValid = o.velocityValid;
    status = o.status;
    fixLevel = o.fixLevel;
    covariance = o.covariance;
    dopMatrix = o.dopMatrix;
    hdop = o.hdop;
    pdop = o.pdop;
    fixHeld = o.fixHeld;
    fixConfidence = o.fixConfidence;
    meanTau = o.meanTau;
    clockRate = o.clockRate;
    ionoRms = o.ionoRms;
    fixReliability = o.fixReliability;
    laneMode = o.laneMode;
    engineNumber = o.engineNumber;
    solutionFlags = o.solutionFlags;
    solutionFlags2 = o.solutionFlags2;
    basePosValid = o.basePosValid;
    refStationId = o.refStationId;
}

void EngineExchangeData::localReset(const Vect3d& p, int t) {
    position = baseArp = p;
    // Reduces to ms of day: 90000000 becomes 3600000, one o'clock.
    time = t % 86400000;
    dopMatrix.contiguousReset(4, 4);
    // Unit dilution values with a zero covariance: the given position enters as exactly known.
    dopMatrix.eye(4);
    hdop = pdop = 1.0;
    basePosition = positionShift = constraintShift = velocity = Vect3d();
    velocityValid = 0;
    fixConfidence = meanTau = clockRate = ionoRms = fixReliability = 0.0;
    laneMode = 0;
    engineNumber = 0;
    solutionFlags = solutionFlags2 = 0;
    basePosValid = 0;
    status = 4;
    fixLevel = 4;
    valid = 1;
    age = 0;
    fixHeld = 0;
    covariance.contiguousReset(4, 4);
    covariance.zeros();
    refStationId = -1;
}

AmbData::AmbData(unsigned n) : count(n), entries(new Entry[n]()) {}

void ExternPosData::fill(UserData::DataOut& out, int t) {
    // Only this flag depends on the report being valid; the remaining values are copied in either
    // case, so a reader has to look at it first.
    fixed = out.valid && out.status == 4;
    covariance = out.catcherCovariance;
    position = out.position;
    increment = out.increment;
    velocity = out.velocity;
    velocityValid = out.velocityValid;
    positionRms = out.positionRms;
    time = out.epochData->epochTimeMs;
    tag = t;
    present = 1;
    pdop = out.pdop;
}

void ExternAnomalyData::fill(UserData::DataOut& out) {
    // With an invalid report the count and lists keep their earlier contents, so valid has to be
    // tested before they are used.
    valid = out.valid;
    if (!valid)
        return;
    count = out.anomalyCount < kEntries ? out.anomalyCount : kEntries;
    for (int i = 0; i < count; ++i) {
        system[i] = out.anomalySystem[i];
        satellite[i] = out.anomalySatellite[i] + 1;
    }
}

void ExternData::fill(UserData::DataOut& out, int t) {
    ExternPosData::fill(out, t);
    anomalyValid = out.valid;
    // Entries beyond the capacity are dropped from the end. Unlike ExternAnomalyData::fill, the
    // list is copied even from an invalid report, with anomalyValid telling the two apart.
    anomalyCount = out.anomalyCount < ExternAnomalyData::kEntries ? out.anomalyCount : ExternAnomalyData::kEntries;
    for (int i = 0; i < anomalyCount; ++i) {
        anomalySystem[i] = out.anomalySystem[i];
        anomalySatellite[i] = out.anomalySatellite[i] + 1;
    }
}

// Only the flags and the quality are withdrawn; position, covariance and anomaly entries stay in
// place.
void ExternData::reset() {
    fixed = 0;
    anomalyValid = 0;
    incrValid = 0;
    incrQuality = -1.0;
    imuIncrement.status = 0;
}
