#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "PppInput.h"
#include "PppRealData.h"
#include "TestSupport.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"

namespace {

constexpr double kC = 299792458.0;

struct Pair {
    double f1, f2;
    const char *L1, *L2, *C1, *C2;
};
// GPS L1C/L2W and Galileo E1/E5a, the signals the engine's wide lanes use on this data.
const Pair kGps{1575.42e6, 1227.60e6, "L1C", "L2W", "C1C", "C2W"};
const Pair kGal{1575.42e6, 1176.45e6, "L1C", "L5Q", "C1C", "C5Q"};

// The Melbourne-Wuebbena combination of one satellite and epoch in wide-lane cycles, with the
// observable-specific biases removed; NaN when an observation is missing.
double melbourneWuebbena(std::map<std::string, double> const& obs, std::map<std::string, double> const& osb,
                         Pair const& p) {
    auto get = [&](char const* k) {
        auto it = obs.find(k);
        return it == obs.end() ? NAN : it->second;
    };
    auto bias = [&](char const* k) {
        auto it = osb.find(k);
        return it == osb.end() ? NAN : it->second * kC * 1e-9;
    };
    const double l1 = kC / p.f1, l2 = kC / p.f2;
    const double L1 = get(p.L1) * l1 - bias(p.L1), L2 = get(p.L2) * l2 - bias(p.L2);
    const double P1 = get(p.C1) - bias(p.C1), P2 = get(p.C2) - bias(p.C2);
    const double mw = (p.f1 * L1 - p.f2 * L2) / (p.f1 - p.f2) - (p.f1 * P1 + p.f2 * P2) / (p.f1 + p.f2);
    return mw / (kC / (p.f1 - p.f2));
}

// The PPP input with the Melbourne-Wuebbena processor as the scenario sets it up on this data.
struct WideLanes {
    PppInput input;
    MelbourneWoubbenaProcessor mw{input.manager};
    std::unique_ptr<ppp::RecState> epoch = std::make_unique<ppp::RecState>(true, false);

    WideLanes() {
        for (int s = 0; s < 4; ++s) {
            if (auto* a = mw.averaging(s)) {
                a->maxReferenceTries = 5;  // the settings' resolution attempts
                a->elevationMaskWL = a->elevationMaskEWL = 15.0;
            }
        }
        // Galileo's band 1 carries E5a as its civil signal: the scenario gives the wide lane that pair.
        mw.wideLane(types::GALILEO)->access.kind[1] = types::CIVIL;
    }
    void run(pppdata::Harness const& h, int k, bool integer) {
        h.fill(k, *epoch);
        if (!integer) {
            for (int n = 0; n < ppp::MAX_SAT; ++n) {
                for (auto& b : epoch->ext[n].phaseBias) {
                    b.integer = 0;
                }
            }
        }
        input.in.importExtRoverMeasurements(*epoch, 0.0, Vect3d(0.0, 0.0, 0.0));
        input.manager.initialize(h.truth, true);
        mw.process();
    }
};

// Five minutes of the recorded static data set through the PPP input and the Melbourne-Wuebbena
// processor: the fixed wide lanes agree with a rounding of the test's own averages.
TEST(PppWideLaneRealData, FixedWideLanesMatchTheirOwnAverages) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    pppdata::Harness h(data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/");
    WideLanes w;
    ASSERT_TRUE(w.input.ok);
    MelbourneWoubbenaProcessor& mw = w.mw;

    struct Average {
        double sum = 0.0;
        int n = 0;
    };
    std::map<int, Average> own[4];  // by slot
    const int epochs = 300;
    for (int k = 0; k < epochs; ++k) {
        w.run(h, k, true);
        for (int s : {0, 3}) {
            auto const& a = *mw.averaging(s);
            mm::InterfaceCombinations2 const& I = *mw.wideLane(s);
            for (int slot = 0; slot < a.averagedWL.capacity(); ++slot) {
                if (a.averagedWL.status[slot] == 0) {
                    own[s].erase(slot);
                    continue;
                }
                const int number = I.satelliteId(slot);
                if (s == 0 && number > 32) {
                    continue;  // QZSS rides on the GPS slots
                }
                char name[8];
                std::snprintf(name, sizeof name, "%c%02d", s == 0 ? 'G' : 'E', number);
                auto obs = h.obs.epochs[static_cast<size_t>(k)].sats.find(name);
                ASSERT_NE(obs, h.obs.epochs[static_cast<size_t>(k)].sats.end()) << name;
                const double v = melbourneWuebbena(obs->second, h.biases[name], s == 0 ? kGps : kGal);
                Average& avg = own[s][slot];
                if (a.epochsWL[slot] == 1) {
                    avg = Average{};  // the processor (re)started this satellite's average
                }
                avg.sum += v;
                ++avg.n;
            }
        }
    }
    int compared = 0;
    for (int s : {0, 3}) {
        auto const& a = *mw.averaging(s);
        mm::Residuals const& F = a.fixedWL;
        const int r = a.referenceSlot;
        ASSERT_GE(r, 0) << s;
        int fixedCount = 0;
        for (int slot = 0; slot < F.capacity(); ++slot) {
            if (!(F.status[slot] & mm::Residuals::FIXED) || !own[s].count(slot)) {
                continue;
            }
            ++fixedCount;
            if (slot == r) {
                continue;
            }
            const double mine = own[s][slot].sum / own[s][slot].n - own[s][r].sum / own[s][r].n;
            const double theirs = F.value[slot] - F.value[r];
            EXPECT_NEAR(theirs, std::round(theirs), 1e-9);
            if (std::fabs(mine - std::round(mine)) <= 0.2) {
                EXPECT_EQ(std::round(theirs), std::round(mine)) << "system " << s << " slot " << slot;
                ++compared;
            }
        }
        std::printf("system %d: %d satellites with fixed wide lanes\n", s, fixedCount);
        EXPECT_GE(fixedCount, 4) << s;
    }
    std::printf("%d fixed single differences compared with the test's rounding\n", compared);
    EXPECT_GE(compared, 8);
}

// Without the integer property of the phase biases nothing is fixed.
TEST(PppWideLaneRealData, NoFixWithoutIntegerBiases) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    pppdata::Harness h(data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/");
    WideLanes w;
    ASSERT_TRUE(w.input.ok);
    MelbourneWoubbenaProcessor& mw = w.mw;
    for (int k = 0; k < 300; ++k) {
        w.run(h, k, false);
    }
    for (int s : {0, 3}) {
        EXPECT_GT(mw.averaging(s)->averagedWL.valid.count, 5) << s;
        EXPECT_EQ(mw.averaging(s)->fixedWL.valid.count, 0) << s;
    }
}

}  // namespace
