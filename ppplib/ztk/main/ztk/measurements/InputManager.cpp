/*
 * Turns the observations of one epoch into the satellite and measurement stores that the manager
 * owns. Settings come first: they fill masks, sigmas, weighting functions and the band
 * configuration. An epoch then updates the receiver and ionosphere model, and walks the four
 * systems, where a copy of each usable record has its signal slots rearranged, gets a store slot,
 * and is filled with geometry, corrections and raw values. The stages share the band
 * configuration, the count of accepted satellites and one reused slice, so their order matters.
 * Satellites that fail satellite setup or a correction go to the system's exclusion list and lose
 * their slot.
 */
#include "ztk/main/ztk/measurements/InputManager.h"

#include <cmath>
#include <cstdio>

#include "DayTime.h"
#include "ztk/main/ztk/measurements/collections/SystemCorrections.h"
#include "ztk/main/ztk/measurements/interface/policy/WeightingFunctions.h"
#include "ztk/main/ztk/task/DebugSelector.h"

namespace mm {

// The pointers taken here are refreshed at each settings import and at each epoch that has
// satellites.
InputManager::InputManager(MeasurementManager& m) : manager(m) {
    bindStores();
}

// Copies the manager's pointers and flattens its parameters from [system][band][signal] to
// [system][frequency]. setRawData reads the flat table at 2 * band + signal, so bandOf and
// signalOf have to follow that order. A system or parameter entry may be null, and the users of
// the tables check for it.
void InputManager::bindStores() {
    receiver = manager.receiver;
    for (int s = 0; s < 4; ++s) {
        systems[s] = manager.system[s];
        for (int f = 0; f < types::Frequency::COUNT; ++f) {
            parameters[s][f] =
                manager.parameters[s][types::Frequency::bandOf(f)][types::Frequency::signalOf(f)];
        }
    }
}

// Does nothing here. importEpoch calls it after the receiver position is updated and before a
// satellite is read.
void InputManager::initializeCorrections(ppp::RecState const&, Vect3d const&) {}

bool InputManager::isValidSv(ppp::SatObsState const&) {
    return true;
}

// Compares sines instead of angles, which gives the same order from -90 to 90 degrees. For a mask
// of 30 degrees the limit is 0.5, and a satellite exactly at the limit is rejected.
bool InputManager::checkSatellite(Satellite& satellite) {
    return satellite.sinElevation > sinElevationMask;
}

// Returning false makes setSatelliteData exclude the satellite with NO_CORRECTIONS. The body here
// accepts all of them and changes nothing.
bool InputManager::applyCorrections(SatelliteSlice&, ppp::ExtSatObs const*) {
    return true;
}

void InputManager::importTaskSettings(pppEngineParams const&) {}

// The general settings go first, so the task settings work on stores that are already bound and
// filled.
void InputManager::importSettings(pppEngineParams const& p) {
    importMeasurementSettings(p);
    importTaskSettings(p);
}

namespace {

// Both arrays are indexed by the signal kind, 0 or 1, that signalOf returns for a frequency.
struct Weighting {
    WeightingFunction code[2];
    WeightingFunction phase[2];
};

// Weighting scheme by number; a number outside 0 to 4 (possible from a configuration file) takes the
// reset scheme 3.
Weighting weightingOf(int scheme) {
    switch (scheme) {
        case 0:
            return {{&uniformMapping, &uniformMapping}, {&uniformMapping, &uniformMapping}};
        case 1:
            return {{&sinElevationMapping, &sinElevationMapping},
                    {&sinElevationMapping, &sinElevationMapping}};
        case 2:
            return {{&civilRapoportMapping, &protectedRapoportMapping},
                    {&civilRapoportMapping, &protectedRapoportMapping}};
        case 4:
            return {{&mappingElevationAndSNR, &mappingElevationAndSNR},
                    {&mappingElevationAndSNR, &mappingElevationAndSNR}};
        // Scheme 3 differs from scheme 2 in the code functions alone, which are the smoothed range
        // variants; the phase functions are the same.
        default:
            return {{&civilRapoportMappingSmoothedRange, &protectedRapoportMappingSmoothedRange},
                    {&civilRapoportMapping, &protectedRapoportMapping}};
    }
}

}  // namespace

// Spreads the settings over the receiver's troposphere model, the system stores and the parameters
// of each system and frequency. Importing again resets bandConfig, so a switch made by
// updateGpsSlots lasts until then at the longest.
void InputManager::importMeasurementSettings(pppEngineParams const& p) {
    bindStores();
    const bool debug = dbi == settingsDebugCode(p);
    correctionSource = p.correctionSource;
    galileoBiasSwitch = p.galileoBiasSwitch;
    usepreambleinfo = p.usepreambleinfo;
    // A receiver without a troposphere model is left alone and the remaining settings still apply.
    if (receiver && receiver->troposphereModel) {
        mmtp::TroposphereDelayModel& model = *receiver->troposphereModel;
        if (p.useMeteoModel) {
            model.setWeather();
            model.setWeather();
        } else {
            model.setWeather(p.temperature, p.pressure, p.humidity);
            model.setWeatherHeight(p.meteoHeight);
        }
    }
    const Weighting w = weightingOf(p.weighting);
    // The range check comes before the cast, so a number such as -1 or 4 gives NOMINAL and not an
    // enum value that the comparisons below would miss.
    bandConfig = p.bandConfig >= 0 && p.bandConfig <= 3 ? static_cast<SystemData::BandConfig>(p.bandConfig)
                                                        : SystemData::NOMINAL;
    // The mask is set in degrees and stored as a sine, because checkSatellite compares it with the
    // sine of the elevation.
    const double sinMask = std::sin(p.elevationMask * M_PI / 180.0);
    for (int s = 0; s < 4; ++s) {
        SystemData* store = systems[s];
        if (!store) {
            continue;
        }
        store->setBandConfig(bandConfig);
        store->satellites.sinElevationMask = sinMask;
        sinElevationMask = sinMask;
        if (debug) {
            std::printf("Sys: %d, SinElev: %f\n", s, sinMask);
        }
        useExternalTropo = p.useExternalTropo;
        for (int f = 0; f < types::Frequency::COUNT; ++f) {
            MeasurementParameters* m = parameters[s][f];
            FrequencyBandData const* band = store->bands[types::Frequency::bandOf(f)];
            if (!m) {
                continue;
            }
            const int kind = types::Frequency::signalOf(f);
            m->sigmaRangeZenith = p.codeSigmaScale * p.codeSigma[s][f];
            // The setting is scaled by the wavelength, as phases are stored in metres: 0.01 cycles
            // at 0.19 m gives 0.0019 m. Without band data the sigma becomes 0.
            m->sigmaPhaseZenith =
                p.phaseSigmaScale * p.phaseSigma[s][f] * (band ? band->waveLength.value : 0.0);
            // setRawData accepts a signal strength only when it is greater than this value, so one
            // equal to the mask counts as low.
            m->snrMask = static_cast<uint16_t>(p.snrMask[s][f]);
            // The mapping functions get the mask in degrees, unlike the sine kept for
            // checkSatellite.
            m->mappingArgument = p.elevationMask;
            m->rangeMapping = w.code[kind];
            m->phaseMapping = w.phase[kind];
            if (debug) {
                std::printf("Band: %d, Signal: %d SigmaRange: %f, SigmaPhase: %f,  MaskSNR: %d\n", f / 2,
                            kind, m->sigmaRangeZenith, m->sigmaPhaseZenith, m->snrMask);
            }
        }
    }
    if (debug) {
        std::printf(
            "Use Meteo Model: %d, Temperature: %f, pressure: %f, humidity: %f\n END GENERAL PARAMETERS!!!\n",
            p.useMeteoModel, p.temperature, p.pressure, p.humidity);
    }
}

namespace {

constexpr double kLightSpeed = 299792458.0;
// Earth rotation rate over the speed of light, rad per metre of signal path.
constexpr double kRotationPerMetre = 2.432387791e-13;
// One limit for all four systems together. Systems are read in index order, so the later ones lose
// satellites first when it is reached.
constexpr int kMaxAccepted = 35;
// Flags that clearMeasurementStatus removes before an epoch is read. A flag outside this set stays
// on the measurement until other code changes it.
constexpr uint32_t kClearedFlags =
    Measurement::HAS_CODE | Measurement::HAS_PHASE | Measurement::HAS_SNR | Measurement::HAS_DOPPLER | 0x680;

bool complete(ppp::SatObsState const& r, int slot) {
    return r.validRangePhase(slot);
}

// A slot is 2 * band + signal, so moving 4 to 3 takes band 2, signal 0 to band 1, signal 1.
void move(ppp::SatObsState& r, int from, int to) {
    r.updateData(from / 2, to / 2, from % 2, 0.0, to % 2);
}

void clearSlot(ppp::SatObsState& r, int slot) {
    r.markAbsent(slot);
}

}  // namespace

// Stores the given clock offset and velocity even when the epoch has no satellites. In that case
// importEpoch is not run, so the satellite stores keep the contents of the previous epoch while
// acceptedCount is 0.
void InputManager::importExtRoverMeasurements(ppp::RecState const& epoch, double clockOffset,
                                              Vect3d const& velocity) {
    acceptedCount = 0;
    if (receiver) {
        receiver->clockError = clockOffset;
        receiver->velocity = velocity;
    }
    if (epoch.count() > 0) {
        importEpoch(epoch);
    }
}

void InputManager::importRoverMeasurements(ppp::RecState const& epoch) {
    acceptedCount = 0;
    if (epoch.count() > 0) {
        importEpoch(epoch);
    }
}

// Needs a bound receiver, which it uses without a check. Receiver time, position and antenna data
// have to be complete before the satellites are read, because setSatellite computes geometry and
// delays from them.
void InputManager::importEpoch(ppp::RecState const& epoch) {
    bindStores();
    ReceiverData& r = *receiver;
    r.epochTime = epoch.timeOfWeek;
    r.epochSeconds = epoch.timeOfWeek;
    DayTime day;
    day.setTime(epoch.year, epoch.day, epoch.timeOfDay, epoch.month);
    r.dayOfYear = static_cast<int>(day.getDOY());
    // Whole weeks since the start of GPS time, MJD 44244. For MJD 60000 the difference is 15756
    // days, and the integer division by 7 gives week 2250.
    r.gpsWeek = static_cast<int>((static_cast<long>(day.getMJulianDate()) - DayTime::GPS_EPOCH_MJD) / 7);

    Vect3d position = r.position;
    // A NaN in one coordinate makes the norm NaN, so this test covers all three. If a condition
    // fails, the receiver's previous position is used again.
    if (epoch.position.valid && !std::isnan(epoch.position.position.norm2()) && r.keepPosition == 0) {
        position = epoch.position.position;
    }

    r.aidTime = epoch.imuDelta.time;
    r.aidDisplacement = epoch.imuDelta.position;
    r.aidVariance[0] = r.aidVariance[1] = r.aidVariance[2] = epoch.imuDelta.accuracy;
    r.aidType = epoch.imuDelta.solutionType;
    r.aidValid = epoch.imuDelta.valid;

    for (int s = 0; s < 4; ++s) {
        for (int b = 0; b < 3; ++b) {
            // The antenna tables hold three bands per system in a row: system 2, band 1 is entry
            // 7. Offsets and variations arrive in millimetres and are stored in metres, for code
            // and phase alike.
            const int e = s * 3 + b;
            for (int k = 0; k < 3; ++k) {
                r.phaseOffsetLocal[s][b][k] = r.codeOffsetLocal[s][b][k] =
                    epoch.antenna.offset[e][k] / 1000.0;
            }
            r.phaseCenterVariation[s][b].set(epoch.antenna.variation[e]);
            r.phaseCenterVariation[s][b] *= 0.001;
            r.codePhaseCenterVariation[s][b].set(epoch.antenna.variation[e]);
            r.codePhaseCenterVariation[s][b] *= 0.001;
        }
    }
    // Bands that carry another carrier take that carrier's calibration.
    auto take = [&r](int s, int to, int from) {
        for (int k = 0; k < 3; ++k) {
            r.phaseOffsetLocal[s][to][k] = r.phaseOffsetLocal[s][from][k];
        }
        r.phaseCenterVariation[s][to] = r.phaseCenterVariation[s][from];
    };
    // With this configuration updateGalSlots moves slot 1 into slot 4, which is band 2, so band 2
    // needs the calibration of the carrier it now holds.
    if (bandConfig == SystemData::MODERN_BDS_GAL || bandConfig == SystemData::GPS_L5_MODERN_BDS_GAL) {
        take(types::BEIDOU, 2, 1);
        take(types::GALILEO, 2, 1);
    }
    // updateGpsSlots moves slot 4 into slot 3 here, so band 1 takes the values of band 2. A
    // configuration switch made while satellites are being read reaches this step at the next
    // epoch.
    if (bandConfig == SystemData::GPS_L5 || bandConfig == SystemData::GPS_L5_MODERN_BDS_GAL) {
        take(types::GPS, 1, 2);
    }
    // Position, geodetic position, local frame, a-priori troposphere and the ECEF antenna offsets.
    r.update(position);

    initializeCorrections(epoch, r.position);

    if (epoch.iono.valid) {
        klobuchar.tow = static_cast<uint32_t>(epoch.iono.timeOfWeek);
        klobuchar.wn = epoch.iono.week;
        for (int k = 0; k < 4; ++k) {
            klobuchar.alpha[k] = epoch.iono.alpha[k];
            klobuchar.beta[k] = epoch.iono.beta[k];
        }
    } else {
        const float alpha[4] = {3.0e-8f, 1.0e-8f, -1.8e-7f, 0.0f};
        const float beta[4] = {133120.0f, 0.0f, -262144.0f, 262144.0f};
        klobuchar.tow = 147456;
        klobuchar.wn = 760;
        for (int k = 0; k < 4; ++k) {
            klobuchar.alpha[k] = alpha[k];
            klobuchar.beta[k] = beta[k];
        }
    }
    ionoParamsValid = true;

    // Reset at each epoch so that an old service value is not carried over. Either the service
    // hook below or the quality hook in setSatellite can set the flag again.
    r.externalTroposphereValid = false;
    r.troposphereSigma = 1.0;
    if (useExternalTropo && tropoServiceHook) {
        r.externalTroposphereValid = tropoServiceHook(gridA, gridB, r.troposphereSigma);
    }
    leapSeconds = epoch.leapSeconds;
    for (int s = 0; s < 4; ++s) {
        setSystemData(epoch, static_cast<types::System>(s));
    }
    // Has to follow the satellite loop, since setRawData compares the old and new source to mark a
    // discontinuity.
    previousInputSource = inputSource;
    previousEpochTime = epoch.timeOfWeek;
}

// Fills one system's store from its part of the epoch, the records from first[s] up to but not
// including first[s + 1]. Status of the previous epoch is cleared first, while slot assignments
// stay, so a satellite seen again keeps its slot and its epoch counts.
void InputManager::setSystemData(ppp::RecState const& epoch, types::System s) {
    SystemData* store = systems[s];
    if (!store) {
        return;
    }
    clearSystemStatus(store);
    SatellitesCollection& sats = store->satellites;
    for (int i = epoch.first[s]; i < epoch.first[s + 1] && i < ppp::MAX_SAT; ++i) {
        if (acceptedCount >= kMaxAccepted) {
            break;
        }
        ppp::SatObsState const& record = epoch.sat[i];
        if (record.system == ppp::EMPTY_SYSTEM) {
            continue;
        }
        const int key = s == types::GPS ? types::gpsChanToInner(record.number) : record.number;
        // The key serves as the satellite's number in the slot map, which takes 1 to RANGE.
        // Records outside it are skipped without an exclusion entry.
        if (key < 1 || key > SatellitesMapper::RANGE) {
            continue;
        }
        if (dbi == 66666670) {
            std::printf("sys: %d, PRN: %d, SN: %d, MIN_QZSS_CHAN: %d, MIN_QZSS_PRN: %d\n", s, record.number,
                        s == types::GLONASS ? record.number - 1 : -1, 72, 193);
        }
        // The slot rules move and clear signals, so they work on a copy and leave the caller's
        // epoch unchanged.
        ppp::SatObsState copy = record;
        int channel = 0;
        if (!updateSystemSpecificSlots(&copy, &channel, s, epoch.glonassChannel, key - 1)) {
            continue;
        }
        int slot = sats.map.slotOf(key);
        // A new satellite needs a free slot. If none is left, it is skipped and not listed as
        // excluded.
        if (slot < 0) {
            slot = sats.map.findEmptySlot();
            if (slot < 0) {
                continue;
            }
            sats.assign(slot, key);
        }
        sats.channel[slot] = channel;
        ppp::ExtSatObs const* ext = epoch.ext ? &epoch.ext[i] : nullptr;
        if (setSatelliteData(copy, slot, *store, ext)) {
            ++acceptedCount;
        } else {
            // A rejected satellite gives its slot back at once and does not count towards the
            // limit.
            sats.release(slot);
        }
    }
}

// Brings the signals into the slots that the band stores expect and reports which variant was
// chosen in channel; for GLONASS that is the frequency channel. The index is the satellite key
// minus 1. A false result comes from the BeiDou rules alone and drops the satellite.
bool InputManager::updateSystemSpecificSlots(ppp::SatObsState* record, int* channel, types::System s,
                                             int const* glonassChannels, int index) {
    *channel = 0;
    switch (s) {
        case types::GPS:
            return updateGpsSlots(*record);
        case types::GLONASS:
            // The record carries channels of slot numbers 1 to 30 only.
            *channel = index >= 0 && index < 30 ? glonassChannels[index] : 0;
            return true;
        case types::BEIDOU:
            return updateBdsSlots(*record, channel, *systems[s]);
        case types::GALILEO:
            return updateGalSlots(*record, channel);
    }
    return true;
}

// With correction source 1, a satellite that has just one of slots 3 and 4 complete switches
// bandConfig to match. The switch stays in force for the satellites and systems read after it, so
// the order of records matters.
bool InputManager::updateGpsSlots(ppp::SatObsState& r) {
    const bool l5 = complete(r, 4), l2p = complete(r, 3);
    if (l5 && correctionSource == 1 && !l2p) {
        if (bandConfig == SystemData::NOMINAL) {
            bandConfig = SystemData::GPS_L5;
        } else if (bandConfig == SystemData::MODERN_BDS_GAL) {
            bandConfig = SystemData::GPS_L5_MODERN_BDS_GAL;
        }
    }
    if (!l5 && correctionSource == 1 && l2p) {
        if (bandConfig == SystemData::GPS_L5) {
            bandConfig = SystemData::NOMINAL;
        } else if (bandConfig == SystemData::GPS_L5_MODERN_BDS_GAL) {
            bandConfig = SystemData::MODERN_BDS_GAL;
        }
        return true;
    }
    if (bandConfig == SystemData::GPS_L5 || bandConfig == SystemData::GPS_L5_MODERN_BDS_GAL) {
        // The L5 signal takes the second band's place, and slot 4 is emptied so that the same
        // signal is not used twice.
        move(r, 4, 3);
        clearSlot(r, 4);
    }
    return true;
}

// If slot 3 is complete, its signal becomes the second band and slot 1 replaces slot 0, with
// channel 1. Starting from slots 0 to 4, slot 0 then holds old 1, slot 2 holds old 3, and slots 1
// and 3 are empty.
bool InputManager::updateBdsSlots(ppp::SatObsState& r, int* channel, SystemData& store) {
    *channel = 0;
    if (complete(r, 3)) {
        if (bandConfig == SystemData::MODERN_BDS_GAL) {
            // Slot 2 has to be saved to slot 4 first, because the steps below overwrite it.
            clearSlot(r, 4);
            move(r, 2, 4);
        }
        clearSlot(r, 2);
        move(r, 3, 2);
        clearSlot(r, 3);
        clearSlot(r, 0);
        move(r, 1, 0);
        clearSlot(r, 1);
        *channel = 1;
        // With other correction sources the rearranged satellite is listed as SIGNAL_MISMATCH and
        // dropped.
        if (correctionSource == 0 || correctionSource == 2 || correctionSource == 6) {
            return true;
        }
        addExcludedSat(store, r.number, Reasons(Satellite::SIGNAL_MISMATCH));
        return false;
    }
    if (bandConfig == SystemData::MODERN_BDS_GAL) {
        clearSlot(r, 0);
        clearSlot(r, 2);
        clearSlot(r, 4);
    }
    return true;
}

// Chooses the signal for slot 2 and, where possible, a further one for slot 4. The first matching
// rule wins: source 7 with slot 1, the modern configuration, slot 4, slot 3 without slot 1, then
// slot 1. Channel becomes 2 when slot 1 was moved to slot 2, 1 when slot 3 was, and otherwise 0.
bool InputManager::updateGalSlots(ppp::SatObsState& r, int* channel) {
    // Read before a signal is moved, so the choice of rule rests on the record as received.
    const bool c1 = complete(r, 1), c3 = complete(r, 3), c4 = complete(r, 4);
    auto rule1 = [&] {
        // Old slot 2 must reach slot 4 before slot 1 is written over it. With slots 1 and 2
        // complete, the result is old 1 in slot 2 and old 2 in slot 4.
        if (complete(r, 2)) {
            move(r, 2, 4);
        } else {
            clearSlot(r, 4);
        }
        move(r, 1, 2);
        clearSlot(r, 3);
        clearSlot(r, 1);
        *channel = 2;
    };
    *channel = 0;
    if (correctionSource == 7 && c1) {
        rule1();
    } else if (bandConfig == SystemData::MODERN_BDS_GAL) {
        // Slot 4 is read here before slot 1 overwrites it. A missing source empties its target, so
        // no signal of another carrier stays there.
        if (c4) {
            move(r, 4, 2);
        } else {
            clearSlot(r, 2);
        }
        if (complete(r, 1)) {
            move(r, 1, 4);
        } else {
            clearSlot(r, 4);
        }
    } else if (c4) {
        // Slot 3 goes on to slot 4 only when it came from slot 2: an E5 AltBOC in slot 3 (without E6)
        // would otherwise sit under the E6 wavelength.
        bool fromSlot2 = false;
        // Slot 3 is the temporary place for exchanging slots 2 and 4: 2 goes to 3, 4 to 2, then 3
        // to 4.
        if (complete(r, 2)) {
            move(r, 2, 3);
            fromSlot2 = true;
        }
        move(r, 4, 2);
        clearSlot(r, 4);
        if (fromSlot2 && complete(r, 3)) {
            move(r, 3, 4);
        }
        clearSlot(r, 3);
        clearSlot(r, 1);
    } else if (c3 && !c1) {
        if (complete(r, 2)) {
            move(r, 2, 4);
        } else {
            clearSlot(r, 4);
        }
        move(r, 3, 2);
        clearSlot(r, 3);
        clearSlot(r, 1);
        *channel = 1;
    } else if (c1) {
        rule1();
    }
    return true;
}

// Points the slice into the store without copying data, so its contents hold until the next
// satellite is loaded. The measurement pointers start as null, and setRawData sets those with
// usable signals; integerCorrection is null when the system has no such flags.
void InputManager::obtainSlice(SystemData& store, int slot, SatelliteSlice& s) {
    s.slot = slot;
    s.system = &store;
    s.satellite = &store.satellites.satellites[slot];
    s.satellite->number = static_cast<int16_t>(store.satellites.map.slotNumbers[slot]);
    s.integerCorrection = store.corrections && store.corrections->integerCorrectionFlags
                              ? &store.corrections->integerCorrectionFlags[slot]
                              : nullptr;
    for (auto*& m : s.measurements) {
        m = nullptr;
    }
}

// Returns true if the satellite is kept. Otherwise it records the reasons in the exclusion list,
// and the caller releases the slot.
bool InputManager::setSatelliteData(ppp::SatObsState const& record, int slot, SystemData& store,
                                    ppp::ExtSatObs const* ext) {
    obtainSlice(store, slot, slice);
    Satellite& sat = *slice.satellite;
    Reasons reasons;
    // Has to be tested before setSatellite resets the status. A satellite marked this way stays
    // out until clearSatellitesStatus has counted it down.
    if (sat.status & Satellite::GEOMETRY_INVALID) {
        sat.extStatus.set(Satellite::NO_GEOMETRY);
        reasons = sat.extStatus;
    } else if (!setSatellite(sat, record, store)) {
        reasons = sat.extStatus;
    } else {
        setRawData(slice, record);
        // Corrections are applied only when extended data exists and the task uses them; otherwise
        // the raw values are enough to accept the satellite.
        if (!ext || !correctsMeasurements() || applyCorrections(slice, ext)) {
            return true;
        }
        reasons = Reasons(Satellite::NO_CORRECTIONS);
    }
    const int number = store.system == types::GPS ? ppp::RecState::getGpsSV(record.number) : record.number;
    addExcludedSat(store, number, reasons);
    return false;
}

bool InputManager::setSatellite(Satellite& sat, ppp::SatObsState const& record, SystemData const& store) {
    if (sat.status & Satellite::GEOMETRY_INVALID) {
        sat.extStatus.set(Satellite::NO_GEOMETRY);
        return false;
    }
    ReceiverData& r = *receiver;
    const bool debug = dbi == 6666668;
    sat.status = 0;
    if (isValidSv(record)) {
        if (debug) {
            std::printf("sv num: %d, sv_vflg: %d, sv_precise: %d, sv_evflg: %d, sv.SV_vflg: %d\n",
                        record.number, record.hasPosition, record.precise, record.ephemerisValid,
                        record.svValid);
        }
        if (!record.precise) {
            sat.extStatus.set(Satellite::NOT_PRECISE);
        }
        if (!record.hasPosition || !record.svValid) {
            sat.extStatus.set(Satellite::NO_POSITION);
        }
        if (!record.ephemerisValid) {
            sat.extStatus.set(Satellite::NO_EPHEMERIS);
        }
        return false;
    }
    ++sat.epochs;

    // Earth rotation while the signal travels.
    const Vect3d& p = record.satPosition;
    const Vect3d& v = record.satVelocity;
    // The angle the Earth turns while the signal travels. For 22000 km it is about 5.35e-6 rad,
    // which shifts a satellite at 26600 km from the axis by some 142 m.
    const double theta = (r.position - p).norm2() * kRotationPerMetre;
    const double c = std::cos(theta), sn = std::sin(theta);
    sat.position = Vect3d(p.x * c + p.y * sn, p.y * c - p.x * sn, p.z);
    sat.velocity = Vect3d(v.x * c + v.y * sn, v.y * c - v.x * sn, v.z);
    sat.status |= Satellite::POSITION_SET | Satellite::VELOCITY_SET;
    // Must follow the rotation and come before the delays below, which read the elevation.
    computeGeometry(sat, r);

    if (ionoParamsValid) {
        // The model takes the line of sight in north, east and up components. Its result is a
        // time, and the speed of light turns it into metres.
        const Vect3d d = p - r.position;
        Vect3d neu(d * r.north, d * r.east, d * r.up);
        Vect3d llh = r.geodetic;
        sat.ionosphere =
            klobuchar.getIonoDelay(r.epochTime * 0.001, static_cast<float>(sat.elevation), neu, llh) *
            kLightSpeed;
        sat.status |= Satellite::BROADCAST_IONO;
    }

    const Vect3d toCentre = -sat.position * (1.0 / sat.position.norm2());
    const Vect3d toReceiver = (r.position - p) * (1.0 / (r.position - p).norm2());
    // Angle at the satellite between the Earth's centre and the receiver. Rounding can push the
    // product just past 1, where acos gives NaN; the -1 set then keeps the antenna hook from being
    // called.
    double nadir = std::acos(toCentre * toReceiver);
    if (std::isnan(nadir)) {
        nadir = -1.0;
    }
    const unsigned char code = record.system;
    if (debug) {
        std::printf("SatPCV Print Sys: %d, Sat: %d, nadir: %f, ", code, record.number, nadir);
    }

    double tropo = 0.0;
    bool tropoGiven = false;
    if (tropoHook) {
        tropoGiven = tropoHook(r.epochTime * 0.001, r.dayOfYear, r.geodetic, sat.elevation, tropo);
        float quality = 0.0f;
        // The service's sigma is taken only if both the delay and its quality were delivered.
        if (tropoGiven && tropoQualityHook && tropoQualityHook(quality)) {
            r.externalTroposphereValid = true;
            r.troposphereSigma = quality;
        }
    }

    double iono = 0.0, ionoSigma = 0.0;
    bool ionoGiven = false;
    if (ionoHook) {
        bool isStec = false;
        ionoGiven = ionoHook(r.gpsWeek, r.epochSeconds, code, record.number, iono, isStec);
        if (ionoGiven) {
            // Slant electron content becomes metres on band 0, times a factor for the difference
            // to band 1. At 1575.42 and 1227.60 MHz one unit gives 0.1624 m, and the factor is 1 -
            // 1.6469 = -0.6469, so the result is -0.1051 m. If a band is missing, the value stays
            // as delivered.
            if (isStec && store.bands[0] && store.bands[1]) {
                const double l0 = store.bands[0]->waveLength.value, l1 = store.bands[1]->waveLength.value;
                const double f0 = kLightSpeed / l0;
                iono = iono * 4.031e17 / (f0 * f0) * (1.0 - l1 * l1 / (l0 * l0));
            }
            float sigma = 0.0f;
            // Without a quality hook, or when it fails, the sigma is 0.03.
            ionoSigma = ionoQualityHook && ionoQualityHook(code, record.number, sigma) ? sigma : 0.03;
        }
    }

    double pcv[3] = {0.0, 0.0, 0.0};
    bool pcvValid[3] = {false, false, false};
    for (int b = 0; b < 3; ++b) {
        if (nadir >= 0.0 && satPcvHook) {
            pcvValid[b] = satPcvHook(code, record.number, nadir, b, pcv[b]);
        }
        if (debug) {
            std::printf("PCVFlag[%d]: %d, PCVValue[%d]: %f ", b, pcvValid[b], b, pcv[b]);
        }
    }
    if (bandConfig == SystemData::MODERN_BDS_GAL &&
        (store.system == types::BEIDOU || store.system == types::GALILEO)) {
        pcvValid[2] = pcvValid[1];
    }
    if (debug) {
        std::printf("Finish Epoch PCV Debug\n");
    }

    if (tropoGiven && r.externalTroposphereValid) {
        sat.troposphere = tropo;
    }
    // A service delay replaces the broadcast one set above; the BROADCAST_IONO flag is left set
    // beside SERVICE_IONO.
    if (ionoGiven) {
        sat.status |= Satellite::SERVICE_IONO;
        sat.ionosphere = iono;
        sat.ionosphereSigma = ionoSigma;
    }
    // Variations come in millimetres and are stored in metres, with 0 for a band that has no
    // value.
    for (int b = 0; b < 3; ++b) {
        sat.antennaCorrection[b] = pcvValid[b] ? pcv[b] / 1000.0 : 0.0;
    }
    sat.rangeCorrection = record.broadcastClock;
    sat.rangeOffset = record.satClock;
    if (!checkSatellite(sat)) {
        return false;
    }
    sat.issue = record.iod;
    return true;
}

bool InputManager::setRawData(SatelliteSlice& s, ppp::SatObsState const& record) {
    SystemData& store = *s.system;
    Satellite& sat = *s.satellite;
    const int slot = s.slot;
    // Reference wavelength for all systems: the GPS store's first band, or the nominal value if
    // that store is absent.
    const double gpsL1 = systems[0] && systems[0]->bands[0] ? systems[0]->bands[0]->waveLength.value
                                                            : types::nominalWaveLength(0, 0);
    for (int b = 0; b < 3; ++b) {
        FrequencyBandData* band = store.bands[b];
        if (!band) {
            continue;
        }
        const double lambda = band->waveLength.at(slot);
        s.waveLength[b] = lambda;
        // Ionospheric delay grows with the square of the wavelength, so this factor carries a
        // delay on GPS L1 over to the band. For GPS L2 it is (77 / 60) squared, about 1.647.
        s.ionoScale[b] = (lambda / gpsL1) * (lambda / gpsL1);
        for (int k = 0; k < 2; ++k) {
            const int i = 2 * b + k;
            MeasurementsCollection& col = band->collection[k];
            // Code and phase are both required. If one is missing, the slice pointer stays null
            // and the epoch count does not advance.
            if (!col.measurements || record.rangeFlag[i] != ppp::VALID || record.phaseFlag[i] != ppp::VALID) {
                continue;
            }
            Measurement& m = col.measurements[slot];
            // A satellite in its first epoch restarts the count, so a measurement does not inherit
            // the history of the slot's previous user. The count stops at 32000.
            if (sat.epochs == 1) {
                m.epochCount = 1;
            } else if (m.epochCount < 32000) {
                ++m.epochCount;
            }
            // A ban is timed by a negative count: from -3 it reaches 0 at the third usable epoch.
            // That epoch clears the flags and is itself skipped.
            if (m.has(Measurement::BANNED) && m.epochCount >= 0) {
                m.flags = 0;
                continue;
            }
            s.measurements[i] = &m;
            // The measurement is marked but still filled in below, which leaves the decision to
            // later users of the flag.
            if (record.halfCycleFlag[i] == ppp::VALID && !(record.halfCycle[i] & 0x100) && usepreambleinfo) {
                m.flags |= Measurement::ANOMALOUS;
                sat.extStatus.set(Satellite::HALF_CYCLE);
            }
            const uint16_t mask = parameters[store.system][i] ? parameters[store.system][i]->snrMask : 0;
            const uint8_t sources[2][2] = {{record.snrFlag[i], record.snr[i]},
                                           {record.snr2Flag[i], record.snr2[i]}};
            // The second source overwrites the first if it passes the mask. A low value in either
            // one marks the measurement, even when the other was good.
            for (auto const& src : sources) {
                if (src[0] == ppp::VALID) {
                    if (src[1] > mask) {
                        m.snr = src[1];
                        m.flags |= Measurement::HAS_SNR;
                    } else {
                        m.flags |= Measurement::ANOMALOUS;
                        sat.extStatus.set(Satellite::LOW_SNR);
                    }
                } else if (src[0] == ppp::NOT_USABLE) {
                    // A strength reported as not usable is not compared with the mask; it is
                    // replaced by 100.
                    m.snr = 100;
                    m.flags |= Measurement::HAS_SNR;
                }
            }
            if (record.rangeFlag[i] == ppp::VALID) {
                m.code = record.range[i] + record.satClock;
                m.flags |= Measurement::HAS_CODE;
            }
            if (record.phaseFlag[i] == ppp::VALID) {
                // Phase in cycles times the wavelength gives metres, and the satellite clock term
                // is added just as for the code.
                m.phase = record.satClock + lambda * record.phase[i];
                m.flags |= Measurement::HAS_PHASE;
            }
            if (record.dopplerFlag[i] == ppp::VALID) {
                m.doppler = record.satClockDrift + lambda * record.doppler[i];
                m.flags |= Measurement::HAS_DOPPLER;
            }
            // A source of -1 means there is nothing to compare with, so no discontinuity is
            // marked.
            if (previousInputSource != -1 && previousInputSource != inputSource) {
                m.flags |= Measurement::DISCONTINUITY;
            }
        }
    }
    return true;
}

// Prepares satellites for the next epoch and counts down the invalid ones. With epochs at -2, the
// second call reaches 0, clears the status and frees the slot.
void InputManager::clearSatellitesStatus(SatellitesCollection& c) {
    for (int i = 0; i < c.capacity; ++i) {
        Satellite& sat = c.satellites[i];
        sat.status &= ~(Satellite::POSITION_SET | Satellite::VELOCITY_SET);
        if (sat.status & Satellite::GEOMETRY_INVALID) {
            ++sat.epochs;
            if (sat.epochs >= 0) {
                sat.status = 0;
                c.release(i);
            }
        }
        sat.extStatus.clear();
    }
}

// Removes flags only. Values and epoch counts stay, so a value has to be read together with its
// flag.
void InputManager::clearMeasurementStatus(FrequencyBandData& band) {
    for (auto& col : band.collection) {
        for (int i = 0; col.measurements && i < col.size; ++i) {
            col.measurements[i].flags &= ~kClearedFlags;
        }
    }
}

// Needs a store that is not null. It must run before the system's records are read, since flags
// and exclusions are added to whatever is already there.
void InputManager::clearSystemStatus(SystemData* store) {
    clearSatellitesStatus(store->satellites);
    if (SystemCorrections* c = store->corrections) {
        for (int i = 0; c->integerCorrectionFlags && i < c->integerCorrectionLength; ++i) {
            c->integerCorrectionFlags[i] = 0;
        }
        c->integerCorrectionSummary = 0;
        if (c->serviceIonosphere) {
            c->serviceIonosphere->residuals.clear();
        }
    }
    for (FrequencyBandData* band : store->bands) {
        if (band) {
            clearMeasurementStatus(*band);
        }
    }
    store->excludedCount = 0;
    for (auto& e : store->excluded) {
        e = SystemData::Exclusion{0, 0};
    }
}

// Keeps one entry per satellite and merges the reasons of repeated calls, so 0x1 and 0x4 become
// 0x5. The binary search needs ascending numbers and new entries go to the end, so satellites have
// to arrive in rising order. Numbers of 0 or less are ignored.
void InputManager::addExcludedSat(SystemData& store, int satellite, Reasons reasons) {
    if (satellite <= 0) {
        return;
    }
    int lo = 0, hi = store.excludedCount - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        SystemData::Exclusion& e = store.excluded[mid];
        if (e.number == satellite) {
            e.reasons |= reasons.word();
            return;
        }
        if (e.number < satellite) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    // The list is full: further satellites go unrecorded.
    if (store.excludedCount >= static_cast<int>(sizeof(store.excluded) / sizeof(store.excluded[0]))) {
        return;
    }
    store.excluded[store.excludedCount++] = SystemData::Exclusion{satellite, reasons.word()};
}

}  // namespace mm
