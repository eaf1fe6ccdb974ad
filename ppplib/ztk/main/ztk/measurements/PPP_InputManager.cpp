/*
 * Copies the engine settings into the tasks, prepares geometric corrections and the position seed
 * for an epoch, filters satellites, and corrects their code and phase. The shared state is
 * taskSettings: importTaskSettings fills it, and correcting() reads it to decide whether the epoch
 * and satellite steps do anything. Within an epoch initializeCorrections has to run before
 * applyCorrections, which relies on the geometric model set up there. The attached helpers, such
 * as the masks, the seeding and the tasks, are optional and are skipped while null.
 */
#include "ztk/main/ztk/measurements/PPP_InputManager.h"

#include <cmath>
#include <cstdio>

#include "PPP_Tasks.h"
#include "ztk/main/ztk/measurements/collections/SystemCorrections.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"
#include "ztk/main/ztk/task/DebugSelector.h"
#include "ztk/main/ztk/task/PositioningCatchers/catchers_Processor.h"
#include "ztk/main/ztk/task/ztk_Seeding.h"

namespace mm {

PPP_InputManager::PPP_InputManager(MeasurementManager& m) : InputManager(m) {
    prepare.eclipseFilter.setConeAngle(15.0);
    prepare.eclipseFilter.setPostShadowPeriod(10.0);
    // A start value; initializeCorrections replaces it with the leap seconds of the epoch record
    // whenever corrections are on.
    prepare.leapSeconds = 18.0;
    prepare.reset();
}

void PPP_InputManager::importTaskSettings(pppEngineParams const& p) {
    // Base estimation and the other mode have different dbi codes, so one setting of dbi prints
    // the import of one of them, not both.
    const bool debug = dbi == settingsDebugCode(p);
    if (debug) {
        std::printf("\nBEGIN PPP SETTINGS IMPORT\n");
    }
    if (catcherMasks) {
        for (int s = 0; s < 4; ++s) {
            // Measurement masks are cleared in either case, but combination masks survive when
            // LocalIF is set. Without LocalIF the measurement masks are rebuilt further down from
            // the chosen signals.
            catcherMasks->measurementMask[s] = 0;
            if (!p.LocalIF) {
                catcherMasks->combinationMask[s] = 0;
            }
        }
        if (debug) {
            std::printf("LocalIF: %d ", p.LocalIF);
        }
    }

    // Without task settings the import ends here: the cleared masks stay empty, and neither the
    // correction switches nor the signals are passed on.
    if (!taskSettings) {
        return;
    }
    AmbiguityTaskSettings& t = *taskSettings;
    t.isModePPP = p.isModePPP;
    t.UseL1only = p.UseL1only;
    t.poleX = p.poleX;
    t.poleY = p.poleY;
    t.correctionsFlag = p.correctionsFlag;
    t.isInteger = p.isInteger;
    t.isKinematic = p.isKinematic;
    t.adaptKinamtic = p.adaptKinamtic;
    t.useKnownPos = p.useKnownPos;
    t.restrictToGivenDirection = p.restrictToGivenDirection;
    t.isSeeding = p.isSeeding;
    t.slowTaskPeriod = p.slowTaskPeriod;
    t.floatAccuracy3d = p.floatAccuracy3d;
    t.floatAccuracyHorizontal = p.floatAccuracyHorizontal;
    t.floatAccuracyVertical = p.floatAccuracyVertical;
    t.kinematicRmsFloor = p.kinematicRmsFloor;
    t.minDeltaPhaseMeasurements = p.minDeltaPhaseMeasurements;
    t.kinematicDopFactor = p.kinematicDopFactor;
    t.useCodeSmoothing = p.useCodeSmoothing;
    t.IsBaseEstimation = p.IsBaseEstimation;
    t.useContBaseEst = p.useContBaseEst;
    t.galileoBiasSwitch = p.galileoBiasSwitch;
    t.correctionSource = p.correctionSource;
    t.useExternalTropo = p.useExternalTropo;
    t.useSSRiono = p.useSSRiono;
    t.estimateIfAmbiguities = p.estimateIfAmbiguities;
    t.useCodeReplacement = p.useCodeReplacement;
    t.useWideLaneSeeding = p.useWideLaneSeeding;
    t.replacementSystems = static_cast<int>(p.replacementSystems);
    t.wideLaneSystems = static_cast<int>(p.wideLaneSystems);
    t.resolutionThresholdA = p.resolutionThresholdA;
    t.resolutionThresholdB = p.resolutionThresholdB;
    t.resolutionLevel = p.resolutionLevel;
    t.UseOceanTides = p.UseOceanTides;
    t.usePoleTides = p.usePoleTides;
    t.useSolidTides = p.useSolidTides;
    t.useSatWindUp = p.useSatWindUp;
    // The two conditions exclude each other: fast reconvergence needs PPP mode and
    // correctionsFlagB needs it off, so at most one of them is set whatever the parameters ask
    // for.
    t.fastReconvergence = p.isModePPP && p.fastReconvergence;
    t.correctionsFlagB = !p.isModePPP && p.correctionsFlagB;

    // Covers seeding from a position given by the user. Seeding without a known position is left
    // to initializeCorrections, which takes it from the epoch record.
    if (p.isSeeding && p.useKnownPos) {
        t.SeedPosition[0] = p.seedPosition.x;
        t.SeedPosition[1] = p.seedPosition.y;
        t.SeedPosition[2] = p.seedPosition.z;
        // The seed weighs 1 / sigma; the reset value 0 would make it infinite.
        t.SeedSigma = std::isfinite(p.seedSigma) && p.seedSigma > 0.0 ? p.seedSigma : 0.01;
        if (seeding) {
            seeding->seedFromUser.importSeeding(p.seedPosition, p.seedSigma);
        }
    }

    // Gathers the switches into one word with a bit per correction; a switch that is off adds 0.
    // The word is built from nothing on each import, so a correction turned off in the parameters
    // does not linger.
    unsigned int word = 0;
    word |= p.useSSRiono ? USED_CORR_SERVICE_IONO : 0u;
    word |= p.UseOceanTides ? USED_CORR_OCEAN_LOADING : 0u;
    word |= p.useSolidTides ? USED_CORR_SOLID_TIDE : 0u;
    word |= p.usePoleTides ? USED_CORR_POLE_TIDE : 0u;
    word |= p.useSatWindUp ? USED_CORR_WIND_UP : 0u;
    prepare.setSettings(PPPMeasPrepare::Switches(word));

    if (catcherMasks && !p.LocalIF) {
        for (int s = 0; s < 4; ++s) {
            // The bit number is 2 * band + signal, the same numbering as the measurement index in
            // applyCorrections. Signals 1 and 0 on the first two bands set bits 1 and 2, a mask of
            // 6. The third band sets no bit.
            catcherMasks->measurementMask[s] |= 1 << p.signals[s][0];
            catcherMasks->measurementMask[s] |= 1 << (p.signals[s][1] + 2);
        }
    }
    types::Signal table[4][3];
    for (int s = 0; s < 4; ++s) {
        for (int b = 0; b < 3; ++b) {
            table[s][b] = p.signals[s][b];
        }
    }
    if (dbi == 333446) {
        for (int s = 0; s < 4; ++s) {
            for (int b = 0; b < 3; ++b) {
                std::printf("signal[%d][%d]: %d ", s, b, table[s][b]);
            }
            std::printf("\n");
        }
    }
    if (tasks) {
        tasks->setSignals(table);
    }
    if (floatTask) {
        floatTask->resolution.referenceCandidates = p.maxResolutionAttempts;
    }
    // Wavelengths are recomputed only when the band configuration changes. The stored copy is
    // updated inside this branch, so a change that comes while no processor is attached is still
    // noticed at the first import after one is.
    if (melbourneWubbena && t.bandConfig != bandConfig) {
        t.bandConfig = bandConfig;
        melbourneWubbena->updateWavelength();
    }
    if (melbourneWubbena) {
        for (int s = 0; s < 4; ++s) {
            // A system without averaging returns null and is passed over.
            if (auto* a = melbourneWubbena->averaging(s)) {
                a->maxReferenceTries = p.maxResolutionAttempts;
                a->elevationMaskWL = p.mwElevWL;
                a->elevationMaskEWL = p.mwElevEWL;
            }
        }
    }
    if (debug) {
        std::printf(
            "UseL1only: %d, isModePPP: %d, isInteger: %d, isKinematic: %d, adaptKinamtic: %d, "
            "slowTaskPeriod: "
            "%ld, isSeeding: %d, useKnownPos: %d\n",
            p.UseL1only, p.isModePPP, p.isInteger, p.isKinematic, p.adaptKinamtic,
            static_cast<long>(p.slowTaskPeriod), p.isSeeding, p.useKnownPos);
        std::printf(
            "UseOceanTides: %d, usePoleTides: %d, useSatWindUp: %d, useSolidTides: %d, useSSRiono: %d, "
            "useContBaseEst: %d, IsBaseEstimation: %d, mwElevWL: %d, mwElevEWL: %d\n END PPP SETTING "
            "IMPORT\n",
            p.UseOceanTides, p.usePoleTides, p.useSatWindUp, p.useSolidTides, p.useSSRiono, p.useContBaseEst,
            p.IsBaseEstimation, p.mwElevWL, p.mwElevEWL);
    }
}

// The same test opens initializeCorrections and applyCorrections, so with the settings unchanged
// within an epoch a satellite is corrected only when the epoch was prepared.
bool PPP_InputManager::correcting() const {
    return taskSettings &&
           (taskSettings->isModePPP || taskSettings->correctionsFlag || taskSettings->correctionsFlagB);
}

// The result is true when the satellite must be dropped. Without task settings every satellite is
// dropped, and PPP mode also demands a precise record, so a satellite with a valid broadcast
// ephemeris alone passes only outside that mode.
bool PPP_InputManager::isValidSv(ppp::SatObsState const& r) {
    return !r.hasPosition || !r.ephemerisValid || !r.svValid || !taskSettings ||
           (taskSettings->isModePPP && !r.precise);
}

bool PPP_InputManager::checkSatellite(Satellite& sat) {
    // Here true accepts, the reverse of isValidSv. Sines are compared directly because the sine
    // grows with elevation from -90 to 90 degrees; a 10 degree mask is about 0.174. A satellite
    // exactly on the mask is rejected.
    if (sat.sinElevation <= sinElevationMask) {
        sat.extStatus.set(Satellite::LOW_ELEVATION);
        return false;
    }
    // The eclipse test runs in PPP mode only, and a true result from it keeps the satellite.
    if (!taskSettings || !taskSettings->isModePPP || prepare.checkEclipseSat(sat)) {
        return true;
    }
    sat.extStatus.set(Satellite::ECLIPSED);
    return false;
}

void PPP_InputManager::initializeCorrections(ppp::RecState const& epoch, Vect3d const& position) {
    if (!correcting()) {
        return;
    }
    AmbiguityTaskSettings& t = *taskSettings;
    DayTime time;
    time.setTime(epoch.year, epoch.day, epoch.timeOfDay, epoch.month);
    prepare.leapSeconds = epoch.leapSeconds;
    // The pole coordinates of the epoch overwrite those copied from the parameters, and the
    // geometric model below uses the new ones, so this call has to come first.
    erp::ErpProcessor::getStorage().getPolarTidesParams(time, t.poleX, t.poleY);
    double ocean[66];
    blq::BlqProcessor::getStorage().getOceanTidesParams(ocean);
    prepare.initGeometricCorr(position, time, t.poleX, t.poleY, ocean, true);
    if (t.isSeeding && !t.useKnownPos && epoch.position.valid) {
        // Fallback accuracies by solution type, entry 0 belonging to type 1. The value 10050 makes
        // a seed that carries almost no weight.
        static const double sigmaByType[12] = {1.0,     0.2,     0.2,     0.008, 10050.0, 10050.0,
                                               10050.0, 10050.0, 10050.0, 0.08,  0.08,    0.2};
        const int type = epoch.position.solutionType;
        t.SeedPosition[0] = epoch.position.position.x;
        t.SeedPosition[1] = epoch.position.position.y;
        t.SeedPosition[2] = epoch.position.position.z;
        // A positive reported accuracy wins. Otherwise the type decides: type 4 reads entry 3 and
        // gives 0.008, while type 0 or 13 lies outside the table and gives 10050. The range test
        // guards the index.
        t.SeedSigma = epoch.position.accuracy > 0.0f ? epoch.position.accuracy
                      : type >= 1 && type <= 12      ? sigmaByType[type - 1]
                                                     : 10050.0;
        if (seeding) {
            seeding->seedExtern.importSeeding(epoch.timeOfWeek, epoch.position.position, t.SeedSigma);
        }
    }
}

// Picks the records that hold the code and phase bias of a measurement. It starts from the
// measurement's own index, prefers the neighbouring signal for certain Galileo and BeiDou
// satellites when that record is valid, and lastly lets the band configuration override both.
void PPP_InputManager::biasRecords(int s, int b, int kind, int channel, ppp::ExtSatObs const& ext, int& code,
                                   int& phase) const {
    const int i = 2 * b + kind;
    int alternative = i;
    // Examples: Galileo, band 1, first signal, channel 0 moves from record 2 to 3. BeiDou with a
    // positive channel and one of the listed correction sources moves from 0 to 1 on band 0 and
    // from 2 to 3 on band 1.
    if (s == types::GALILEO && b == 1 && kind == 0 && channel == 0) {
        alternative = i + 1;
    } else if (s == types::BEIDOU && channel > 0 &&
               (correctionSource == 0 || correctionSource == 2 || correctionSource == 6) && kind == 0 &&
               b != 2) {
        alternative = i + 1;
    }
    // Code and phase fall back separately, so they can come from different records: with code
    // record 3 valid and phase record 3 not, the result is 3 and 2.
    code = alternative != i && ext.codeBias[alternative].valid ? alternative : i;
    phase = alternative != i && ext.phaseBias[alternative].valid ? alternative : i;
    const bool modern =
        bandConfig == SystemData::MODERN_BDS_GAL || bandConfig == SystemData::GPS_L5_MODERN_BDS_GAL;
    const bool l5 = bandConfig == SystemData::GPS_L5 || bandConfig == SystemData::GPS_L5_MODERN_BDS_GAL;
    // These fixed records replace the choice above for both signals of the band and are not tested
    // for validity here; the caller checks the valid flags of whatever it gets.
    if (modern && b == 2 && s == types::GALILEO) {
        code = phase = 2;
    } else if (modern && b == 2 && s == types::BEIDOU) {
        code = phase = 5;
    } else if (l5 && b == 1 && s == types::GPS) {
        code = phase = 4;
    }
}

// Returns false with nothing changed when corrections are off. Otherwise ext must not be null,
// since it is read without a test, and initializeCorrections must have run for the epoch.
bool PPP_InputManager::applyCorrections(SatelliteSlice& sl, ppp::ExtSatObs const* ext) {
    if (!correcting()) {
        return false;
    }
    AmbiguityTaskSettings const& t = *taskSettings;
    SystemData& store = *sl.system;
    Satellite& sat = *sl.satellite;
    const int s = store.system;
    const int p = sl.slot;
    const int channel = store.satellites.channel[p];
    const double g = prepare.getGeometricCorr(static_cast<types::System>(s), sat, sl.waveLength);
    sat.correctionA = ext->ephChangeClock;
    sat.correctionB = ext->ephChangeRange;
    SystemCorrections* corrections = store.corrections;
    // Outside PPP mode this decides whether the service's orbit and clock corrections are used:
    // they must be enabled, valid and of a quality value below 10.
    const bool orbitClock = t.correctionsFlag && ext->correctionValid && ext->orbitClockQuality < 10.0;
    bool orbitMoved = false;
    for (int b = 0; b < 3; ++b) {
        if (!store.bands[b]) {
            continue;
        }
        for (int kind = 0; kind < 2; ++kind) {
            const int i = 2 * b + kind;
            Measurement* m = sl.measurements[i];
            if (!m) {
                continue;
            }
            if (corrections && corrections->deltaPhaseCorrections[i]) {
                Residuals& d = corrections->deltaPhaseCorrections[i]->residuals;
                // Stored phase residuals stem from an earlier epoch, so the shifts caused by an
                // ephemeris change are added to keep them comparable with the new ones. Slots with
                // status 0 hold no residual and are left alone.
                if (d.status[p] != 0) {
                    d.value[p] += sat.correctionA;
                    if (t.correctionsFlagB || t.correctionsFlag || correctionSource == 3) {
                        d.value[p] += sat.correctionB;
                    }
                }
            }
            m->code += g;
            m->phase += g;
            // With one frequency the ionosphere cannot be eliminated by combination, so it is
            // taken out here. It delays the code and advances the phase, hence the opposite signs.
            // The service value is applied as given; the satellite's own value is scaled to the
            // band, so 1 m on GPS L1 becomes about 1.65 m on L2.
            if (t.UseL1only) {
                if (t.correctionsFlag && ext->correctionValid && ext->ionoQuality < 10.0) {
                    m->code -= ext->ionoCorrection;
                    m->phase += ext->ionoCorrection;
                } else {
                    const double iono = sl.ionoScale[b] * sat.ionosphere;
                    m->code -= iono;
                    m->phase += iono;
                }
            }
            if (sat.status & Satellite::WIND_UP) {
                // Wind-up is in cycles and turns into metres through the band's wavelength. It
                // affects the carrier alone, so the code is not changed.
                m->phase -= sl.waveLength[b] * sat.windUp;
            }
            if (!t.isModePPP) {
                if (orbitClock) {
                    // The orbit moves once per satellite, not once per measurement.
                    if (!orbitMoved) {
                        const Vect3d dx(ext->orbitCorrection[0], ext->orbitCorrection[1],
                                        ext->orbitCorrection[2]);
                        sat.position += dx;
                        // The orbit part acts through the moved satellite position, so only the
                        // clock part is added to code and phase. With 0.3 m along the line of
                        // sight and a clock of -0.1 m, rangeCorrection is 0.2 m but the
                        // measurements change by -0.1 m.
                        sat.rangeCorrection = dx * sat.lineOfSight + ext->clockCorrection;
                        orbitMoved = true;
                    }
                    m->code += ext->clockCorrection;
                    m->phase += ext->clockCorrection;
                }
                continue;
            }
            const double scale = correctionSource == 6 ? 255.0 : 1.0;
            int ci = i, pi = i;
            biasRecords(s, b, kind, channel, *ext, ci, pi);
            ppp::ExtSatObs::CodeBias const& cb = ext->codeBias[ci];
            ppp::ExtSatObs::PhaseBias const& pb = ext->phaseBias[pi];
            // An invalid record gives 0, so a bias from an earlier epoch does not stay in the
            // measurement.
            m->codeBias = cb.valid ? cb.value * scale : 0.0;
            if (dbi == 6666667) {
                std::printf(
                    "sys = %d, sat = %d, f = %d, slot = %d, codeBiasFvlg = %d, codeBias = %f, phaseBiasFvlg "
                    "= "
                    "%d, phaseBias = %f\n",
                    s, sat.number, b, kind, cb.valid, m->codeBias, pb.valid ? pb.integer : 0, pb.value);
            }
            m->phaseBias = 0.0;
            if (!t.isInteger) {
                continue;
            }
            // This point is reached in PPP mode only, so the second choice is true here; in effect
            // the gate holds back source 7 until galileoBiasSwitch is on.
            const bool gate = correctionSource == 7 ? galileoBiasSwitch : t.isModePPP;
            if (gate && cb.valid && pb.valid) {
                // On a first epoch, or after a gap in the biases, there is no counter to compare
                // with. The measurement is marked as discontinuous and takes over the counter, so
                // the comparison further down reacts only to real changes, such as 4 to 5.
                if (sat.epochs == 1 || m->epochCount == 1 || m->phaseBiasDiscontinuity == -1) {
                    m->flags |= Measurement::DISCONTINUITY;
                    m->phaseBiasDiscontinuity = pb.discontinuity;
                }
                // For these sources a valid phase bias counts as integer without a look at the
                // record's own integer flag; the other sources need that flag.
                if (correctionSource == 3 || correctionSource == 5 || correctionSource == 7) {
                    m->flags |= Measurement::INTEGER_PHASE_BIAS;
                } else if (pb.integer) {
                    m->flags |= Measurement::INTEGER_PHASE_BIAS;
                    if (sl.integerCorrection) {
                        *sl.integerCorrection = static_cast<unsigned char>(*sl.integerCorrection | i);
                    }
                }
                m->phaseBias = pb.value * scale;
                if (pb.discontinuity != m->phaseBiasDiscontinuity) {
                    m->flags |= Measurement::DISCONTINUITY;
                }
                m->phaseBiasDiscontinuity = pb.discontinuity;
            } else {
                // The value -1 marks the bias as lost, so the next valid one is treated as a
                // discontinuity even if its counter equals the former one.
                m->phaseBiasDiscontinuity = -1;
            }
        }
    }
    // Used in fast reconvergence only, and only where the system was given a store for the service
    // ionosphere.
    if (t.fastReconvergence && corrections && corrections->serviceIonosphere) {
        BasicCorrections& set = *corrections->serviceIonosphere;
        Residuals& r = set.residuals;
        if ((r.status[p] & Residuals::AMBIGUITY_FREE) || !(sat.status & Satellite::SERVICE_IONO)) {
            r.status[p] = 0;
        } else {
            r.status[p] |= Residuals::AMBIGUITY_FREE;
            r.value[p] = sat.ionosphere;
            r.sigma[p] = sat.ionosphereSigma;
            r.flags.set(Residuals::AMBIGUITY_FREE);
            r.valid.push(p);
            set.time = receiver->epochTime;
        }
    }
    return true;
}

}  // namespace mm
