// The engine's output record, filled at the end of every run.
#include <algorithm>
#include <cmath>

#include "core/FreqData.h"
#include "core/RtkEngine.h"
#include "core/SysData.h"

namespace {

// Sums the three position variances; indices start at 1, so row and column 0 of the covariance
// stay out of the sum.
double outputTrace(const Matrix3& m) {
    return m(1, 1) + m(2, 2) + m(3, 3);
}

// The largest double below 0.55: the lane-mode cap of the fixed RMS floor.
constexpr double kLaneCap = 0.5499999999999999;
// Compared with the output baseline length. Below it the raised RMS of a fix is capped and a fix
// with a large RMS is refused.
constexpr double kShortBaseline = 50000.0;

}  // namespace

// Copies the channels of all frequencies into one flat set of arrays and counts them per
// frequency. It reads o.status, so the status must already be settled by the steps before it.
void RTKEngine::fillChannels() {
    UserData::DataOut& o = out;
    double tauSum = 0.0;
    int used = 0;
    o.channelCount = 0;
    for (int f = 0; f < freqCount && f < o.nFreq; ++f) {
        FreqData& d = *freqData[f];
        if (!extendedTask) {
            o.freqUsed[f] = d.usedMark;
            o.freqTau[f] = d.cTauGet(0);
            if (d.usedMark) {
                tauSum += o.freqTau[f];
                ++used;
            }
        }
        o.freqChannels[f] = 0;
        if (d.status == nullptr)
            continue;
        // An extended engine without a code, float or fixed result lists no channels; zeroing
        // formedCount keeps an old list from being read later.
        if (extendedTask && o.status < 2) {
            d.formedCount = 0;
            continue;
        }
        // A slow engine with a float or fixed result lists the channels it used; every other case
        // lists the ones present.
        d.formInd(!extendedTask && o.status > 2 ? TYPES::Used : TYPES::Present, TYPES::Own);
        for (int i = 0; i < d.formedCount && o.channelCount < o.capacity(); ++i) {
            const int c = d.formedList[i];
            const int k = o.channelCount++;
            // Negative states become 0, because -1 stored in a uint8_t would read as 255.
            o.chanState[k] = static_cast<uint8_t>(d.status[c] < 0 ? 0 : d.status[c]);
            o.chanSatellite[k] = d.sys->slotOf[c];
            if (o.chanAmbiguity)
                o.chanAmbiguity[k] = d.ambFloat ? static_cast<float>(d.ambFloat[c]) : 0.0f;
            o.chanFrequency[k] = static_cast<uint8_t>(d.type);
            o.chanSystem[k] = static_cast<uint8_t>(d.system);
        }
        switch (o.status) {
            case 2:
            case 3:
                o.freqChannels[f] = d.formedCount;
                break;
            case 4:
                if (extendedTask) {
                    o.freqChannels[f] = d.formedCount;
                } else {
                    // This rebuilds formedList, so it has to follow the copy loop. With 8 channels
                    // used and 6 fixed, the arrays receive 8 entries while freqChannels reports 6.
                    d.formInd(TYPES::Fixed, TYPES::Own);
                    o.freqChannels[f] = d.formedCount;
                }
                break;
            default:
                break;
        }
    }
    o.meanTau = used > 0 ? tauSum / used : 0.0;
}

// Learns the baseline length from fixed epochs, then holds later fixes to it, and finally applies
// the circle and elevation constraints. A failed test lowers both status and o.status, so the
// tests that need status 4 are skipped afterwards.
void RTKEngine::baselineChecks(Vect3d& knownBaseline) {
    UserData::DataOut& o = out;
    const int standAlone = standAloneValid ? 1 : 0;
    if (!settings.baselineRescue) {
        settings.baselineKnown = 0;
        baselineCount = 0;
    } else {
        const double L = knownBaseline.norm2();
        if (!settings.baselineKnown && o.status == 4) {
            // A length outside the tolerance restarts the mean. With a mean of 10.00 over 3
            // epochs, a new 10.04 gives (3 * 10.00 + 10.04) / 4 = 10.01, provided the tolerance
            // allows it.
            if (baselineCount == 0 || std::fabs(L - baselineMean) > settings.baselineTolerance) {
                baselineMean = L;
                baselineCount = 1;
            } else {
                baselineMean = (baselineCount * baselineMean + L) / (baselineCount + 1);
                ++baselineCount;
            }
            // Fixes are withheld while the length is being learned: with baselineEpochs at 5, the
            // first four agreeing fixes are lowered and the fifth stores the mean and passes.
            if (baselineCount < settings.baselineEpochs) {
                status = o.status = standAlone;
                setErrorCode(14);
            } else {
                settings.baselineKnown = 1;
                settings.baselineLength = baselineMean;
            }
        } else if (settings.baselineKnown && status == 4) {
            if (std::fabs(L - settings.baselineLength) > settings.baselineTolerance) {
                status = o.status = standAlone;
                setErrorCode(15);
            } else if (settings.baselineScale && L > 0.001) {
                // Shifts the solution along the baseline to the known length: L = 10.02 and a
                // known 10.00 give f of about 0.002, which removes 0.02. The test on L keeps the
                // division away from zero.
                const double f = 1.0 - settings.baselineLength / L;
                o.baseline -= knownBaseline * f;
                o.position -= knownBaseline * f;
            }
        }
    }
    if (status != 4)
        return;
    if (settings.circleMode && !settings.circle.isValidPosition(o.position, 0.15, 0.15)) {
        status = o.status = standAlone;
        setErrorCode(16);
    }
    if (settings.baselineRescue) {
        Vect3d llh, rea;
        o.position.xyzllh(llh);
        llh.xyzrea(knownBaseline, rea);
        // fabs makes the limit apply equally to a rover above and below the base.
        const double elevationDeg = std::fabs(rea.y) * 180.0 / M_PI;
        if (elevationDeg > settings.baselineElevTol) {
            status = o.status = standAlone;
            setErrorCode(17);
        }
    }
    const Vect3d saved = o.position;
    if (settings.circleMode)
        settings.circle.projectPosition(o.position);
    // Adding constraintShift back to the position undoes the projection. Without circle mode the
    // difference is zero, and an extended engine still adds the shift handed over by the slow
    // engine.
    o.constraintShift = saved - o.position;
    if (extendedTask)
        o.constraintShift += exchangedConstraintShift;
}

// Fills the record in numbered steps whose order matters. status is the engine's own result and
// o.status the reported one; a check may lower one or both. setErrorCode keeps the first code, so
// the earliest failing check is the one reported.
void RTKEngine::setDataOut() {
    UserData::DataOut& o = out;
    const int standAlone = standAloneValid ? 1 : 0;
    // This short path returns before the other steps, so fields not set here keep their earlier
    // contents.
    if (settings.bamMode && extendedTask) {
        o.valid = 1;
        o.status = bamResult == 1 ? 2 : bamResult == 2 ? 3 : 4;
        o.position = basePos;
        o.satellitesUsed = 0;
        o.hdop = 1.0;
        o.correctionAge = 5000;
        o.oldCorrections = 0;
        return;
    }
    // 1.
    o.constraintShift = Vect3d();
    o.residualCount = 0;
    o.taskType = taskType;
    // A skipped epoch reports 0 without touching status, and the next test raises it to 1 if a
    // stand-alone position exists.
    o.status = skipEpoch ? 0 : status;
    if (o.status == 0 && standAloneValid)
        o.status = 1;
    o.valid = 1;
    o.velocityValid = 0;
    o.fixConsistent = fixConsistent;
    o.dpVariance = dpVariance;
    // 2.
    Vect3d knownBaseline;
    if (extendedTask) {
        o.spoofing = 0;
        o.spoofingValue = 0.0;
        if (settings.extendedDop)
            getDopExtended();
        o.increment = roverPos - basePos;
        Vect3d rover = roverPos - exchangedPositionShift;
        o.baseline = rover - exchangedBaseArp;
        o.position = rover;
        o.baseArp = exchangedBaseArp;
        o.fewSats = catchers.fewSats ? 1 : 0;
        // basePosition is only read in this branch, so it must already be in the record when an
        // extended engine arrives here.
        knownBaseline = rover - o.basePosition;
    } else {
        o.solutionFlags = o.solutionFlags2 = 0;
        o.spoofing = spoofingFlag ? 1 : 0;
        o.spoofingValue = spoofingValue * 100.0;
        o.laneMode = settings.fixWideLane[0] ? 1 : (settings.l1ReferenceMode ? 1 : 0);
        o.searchDone = slowTask ? slowTask->searchStarted : 0;
        Vect3d rover = roverPos;
        // In this mode a float result is taken from the slow task's estimate instead of roverPos.
        if (settings.l1ReferenceMode && status == 3 && slowTask)
            rover = slowTask->estPosition;
        o.baseline = rover - basePos + shift;
        knownBaseline = o.baseline - (roverAntennaEcef[0] - baseAntennaEcef[0]);
        o.position = rover + shift;
        o.baseArp = basePos;
        o.basePosition = basePos + baseAntennaEcef[0];
        if (!settings.testMode) {
            getDop();
            // The limit doubles for L1 reference mode or a code-only pass: a maxPdop of 4 then
            // accepts up to 8. getDop runs first because the test reads pdop.
            const double limit = settings.maxPdop * ((settings.l1ReferenceMode || codeOnly) ? 2.0 : 1.0);
            if (pdop > limit) {
                setErrorCode(6);
                status = o.status = standAlone;
            }
        }
    }
    // 3.
    if ((o.position - o.baseArp).norm2() > settings.maxBaseline) {
        setErrorCode(19);
        status = o.status = standAlone;
    }
    // 4.
    const Matrix3& cc = catchers.covarianceMatrix();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            o.catcherCovariance(i, j) = cc(i + 1, j + 1);
    // 5.
    if (!settings.testMode) {
        // Follows the DOP and length checks so that a result they lower to 1 is given the
        // stand-alone position, and one lowered to 0 is zeroed.
        if (o.status == 0) {
            o.baseline = o.position = o.baseArp = o.basePosition = Vect3d();
        } else if (o.status == 1) {
            o.position = standAlonePos;
            o.baseline = standAlonePos - (extendedTask ? exchangedBaseArp : basePos);
        }
    }
    // 6.
    if (velocityValid && (runCount > 0 || extendedTask)) {
        o.velocityValid = 1;
        o.velocity = velocity;
        o.velocityResidualSum = velocityResidualSum;
        o.velocityCount = velocityCount;
        o.velocityCovariance.contiguousReset(3, 3);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                o.velocityCovariance(i, j) = velocityCovariance(i, j);
    } else {
        o.velocityValid = 0;
    }
    // 7.
    o.holdActive = settings.extrapolationMode == 2 && floatHold && !initialisedNow ? 1 : 0;
    o.anomalyCount = resetCount;
    o.testDof = catchers.redundancy;
    o.testValue = catchers.chi2;
    o.developerKnown = developerKnown;
    if (developerKnown)
        o.roverDeveloper = roverDeveloper == 6 ? 0 : roverDeveloper;
    o.biasEvent = 0;
    if (scinDetected) {
        o.biasEvent = 1;
        o.biasEventValue = prevScinTimeMs;
    } else if (glnBiasCol >= 0) {
        o.biasEvent = 1;
        o.biasEventValue = glnBiasCol;
    }
    o.correctionAge = correctionAge;
    o.satellitesUsed = catchers.satCount;
    for (int s = 0; s < 4; ++s) {
        static const bool kAll[5] = {true, true, true, true, true};
        // The record has four system slots; those beyond sysCount are reported as 0.
        o.satellitesPerSystem[s] = s < sysCount ? sysData[s]->getNumSV(kAll, TYPES::Present) : 0;
    }
    o.basePosValid = basePosValid;
    o.refStationId = refStationId;
    // 8.
    o.oldCorrections = correctionAge > settings.fixAgeLimit && o.status > 1;
    // 9.
    fillChannels();
    // 10.
    o.fixLevelOut = status == 4 ? fixLevel : 4;
    if (settings.testMode)
        return;
    // 11.
    o.pdop = pdop;
    o.hdop = hdop;
    o.dopMatrix = dopMatrix;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            o.covariance(i, j) = cc(i, j);
    if (status == 3 && slowTask) {
        // Scales the float covariance so that its trace equals the slow task's rms: a trace of
        // 0.04 and an rms of 0.01 give a factor of 0.25.
        const double t = outputTrace(o.covariance);
        if (t > 0.0)
            o.covariance.scale(slowTask->rms / t);
    }
    // 12.
    updateRms(o);
    // max guards the square root against a slightly negative trace.
    o.positionRms = std::sqrt(std::max(0.0, outputTrace(o.covariance)));
    // 13.
    const double baselineLength = o.baseline.norm2();
    if (!extendedTask && settings.scaleRms && status == 4 && fixLevel != 4 && o.positionRms > 0.0) {
        // Raises a fix's RMS by its level's factor and never lowers it. An RMS of 0.1 with factor
        // 5 gives 0.5, capped to 0.25 on a short baseline; the ratio is 2.5, so the covariance
        // grows by 6.25. Both caps lie below the limits of step 14, so raising alone cannot cause
        // a refusal there.
        double x = o.positionRms * settings.fixLevelRmsFactor[std::min(std::max(fixLevel, 0), 3)];
        if (baselineLength < kShortBaseline)
            x = std::min(x, o.laneMode ? kLaneCap : 0.25);
        const double ratio = x / o.positionRms;
        if (ratio > 1.0) {
            o.covariance.scale(ratio * ratio);
            o.positionRms *= ratio;
        }
    }
    // 14.
    if ((o.positionRms > 0.6 || (o.positionRms > 0.3 && !o.laneMode)) && status == 4 &&
        baselineLength < kShortBaseline) {
        // Only o.status is lowered; status stays 4 for the later steps that test it.
        setErrorCode(7);
        o.status = standAlone;
    }
    // 15.
    if (fixPending && status == 4)
        o.status = 3;
    if ((fixPending && status == 4) || (!extendedTask && status > 1))
        o.residualCount = catchers.resCount;
    // 16, 17.
    baselineChecks(knownBaseline);
    // 18.
    o.baselineKnown = settings.baselineKnown;
    o.baselineLength = settings.baselineLength;
    if (extendedTask)
        return;
    // 19.
    o.solutionFlags |= static_cast<uint32_t>(settings.fixWideLane[0]) << 9;
    if (catchers.settings.multiFreq && (o.status == 3 || o.status == 4) && !(o.solutionFlags & (1u << 5))) {
        for (int s = 0; s < sysCount; ++s)
            if (freq(s, TYPES::L2).usedMark || freq(s, TYPES::L3).usedMark)
                o.solutionFlags |= 1u << 5;
    }
    // 20.
    const double ion = IonRms();
    // The sign carries the mode: a value of 0.8 is stored as -0.8 when multi-frequency is off.
    o.ionoRms = catchers.settings.multiFreq ? ion : -ion;
    // 21.
    double C = o.fixConfidence;
    if (slowTask && !(status == 4 && sinceResolution != 0))
        C = slowTask->fixReliability;
    if (o.anomalyCount >= 1)
        C *= std::pow(0.95, o.anomalyCount);
    else if (status == 4)
        C += 0.001;
    o.fixConfidence = std::min(C, 0.97);
    // 22.
    double R;
    if (o.status == 4) {
        R = 1.0;
    } else if (o.status == 3) {
        // fixReliability is assigned only at the end, so here it still holds the previous run's
        // value, which may support a float once more than one epoch has passed without a fix.
        R = epochsWithoutFix > 1 ? std::max(o.fixConfidence, o.fixReliability) : o.fixConfidence;
        R = std::min(R, 0.95);
    } else {
        o.fixConfidence = 0.0;
        R = epochsWithoutFix > 1 ? std::min(std::max(0.0, o.fixReliability), 0.95) : 0.0;
    }
    // Any recorded error overrides the result, even a reported fix, and the zero is what the next
    // run reads as the previous reliability.
    if (errorCode != 0)
        R = 0.0;
    o.fixReliability = R;
}
