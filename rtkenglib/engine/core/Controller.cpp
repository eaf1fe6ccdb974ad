// Loading of a rover and a base epoch into the engine's cells, and the settings translation.
#include "core/Controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/DayTime.h"
#include "core/EngineTables.h"

namespace {

constexpr double kLight = 299792458.0;
constexpr int kDayMs = 86400000;
constexpr int kHalfDayMs = 43200000;
// Ceiling for epochGapMs: after a five-minute outage setData stores at most 60000, so a tracking
// counter of one minute is enough to pass the gap tests in setSat and loadCombinations.
constexpr int kMaxGapMs = 60000;
// Marker written as the range rate when the Doppler state is not kValid; readers of that field
// must test for it before using the number.
constexpr double kNoRangeRate = -10001.0;
// Satellite class of a GPS-like satellite by its system code (getGpsID).
constexpr uint8_t kGpsClass[12] = {1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 2, 4};

// Accepts kValid alone. A kPresent state gives false here, while setSat handles it separately for
// C/N0, flags and lock time by substituting default values.
bool present(uint8_t state) {
    return state == rtkstate::kValid;
}

// Seconds to whole milliseconds. The cast truncates, so the small addend lifts products that
// floating point leaves just short: 1000.9999999 becomes 1001 instead of 1000.
int msOf(double seconds) {
    return static_cast<int>(seconds * 1000.0 + 0.001);
}

// True when time a lies before time b on the 24-hour circle.
bool before(int a, int b) {
    // A difference beyond half a day is read as a midnight crossing. With a = 86399000 and b =
    // 1000, raw is 86398000, so a (23:59:59) counts as before b (00:00:01). Times exactly half a
    // day apart give false in both directions.
    const int raw = a - b;
    return raw > kHalfDayMs || (raw >= -(kHalfDayMs - 1) && raw <= -1);
}

}  // namespace

Controller::Controller(TYPES::TaskType task, bool engineFlag, bool heading, bool variant)
    : RTKEngine(task, heading, variant, false, false), engineFlag(engineFlag) {}

// The meaning of param depends on the system and is chosen in setReceiver: the glnFreqNum entry
// for GLONASS, 0 or 1 for BeiDou, the E5 step for Galileo, and 0 otherwise.
double Controller::carrier(TYPES::SysType system, int band, int param) {
    return ENGINE::frequency(system, band, param);
}

// Splits msOfDay into a time of day and whole days: 90000000 gives 3600000 and returns 1. The date
// is copied without applying that day count, and a caller that needs it must use the return value.
// Both output pointers may be null.
int Controller::initTime(EpochData::Time& t, const RecState& s, int8_t* leapSeconds, int* timeOfDayMs) {
    if (leapSeconds)
        *leapSeconds = s.leapSeconds;
    // The second modulo brings negative input into range, because % keeps the sign in C++: -1000
    // becomes 86399000.
    if (timeOfDayMs)
        *timeOfDayMs = ((s.msOfDay % kDayMs) + kDayMs) % kDayMs;
    t.year = s.year;
    t.month = s.month;
    t.day = s.day;
    return s.msOfDay / kDayMs;
}

// ---- settings ----

void Controller::convert(const EngineParams& p, double baseDistance) {
    // Runs for each epoch of a non-extended task and overwrites the settings it names, so anything
    // that adjusts them per epoch, such as the noSearch countdown in setData, has to come after
    // this call. baseDistance is the base record's posShift.
    RTKSettings& s = settings;
    const bool ext = extendedTask != 0;
    s.resetScintillation = p.resetScintillation || p.resetAll;
    s.resetAmbiguityMemory = p.resetAmbiguityMemory || p.resetAll;
    s.resetBiases = p.resetBiases || p.resetAll;
    // A full reset overrides the caller's wish here: resetAll switches off the use of the last
    // fix, just as it switches on the three partial resets above.
    s.useLastFix = !p.noLastFix && !p.resetAll;
    s.resetRequest = p.resetRequest;
    s.noFloatSkip = p.gdeReset;
    s.lastFixKnown = p.lastFixKnown;
    s.maxPdop = p.pdopLimit;
    s.weightMode = p.weightMode;
    s.qzssFix = p.resolveQzss || p.posMode == 1 || (p.l1ReferenceMode & 1) != 0;
    s.residualCorrections = p.residualCorrections;
    // A threshold already exceeded by the base distance collapses to zero. A threshold of 5000
    // becomes 0 at distance 8000 but stays 5000 at distance 3000. The long-baseline distance below
    // follows the same rule.
    s.residualMinDistance = p.residualMinDistance < baseDistance ? 0.0 : p.residualMinDistance;
    s.fullUpdateAge = p.fullUpdateAgeSec * 1000;
    s.fixAgeLimit = msOf(p.textr);
    s.fixWideLane[0] = p.wideLane;
    s.fixWideLane[1] = p.extraLane;
    // Beyond wlrange the two wide-lane parameters just copied are replaced by the fixed pair 1 and
    // 0, the same pair that switchSet(1) sets.
    if (p.wlrange < baseDistance) {
        s.fixWideLane[0] = 1;
        s.fixWideLane[1] = 0;
    }
    s.longBaselineDistance = p.ifr < baseDistance ? 0.0 : p.ifr;
    s.longBaselineMode = p.ionoFree;
    s.velocityOutput = p.velocityOutput || p.circleMode > 0;
    s.minSats = p.minSat;
    s.minGlnChannels = p.engineIntN;
    s.minRedundancy = p.degFreedom;
    s.slowGfCatch = p.gfc;
    s.dpAiding = p.useDpcIncrements;
    s.extraFloatPass = p.extraFloatPass;
    // The alternative period applies when the task is extended and useAltPeriod is nonzero;
    // otherwise experiod is used. Both are in seconds and are stored as milliseconds.
    s.maxCorrectionAge = (ext && p.useAltPeriod != 0 ? p.altPeriodSec : p.experiod) * 1000;
    s.extrapolationRatePair = p.useAltPeriod;
    // The mask is kept as a sine, so 10 degrees is stored as about 0.174 and has to be compared
    // with the sine of an elevation, not with an angle.
    s.elevationMask = std::sin(p.elm * M_PI / 180.0);
    s.positionMode = p.posMode;
    s.codeOnly = p.posMode == 0;
    s.noSearch = p.posMode == 1;
    s.extrapolationMode = p.dynamic;
    for (int y = 0; y < 4; ++y) {
        s.minLockSec[y] = p.lockTimeDefaultSec[y];
        defaultLockMs[y] = p.lockTimeDefaultSec[y] * 1000;
        for (int k = 0; k < EngineParams::kSlots; ++k) {
            // Slots number the signals pairwise by band: slot 5 is band 2, signal 1. setSat uses
            // the same layout, so the two must stay in step.
            const int band = k / 2, g = k % 2;
            measures[y][k] = p.measures[y][k];
            minSnr[y][k] = p.minSnr[y][k];
            s.signalUse[y][band][g] = p.measures[y][k];
            s.qualityThreshold[y][band][g] = static_cast<uint8_t>(std::clamp(p.minSnr[y][k], 0, 255));
            // The weight is the reciprocal of the code sigma, not of its square, so codeErrorScale
            // and codeSigma must both be nonzero.
            s.rangeZenithWeight[y][band][g] = 1.0 / (p.codeErrorScale * p.codeSigma[y][k]);
            s.phaseSigma[y][band][g] = p.vrs && !ext ? 0.1 : p.phaseSigma * p.phaseSigmaFactor[y][k];
        }
    }
    // A wide lane's code is (f1 PR1 - f2 PR2) / (f1 - f2): its weight follows from its two bands'
    // code weights (the per-slot settings name none for it), about six times below a band's.
    for (int y = 0; y < 4; ++y)
        for (int w = 0; w < 2; ++w) {
            const int t = 3 + w, other = ENGINE::kWideLaneBands[w][1];
            const double f1 = ENGINE::kFreq0[y][0], f2 = ENGINE::kFreq0[y][other], fc = ENGINE::kFreq0[y][t];
            for (int g = 0; g < 2; ++g) {
                // Dividing by a weight multiplies by its sigma, so s1 and s2 are the two error
                // terms f·sigma of the combination. This must follow the loop above, which fills
                // the band weights. For GPS L1 and L2 with equal weights, 347.82 / sqrt(1575.42² +
                // 1227.60²) is about 0.174 of a band's weight.
                const double s1 = f1 / s.rangeZenithWeight[y][0][g], s2 = f2 / s.rangeZenithWeight[y][other][g];
                s.rangeZenithWeight[y][t][g] = fc / std::sqrt(s1 * s1 + s2 * s2);
            }
        }
    s.usePreamble = p.usePreambleInfo;
    s.fixLevelRmsFactor[0] = p.fixLevelRmsFactor[0];
    s.fixLevelRmsFactor[1] = p.fixLevelRmsFactor[1];
    s.fixLevelRmsFactor[2] = p.fixLevelRmsFactor[2];
    s.fixLevelRmsFactor[3] = p.fixLevelRmsFactor[3];
    s.scaleRms = p.scaleRms;
    s.baselineRescue = p.distMode && !p.distReset;
    s.baselineScale = p.baselineScale;
    s.baselineKnown = p.distFixed;
    s.baselineLength = p.distValue;
    s.baselineTolerance = p.distError;
    s.baselineEpochs = p.distCycles;
    s.maxPeriodWithoutLevel = p.maxPeriodWithoutLevelSec * 1000;
    s.maxPeriodWithoutFix = p.maxPeriodWithoutFixSec * 1000;
    s.circleMode = p.circleMode;
    s.circle = p.circle;
    circle = p.circle;
    s.l1ReferenceMode = p.l1ReferenceMode;
    s.resolutionPeriod = p.resolutionPeriodSec * 1000;
    s.compareCreditMax = p.compareCreditMax;
    s.maxBaseline = p.maxBaseline;
    s.extendedDop = p.extendedDop;
    s.icbCheck = p.icbCheck;
    s.testMode = p.testMode;
    s.holdTolerance = p.holdTolerance;
    // Scintillation detector: switch, report-only, the two variance thresholds, least satellites
    // and window, weighting (the settings record keeps them in the detector's order).
    s.scinOn = p.engineFlagQ;
    s.scinReportOnly = p.engineFlagR;
    s.scinThrLow = p.engineRealI;
    s.scinThrHigh = p.engineRealJ;
    s.scinMinSats = p.engineIntPairC[0];
    s.scinWindowSec = p.engineIntPairC[1];
    s.scinWeightMode = p.engineIntG;
    s.jumpCheck = p.dgpsRefMode ? 1 : 0;
    s.jumpDistance = p.dgpsRefError;
    s.jumpSeconds = p.dgpsRefTime;
    s.debugFlags = p.message;
    s.extendedPassArg = p.extendedPassArg;
    if (p.useRoverMeteo && p.roverMeteoValid)
        s.atm.meteoModel = true;

    message = static_cast<uint16_t>(p.message);
    snrSet = p.snrSet;
    // Has two effects: setSat and loadCombinations take lock times from the bnc counters instead
    // of tt, and setData holds epochGapMs at 0.
    lockFromSet2 = p.engineFlagAA;
    // Tells setSat to accept a signal that has code but no phase. The extended task ignores it.
    codeOnlyAllowed = p.posMode == 0;
    maxNrtkResidualMm = p.maxNrtkResidualMm;
    useObsField = p.useObsField;
}

// ---- epochs ----

void Controller::chooseBandKinds(const RecState& rover, const RecState& base, const EngineParams& par) {
    // Decides, per system and for bands 1 and 2, which of the band's two slots (0 the even one, 1
    // the odd one) loadCombinations pairs with band 0. The choice rests on what the base offers
    // across its satellites, what the rover also has, and which signals the parameters enable.
    for (int y = 0; y < 4; ++y)
        for (int b = 0; b < 2; ++b) {
            const int band = b + 1, sc = band * 2, sp = sc + 1;
            int baseC = 0, baseP = 0, baseBoth = 0;
            // sysStart holds the first index of each group; the last group has no successor and
            // ends at numSat.
            for (int i = base.sysStart[y]; i < (y < 3 ? base.sysStart[y + 1] : base.numSat); ++i) {
                const SatObsState& s = base.sat[i];
                if (s.sv < 1)
                    continue;
                const bool c = present(s.phState[sc]), p = present(s.phState[sp]);
                baseC += c;
                baseP += p;
                baseBoth += c && p;
            }
            // A rover signal counts here if at least one base satellite of the system has valid
            // phase in the same slot, since without that it has no counterpart. The two need not
            // be the same satellite.
            bool roverC = false, roverP = false;
            for (int i = rover.sysStart[y]; i < (y < 3 ? rover.sysStart[y + 1] : rover.numSat); ++i) {
                const SatObsState& s = rover.sat[i];
                if (s.sv < 1)
                    continue;
                roverC = roverC || (baseC > 0 && present(s.phState[sc]));
                roverP = roverP || (baseP > 0 && present(s.phState[sp]));
            }
            // Starts from the previous choice, so a system without usable signals this epoch keeps
            // its kind.
            int kind = bandKind[b][y];
            bool decided = false;
            // Covers a base where no satellite has both signals. If the rover has both, the one
            // seen on more base satellites survives and a tie goes to the odd slot: counts of 7
            // and 3 drop the odd slot, 4 and 4 drop the even one. If the rover has the even signal
            // alone, the matter is settled here.
            if (baseBoth == 0 && roverC) {
                if (!roverP) {
                    if (par.measures[y][sc])
                        kind = 0;
                    decided = true;
                } else if (baseP < baseC) {
                    roverP = false;
                } else {
                    roverC = false;
                }
            }
            if (!decided) {
                // With both signals enabled and available the odd slot wins. With the even slot
                // disabled, the odd one is taken if the rover has it, and otherwise the kind stays
                // as it was.
                if (!par.measures[y][sc]) {
                    if (roverP)
                        kind = 1;
                } else if (par.measures[y][sp] && roverP) {
                    kind = 1;
                } else if (roverC) {
                    kind = 0;
                }
            }
            // Must be evaluated before bandKind is overwritten. The flag marks the epoch of a
            // switch, in which loadCombinations leaves out the wide lane of that band. It cannot
            // stay set for two epochs running, because a flag still set from the previous epoch
            // forces it to false.
            bandChanged[b][y] = kind != bandKind[b][y] && !bandChanged[b][y];
            bandKind[b][y] = kind;
        }
}

// Loads one rover and base pair. The order matters: settings and band kinds are settled first,
// then the epoch gap, and then the rover and base cells, because setSat and loadCombinations read
// all of these. Both records may be modified on the way.
void Controller::setData(RecState& rover, RecState& base, const EngineParams& par, const CpdAux2* aux,
                         const ExternData* ext, bool flag) {
    const bool extended = extendedTask != 0;
    epochSet = 1;
    const bool codeOnlyMode = !extended && par.posMode == 0;
    base.updateBds(rover, !extended, codeOnlyMode, static_cast<OPT::B2MODE>(par.b2Mode), par.ftB2a, par.ftB2b,
                   par.ftB2i, !engineFlag);
    base.updateGal(rover, par.e5Mode, codeOnlyMode);

    flagW = par.engineFlagW;
    if (ext) {
        externPos.copy(*ext);
        dpThreshold = ext->incrQuality;
        if (ext->anomalyValid)
            for (int i = 0; i < ext->anomalyCount && i < ExternAnomalyData::kEntries; ++i) {
                // An svIndex of 0xFF means the satellite is not in this epoch. Listed satellites
                // are disabled for the duration of the load, so setSat skips them, and are enabled
                // again at the end of this function.
                const int g = ext->anomalySystem[i], sv = ext->anomalySatellite[i];
                if (g < rtkstate::kGroups && sv >= 1 && sv <= rtkstate::kMaxSvNumber && rover.svIndex[g][sv - 1] != 0xFF)
                    rover.sat[rover.svIndex[g][sv - 1]].enabled = 0;
            }
    } else {
        externPos.fixed = 0;
        externPos.present = 0;
        // A negative threshold stands for no external data.
        dpThreshold = -1.0;
    }

    // Works from par and not from the member copies, because convert has not yet run and the
    // members still hold the previous translation. The extended task needs no band kinds, as
    // setSat loads no combinations for it.
    if (!extended)
        chooseBandKinds(rover, base, par);

    bothValid = rover.hasData && base.hasData;
    correctionAge = base.extTime;
    settings.dynamicsLetter = rover.dynamics;
    int timeOfDay = 0;
    initTime(date, rover, &leapSeconds, &timeOfDay);
    epochTimeMs = timeOfDay;
    if (extended && (par.message & 0x30) != 0)
        std::printf("%d %d\n", rover.msOfDay, base.msOfDay);
    // When the base sends no valid position, the earlier basePos and its flag stay in force. The
    // rover is treated differently below: its standAloneValid is cleared, although the old seedPos
    // is kept.
    if (base.pos.posType != 0 && base.pos.posValid) {
        basePos = base.pos.xyz;
        basePosValid = 1;
        if (!extended)
            refStationId = base.refStationId;
    }
    if (rover.pos.posType != 0 && rover.pos.posValid) {
        standAlonePos = rover.pos.xyz;
        standAloneValid = true;
        seedPos = rover.pos.xyz;
    } else {
        standAloneValid = false;
    }
    if (rover.pos.seeded) {
        settings.useInitPos = 1;
        settings.initPosWeight = rover.pos.posWeight;
    }

    // An extended task translates its settings only when refChanged is set and otherwise keeps
    // those it has; a non-extended task translates them here for each epoch.
    if (extended && !refChanged) {
        if (rover.leapSeconds != base.leapSeconds)
            rover.resetGlnNonL1();
    } else {
        convert(par, base.posShift);
        if (!extended) {
            const bool both = (rover.hasFreq(1) || rover.hasFreq(2)) && (base.hasFreq(1) || base.hasFreq(2));
            if (both) {
                dualFreqCountdown = 60;
            } else if (par.dualFreqWatch && (par.posMode == 2 || par.posMode == 3)) {
                // Counts down while rover or base lacks a band 1 or 2 signal. Starting from 60,
                // the 60th such epoch in a row sees the value 1 and stops the search; one epoch
                // with both resets the count. convert has just rewritten noSearch, so it must be
                // set again each time.
                if (dualFreqCountdown < 2)
                    settings.noSearch = 1;
                dualFreqCountdown = std::max(0, dualFreqCountdown - 1);
            } else {
                dualFreqCountdown = 60;
            }
        }
        // Broadcast ionosphere: a newer set replaces the engine's.
        if (rover.iono.valid) {
            // Week numbers roll over from 1023 to 0, so this one step counts as newer although the
            // number falls. Otherwise a higher week wins, and within the same week a later tot.
            const bool weekWrap = iono.wn == 1023 && rover.iono.wn == 0;
            const bool newer = !iono.valid || weekWrap || rover.iono.wn > iono.wn ||
                               (rover.iono.wn == iono.wn && rover.iono.tot > iono.tot);
            if (newer) {
                iono = rover.iono;
                for (int k = 0; k < 4; ++k) {
                    ionoModel.alpha[k] = rover.iono.alpha[k];
                    ionoModel.beta[k] = rover.iono.beta[k];
                }
                ionoModel.tow = rover.iono.tot;
                ionoModel.wn = rover.iono.wn;
            }
        }
        settings.baseDeveloper = base.developer;
        // A developer code of 6 means not known. The base keeps the 6 in its setting, while the
        // rover's is replaced by 0, so the Known flags are the reliable test.
        settings.baseDeveloperKnown = base.developer != 6;
        settings.roverDeveloper = rover.developer == 6 ? 0 : rover.developer;
        settings.roverDeveloperKnown = rover.developer != 6;
    }

    // GLONASS leap seconds: a change leaves the non-L1 GLONASS data out of this epoch.
    if (extended) {
        if (rover.leapSeconds != base.leapSeconds)
            rover.resetGlnNonL1();
    } else if (lastLeapSec != 255 && static_cast<int8_t>(lastLeapSec) != rover.leapSeconds) {
        rover.resetGlnNonL1();
    }
    // Updated after the comparison above, which needs the previous epoch's value. 255 is reserved
    // for none seen yet, and the comparison casts back to signed.
    lastLeapSec = static_cast<uint8_t>(rover.leapSeconds);
    // Forgetting the last rover time makes the gap below 0, as for a first epoch.
    if (par.resetRequest)
        lastRoverTime = -1;

    dataLoaded = false;
    noSatPosOk = false;
    if (bothValid && rover.hasData) {
        const int rt = timeOfDay;
        // The gap runs from the base epoch in an extended task and from the previous rover epoch
        // otherwise.
        const int other = extended ? ((base.msOfDay % kDayMs) + kDayMs) % kDayMs : lastRoverTime;
        if (other < 0) {
            epochGapMs = 0;
        } else {
            epochGapMs = std::min(ENGINE::elapsedOfDay(rt, other), kMaxGapMs);
            // Time running backwards gives no meaningful gap. At 0, the counter tests in setSat
            // pass for counters that are not negative.
            if (before(rt, other) || lockFromSet2)
                epochGapMs = 0;
        }
        lastRoverTime = rt;
        // Has to be set before setReceiver, and separately for each receiver: setSat uses it to
        // accept satellites without a position and to choose the sign and clock handling of the
        // measurements.
        noSatPosOk = rover.measType == 2;
        setReceiver(rover, TYPES::Rover);
    }
    // With refChanged set, the base is loaded even when the rover has no data.
    if (base.hasData && (refChanged || bothValid)) {
        if (extended) {
            epochGapMs = 0;
            aux = nullptr;
        }
        noSatPosOk = base.measType == 2;
        setReceiver(base, TYPES::Base, aux, flag);
    }

    // Runs after both receivers are loaded, when setSat has already read the flags. It writes 1
    // rather than restoring an earlier value.
    if (ext && ext->anomalyValid)
        for (int i = 0; i < ext->anomalyCount && i < ExternAnomalyData::kEntries; ++i) {
            const int g = ext->anomalySystem[i], sv = ext->anomalySatellite[i];
            if (g < rtkstate::kGroups && sv >= 1 && sv <= rtkstate::kMaxSvNumber && rover.svIndex[g][sv - 1] != 0xFF)
                rover.sat[rover.svIndex[g][sv - 1]].enabled = 1;
        }
}

// For each satellite, works out the frequency parameter and class, asks getCell for its cell, and
// on success lets setSat write through the chan member. Antenna data follows for non-extended
// tasks.
void Controller::setReceiver(const RecState& state, TYPES::ReceiverType type, const CpdAux2* aux, bool auxFlag) {
    (void)aux;
    const bool extended = extendedTask != 0;
    for (int y = 0; y < rtkstate::kGroups; ++y) {
        const int end = y < 3 ? state.sysStart[y + 1] : state.numSat;
        for (int i = state.sysStart[y]; i < end && i < rtkstate::kMaxSat; ++i) {
            const SatObsState& s = state.sat[i];
            if (s.sv <= 0)
                continue;
            int param = 0;
            uint8_t cls = 0;
            if (y == TYPES::GLN) {
                // Satellite numbers beyond the table fall back to 0, which also keeps the index in
                // bounds; BeiDou and Galileo are guarded in the same way.
                param = s.sv <= rtkstate::kGlnSlots ? state.glnFreqNum[s.sv - 1] : 0;
            } else if (y == TYPES::BDS) {
                const int k = s.sv <= rtkstate::kBdsPrns ? state.bdsB2Choice[s.sv - 1] : 0;
                param = k == 1 ? 1 : 0;
                if (!extended && s.sv <= rtkstate::kBdsPrns)
                    cls = state.bdsPhase3[s.sv - 1] ? 1 : 0;
            } else if (y == TYPES::GAL) {
                // The E5 decision counts frequency steps: 0 E5a, 1 AltBOC (from slot 3), 2 E5b (from
                // slot 1); undecided satellites (negative) keep E5a.
                const int k = s.sv <= rtkstate::kGalPrns ? state.galE5Choice[s.sv - 1] : 0;
                param = k > 0 ? k : 0;
            } else if (!extended) {
                const int id = RecState::getGpsID(s.sv);
                // The id indexes the class table: 4 gives class 3 and 10 gives class 2. An id
                // outside 0 to 11 gives class 0.
                cls = id >= 0 && id < 12 ? kGpsClass[id] : 0;
            }
            const TYPES::SysType sys = static_cast<TYPES::SysType>(y);
            if (getCell(type, sys, s.sv - 1, param, cls))
                setSat(type, s, param, sys, nullptr);
        }
    }
    if (extended)
        return;
    const bool rover = type == TYPES::Rover;
    double (*pco)[3] = rover ? settings.roverAntennaOffsetMm : settings.baseAntennaOffsetMm;
    double (*pcv)[19] = rover ? roverPcv : basePcv;
    // With auxFlag set, the base offsets are stored relative to band 0. Offsets of 90 and 120 mm
    // for bands 0 and 1 become 0 and 30. The rover's offsets and the pcv tables are copied
    // unchanged.
    for (int b = 0; b < rtkstate::kBands; ++b) {
        for (int k = 0; k < 3; ++k)
            pco[b][k] = state.antenna.pco[b][k] - (!rover && auxFlag ? state.antenna.pco[0][k] : 0.0);
        for (int k = 0; k < 19; ++k)
            pcv[b][k] = state.antenna.pcv[b][k];
    }
    if (rover)
        settings.roverAntennaHeight = state.antennaHeight;
    else
        settings.baseAntennaHeight = state.antennaHeight;
}

void Controller::setSat(TYPES::ReceiverType type, const SatObsState& sat, int param, TYPES::SysType system,
                        const NrtkResiduals::Value* residual) {
    if (!sat.valid || !sat.enabled)
        return;
    const bool extended = extendedTask != 0;
    const bool rover = type == TYPES::Rover;
    const int y = system;
    // Entries 0 to 2 are the bands and 3 and 4 the wide lanes, matching the second-level index of
    // chan.freq.
    double f[5];
    for (int b = 0; b < 5; ++b)
        f[b] = carrier(system, b, param);

    // Signals used per slot.
    bool used[6] = {};
    for (int b = 0; b < rtkstate::kBands; ++b) {
        const int c = 2 * b, p = c + 1;
        const bool codeOnly = codeOnlyAllowed && !extended;
        // Normally a slot is used when both its code and its phase are valid. In code-only
        // operation valid code is enough.
        if (present(sat.prState[c])) {
            if (codeOnly) {
                used[c] = true;
                used[p] = present(sat.prState[p]);
            } else {
                used[c] = present(sat.phState[c]);
                used[p] = present(sat.prState[p]) && present(sat.phState[p]);
            }
        } else {
            used[p] = present(sat.prState[p]) && (codeOnly || present(sat.phState[p]));
        }
    }

    if (sat.svPosValid) {
        *chan.satPosition = Vect3d(sat.svPos[0], sat.svPos[1], sat.svPos[2]);
    } else if (!noSatPosOk) {
        return;
    }
    if (extended) {
        *chan.iod = sat.iod;
        if (rover && chan.satVelocity)
            *chan.satVelocity = Vect3d(sat.svVel[0], sat.svVel[1], sat.svVel[2]);
    } else {
        if (residual && residual->valid) {
            const double L = std::sqrt(double(residual->east) * residual->east + double(residual->north) * residual->north);
            // The limit is in millimetres and the residual in metres; a limit of 0 turns the test
            // off. With a limit of 50, east 0.03 and north 0.05 give 0.058, above 0.050, so no
            // signals are loaded. setReceiver passes no residual, so its satellites skip this
            // test.
            if (maxNrtkResidualMm != 0 && L > maxNrtkResidualMm * 0.001)
                return;
            lastResidualLength = L;
        }
        if (!rover) {
            if (chan.baseValue)
                *chan.baseValue = useObsField ? sat.isValue : 0;
            *chan.iod = sat.iod;
        } else {
            if (sat.auxFValid && chan.fkpParams) {
                chan.fkpParams->N0 = sat.auxF[2];
                chan.fkpParams->E0 = sat.auxF[3];
                chan.fkpParams->Ni = sat.auxF[0];
                chan.fkpParams->Ei = sat.auxF[1];
            }
            *chan.iod = sat.iod;
            if (chan.satVelocity)
                *chan.satVelocity = Vect3d(sat.svVel[0], sat.svVel[1], sat.svVel[2]);
        }
    }

    const int bands = extended ? 3 : rtkstate::kBands;
    for (int k = 0; k < 2 * bands; ++k) {
        if (!used[k] || (k / 2 == 2 && skipThirdBand))
            continue;
        const int band = k / 2, g = k % 2;
        UserData::ChanData::Signal& sig = chan.freq[band][g];
        dataLoaded = true;
        uint8_t cn0;
        const uint8_t st = snrSet == 0 ? sat.snState[k] : sat.bnState[k];
        // With the second C/N0 set, the counter must also cover the epoch gap: a gap of 1000 with
        // a counter of 400 drops the signal. A kPresent state carries no value and gets 100
        // instead.
        if (st == rtkstate::kValid && (snrSet == 0 || sat.bnc[k] >= epochGapMs))
            cn0 = snrSet == 0 ? sat.sn[k] : sat.bn[k];
        else if (st == rtkstate::kPresent)
            cn0 = 100;
        else
            continue;
        if (sig.cn0)
            *sig.cn0 = cn0;
        uint8_t flags = 0;
        if (sat.fgState[k] == rtkstate::kValid) {
            // Moves two receiver flag bits to the low end, so 0x300 becomes 0x03. A kPresent state
            // without a value counts as the first flag.
            flags |= (sat.fg[k] & 0x100) ? 0x01 : 0;
            flags |= (sat.fg[k] & 0x200) ? 0x02 : 0;
        } else if (sat.fgState[k] == rtkstate::kPresent) {
            flags |= 0x01;
        }
        if (sig.flags)
            *sig.flags = flags;
        if (rover && sig.marker)
            *sig.marker = sat.fgState[k] == rtkstate::kValid && (sat.fg[k] & 0x4000) ? 1 : 0;
        int lock;
        // Lock time in milliseconds. The counters are used as they are, while tt is in seconds and
        // is scaled. A kPresent state gets the system default, raised to at least 60000 with the
        // second set, and other states give 0.
        if (lockFromSet2)
            lock = sat.bnState[k] == rtkstate::kValid   ? sat.bnc[k]
                   : sat.bnState[k] == rtkstate::kPresent ? std::max(defaultLockMs[y], 60000)
                                                          : 0;
        else
            lock = sat.ttState[k] == rtkstate::kValid    ? static_cast<int>(sat.tt[k] * 1000)
                   : sat.ttState[k] == rtkstate::kPresent ? defaultLockMs[y]
                                                          : 0;
        if (sig.lockMs)
            *sig.lockMs = lock;
        // The wavelength turns phase from cycles into metres, so dtsv, added to code and phase
        // alike, must be in metres too.
        const double lambda = kLight / f[band];
        if (noSatPosOk) {
            if (sig.code)
                *sig.code = -sat.pr[k];
            if (sig.phase)
                *sig.phase = -lambda * sat.ph[k];
        } else {
            if (sig.code)
                *sig.code = sat.pr[k] + sat.dtsv;
            if (sig.phase)
                *sig.phase = lambda * sat.ph[k] + sat.dtsv;
        }
        if (rover && sig.rangeRate)
            *sig.rangeRate = sat.dpState[k] == rtkstate::kValid ? sat.ddtsv + lambda * sat.dp[k] : kNoRangeRate;
    }
    if (!extended)
        loadCombinations(type, sat, system, used, f, y, 0);
}

// Forms the two wide lanes of a satellite from band 0 and one other band. It relies on setSat
// having filled used and on the cell that chan points to, and writes to frequency entries 3 and 4.
void Controller::loadCombinations(TYPES::ReceiverType type, const SatObsState& sat, TYPES::SysType system,
                                  const bool (&used)[6], const double (&f)[5], int y, int) {
    (void)system;
    const bool rover = type == TYPES::Rover;
    auto snrState = [&](int k) { return snrSet == 0 ? sat.snState[k] : sat.bnState[k]; };
    auto snrValue = [&](int k) { return snrSet == 0 ? sat.sn[k] : sat.bn[k]; };
    auto lockOf = [&](int k) { return lockFromSet2 ? sat.bnc[k] : static_cast<int>(sat.tt[k] * 1000); };
    auto lockState = [&](int k) { return lockFromSet2 ? sat.bnState[k] : sat.ttState[k]; };
    for (int w = 0; w < 2; ++w) {
        const int other = ENGINE::kWideLaneBands[w][1];
        if (bandChanged[other - 1][y])
            continue;
        const double fc = f[3 + w];
        for (int g = 0; g < 2; ++g) {
            // The first signal follows g, but the second comes from the kind chosen for its band
            // whatever g is: with other = 2 and kind 1, both passes use slot 5.
            const int k1 = g, k2 = other * 2 + bandKind[other - 1][y];
            if (!used[k1] || !used[k2])
                continue;
            const uint8_t s2 = snrState(k2);
            if (s2 == 0)
                continue;
            // The second signal must exceed its threshold, so a value equal to it is rejected. A
            // kPresent state has no value to test and passes.
            if (s2 == rtkstate::kValid && snrValue(k2) <= minSnr[y][k2])
                continue;
            if (snrSet == 1) {
                if (s2 == rtkstate::kValid && sat.bnc[k2] < epochGapMs)
                    continue;
                if (snrState(k1) == rtkstate::kValid && sat.bnc[k1] < epochGapMs)
                    continue;
            }
            UserData::ChanData::Signal& sig = chan.freq[3 + w][g];
            const uint8_t s1 = snrState(k1);
            if (sig.cn0) {
                if (s1 == rtkstate::kValid)
                    *sig.cn0 = snrValue(k1);
                else if (s1 == rtkstate::kPresent)
                    *sig.cn0 = 100;
            }
            uint8_t flags = 0;
            const bool v1 = sat.fgState[k1] == rtkstate::kValid, v2 = sat.fgState[k2] == rtkstate::kValid;
            // Flag 0x01 needs the 0x100 bit on both signals. The 0x200 bit counts when one signal
            // alone has it, giving 0x02 for the first and 0x04 for the second; on both, it gives
            // neither. So 0x300 with 0x100 yields 0x03.
            if (v1 && v2) {
                if ((sat.fg[k1] & 0x100) && (sat.fg[k2] & 0x100))
                    flags |= 0x01;
                const bool h1 = sat.fg[k1] & 0x200, h2 = sat.fg[k2] & 0x200;
                if (h1 != h2)
                    flags |= h1 ? 0x02 : 0x04;
            } else if (sat.fgState[k1] == rtkstate::kPresent && sat.fgState[k2] == rtkstate::kPresent) {
                flags |= 0x01;
            }
            if (sig.flags)
                *sig.flags = flags;
            if (rover && sig.marker)
                *sig.marker = (v1 && (sat.fg[k1] & 0x4000)) || (v2 && (sat.fg[k2] & 0x4000)) ? 1 : 0;
            const uint8_t l1 = lockState(k1), l2 = lockState(k2);
            int lock = 0;
            // The combination is locked no longer than its weaker member, so the shorter time
            // counts. If one or both are merely kPresent the default is used, and if either has
            // neither state the result is 0.
            if (l1 == rtkstate::kValid && l2 == rtkstate::kValid)
                lock = std::min(lockOf(k1), lockOf(k2));
            else if ((l1 == rtkstate::kValid || l1 == rtkstate::kPresent) &&
                     (l2 == rtkstate::kValid || l2 == rtkstate::kPresent))
                lock = lockFromSet2 ? std::max(defaultLockMs[y], 60000) : defaultLockMs[y];
            if (sig.lockMs)
                *sig.lockMs = lock;
            const double f1 = f[0], f2 = f[other];
            const double sign = noSatPosOk ? -1.0 : 1.0;
            const double dt = noSatPosOk ? 0.0 : sat.dtsv;
            if (sig.code)
                *sig.code = sign * (f1 * sat.pr[k1] - f2 * sat.pr[k2]) / fc + dt;
            // The difference in cycles times the wide-lane wavelength, about 0.862 m for a 347.82
            // MHz combination. For measType 2 data the sign flips and the satellite clock is left
            // out, as in setSat.
            if (sig.phase)
                *sig.phase = sign * (sat.ph[k1] - sat.ph[k2]) * kLight / fc + dt;
            // Taken from the first band alone, since a Doppler scaled by its own wavelength is
            // already a range rate in metres.
            if (rover && sig.rangeRate)
                *sig.rangeRate = sat.dpState[k1] == rtkstate::kValid ? sat.ddtsv + kLight / f1 * sat.dp[k1] : kNoRangeRate;
        }
    }
}

// ---- run, reset and switches ----

int Controller::runExtended(EngineExchangeData& x) {
    getFrom(x);
    return RTKEngine::run(nullptr);
}

// Puts back the start markers, so the next setData sees no previous leap second or rover time and
// takes the epoch gap as 0 in a non-extended task.
void Controller::reset() {
    externReset();
    lastLeapSec = 255;
    lastRoverTime = -1;
    refStationId = -1;
    // Since setData tests for a value below 2, a watched epoch that lacks the second frequency
    // right after a reset stops the search at once; an epoch with both frequencies raises the
    // count to 60.
    dualFreqCountdown = 0;
}

// Switches the listed satellites of the rover record on or off. The change stays in the record
// after the return. A null or invalid list does nothing, and satellites missing from the epoch are
// passed over.
void Controller::setEVFlg(RecState& rover, const ExternAnomalyData* a, bool usable) {
    if (!a || !a->valid)
        return;
    for (int i = 0; i < a->count && i < ExternAnomalyData::kEntries; ++i) {
        const int g = a->system[i], sv = a->satellite[i];
        if (g < rtkstate::kGroups && sv >= 1 && sv <= rtkstate::kMaxSvNumber && rover.svIndex[g][sv - 1] != 0xFF)
            rover.sat[rover.svIndex[g][sv - 1]].enabled = usable ? 1 : 0;
    }
}

// Kind 1 forces the first wide lane, kind 2 opens the signal selection and clears three options,
// and other kinds do nothing. The changes last until the next convert, which sets the same fields
// again.
void Controller::switchSet(int kind) {
    if (kind == 1) {
        settings.fixWideLane[0] = 1;
        settings.fixWideLane[1] = 0;
    } else if (kind == 2) {
        for (int y = 0; y < 4; ++y)
            for (int t = 0; t < 5; ++t)
                for (int g = 0; g < 2; ++g)
                    settings.signalUse[y][t][g] = 1;
        settings.usePreamble = 0;
        settings.lastFixKnown = 0;
        settings.velocityOutput = 0;
    }
}
