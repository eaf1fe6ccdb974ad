/*
 * Builds a complete synthetic epoch in the constructor and turns it into design rows on demand.
 * The constructor places the receiver, imposes each system, fills its satellites and measurements,
 * and then creates six interfaces per system, 24 in all. run() initializes the manager at the same
 * station and passes every interface through the one shared model, so the model holds state that
 * carries over from one interface to the next.
 */
#pragma once

// One epoch of the engine's measurement model as the core runs it: the four systems imposed with their
// slot counts, 35 satellites in view with code and phase on three bands, and the float task's interfaces
// (one-band phase, ionosphere-free code and phase, Melbourne-Wuebbena, geometry-free, three-band code).

#include <cmath>
#include <memory>
#include <vector>

#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/measurements/interface/policy/Builders.h"

struct EngineEpoch {
    mm::MeasurementManager manager;
    // Owns what createInterface returns. Declared after manager, so the interfaces are destroyed
    // before the manager they came from.
    std::vector<std::unique_ptr<mm::InterfaceAbstract>> interfaces;
    MeasurementModel model{40, 12};
    Vect3d station;

    EngineEpoch() {
        namespace pol = mm::policy;
        // Slot capacity per system, which must not be smaller than the inView count below it,
        // because satellites fill slots 0 to inView - 1. The counts add up to 10 + 8 + 8 + 9 = 35.
        const int slots[4] = {20, 15, 20, 20};
        const int inView[4] = {10, 8, 8, 9};
        Vect3d(0.8, 0.2, 300.0).llhxyz(station);
        // The receiver is updated before the loop because the satellite positions are built from
        // its north, east and up vectors.
        manager.receiver->dayOfYear = 100;
        manager.receiver->update(station);
        for (int s = 0; s < 4; ++s) {
            const auto sys = static_cast<types::System>(s);
            manager.impose(sys, slots[s], mm::MeasurementManager::FrequencySet(0x3F), types::CODE_AND_PHASE,
                           mm::MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                           mm::MeasurementManager::CombinationSet(types::Combination::IMPOSED));
            mm::SystemData& d = *manager.system[s];
            for (int k = 0; k < inView[s]; ++k) {
                d.satellites.assign(k, k + 1);
                mm::Satellite& sat = d.satellites.satellites[k];
                sat.status = mm::Satellite::POSITION_SET;
                // Angles in radians. Elevation rises with the slot, from 0.3 to 0.3 + 0.1 * 9 =
                // 1.2 for the tenth satellite, so none is below the horizon; adding s turns each
                // system's azimuths against the others.
                const double az = 0.7 * k + s, el = 0.3 + 0.1 * k;
                sat.position = station + (manager.receiver->north * (std::cos(el) * std::cos(az)) +
                                          manager.receiver->east * (std::cos(el) * std::sin(az)) +
                                          manager.receiver->up * std::sin(el)) *
                                             2.1e7;
                for (int b = 0; b < 3; ++b) {
                    for (auto& col : d.bands[b]->collection) {
                        mm::Measurement& m = col.measurements[k];
                        // Code and phase move apart by band, for example 21000002 and 20999998 on
                        // band 2, so the bands do not carry identical values.
                        m.code = 2.1e7 + b;
                        m.phase = 2.1e7 - b;
                        m.snr = 45;
                        m.flags = mm::Measurement::HAS_CODE | mm::Measurement::HAS_PHASE |
                                  mm::Measurement::HAS_SNR | mm::Measurement::INTEGER_PHASE_BIAS;
                    }
                }
            }
            auto* one = manager.createInterface(sys, pol::A1(0, 0), false);
            one->setPolicy(&pol::makePhaseWithBiase);
            interfaces.emplace_back(one);
            for (auto policy : {&pol::makeCodeIonoFreeWithBiase, &pol::makePhaseIonoFreeWithBias,
                                &pol::makeMelbourneWubbena, &pol::makePhaseGeometryFree}) {
                pol::A2 a;
                a.combination = types::Combination::IONO_FREE;
                a.band[0] = 0;
                a.band[1] = 1;
                a.kind[0] = a.kind[1] = 0;
                auto* two = manager.createInterface(sys, a, false);
                two->setPolicy(policy);
                interfaces.emplace_back(two);
            }
            pol::A3 a3;
            a3.combination = types::Combination::IONO_FREE;
            for (int b = 0; b < 3; ++b) {
                a3.band[b] = b;
                a3.kind[b] = 0;
            }
            auto* three = manager.createInterface(sys, a3, false);
            three->setPolicy(&pol::makeCodeIonoFree3_optimalWithBiase);
            interfaces.emplace_back(three);
        }
        model.firstColumn = 1;
        model.hasTroposphere = true;
        model.weighted = true;
    }

    // initialize, every interface's residuals and its rows; returns the number of rows formed.
    int run() {
        manager.initialize(station, true);
        int rows = 0;
        for (auto& i : interfaces) {
            i->makeResiduals();
            i->form(model, false);
            // Read straight after form, while the shared model still describes this interface.
            rows += model.design.nRow;
        }
        return rows;
    }
};
