#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "PppInput.h"
#include "PppRealData.h"
#include "TestSupport.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/GeometryFreeProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"
#include "ztk/main/ztk/task/ztk_Seeding.h"

namespace {

struct FloatRun {
    bool integer = false;
    int fixed = 0, firstFix = -1;
    double worstFixed = 0.0, worstFixedHorizontal = 0.0;
    int valid = 0;
    double errors[900] = {}, horizontal[900] = {};
    bool finite = true;
};

// The float task (G+E+J, biases, GPT, the settings' sigmas and weighting) on the recorded static data set,
// driven as the scenario drives it for a static receiver (no displacement between epochs), against the
// known position; with `seed` the settings carry a known-position seed of that sigma.
void runFloat(pppdata::Harness const& h, FloatRun& out, double const* seedSigma = nullptr,
              bool gpsLikeOnly = false) {
    PppInput input;
    ASSERT_TRUE(input.ok);
    mm::MeasurementManager& m = input.manager;
    Seeding seeding;
    if (seedSigma) {
        input.in.seeding = &seeding;
        input.params.isSeeding = true;
        input.params.useKnownPos = true;
        input.params.seedPosition = h.truth;
        input.params.seedSigma = *seedSigma;
        input.in.importSettings(input.params);
    }
    MelbourneWoubbenaProcessor mw(m);
    for (int s = 0; s < 4; ++s) {
        if (auto* a = mw.averaging(s)) {
            a->maxReferenceTries = input.params.maxResolutionAttempts;
            a->elevationMaskWL = input.params.mwElevWL;
            a->elevationMaskEWL = input.params.mwElevEWL;
        }
    }
    GeometryFreeProcessor_IF gf(m, &mw);
    pppTask::PPP_AmbiguityEstimationTask task(m, {}, {}, &mw, &gf);
    *task.settings = input.settings;
    task.settings->isKinematic = false;
    task.settings->isInteger = out.integer;
    // Galileo's band 1 carries E5a as its civil signal: the scenario gives the interfaces that pair.
    const types::Signal galileo[3] = {types::CIVIL, types::CIVIL, types::CIVIL};
    task.systemReset(types::GALILEO, galileo);
    mw.wideLane(types::GALILEO)->access.kind[1] = types::CIVIL;
    auto epoch = std::make_unique<ppp::RecState>(true, false);
    const Vect3d start = h.truth + Vect3d(3.0, -2.0, 4.0);
    for (int k = 0; k < h.epochs() && k < 900; ++k) {
        h.fill(k, *epoch);
        for (int n = 0; gpsLikeOnly && n < ppp::MAX_SAT; ++n) {
            if (epoch->sat[n].system == 8) {  // Galileo
                for (int slot = 0; slot < ppp::SLOTS; ++slot) {
                    epoch->sat[n].markAbsent(slot);
                }
            }
        }
        input.in.importExtRoverMeasurements(*epoch, 0.0, Vect3d(0.0, 0.0, 0.0));
        m.initialize(k == 0 ? start : task.solution->position, true);
        mw.process();
        bool ok;
        if (k == 0) {
            ok = task.initializeEpoch(0.0, &start, &seeding);
        } else {
            task.predictFilter(1.0, Vect3d(0, 0, 0), 0.0, 0.0, nullptr);
            ok = task.processEpoch(1.0, &seeding);
        }
        out.valid += ok ? 1 : 0;
        const Vect3d d = task.solution->position - h.truth;
        out.errors[k] = std::sqrt(d * d);
        out.finite = out.finite && std::isfinite(out.errors[k]);
        const double n = d * m.receiver->north, e = d * m.receiver->east;
        out.horizontal[k] = std::sqrt(n * n + e * e);
        if (task.solution->solutionType == 8) {
            const Vect3d f = task.solution->fixedPosition - h.truth;
            const double fn = f * m.receiver->north, fe = f * m.receiver->east;
            out.worstFixed = std::max(out.worstFixed, std::sqrt(f * f));
            out.worstFixedHorizontal = std::max(out.worstFixedHorizontal, std::sqrt(fn * fn + fe * fe));
            out.firstFix = out.firstFix < 0 ? k : out.firstFix;
            ++out.fixed;
        }
    }
}

TEST(PppFloatRealData, StaticFloatSolution) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    pppdata::Harness h(data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/");
    FloatRun run;
    runFloat(h, run);
    int const& valid = run.valid;
    double const* errors = run.errors;
    double const* horizontal = run.horizontal;
    ASSERT_EQ(h.epochs(), 900);
    EXPECT_GE(valid, 890);
    double worst300 = 0, worst600 = 0, worstH600 = 0, last3d = 0, lastH = 0;
    int within30 = 0, within10 = 0;  // first epoch after which the error stays below 0.3 m, 0.1 m
    for (int k = 0; k < 900; ++k) {
        worst300 = k >= 300 ? std::max(worst300, errors[k]) : worst300;
        worst600 = k >= 600 ? std::max(worst600, errors[k]) : worst600;
        worstH600 = k >= 600 ? std::max(worstH600, horizontal[k]) : worstH600;
        if (k >= 840) {
            last3d += errors[k] / 60;
            lastH += horizontal[k] / 60;
        }
        within30 = errors[k] > 0.3 ? k + 1 : within30;
        within10 = errors[k] > 0.1 ? k + 1 : within10;
    }
    std::printf(
        "3-D error at 300 %.3f m, worst from 300 %.3f m, from 600 %.3f m (horizontal %.3f m), last minute "
        "%.3f m (horizontal %.3f m); below 0.3 m from epoch %d, below 0.1 m from %d\n",
        errors[300], worst300, worst600, worstH600, last3d, lastH, within30, within10 < 900 ? within10 : -1);
    EXPECT_LT(worst300, 1.0);
    EXPECT_LT(worst600, 0.5);
    EXPECT_LT(worstH600, 0.3);
    EXPECT_LT(last3d, 0.35);
    EXPECT_LT(lastH, 0.25);
}

// The GPS-like channels alone (GPS and QZSS): rnx2rtkp 2.4.3 (ppp-static, precise products, GPS only) ends
// 0.28 m off. Without the QZSS satellites the wet delay wanders to 0.95 m in the code-led start and the
// end is 0.75 m off.
TEST(PppFloatRealData, GpsLikeOnly) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    pppdata::Harness h(data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/");
    FloatRun gps;
    runFloat(h, gps, nullptr, true);
    std::printf("GPS-like only: final 3-D error %.3f m\n", gps.errors[899]);
    EXPECT_GE(gps.valid, 890);
    EXPECT_LT(gps.errors[899], 0.5);
}

// Integer resolution on: it runs once the float solution is precise enough (about epoch 780 here).
TEST(PppFloatRealData, IntegerResolution) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    pppdata::Harness h(data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/");
    FloatRun run;
    run.integer = true;
    runFloat(h, run);
    std::printf(
        "AR: first fix %d, %d fixed epochs, worst fixed %.3f m (horizontal %.3f m), final float %.3f m\n",
        run.firstFix, run.fixed, run.worstFixed, run.worstFixedHorizontal, run.errors[899]);
    EXPECT_GE(run.valid, 890);
}

// A known-position seed of 5 cm holds the solution from the second epoch on; a seed sigma of 0 still
// gives finite positions.
TEST(PppFloatRealData, KnownPositionSeed) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    pppdata::Harness h(data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/");
    FloatRun seeded;
    const double sigma = 0.05;
    runFloat(h, seeded, &sigma);
    EXPECT_GE(seeded.valid, 890);
    double worst = 0.0;
    for (int k = 1; k < 900; ++k) {
        worst = std::max(worst, seeded.errors[k]);
    }
    std::printf("seeded: worst 3-D error from the second epoch %.3f m, at epoch 60 %.3f m\n", worst,
                seeded.errors[60]);
    EXPECT_LT(worst, 0.3);
    FloatRun zero;
    const double none = 0.0;
    runFloat(h, zero, &none);
    EXPECT_TRUE(zero.finite);
    EXPECT_GE(zero.valid, 890);
}

}  // namespace
