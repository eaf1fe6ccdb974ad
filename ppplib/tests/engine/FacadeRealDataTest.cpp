#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "PPP_Scenario.h"
#include "PppRealData.h"
#include "SyntheticRecStates.h"
#include "TestSupport.h"
#include "PppLibraryRun.h"
#include "pppLibInterface.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"

namespace {

struct Drive {
    // Settings and data.
    bool integer = false;
    bool gpsOnly = false;  // Galileo and QZSS removed
    int gpsSnrMask = -1;   // GPS SNR mask of every frequency kind; the reset values when negative
    bool clearIntegerFlags = false;
    const double* seedSigma = nullptr;  // known-position seed at the truth
    int softResetAt = -1, fullResetAt = -1;
    // Results per epoch (NaN where no solution).
    double errors[900], horizontal[900];
    Vect3d positions[900];
    int type[900] = {};
    int valid = 0;
    bool finite = true;
    int wideLanesAt300[4] = {};
    double worstFixed = 0.0, worstFixedHorizontal = 0.0;
    int firstFix = -1, fixedEpochs = 0;
    // Fixed wide-lane single differences at epoch 300 compared with the test's rounding of its own
    // averages, and those that differ.
    int wideLanesCompared = 0, wideLaneMismatches = 0;
};

// The test's own Melbourne-Wuebbena averages of GPS L1C/L2W and Galileo E1/E5a, formed from the epoch
// records as the engine receives them (biases applied), over the same epochs as the engine's averages.
class WideLaneAudit {
  public:
    void add(pppLibInterface const& ppp, ppp::RecState const& e) {
        MelbourneWoubbenaProcessor const& mw = *ppp.core->scenario->tasks.melbourneWubbena;
        for (int s : {0, 3}) {
            auto const& a = *mw.averaging(s);
            for (int slot = 0; slot < a.averagedWL.capacity() && slot < kSlots; ++slot) {
                const double v = a.averagedWL.status[slot] ? value(e, s, mw.wideLane(s)->satelliteId(slot)) : NAN;
                Average& avg = own[s][slot];
                if (std::isnan(v) || a.epochsWL[slot] == 1) {
                    avg = Average{};  // gone, or the engine (re)started its average
                }
                if (!std::isnan(v)) {
                    avg.sum += v;
                    ++avg.n;
                }
            }
        }
    }

    void compare(pppLibInterface const& ppp, Drive& d) const {
        MelbourneWoubbenaProcessor const& mw = *ppp.core->scenario->tasks.melbourneWubbena;
        for (int s : {0, 3}) {
            auto const& a = *mw.averaging(s);
            mm::Residuals const& F = a.fixedWL;
            const int r = a.referenceSlot;
            for (int slot = 0; r >= 0 && r < kSlots && slot < F.capacity() && slot < kSlots; ++slot) {
                if (slot == r || !(F.status[slot] & mm::Residuals::FIXED) || own[s][slot].n == 0 ||
                    own[s][r].n == 0) {
                    continue;
                }
                const double mine = own[s][slot].sum / own[s][slot].n - own[s][r].sum / own[s][r].n;
                if (std::fabs(mine - std::round(mine)) <= 0.2) {
                    ++d.wideLanesCompared;
                    d.wideLaneMismatches += std::round(F.value[slot] - F.value[r]) != std::round(mine) ? 1 : 0;
                }
            }
        }
    }

  private:
    struct Average {
        double sum = 0.0;
        int n = 0;
    };

    // Wide-lane cycles of GPS satellite (engine system 0, QZSS left out) or Galileo satellite `number`.
    static double value(ppp::RecState const& e, int s, int number) {
        const bool galileo = s == 3;
        if (!galileo && number > 32) {
            return NAN;
        }
        const int slot2 = galileo ? 4 : 3, bias2 = galileo ? 2 : 3;  // E5a or L2W
        const double c = 299792458.0, f1 = 1575.42e6, f2 = galileo ? 1176.45e6 : 1227.60e6;
        for (int n = e.first[galileo ? 3 : 0]; n < e.first[galileo ? 4 : 1]; ++n) {
            ppp::SatObsState const& r = e.sat[n];
            ppp::ExtSatObs const& x = e.ext[n];
            if (r.number != number || !r.validRangePhase(0) || !r.validRangePhase(slot2)) {
                continue;
            }
            const double L1 = r.phase[0] * c / f1 + x.phaseBias[0].value;
            const double L2 = r.phase[slot2] * c / f2 + x.phaseBias[bias2].value;
            const double P1 = r.range[0] + x.codeBias[0].value, P2 = r.range[slot2] + x.codeBias[bias2].value;
            const double mw = (f1 * L1 - f2 * L2) / (f1 - f2) - (f1 * P1 + f2 * P2) / (f1 + f2);
            return mw / (c / (f1 - f2));
        }
        return NAN;
    }

    static constexpr int kSlots = 20;  // GPS-like and Galileo capacity
    Average own[4][kSlots];
};

int fixedWideLanes(pppLibInterface const& ppp, int s) {
    MelbourneWoubbenaProcessor const* mw = ppp.core->scenario->tasks.melbourneWubbena;
    auto const* a = mw ? mw->averaging(s) : nullptr;
    int n = 0;
    for (int slot = 0; a && slot < a->fixedWL.capacity(); ++slot) {
        n += (a->fixedWL.status[slot] & mm::Residuals::FIXED) ? 1 : 0;
    }
    return n;
}

// The service layer's calling order on the recorded static data set: the single-point solution as the
// approximate position (and as the receiver's own position in the record) and its receiver clock.
void drive(pppdata::Harness const& h, Drive& d) {
    pppLibInterface ppp;
    pppEngineParams params;
    params.isModePPP = true;
    params.isInteger = d.integer;
    for (int f = 0; d.gpsSnrMask >= 0 && f < 6; ++f) {
        params.snrMask[0][f] = d.gpsSnrMask;
    }
    if (d.seedSigma) {
        params.isSeeding = true;
        params.useKnownPos = true;
        params.seedPosition = h.truth;
        params.seedSigma = *d.seedSigma;
    }
    Vect3d llh;
    h.truth.xyzllh(llh);
    const Vect3d up(std::cos(llh.x) * std::cos(llh.y), std::cos(llh.x) * std::sin(llh.y), std::sin(llh.x));
    const Vect3d east(-std::sin(llh.y), std::cos(llh.y), 0.0);
    const Vect3d north = up ^ east;
    auto epoch = std::make_unique<ppp::RecState>(true, false);
    auto audit = std::make_unique<WideLaneAudit>();
    for (int k = 0; k < 900; ++k) {
        d.errors[k] = d.horizontal[k] = NAN;
        if (k == d.fullResetAt) {
            ppp.fullReset();
            continue;
        }
        if (k == d.softResetAt) {
            ppp.reset();
            continue;
        }
        const bool fed = pppdata::feedEpoch(ppp, h, k, params, *epoch, [&](ppp::RecState& e) {
            for (int n = 0; n < ppp::MAX_SAT; ++n) {
                ppp::SatObsState& r = e.sat[n];
                for (int slot = 0; d.gpsOnly && (r.system == 8 || r.system == 4) && slot < ppp::SLOTS; ++slot) {
                    r.markAbsent(slot);
                }
                for (auto& b : e.ext[n].phaseBias) {
                    b.integer = d.clearIntegerFlags ? 0 : b.integer;
                }
            }
        });
        if (!fed) {
            continue;
        }
        if (k <= 300) {
            audit->add(ppp, *epoch);
        }
        if (k == 300) {
            for (int s = 0; s < 4; ++s) {
                d.wideLanesAt300[s] = fixedWideLanes(ppp, s);
            }
            audit->compare(ppp, d);
        }
        pppTask::Solution const& S = ppp.pppSolution();
        if (!ppp.hasValidPPPSolution() || !S.valid) {
            continue;
        }
        ++d.valid;
        d.type[k] = S.solutionType;
        const Vect3d e = (S.fixed ? S.fixedPosition : S.position) - h.truth;
        d.positions[k] = e;
        d.errors[k] = e.norm2();
        d.horizontal[k] = std::hypot(e * north, e * east);
        d.finite = d.finite && std::isfinite(d.errors[k]);
        if (S.solutionType == 8) {
            d.worstFixed = std::max(d.worstFixed, d.errors[k]);
            d.worstFixedHorizontal = std::max(d.worstFixedHorizontal, d.horizontal[k]);
            d.firstFix = d.firstFix < 0 ? k : d.firstFix;
            ++d.fixedEpochs;
        }
    }
}

// Worst error over [from, to) of the epochs with a solution; NaN counts as a miss.
double worst(double const* e, int from, int to = 900) {
    double w = 0.0;
    for (int k = from; k < to; ++k) {
        w = std::isnan(e[k]) ? INFINITY : std::max(w, e[k]);
    }
    return w;
}

double lastMean(double const* e, int n = 60) {
    double sum = 0.0;
    for (int k = 900 - n; k < 900; ++k) {
        sum += e[k] / n;
    }
    return sum;
}

class PppFacadeRealData : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (const char* root = std::getenv("ZEK_SHARED_DATA")) {
            harness = new pppdata::Harness(std::string(root) + "/rinex/ppp_mosaic-x5_2021-03-19_15min/");
        }
    }
    static void TearDownTestSuite() {
        delete harness;
        harness = nullptr;
    }
    static pppdata::Harness* harness;
};
pppdata::Harness* PppFacadeRealData::harness = nullptr;

TEST_F(PppFacadeRealData, StaticFloat) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    ASSERT_NE(harness, nullptr);
    Drive d;
    drive(*harness, d);
    int within30 = 0, within10 = 0;  // epochs after which the error stays below 0.3 m, 0.1 m
    for (int k = 0; k < 900; ++k) {
        within30 = !(d.errors[k] <= 0.3) ? k + 1 : within30;
        within10 = !(d.errors[k] <= 0.1) ? k + 1 : within10;
    }
    std::printf(
        "G+E+J float: %d valid; at 300 %.3f m, worst from 300 %.3f m, from 600 %.3f m (horizontal %.3f m), last "
        "minute %.3f m (horizontal %.3f m); within 0.3 m from epoch %d, within 0.1 m from %d\n",
        d.valid, d.errors[300], worst(d.errors, 300), worst(d.errors, 600), worst(d.horizontal, 600),
        lastMean(d.errors), lastMean(d.horizontal), within30, within10 < 900 ? within10 : -1);
    EXPECT_GE(d.valid, 890);
    EXPECT_LT(worst(d.errors, 300), 1.0);
    EXPECT_LT(worst(d.errors, 600), 0.5);
    EXPECT_LT(worst(d.horizontal, 600), 0.3);
    EXPECT_LT(lastMean(d.errors), 0.35);
    EXPECT_LT(lastMean(d.horizontal), 0.25);
}

// GPS only, eight satellites: the engine ends 0.75 m off, the height up and the wet delay about 0.2 m below
// what the data give at the known position. The low satellites G01, G02 and G22 (12 to 16 degrees) track
// the semi-codeless L2 at 10 to 15 dB-Hz, at or below the 15 dB-Hz mask, so they are not used; what is left
// cannot part height from wet delay in 15 minutes against G17 at the zenith, whose ionosphere-free phase at
// the known position strays up to 7 cm between the 5-minute clock samples (linear clock interpolation) and
// comes back at each sample. Without G17 the end is 0.26 m off. rnx2rtkp 2.4.3 (ppp-static, precise orbits
// and clocks, GPS only) uses G01 and G02 and not G19 or G28 here and ends 0.28 m off (0.43 m with G01 and
// G02 excluded). Guarded at 1 m.
TEST_F(PppFacadeRealData, GpsOnly) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    ASSERT_NE(harness, nullptr);
    Drive d;
    d.gpsOnly = true;
    drive(*harness, d);
    std::printf("GPS only: %d valid, final 3-D %.3f m, last minute %.3f m\n", d.valid, d.errors[899],
                lastMean(d.errors));
    EXPECT_GE(d.valid, 890);
    EXPECT_LT(d.errors[899], 1.0);
}

// The same with no SNR screening of GPS (mask 1, the setter's least): the low satellites take part and the
// end is within the 0.5 m that a sound float PPP reaches on this geometry.
TEST_F(PppFacadeRealData, GpsOnlyWithTheLowSatellites) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    ASSERT_NE(harness, nullptr);
    Drive d;
    d.gpsOnly = true;
    d.gpsSnrMask = 1;
    drive(*harness, d);
    std::printf("GPS only, SNR mask 1: %d valid, final 3-D %.3f m, last minute %.3f m\n", d.valid, d.errors[899],
                lastMean(d.errors));
    EXPECT_GE(d.valid, 890);
    EXPECT_LT(d.errors[899], 0.5);
}

TEST_F(PppFacadeRealData, KnownPositionSeed) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    ASSERT_NE(harness, nullptr);
    const double sigma = 0.05, none = 0.0;
    Drive seeded;
    seeded.seedSigma = &sigma;
    drive(*harness, seeded);
    std::printf("seeded 5 cm: %d valid, worst from the second epoch %.3f m\n", seeded.valid,
                worst(seeded.errors, 1));
    EXPECT_GE(seeded.valid, 890);
    EXPECT_LT(worst(seeded.errors, 1), 0.3);
    Drive zero;
    zero.seedSigma = &none;
    drive(*harness, zero);
    EXPECT_GE(zero.valid, 890);
    EXPECT_TRUE(zero.finite);
}

// A soft reset keeps the troposphere and biases and restarts from the own last solution; a full reset
// starts again from the single-point position.
TEST_F(PppFacadeRealData, SoftAndFullResetAt600) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    ASSERT_NE(harness, nullptr);
    Drive soft;
    soft.softResetAt = 600;
    drive(*harness, soft);
    ASSERT_FALSE(std::isnan(soft.errors[599]));
    ASSERT_FALSE(std::isnan(soft.errors[601]));
    Drive full;
    full.fullResetAt = 600;
    drive(*harness, full);
    const double jump = (soft.positions[601] - soft.positions[599]).norm2();
    std::printf(
        "soft reset at 600: %.3f m from the last solution before it (errors %.3f m, %.3f m), final %.3f m; full "
        "reset: final %.3f m\n",
        jump, soft.errors[599], soft.errors[601], soft.errors[899], full.errors[899]);
    EXPECT_LT(jump, 0.15);
    EXPECT_GE(full.valid, 890);
    EXPECT_LT(full.errors[899], 1.0);
}

TEST_F(PppFacadeRealData, IntegerResolution) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    ASSERT_NE(harness, nullptr);
    Drive ar;
    ar.integer = true;
    drive(*harness, ar);
    std::printf("AR: %d fixed wide-lane single differences compared with the test's rounding, %d differ\n",
                ar.wideLanesCompared, ar.wideLaneMismatches);
    EXPECT_GE(ar.wideLanesCompared, 8);
    EXPECT_EQ(ar.wideLaneMismatches, 0);
    std::printf(
        "AR: %d valid, wide lanes fixed at 300: %d GPS, %d Galileo; first fix %d, %d fixed epochs (%.1f %%), "
        "worst fixed %.3f m (horizontal %.3f m), final %.3f m\n",
        ar.valid, ar.wideLanesAt300[0], ar.wideLanesAt300[3], ar.firstFix, ar.fixedEpochs, ar.fixedEpochs / 9.0,
        ar.worstFixed, ar.worstFixedHorizontal, ar.errors[899]);
    EXPECT_GE(ar.valid, 890);
    EXPECT_GE(ar.wideLanesAt300[0], 4);
    EXPECT_GE(ar.wideLanesAt300[3], 4);
    EXPECT_LT(ar.worstFixed, 0.15);
    EXPECT_LT(ar.worstFixedHorizontal, 0.08);

    Drive cleared;
    cleared.integer = true;
    cleared.clearIntegerFlags = true;
    drive(*harness, cleared);
    EXPECT_EQ(cleared.fixedEpochs, 0);
    EXPECT_EQ(cleared.wideLanesAt300[0] + cleared.wideLanesAt300[3], 0);
}

// After good epochs a soft reset arms the own last solution (static receiver) for the next start, which
// consumes it; a full reset drops it.
TEST_F(PppFacadeRealData, SoftResetArmsTheOwnSolution) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    ASSERT_NE(harness, nullptr);
    SyntheticEngine engine(*harness, false);
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(engine.step()) << k;
    }
    pppLibInterface& ppp = engine.ppp;
    EXPECT_EQ(ppp.epochsProcessed(), 5);
    const Vect3d before = ppp.pppSolution().position;
    ppp.reset();
    EXPECT_EQ(ppp.epochsProcessed(), 0);
    EXPECT_FALSE(ppp.hasValidPPPSolution());
    EXPECT_TRUE(ppp.core->seeding->seed == &Seeding::onResetSeed);
    EXPECT_EQ(ppp.core->seeding->seeder_, &ppp.core->seeding->seedStatic);
    ASSERT_TRUE(engine.step());
    EXPECT_TRUE(ppp.core->seeding->seed == &Seeding::defaultSeed);
    EXPECT_LT((ppp.pppSolution().position - before).norm2(), 0.5);
    ppp.fullReset();
    EXPECT_EQ(ppp.epochsProcessed(), 0);
    EXPECT_FALSE(ppp.core->seeding->seedKinematic.vflg);
}

}  // namespace
