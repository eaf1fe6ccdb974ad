/*
 * Holds the measurement state of a rover and base pair for one epoch and sequences the work on it
 * over four systems and five frequency types. The constructor allocates the per-system and
 * per-frequency objects, and link gives them pointers into the shared settings, positions and
 * matrices, so later changes reach them without copying. An epoch starts with init, which sets the
 * rover position, derives settings and checks channels; update then rebuilds geometry and
 * residuals when the position moves, and store keeps the result for the next epoch. The integer
 * bookkeeping and the GLONASS bias vote call update first, so that they work at the position they
 * are given.
 */
#include "core/EpochData.h"

#include <algorithm>
#include <cmath>

#include "core/FreqData.h"
#include "core/Storage.h"
#include "core/SysData.h"

namespace {

constexpr int kEpochGln = TYPES::GLN;

// Counts one double per element and one int per row and per column. With 8-byte doubles and 4-byte
// ints, 81 by 7 gives 4536 + 352 = 4888 bytes.
int matrixBytes(int rows, int cols) {
    return rows * cols * static_cast<int>(sizeof(double)) + (rows + cols) * static_cast<int>(sizeof(int));
}

}  // namespace

// ---- derived settings ----

EpochDataSettings::EpochDataSettings(bool) {
    for (int s = 0; s < 4; ++s)
        for (int t = 0; t < 5; ++t) {
            for (int g = 0; g < 2; ++g) {
                signalUse[s][t][g] = 0;
                semiInteger[s][t][g] = 0;
                semiIntegerPrev[s][t][g] = 0;
                // The factor 20 corresponds to a phase sigma of 0.05 in the formula of
                // fromRTKSettings. For 1575.42 MHz the weight is 20 * 5.255, about 105.1.
                phaseZenithWeight[s][t][g] = 20.0 * ENGINE::kFreq0[s][t] / ENGINE::kLightSpeed;
            }
            // Systems other than GLONASS count as known from the start with a bias of zero, so
            // only GLONASS waits for settings or for the vote in updateBias.
            glnBiasKnown[s][t] = s == kEpochGln ? 0 : 1;
            glnBias[s][t] = 0.0;
        }
    for (int t = 0; t < 5; ++t)
        for (int i = 0; i < 3; ++i)
            roverAntennaOffset[t][i] = baseAntennaOffset[t][i] = 0.0;
}

// Copies and converts the user settings into the form the frequency objects read. Those objects
// hold pointers into these arrays, so the values are changed in place.
void EpochDataSettings::fromRTKSettings(RTKSettings& s) {
    for (int y = 0; y < 4; ++y)
        for (int t = 0; t < 5; ++t)
            for (int g = 0; g < 2; ++g) {
                signalUse[y][t][g] = s.signalUse[y][t][g];
                // Has to come before the next line, which overwrites the current flags. After a
                // second call with unchanged settings both arrays are equal, and a difference
                // marks a change between the last two calls.
                semiIntegerPrev[y][t][g] = semiInteger[y][t][g];
                semiInteger[y][t][g] = s.semiInteger[y][t][g];
                // This is 1 / (sigma * wavelength), so sigma counts in cycles. It must not be
                // zero, as it is a divisor.
                phaseZenithWeight[y][t][g] =
                    ENGINE::kFreq0[y][t] / (s.phaseSigma[y][t][g] * ENGINE::kLightSpeed);
            }
    for (int t = 0; t < 5; ++t) {
        for (int i = 0; i < 3; ++i) {
            // Offsets arrive in millimetres and are kept in metres.
            roverAntennaOffset[t][i] = s.roverAntennaOffsetMm[t][i] / 1000.0;
            baseAntennaOffset[t][i] = s.baseAntennaOffsetMm[t][i] / 1000.0;
        }
        // The height belongs to the up component and is added unscaled, hence in metres: an offset
        // of 85 mm and a height of 1.8 give 1.885.
        roverAntennaOffset[t][2] += s.roverAntennaHeight;
        baseAntennaOffset[t][2] += s.baseAntennaHeight;
    }
    // Unless both flags are set, the biases and their known marks stay untouched, so a result
    // voted by updateBias survives a change of settings.
    if (s.glnBiasFromTypes && s.glnBiasKnown) {
        const bool known =
            s.roverDeveloper >= 0 && s.roverDeveloper < 6 && s.baseDeveloper >= 0 && s.baseDeveloper < 6;
        for (int y = 0; y < 4; ++y)
            for (int t = 0; t < 5; ++t) {
                // The mark is set even for a developer pair outside the table; the bias is then
                // 0.0, and updateBias takes no more votes.
                glnBiasKnown[y][t] = 1;
                glnBias[y][t] =
                    y == kEpochGln && known ? ENGINE::kGlnBiasTable[s.roverDeveloper][s.baseDeveloper] : 0.0;
            }
    }
    // Mode 1 forces static, mode 0 follows the dynamics letter, and other modes are not static.
    staticMode = s.extrapolationMode == 1 || (s.extrapolationMode == 0 && s.dynamicsLetter == 'S') ? 1 : 0;
}

double EpochData::Time::doyInit() const {
    // The calendar formula relies on truncating integer division. It gives a running day count and
    // not the day of the year: 0 on 28 January 1980 and 7278 on 1 January 2000. It takes every
    // fourth year as a leap year, which holds until February 2100.
    return 367 * year + (275 * month) / 9 + day - (7 * (year + (month + 9) / 12)) / 4 - 723253;
}

// ---- construction ----

EpochData::EpochData(const int* channelCapacity, const int* slotCapacity, bool extended, bool variant)
    : dataSettings(variant), memory(variant), extendedTask(extended ? 1 : 0) {
    // One set of matrices serves the frequency objects of all systems; link hands out their
    // addresses.
    design.reset(81, 7);
    square.reset(7, 7);
    meas.reset(81, 2);
    wl.reset(80, 1);
    bytesUsed = matrixBytes(81, 7) + matrixBytes(7, 7) + matrixBytes(81, 2) + matrixBytes(80, 1);
    bytesUsed += static_cast<int>(sizeof(Memory) + 2 * sizeof(ATM::Tropo) + sizeof(ATM::IonoModel));

    for (int s = 0; s < kSystems; ++s) {
        const auto sys = static_cast<TYPES::SysType>(s);
        for (int t = 0; t < kFreqTypes; ++t) {
            // Owned here and deleted in the destructor. The position s * kFreqTypes + t keeps the
            // types of one system adjacent, which link needs when it passes the first of them as
            // an array.
            FreqData* f = new FreqData(channelCapacity[s], slotCapacity[s], static_cast<TYPES::FreqType>(t),
                                       extended, variant);
            freqData[s * kFreqTypes + t] = f;
            bytesUsed += static_cast<int>(sizeof(FreqData)) + f->bytesUsed;
        }
        sysData[s] = new SysData(channelCapacity[s], slotCapacity[s], sys, extended, variant);
        lambdaTables[s] = new Lambda(sys);
        bytesUsed += static_cast<int>(sizeof(SysData) + sizeof(Lambda)) + sysData[s]->memoryBytes;
        resetCapacity += channelCapacity[s];
        // Must follow the allocations above, because link dereferences the objects of this system.
        link(s);
    }
    // These arrays have one entry per channel over all systems, so they can be sized only after
    // the loop has summed the capacities.
    resetSystem = ENGINE::zeroedArray<uint8_t>(true, resetCapacity, bytesUsed);
    resetSlot = ENGINE::zeroedArray<int32_t>(true, resetCapacity, bytesUsed);
    candidates = ENGINE::zeroedArray<Candidate>(true, resetCapacity, bytesUsed);
    kept = ENGINE::zeroedArray<uint8_t>(true, resetCapacity, bytesUsed);
    valueCapacity = 3 * resetCapacity;
    values = ENGINE::zeroedArray<DetectorValue>(true, valueCapacity, bytesUsed);
    int slots = 0;
    // slotMark is sized for the system with the most slots and not for the sum over systems.
    for (int s = 0; s < kSystems; ++s)
        slots = std::max(slots, slotCapacity[s]);
    slotMark = ENGINE::zeroedArray<uint8_t>(true, slots, bytesUsed);
}

EpochData::~EpochData() {
    // Iterating by reference to the pointer lets the null reach the array and not just a copy.
    for (FreqData*& f : freqData) {
        delete f;
        f = nullptr;
    }
    for (SysData*& s : sysData) {
        delete s;
        s = nullptr;
    }
    for (Lambda*& l : lambdaTables) {
        delete l;
        l = nullptr;
    }
}

// Hands out addresses, not values. The EpochData object must therefore stay where it is: a
// bytewise copy would leave its children pointing into the source object.
void EpochData::link(int s) {
    SysData& y = *sysData[s];
    y.link(&freqData[s * kFreqTypes], lambdaTables[s]);
    y.baseGeometry = &settingsChanged;  // the base geometry is rebuilt with the settings
    y.markerFlag = &settings.markerFlag;
    y.highElevationExclusion = &settings.highElevationExclusion;
    y.baseMarkFlag = &settings.baseMarkFlag;
    y.weightOverride = &settings.weightOverride;
    y.elevationMask = &settings.elevationMask;
    y.highElevationLimit = &settings.highElevationLimit;
    y.azimuthMaskStart = &settings.azimuthMaskStart;
    y.azimuthMaskEnd = &settings.azimuthMaskEnd;
    y.wideLaneSignal = settings.wideLaneSignal[s];
    y.tropoRover = &tropoRover;
    y.tropoBase = &tropoBase;
    y.zenithRover = &zenithRoverEst;
    y.zenithBase = &zenithBaseEst;

    // Rover and base get the same wiring; what differs is the position, the local frame and the
    // troposphere object, gathered here so that one loop serves both.
    struct Half {
        ReceiverSysData* r;
        const Vect3d* pos;
        const Vect3d* llh;
        const Vect3d* neu;
        ATM::Tropo* tropo;
    };
    for (const Half& h : {Half{&y.rover, &roverPos, &roverLlh, roverNeu, &tropoRover},
                          Half{&y.base, &basePos, &baseLlh, baseNeu, &tropoBase}}) {
        ReceiverSysData& r = *h.r;
        r.position = h.pos;
        r.geoPosition = h.llh;
        r.rotation = h.neu;
        r.tropo = h.tropo;
        r.epochTime = &epochTimeMs;
        r.weightMode = &settings.weightMode;
        r.ionoModel = &ionoModel;
        r.ionoOn = &settings.ionoOn;
        r.tropoOn = &settings.tropoOn;
        r.fkpIonoOn = &settings.fkpIonoOn;
        r.fkpIonoFreeOn = &settings.fkpIonoFreeOn;
        r.tropoEveryEpoch = &settings.tropoEveryEpoch;
        r.noBaseRange = &settings.noBaseRange;
    }

    for (int t = 0; t < kFreqTypes; ++t) {
        FreqData& f = *freqData[s * kFreqTypes + t];
        f.signalUse = dataSettings.signalUse[s][t];
        f.semiInteger = dataSettings.semiInteger[s][t];
        f.semiIntegerPrev = dataSettings.semiIntegerPrev[s][t];
        f.phaseZenithWeight = dataSettings.phaseZenithWeight[s][t];
        f.rangeZenithWeight = settings.rangeZenithWeight[s][t];
        f.qualityThreshold = settings.qualityThreshold[s][t];
        f.minLockSec = &settings.minLockSec[s];
        f.ambSizeTol = &settings.ambSizeTol;
        f.glnBiasKnown = &dataSettings.glnBiasKnown[s][t];
        f.glnBias = &dataSettings.glnBias[s][t];
        f.qzssFix = &settings.qzssFix;
        f.codeOnly = &settings.codeOnly;
        f.velocityOutput = &settings.velocityOutput;
        f.usePreamble = &settings.usePreamble;
        f.lockRising = &settings.lockRising;
        f.lockOverride = &settings.lockOverride;
        f.lockOverrideMs = &settings.lockOverrideMs;
        f.lockBlock = &settings.lockBlock;
        f.ionoOn = &settings.ionoOn;
        f.tropoStates = &settings.tropoStates;
        f.residualCorrections = &settings.residualCorrections;
        f.debugFlags = &settings.debugFlags;
        f.resetCount = &resetCount;
        f.epochTimeMs = &epochTimeMs;
        f.fixWideLane = &settings.fixWideLane[0];
        f.skipBand0Check = &settings.skipBand0Check;
        f.roverDeveloper = &settings.roverDeveloper;
        f.baseDeveloper = &settings.baseDeveloper;
        f.roverDeveloperKnown = &settings.roverDeveloperKnown;
        f.baseDeveloperKnown = &settings.baseDeveloperKnown;
        f.spoofingReference = &seedPos;
        f.spoofNoBaseRange = &settings.spoofNoBaseRange;
        f.design = &design;
        f.square = &square;
        f.meas = &meas;
        f.wl = &wl;
        f.rover.pco = &roverAntennaEcef[t];
        f.base.pco = &baseAntennaEcef[t];
        // The pcv tables exist for the three carrier bands, while the two wide-lane types, 3 and
        // 4, have none.
        if (t < 3) {
            f.rover.pcv = roverPcv[t];
            f.base.pcv = basePcv[t];
        }
    }
}

// ---- epoch preparation ----

void EpochData::roverFrame() {
    // The second step reads the geodetic position made by the first. Each change of roverPos needs
    // another call, or the local frame still belongs to the old position.
    roverPos.xyzllh(roverLlh);
    roverLlh.llhneu(roverNeu);
}

// Turns the offsets from the local axes given by R into Earth-fixed vectors, one per frequency
// type; out must hold kFreqTypes entries.
void EpochData::antennaToEcef(const double (&neu)[5][3], const Vect3d R[3], Vect3d* out) {
    for (int t = 0; t < kFreqTypes; ++t)
        Vect3d(neu[t]).neudxyz(R, out[t]);
}

// dataSettings is filled first, since the offsets and weights below are read from it, and the base
// frame is built before it is used for rotation. The rover offsets need roverNeu, so roverFrame
// must have run for the current position.
void EpochData::fromSettings() {
    dataSettings.fromRTKSettings(settings);
    tropoRover.set.fromRTKSettings(settings.atm);
    tropoBase.set.fromRTKSettingsBase(settings.atm);
    basePos.xyzllh(baseLlh);
    baseLlh.llhneu(baseNeu);
    antennaToEcef(dataSettings.baseAntennaOffset, baseNeu, baseAntennaEcef);
    if (settings.tropoOn)
        tropoBase.init(baseLlh, dayNumber);
    antennaToEcef(dataSettings.roverAntennaOffset, roverNeu, roverAntennaEcef);

    // Ionosphere-free combination factor of bands 1 and 2 with band 0, from the weights of the
    // selected signals.
    for (int s = 0; s < kSystems; ++s) {
        const Lambda& lam = *lambdaTables[s];
        // The weight depends on the signal chosen for the band, so another choice changes the
        // factor even if the settings stay the same.
        const double w1 = dataSettings.phaseZenithWeight[s][0][freq(s, 0).signal];
        // Band 0 is the reference of both combinations, so combFactor[0] is not written here.
        for (int k = 1; k <= 2; ++k) {
            const double wk = dataSettings.phaseZenithWeight[s][k][freq(s, k).signal];
            const double ratio = lam.nominal[k] / lam.nominal[0];
            const double H = ratio * ratio;
            Matrix3::Rotation rot;
            rot.init(w1, H * wk);
            sysData[s]->combFactor[k] = w1 * rot.sin / wk + rot.cos;
        }
    }
}

// Starts from all usable and then revises the third Galileo band, whose signal can come in
// variants. The extended task asks whether rover and base agree now; the other task asks whether
// either of them has changed since the stored epoch.
void EpochData::markUsable() {
    for (FreqData* f : freqData)
        f->usable = 1;
    FreqData& e5 = freq(TYPES::GAL, TYPES::L3);
    if (extendedTask) {
        e5.usable = galVariantRover == galVariantBase ? 1 : 0;
        return;
    }
    // A previous value of -1 means that nothing is stored, so the first epoch after a reset does
    // not count as a change. With 0 stored and 1 now, the band drops out for this epoch and
    // returns once store has recorded the 1.
    const bool roverChanged = galVariantRoverPrev != -1 && galVariantRoverPrev != galVariantRover;
    const bool baseChanged = galVariantBasePrev != -1 && galVariantBasePrev != galVariantBase;
    e5.usable = roverChanged || baseChanged ? 0 : 1;
    // This wide lane is formed from bands 0 and 2, so it cannot be used when the third band is
    // out.
    freq(TYPES::GAL, TYPES::WL13).usable = e5.usable;
}

// Lowers both component bands from 3 to 2 where their wide lane reached only 2. Band 0 is part of
// both lanes and WL12 comes first, so a channel lowered there no longer passes the test for WL13.
void EpochData::wideLaneConsistency() {
    for (int s = 0; s < kSystems; ++s)
        for (int w = TYPES::WL12; w <= TYPES::WL13; ++w) {
            FreqData& lane = freq(s, w);
            // The status array can be null, and such frequency objects are skipped throughout this
            // class.
            if (!lane.status)
                continue;
            FreqData& a = freq(s, ENGINE::kWideLaneBands[w - TYPES::WL12][0]);
            FreqData& b = freq(s, ENGINE::kWideLaneBands[w - TYPES::WL12][1]);
            for (int i = 0; i < lane.usedCount; ++i) {
                const int c = lane.usedList[i];
                if (a.status[c] == 3 && b.status[c] == 3 && lane.status[c] == 2)
                    a.status[c] = b.status[c] = 2;
            }
        }
}

void EpochData::init(Vect3d& pos, bool useStored) {
    // Arms store, which clears the flag again, so an epoch is stored at most once.
    stored = 1;
    conflictFlag = 0;
    // The extended task renews the troposphere after a settings change and at 0 and 480 ms of each
    // second: 12480 qualifies, 12500 does so only with tropoEveryEpoch set.
    if (!extendedTask)
        tropoActive = 1;
    else if (settingsChanged || epochTimeMs % 1000 == 0 || epochTimeMs % 1000 == 480)
        tropoActive = 1;
    else
        tropoActive = settings.tropoEveryEpoch;

    // Copied in each epoch, even when fromSettings is skipped below, because the frequency objects
    // read these switches through pointers.
    for (int s = 0; s < kSystems; ++s)
        for (int t = 0; t < kFreqTypes; ++t)
            for (int g = 0; g < 2; ++g)
                dataSettings.signalUse[s][t][g] = settings.signalUse[s][t][g];
    // Drops the list of channel resets gathered by resetChan during the previous epoch.
    resetCount = 0;
    dpVariance = -1.0;

    const bool holdsStill = settings.extrapolationMode == 1;
    // With useStored the argument is ignored. The stored position is moved by stationShift unless
    // extrapolationMode is 1, which keeps it as it is.
    roverPos = useStored ? (holdsStill ? roverPosStored : roverPosStored + stationShift) : pos;
    roverFrame();

    // The day number has to be ready before fromSettings, which passes it on to the base
    // troposphere.
    const bool tropoNow = settings.tropoOn && tropoActive;
    if (settings.atm.meteoModel && tropoNow)
        dayNumber = date.doyInit();

    // The extended task derives its settings only after a change, the other one in each epoch. It
    // needs the frame built just above.
    if (settingsChanged || !extendedTask)
        fromSettings();
    setUsing();

    // The shift is taken off only after the settings are derived, and the frame must then be
    // rebuilt for the moved position.
    if (useStored && !holdsStill) {
        roverPos -= shift;
        roverFrame();
    }
    if (tropoNow) {
        tropoRover.init(roverLlh, dayNumber);
        if (extendedTask && !settings.tropoEveryEpoch)
            for (SysData* y : sysData)
                y->rover.resetTropo();
    }

    // The order matters: markUsable renews the usable flags before the frequency objects start
    // their epoch in init.
    for (SysData* y : sysData)
        y->checkChans();
    markUsable();
    for (FreqData* f : freqData)
        f->init();

    // The consistency step comes before the selection, because the ranking reads the statuses that
    // it may lower.
    if (!extendedTask) {
        wideLaneConsistency();
        selectBest(settings.maxSats);
        for (FreqData* f : freqData)
            f->catchBase();
    }
    // Cleared only at the end, since the tests above and the system objects, through their
    // baseGeometry pointer, still read it while the epoch is prepared.
    settingsChanged = 0;
    roverPosGeom = roverPos;
}

// ---- geometry ----

void EpochData::update(Vect3d& pos) {
    // Compares with the position the geometry was built for, so repeated calls with the same
    // position cost next to nothing.
    if ((pos - roverPosGeom).norm2() < 1e-6)
        return;
    rUpdateGeom(pos);
    // The residuals depend on the geometry, so they are remade after it and not before.
    for (FreqData* f : freqData)
        if (f->status)
            f->makeRes();
    roverPosGeom = pos;
}

// Rebuilds the rover side for a new position and leaves the base geometry alone. It does not set
// roverPosGeom; update does that once the residuals match as well.
void EpochData::rUpdateGeom(Vect3d& pos) {
    roverPos = pos;
    roverFrame();
    antennaToEcef(dataSettings.roverAntennaOffset, roverNeu, roverAntennaEcef);
    if (settings.tropoOn && tropoActive)
        tropoRover.init(roverLlh, dayNumber);
    // A slot of -1 marks a channel without a satellite.
    for (SysData* y : sysData)
        for (int c = 0; c < y->channelCount; ++c)
            if (y->slotOf[c] != -1)
                y->rUpdateGeom(c);
}

void EpochData::store() {
    if (!stored)
        return;
    stored = 0;
    roverPosStored = roverPos;
    // Brings geometry and residuals in line with roverPos in case the last call of update was made
    // for another position, so what is stored belongs to the stored position.
    update(roverPos);
    for (FreqData* f : freqData)
        if (f->status)
            f->store();
    for (SysData* y : sysData)
        if (y->iodPrev)
            for (int c = 0; c < y->channelCount; ++c)
                y->iodPrev[c] = y->rover.iod[c];
    storeTimeMs = epochTimeMs;
    // These become the reference for the variant test of markUsable in the next epoch.
    galVariantRoverPrev = galVariantRover;
    galVariantBasePrev = galVariantBase;
}

// ---- integer bookkeeping ----

void EpochData::checkAmbSize(Vect3d& pos) {
    // A tolerance of exactly 0.0 switches the check off.
    if (!withinEpochLimit() || settings.ambSizeTol == 0.0)
        return;
    update(pos);
    for (FreqData* f : freqData)
        if (f->status)
            f->checkAmbSize();
}

// Like the neighbouring steps, it moves the geometry to pos first, so that the integers are judged
// against residuals of that position.
void EpochData::iUpdate(Vect3d& pos, double tol) {
    if (!withinEpochLimit())
        return;
    update(pos);
    for (FreqData* f : freqData)
        if (f->status)
            f->iUpdate(tol);
}

// Unlike iUpdate, this runs without the epoch limit.
void EpochData::tIUpdate(Vect3d& pos) {
    update(pos);
    for (FreqData* f : freqData)
        if (f->status)
            f->tIUpdate();
}

void EpochData::tryLastFix(Vect3d& pos) {
    // Tests at the position without the shift. The geometry stays there afterwards, and the next
    // update for another position rebuilds it.
    Vect3d p = pos - shift;
    update(p);
    for (FreqData* f : freqData)
        if (f->status)
            f->tryLastFix();
}

// ---- GLONASS inter-frequency bias ----

void EpochData::updateBias(Vect3d& pos) {
    // Nothing is left to vote on once the bias is known. Checking type 0 is enough, because the
    // marks of the five types are always set together.
    if (!withinEpochLimit() || dataSettings.glnBiasKnown[kEpochGln][0])
        return;
    update(pos);
    bool found = false;
    TYPES::GnssDevelopers rover = TYPES::Velcor, base = TYPES::Velcor;
    for (int t = 0; t < kFreqTypes; ++t) {
        FreqData& f = freq(kEpochGln, t);
        if (!f.status)
            continue;
        TYPES::GnssDevelopers r, b;
        // Types that cannot name a developer pair abstain; those that can must agree, and together
        // they cast a single vote per call.
        if (!f.getBiasDevel(r, b))
            continue;
        if (!found) {
            rover = r;
            base = b;
            found = true;
        } else if (r != rover || b != base) {
            return;  // the records disagree: no vote
        }
    }
    // The pair indexes two 6 by 6 tables, so it is range-checked before a vote is counted.
    const int r = rover, b = base;
    if (!found || r < 0 || r >= 6 || b < 0 || b >= 6)
        return;
    ++glnBiasVotes[rover][base];

    // The strict comparison keeps the earlier cell when counts are equal.
    int row = 0, col = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            if (glnBiasVotes[i][j] > glnBiasVotes[row][col]) {
                row = i;
                col = j;
            }
    // Highest count outside the winning cell. On a tie it equals the best one, which blocks the
    // decision below.
    int second = 0;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            if ((i != row || j != col) && glnBiasVotes[i][j] > second)
                second = glnBiasVotes[i][j];
    const int best = glnBiasVotes[row][col];
    // Needs a lead of more than 30 votes and, by integer division, at least four times the
    // runner-up. 40 against 9 passes with 31 and 4; 40 against 10 fails on the lead, and 45
    // against 12 on the ratio of 3. The maximum with 1 avoids a division by zero, so 31 unopposed
    // votes are enough.
    if (!(best - second > 30 && best / std::max(second, 1) > 3))
        return;
    for (int t = 0; t < kFreqTypes; ++t) {
        dataSettings.glnBiasKnown[kEpochGln][t] = 1;
        dataSettings.glnBias[kEpochGln][t] = ENGINE::kGlnBiasTable[row][col];
    }
    glnBiasRow = row;
    glnBiasCol = col;
}

// Restarts the vote by clearing the counts and the GLONASS known marks. The bias values stay in
// place until a decision or new settings overwrite them.
void EpochData::resetBias() {
    for (auto& row : glnBiasVotes)
        for (int& v : row)
            v = 0;
    for (int s = 0; s < kSystems; ++s)
        for (int t = 0; t < kFreqTypes; ++t)
            dataSettings.glnBiasKnown[s][t] = s == kEpochGln ? 0 : 1;
    glnBiasRow = glnBiasCol = -1;
}

// ---- signals and satellites ----

void EpochData::excludeSys(TYPES::SysType s) {
    // Both signals, C and P, are excluded on each frequency type, wide lanes included.
    for (int t = 0; t < kFreqTypes; ++t) {
        freq(s, t).exclude(TYPES::C);
        freq(s, t).exclude(TYPES::P);
    }
}

void EpochData::excludeFreq(int type) {
    for (int s = 0; s < kSystems; ++s) {
        freq(s, type).exclude(TYPES::C);
        freq(s, type).exclude(TYPES::P);
    }
}

// Runs after init has refreshed the switches; a signal switched off in the settings is excluded
// before the channels are checked.
void EpochData::setUsing() {
    for (FreqData* f : freqData) {
        if (!f->signalUse[TYPES::C])
            f->exclude(TYPES::C);
        if (!f->signalUse[TYPES::P])
            f->exclude(TYPES::P);
    }
}

// Keeps the best maxSats satellites over all systems and lowers the others to status 1 on each
// frequency. When the number already fits, it returns without changing statuses or lists.
void EpochData::selectBest(int maxSats) {
    Candidate* list = candidates.get();
    int n = 0;
    for (int s = 0; s < kSystems; ++s) {
        const int channels = sysData[s]->channelCount;
        for (int c = 0; c < channels; ++c) {
            bool any = false;
            Candidate k{static_cast<uint8_t>(s), static_cast<uint8_t>(c), 0, 0, 0};
            for (int t = 0; t < kFreqTypes; ++t) {
                const FreqData& f = freq(s, t);
                // A status of 0 or 1 means the channel is not in use on this frequency; one
                // frequency above that makes it a candidate.
                if (!f.status || f.status[c] <= 1)
                    continue;
                any = true;
                // A satellite is ranked once, by the highest status and the highest lock count
                // among its frequencies.
                k.status = std::max(k.status, f.status[c]);
                k.lock = std::max(k.lock, f.lockCount[c]);
            }
            if (!any)
                continue;
            // Signal strength is read from the rover's C signal on band 0, even if the channel is
            // in use on another band only.
            k.quality = freq(s, 0).rover.cn0[TYPES::C][c];
            list[n++] = k;
        }
    }
    if (n <= maxSats)
        return;

    // Status decides first, then signal strength, then lock. std::sort is not stable, so
    // candidates equal in all three may come out in either order.
    std::sort(list, list + n, [](const Candidate& a, const Candidate& b) {
        if (a.status != b.status)
            return a.status > b.status;
        if (a.quality != b.quality)
            return a.quality > b.quality;
        return a.lock > b.lock;
    });
    // A negative limit counts as zero and keeps no satellite. As n exceeds maxSats here, keep
    // stays within the list.
    const int keep = std::max(maxSats, 0);
    std::sort(list, list + keep, [](const Candidate& a, const Candidate& b) {
        return a.sys != b.sys ? a.sys < b.sys : a.channel < b.channel;
    });

    // Channels of all systems in one flag array, system after system.
    for (int i = 0; i < resetCapacity; ++i)
        kept[i] = 0;
    // Start of each system in the flag array: channel counts of 12, 10, 14 and 8 give 0, 12, 22
    // and 36.
    int base[kSystems];
    for (int s = 0, b = 0; s < kSystems; b += sysData[s]->channelCount, ++s)
        base[s] = b;
    for (int i = 0; i < keep; ++i)
        kept[base[list[i].sys] + list[i].channel] = 1;

    // The lists are rebuilt from empty. Channels are scanned upwards, so each list ends in
    // ascending channel order.
    for (FreqData* f : freqData)
        f->usedCount = 0;
    for (int s = 0; s < kSystems; ++s)
        for (int c = 0; c < sysData[s]->channelCount; ++c)
            for (int t = 0; t < kFreqTypes; ++t) {
                FreqData& f = freq(s, t);
                if (!f.status || f.status[c] <= 1)
                    continue;
                if (kept[base[s] + c])
                    f.usedList[f.usedCount++] = static_cast<uint8_t>(c);
                else
                    f.status[c] = 1;
            }
}

// Counts over all frequencies before anything is changed, so a failed comparison leaves out
// updateAfterCompare altogether. A single disagreement is tolerated; two or more return false.
bool EpochData::compare() {
    int agree = 0, disagree = 0;
    for (FreqData* f : freqData)
        if (f->statusPrev)
            f->compare(agree, disagree);
    if (disagree >= 2)
        return false;
    for (FreqData* f : freqData)
        if (f->statusPrev)
            f->updateAfterCompare();
    return true;
}

void EpochData::resetAmbMem() {
    for (FreqData* f : freqData)
        f->resetAmbMem();
}

void EpochData::updaueAmbMem() {
    for (FreqData* f : freqData)
        if (f->status)
            f->updateAmbMem();
}

// Records system and slot for this epoch's reset list and then resets the channel. The slot is
// read beforehand, and a channel without one is ignored.
void EpochData::resetChan(TYPES::SysType s, int channel) {
    SysData& y = *sysData[s];
    const int slot = y.slotOf[channel];
    if (slot == -1)
        return;
    // When the list is full the entry is dropped, but the channel itself is still reset.
    if (resetCount < resetCapacity) {
        resetSystem[resetCount] = static_cast<uint8_t>(s);
        resetSlot[resetCount] = slot;
        ++resetCount;
    }
    y.resetChan(channel);
}

// Zeroes the base signal strengths and raises settingsChanged, so the next init derives the
// settings anew.
void EpochData::cleanRef() {
    settingsChanged = 1;
    for (FreqData* f : freqData)
        for (int g = 0; g < 2; ++g)
            for (int c = 0; c < f->channelCount; ++c)
                f->base.cn0[g][c] = 0;
}

void EpochData::checkTau() {
    for (FreqData* f : freqData)
        f->checkTau();
}

void EpochData::updateMW() {
    for (SysData* y : sysData)
        y->updateMW();
}

void EpochData::resetMW() {
    for (SysData* y : sysData)
        y->resetMW();
}

void EpochData::syncResCor() {
    for (SysData* y : sysData)
        y->syncResCor();
}

void EpochData::initLambda() {
    // Initialises the tables in place, so the pointers that link gave to the system objects stay
    // valid.
    for (int s = 0; s < kSystems; ++s)
        lambdaTables[s]->init(static_cast<TYPES::SysType>(s));
}

void EpochData::reset() {
    // With -1 as the previous variant, markUsable sees no change in the next epoch. The GLONASS
    // bias votes are not cleared here; resetBias does that.
    galVariantRover = galVariantBase = galVariantRoverPrev = galVariantBasePrev = -1;
    storeTimeMs = -1;
    scinDetected = scinLatched = 0;
    for (FreqData* f : freqData)
        f->reset();
    epochCount = 0;
}

// The flag is passed on to the frequency objects, and it also decides whether the system objects
// are cleaned: they are only when it is false.
void EpochData::clean(bool clearLocks) {
    epochMark = 0;
    for (FreqData* f : freqData)
        if (f->status)
            f->clean(clearLocks);
    if (!clearLocks)
        for (SysData* y : sysData)
            y->clean();
}
