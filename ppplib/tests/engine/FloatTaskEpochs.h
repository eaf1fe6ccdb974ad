#pragma once

// Epochs of the float task on consistent synthetic measurements, shared by its tests.

#include <cmath>
#include <memory>

#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/GeometryFreeProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"

// GPS and Galileo on three bands seen from a receiver (static unless given a velocity); code and phase are
// made from the true ranges with a receiver clock, integer ambiguities and a small deterministic noise.
struct SyntheticEpochs {
    mm::MeasurementManager manager;
    Vect3d truth;               // the antenna at epoch 0
    Vect3d velocity{0, 0, 0};  // m per epoch
    double clock = 1234.5;      // m
    int epoch = 0;
    double motion = 0.0;
    int timeBase = 3600000;  // ms of the epoch time word at epoch 0
    int counts[2] = {8, 6};
    bool present[2][20];

    SyntheticEpochs() {
        Vect3d(0.8, 0.2, 300.0).llhxyz(truth);
        manager.receiver->dayOfYear = 100;
        manager.receiver->update(truth);
        for (int s : {0, 3}) {
            manager.impose(static_cast<types::System>(s), 20, mm::MeasurementManager::FrequencySet(0x3F),
                           types::CODE_AND_PHASE,
                           mm::MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                           mm::MeasurementManager::CombinationSet(types::Combination::IMPOSED));
        }
        for (int i = 0; i < 2; ++i) {
            const int s = i == 0 ? 0 : 3;
            mm::SystemData& d = *manager.system[s];
            for (int k = 0; k < counts[i]; ++k) {
                present[i][k] = true;
                d.satellites.assign(k, k + 1);
                mm::Satellite& sat = d.satellites.satellites[k];
                sat.status = mm::Satellite::POSITION_SET;
                place(sat, i, k);
            }
        }
        // Code weighted as a good receiver's (the default zenith sigma is 5 m).
        for (auto& sys : manager.parameters) {
            for (auto& band : sys) {
                for (mm::MeasurementParameters* p : band) {
                    if (p) {
                        p->sigmaRangeZenith = 0.3;
                    }
                }
            }
        }
    }

    Vect3d antenna() const { return truth + velocity * static_cast<double>(epoch); }

    // Every satellite's integer phase-bias property, as integer resolution needs it.
    void integerBiases() {
        for (int s : {0, 3}) {
            mm::SystemCorrections& c = *manager.system[s]->corrections;
            for (int k = 0; k < c.integerCorrectionLength; ++k) {
                c.integerCorrectionFlags[k] = 0xFF;
            }
        }
    }

    // Satellite k of system i; with `motion` (rad per epoch) the satellites turn about the zenith.
    void place(mm::Satellite& sat, int i, int k) const {
        const double az = 0.8 * k + 0.4 * i + motion * epoch, el = 0.25 + 0.13 * k;
        mm::ReceiverData const& r = *manager.receiver;
        sat.position = truth + (r.north * (std::cos(el) * std::cos(az)) +
                                r.east * (std::cos(el) * std::sin(az)) + r.up * std::sin(el)) *
                                   2.2e7;
    }

    void measure() {
        const Vect3d at = antenna();
        for (int i = 0; i < 2; ++i) {
            const int s = i == 0 ? 0 : 3;
            mm::SystemData& d = *manager.system[s];
            for (int k = 0; k < counts[i]; ++k) {
                mm::Satellite& sat = d.satellites.satellites[k];
                if (motion != 0.0) {
                    place(sat, i, k);
                }
                const Vect3d los = at - sat.position;
                const double range = std::sqrt(los * los);
                for (int b = 0; b < 3; ++b) {
                    const double lambda = d.bands[b]->waveLength.at(k);
                    for (auto& col : d.bands[b]->collection) {
                        mm::Measurement& m = col.measurements[k];
                        const double noise = 0.003 * std::sin(1.3 * epoch + 2.1 * k + b);
                        m.code = range + clock + 20 * noise;
                        m.phase = range + clock + (7 + k - 2 * b) * lambda + noise;
                        m.snr = 45;
                        m.flags = present[i][k]
                                      ? mm::Measurement::HAS_CODE | mm::Measurement::HAS_PHASE |
                                            mm::Measurement::HAS_SNR | mm::Measurement::INTEGER_PHASE_BIAS
                                      : 0;
                    }
                }
            }
        }
        manager.receiver->epochTime = timeBase + 1000 * epoch;
        manager.receiver->clockError = clock / types::SPEED_OF_LIGHT;
    }
};

// The float task with its Melbourne-Wuebbena and ionosphere processors on the synthetic epochs.
struct FloatTaskEpochs : SyntheticEpochs {
    std::unique_ptr<MelbourneWoubbenaProcessor> mw;
    std::unique_ptr<GeometryFreeProcessor_IF> gf;
    std::unique_ptr<pppTask::PPP_AmbiguityEstimationTask> task;

    FloatTaskEpochs() {
        mw = std::make_unique<MelbourneWoubbenaProcessor>(manager);
        gf = std::make_unique<GeometryFreeProcessor_IF>(manager, mw.get());
        task = std::make_unique<pppTask::PPP_AmbiguityEstimationTask>(
            manager, pppTask::MainAmbiguityTaskConnectors::InputConnectors{},
            pppTask::MainAmbiguityTaskConnectors::OutputConnectors{}, mw.get(), gf.get());
        task->settings->isModePPP = true;
        task->settings->isKinematic = false;
    }

    bool step(Vect3d const* start = nullptr) {
        measure();
        bool ok;
        if (epoch == 0) {
            manager.initialize(*start, false);
            ok = task->initializeEpoch(clock, start, nullptr);
        } else {
            manager.initialize(task->solution->position, false);
            task->predictFilter(1.0, Vect3d(0, 0, 0), 0.0, 0.0, nullptr);
            ok = task->processEpoch(1.0, nullptr);
        }
        ++epoch;
        return ok;
    }

    double error() const {
        const Vect3d d = task->solution->position - truth;
        return std::sqrt(d * d);
    }
};
