#pragma once

#include <cmath>
#include <vector>

#include "core/EngineParams.h"
#include "core/tests/EpochDataFixture.h"
#include "recstate/RecState.h"

// Receiver states of a hand-made sky for the controller and the engines above it.
namespace controller_scene {

using epoch_fixture::rangeOf;

inline constexpr double kC = 299792458.0;
inline const double kL1 = kC / 1575.42e6, kL2 = kC / 1227.60e6;

inline EngineParams defaults() {
    EngineParams p;
    p.commonReset();
    p.specialReset();
    return p;
}

// n GPS satellites on L1 and L2 (C on L1, P on L2), seen by a base on the equator and a rover 100 m
// east of it, filled into receiver states as the positioning layer hands them over.
struct Scene {
    const Vect3d base{6378137.0, 0.0, 0.0};
    const Vect3d rover{6378137.0, 100.0, 0.0};
    Vect3d move;  // of the rover from its place
    std::vector<Vect3d> sats;
    int ms = 36000000;

    explicit Scene(int n) {
        for (int i = 0; i < n; ++i) {
            const double el = (20.0 + 60.0 * i / (n - 1)) * M_PI / 180.0, az = i * 2.4;
            sats.push_back(base + Vect3d(std::sin(el), std::cos(el) * std::sin(az), std::cos(el) * std::cos(az)) * 20e6);
        }
    }

    void fill(RecState& r, bool isRover, int k) const {
        r.reset(false);
        r.year = 2024;
        r.month = 6;
        r.day = 24;
        r.msOfDay = ms;
        r.hasData = true;
        r.numSat = static_cast<int>(sats.size());
        for (int g = 1; g < 4; ++g)
            r.sysStart[g] = r.numSat;
        const Vect3d p = isRover ? rover + move : base;
        for (size_t i = 0; i < sats.size(); ++i) {
            SatObsState& s = r.sat[i];
            s.sv = static_cast<int>(i) + 1;
            s.system = 5;
            s.valid = true;
            s.enabled = 1;
            s.svPosValid = true;
            for (int a = 0; a < 3; ++a)
                s.svPos[a] = sats[i][a];
            s.iod = 7;
            const double range = rangeOf(sats[i], p);
            const double noise = isRover ? 0.3 * std::sin(1.7 * i + 0.9 * k) : 0.0;
            for (int slot : {0, 3}) {
                const double lambda = slot == 0 ? kL1 : kL2;
                s.pr[slot] = range + noise;
                s.ph[slot] = range / lambda + (isRover ? 4.0 + i : 0.0) + (slot == 3 && isRover ? 2.0 * i : 0.0);
                s.prState[slot] = s.phState[slot] = 3;
                s.bn[slot] = 45;
                s.bnState[slot] = 3;
                s.bnc[slot] = 600000;
                s.tt[slot] = 60 + k;
                s.ttState[slot] = 3;
                s.fgState[slot] = 1;
                s.dp[slot] = -1.0;
                s.dpState[slot] = 3;
            }
        }
        r.fillInd();
        r.pos.posType = isRover ? 1 : 5;
        r.pos.posValid = true;
        r.pos.xyz = isRover ? rover + Vect3d(2.0, -1.5, 3.0) : base;
    }
};

}  // namespace controller_scene
