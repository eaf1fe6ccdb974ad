#pragma once

// Synthetic epoch records of 35 satellites (9 GPS, 8 GLONASS, 9 Galileo, 9 BeiDou) on three bands, seen
// from the recorded data set's known position along the set's precise orbits: code and phase made from
// the geometric ranges with a receiver clock, a troposphere that the registered callback gives back, no
// ionosphere, integer ambiguities and integer-flagged phase biases, and a small deterministic noise.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "PppRealData.h"
#include "pppRecState.h"
#include "ztk/main/ztk/measurements/ztk_types.h"

struct SyntheticRecStates {
    struct Sat {
        std::string name;  // SP3 name ("G05")
        int system;        // engine system
        int channel;       // GLONASS frequency channel
        int slots[3];      // record slot of each band
        long ambiguity[3];
    };

    static constexpr double kClock = 3.0e-5;  // s
    static constexpr double kZenith = 2.4;    // m

    explicit SyntheticRecStates(pppdata::Harness const& h) : harness(h) {
        const double t0 = rinex::secondOfDay(h.obs.epochs.front().epoch);
        const char letters[4] = {'G', 'R', 'E', 'C'};
        const int wanted[3] = {9, 8, 9};
        const int system[4] = {types::GPS, types::GLONASS, types::GALILEO, types::BEIDOU};
        // GPS L1C, L2P, L5; Galileo E1, E5a and E6 in the slots the import moves to bands 1 and 2; the
        // others civil.
        const int slots[4][3] = {{0, 3, 4}, {0, 2, 4}, {0, 4, 2}, {0, 2, 4}};
        for (int s = 0; s < 4; ++s) {
            int taken = 0;
            // BeiDou, last, makes up for a system with fewer satellites in view.
            const int n = s == 3 ? 35 - static_cast<int>(sats.size()) : wanted[s];
            for (int prn = 1; prn <= 60 && taken < n; ++prn) {
                char name[8];
                std::snprintf(name, sizeof name, "%c%02d", letters[s], prn);
                // Above 10 degrees for the whole quarter hour.
                bool visible = true;
                for (double dt : {0.0, 450.0, 900.0}) {
                    Vect3d p, v;
                    double c = 0.0;
                    visible = visible && h.orbit(name, t0 + dt, p, v, c) && sinElevation(p) > 0.17;
                }
                if (!visible) {
                    continue;
                }
                Sat sat{name, system[s], s == 1 ? prn % 13 - 6 : 0, {}, {}};
                for (int b = 0; b < 3; ++b) {
                    sat.slots[b] = slots[s][b];
                    sat.ambiguity[b] = 1000L * (prn + 7 * b) - 31L * prn;
                }
                sats.push_back(sat);
                ++taken;
            }
        }
    }

    double sinElevation(Vect3d const& satellite) const {
        Vect3d llh;
        harness.truth.xyzllh(llh);
        const Vect3d up(std::cos(llh.x) * std::cos(llh.y), std::cos(llh.x) * std::sin(llh.y), std::sin(llh.x));
        const Vect3d d = satellite - harness.truth;
        return (d * up) / d.norm2();
    }

    // Slant troposphere of the records, as the troposphere callback answers it.
    static double troposphere(double sinEl) { return kZenith / (sinEl > 0.05 ? sinEl : 0.05); }

    double noise(double sigma) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
        return sigma * (2.0 * u - 1.0) * 1.7320508;
    }

    // Epoch k (1 s apart from the set's first epoch).
    void fill(int k, ppp::RecState& e) {
        constexpr double c = types::SPEED_OF_LIGHT;
        const rinex::ObsEpoch& first = harness.obs.epochs.front();
        const double tod = rinex::secondOfDay(first.epoch) + k;
        e.reset(false);
        e.year = first.epoch.date().year();
        e.month = first.epoch.date().month();
        e.day = first.epoch.date().day();
        e.timeOfDay = static_cast<int32_t>(std::lround(tod * 1000.0));
        e.timeOfWeek = static_cast<int32_t>(std::lround((first.epoch.secondOfWeek() + k) * 1000.0));
        e.position.position = harness.truth;
        e.position.valid = 1;
        int n = 0;
        for (int system = 0; system < 4; ++system) {
            e.first[system] = n;
            for (Sat const& sat : sats) {
                if (sat.system != system) {
                    continue;
                }
                ppp::SatObsState& r = e.sat[n];
                ppp::ExtSatObs& x = e.ext[n];
                r.reset();
                x.reset();
                const int prn = std::stoi(sat.name.substr(1));
                r.system = static_cast<uint8_t>(system == types::GPS       ? 0
                                                : system == types::GLONASS ? 6
                                                : system == types::BEIDOU  ? 7
                                                                           : 8);
                r.number = prn;
                if (system == types::GLONASS) {
                    e.glonassChannel[prn - 1] = sat.channel;
                }
                Vect3d p, v;
                double unused = 0.0;
                harness.orbit(sat.name, tod - 0.075, p, v, unused);
                // The earth turns while the signal travels.
                const double theta = (p - harness.truth).norm2() * 7.2921151467e-5 / c;
                const Vect3d rotated(p.x * std::cos(theta) + p.y * std::sin(theta),
                                     p.y * std::cos(theta) - p.x * std::sin(theta), p.z);
                const double rho = (rotated - harness.truth).norm2();
                const double common = rho + c * kClock + troposphere(sinElevation(p));
                for (int b = 0; b < 3; ++b) {
                    const int slot = sat.slots[b];
                    const double lambda = types::waveLength(system, b, sat.channel);
                    const double phaseBias = 0.05 * (b + 1);  // m, added back by the engine
                    r.range[slot] = common + noise(0.3);
                    r.phase[slot] = (common + noise(0.002) - phaseBias) / lambda + sat.ambiguity[b];
                    r.rangeFlag[slot] = r.phaseFlag[slot] = r.snrFlag[slot] = ppp::VALID;
                    r.snr[slot] = 45;
                    r.snr2Flag[slot] = r.halfCycleFlag[slot] = ppp::NOT_USABLE;
                    // Biases sit at the band and signal the engine reads them from.
                    const int index = system == types::GALILEO ? 2 * b : slot;
                    x.phaseBias[index] = {phaseBias, 1, 0, 1};
                    x.codeBias[index] = {0.0, 1};
                }
                r.satPosition = p;
                r.satVelocity = v;
                r.satClock = r.broadcastClock = 0.0;
                r.iod = 1;
                r.precise = r.hasPosition = r.svValid = r.ephemerisValid = 1;
                ++n;
            }
        }
        e.first[4] = n;
        e.fillInd();
    }

    pppdata::Harness const& harness;
    std::vector<Sat> sats;
    uint64_t state = 12345;
};

#include <memory>

#include "pppLibInterface.h"

// The facade on the synthetic records in the service layer's calling order, with the troposphere callbacks
// that answer the records' own delay; tides and wind-up are off (the records carry none).
struct SyntheticEngine {
    SyntheticEngine(pppdata::Harness const& h, bool integer) : records(h) {
        params.isModePPP = true;
        params.isInteger = integer;
        params.useSolidTides = false;
        params.useSatWindUp = false;
        // Resolution runs once the float position is within a metre.
        params.resolutionThresholdA = 1.0;
        params.resolutionThresholdB = 1.0;
        ppp.regTropo([](double, int, Vect3d const&, double elevation, double& delay) {
            delay = SyntheticRecStates::troposphere(std::sin(elevation));
            return true;
        });
        // The delay is taken only with a quality.
        ppp.regTropoQual([](float& quality) {
            quality = 0.01f;
            return true;
        });
    }

    // Imports and runs the next epoch; returns whether it gave a valid solution.
    bool step() {
        records.fill(epoch, *record);
        importNext();
        ppp.run();
        return ppp.hasValidPPPSolution();
    }
    void importNext() {
        if (ppp.epochsProcessed() == 0) {
            ppp.setRoverPosition(records.harness.truth + Vect3d(1.0, -1.0, 2.0));
            ppp.importSettings(params);
        }
        ppp.setInputSource(0);
        ppp.importExtRoverMeasurements(*record, SyntheticRecStates::kClock, Vect3d(0.0, 0.0, 0.0));
        ++epoch;
    }

    SyntheticRecStates records;
    pppLibInterface ppp;
    pppEngineParams params;
    std::unique_ptr<ppp::RecState> record = std::make_unique<ppp::RecState>(true, false);
    int epoch = 0;
};
