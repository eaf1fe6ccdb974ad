#include "ztk/main/ztk/measurements/InputManager.h"

#include <cmath>
#include <cstdio>

#include "ztk/main/ztk/measurements/interface/policy/WeightingFunctions.h"
#include "ztk/main/ztk/task/DebugSelector.h"

namespace mm {

InputManager::InputManager(MeasurementManager& m) : manager(m) {
    bindStores();
}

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

void InputManager::initializeCorrections(ppp::RecState const&, Vect3d const&) {}

bool InputManager::isValidSv(ppp::SatObsState const&) {
    return true;
}

bool InputManager::checkSatellite(Satellite& satellite) {
    return satellite.sinElevation > sinElevationMask;
}

bool InputManager::applyCorrections(SatelliteSlice&, ppp::ExtSatObs const*) {
    return true;
}

void InputManager::importTaskSettings(pppEngineParams const&) {}

void InputManager::importSettings(pppEngineParams const& p) {
    importMeasurementSettings(p);
    importTaskSettings(p);
}

namespace {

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
        default:
            return {{&civilRapoportMappingSmoothedRange, &protectedRapoportMappingSmoothedRange},
                    {&civilRapoportMapping, &protectedRapoportMapping}};
    }
}

}  // namespace

void InputManager::importMeasurementSettings(pppEngineParams const& p) {
    bindStores();
    const bool debug = dbi == settingsDebugCode(p);
    correctionSource = p.correctionSource;
    galileoBiasSwitch = p.galileoBiasSwitch;
    usepreambleinfo = p.usepreambleinfo;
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
    bandConfig = p.bandConfig >= 0 && p.bandConfig <= 3 ? static_cast<SystemData::BandConfig>(p.bandConfig)
                                                        : SystemData::NOMINAL;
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
            m->sigmaPhaseZenith =
                p.phaseSigmaScale * p.phaseSigma[s][f] * (band ? band->waveLength.value : 0.0);
            m->snrMask = static_cast<uint16_t>(p.snrMask[s][f]);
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

}  // namespace mm
