/*
 * Exercises the detectors that look for cycle slips, scintillation and spoofing in an epoch
 * record. The helpers place satellites in channels and mark them used; a test then writes phases
 * that give the detector's quantity a chosen value, runs the detector and compares the reset list,
 * the mean or the marks. A reset takes the channel out of the present list and changes later
 * means, so each case starts from a new epoch record. Channels index the observation arrays, while
 * the reset list, the filters and the scintillation marks go by slot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/EngineTables.h"
#include "core/EpochData.h"
#include "core/FreqData.h"
#include "core/SysData.h"
#include "core/tests/EpochDataFixture.h"

using namespace epoch_fixture;

namespace {

// Channels of system s for slots 1..n, present on bands 0 and t.
std::vector<int> detectorChannels(EpochData& e, int s, int n, int t, int status = 2) {
    // Satellite i goes into slot i + 1, so the expected slot 7 means ch[6]. Band 0 is always
    // filled, and band t only when it is a different band, as the two-band detectors need both.
    std::vector<int> ch;
    for (int i = 0; i < n; ++i)
        ch.push_back(epochSat(e, s, i + 1));
    setUsed(e.freq(s, TYPES::L1), ch, status);
    if (t != TYPES::L1)
        setUsed(e.freq(s, t), ch, status);
    return ch;
}

// Band-1 phases giving each channel the geometry-free value g (band-0 phases 0).
void setGeometryFree(EpochData& e, const std::vector<int>& ch, const std::vector<double>& g) {
    FreqData& l1 = e.freq(TYPES::GPS, TYPES::L1);
    FreqData& l2 = e.freq(TYPES::GPS, TYPES::L2);
    for (size_t i = 0; i < ch.size(); ++i) {
        const int c = ch[i];
        l1.phaseSd[c] = 0.0;
        // The geometry-free value is (phase 1 - phase 2) / (lambda 1 - lambda 2). With phase 1 at
        // 0, the minus sign here makes the quotient come out as +g.
        l2.phaseSd[c] = -g[i] * (l1.evalLamda(c) - l2.evalLamda(c));
    }
}

// Keeps the order in which the channels were reset, so a comparison also checks which outlier went
// first.
std::vector<int> resetSlots(const EpochData& e) {
    std::vector<int> slots;
    for (int i = 0; i < e.resetCount; ++i)
        slots.push_back(e.resetSlot[i]);
    return slots;
}

}  // namespace

TEST(Detectors, GeometryFreeFastRetestsAgainstTheNewMean) {
    auto e = makeEpochData();
    auto ch = detectorChannels(*e, TYPES::GPS, 6, TYPES::L2);
    // The two values of 0.2 lie on either side and leave the mean at 0, near enough for no reset.
    setGeometryFree(*e, ch, {0.0, 0.0, 0.0, 0.0, 0.2, -0.2});
    e->gfCatchFast();
    EXPECT_EQ(e->resetCount, 0);

    // -3 stands out first; without it 0.6 lies 0.51 from the mean of the rest.
    auto f = makeEpochData();
    auto ch2 = detectorChannels(*f, TYPES::GPS, 8, TYPES::L2);
    // The first mean is -2.4 / 8 = -0.3, so -3 is 2.7 away and 0.6 only 0.9. After -3 has gone the
    // mean is 0.6 / 7 = 0.086, and 0.6 still stands out. Testing against the first mean alone
    // would judge it by a value that the larger outlier had pulled away.
    setGeometryFree(*f, ch2, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -3.0, 0.6});
    f->gfCatchFast();
    EXPECT_EQ(resetSlots(*f), (std::vector<int>{7, 8}));
    EXPECT_NEAR(f->gfMean, 0.0, 1e-9);
    EXPECT_EQ(f->sysOf(TYPES::GPS).slotOf[ch2[7]], -1);
    EXPECT_EQ(f->freq(TYPES::GPS, TYPES::L1).presentCount, 6);
}

TEST(Detectors, BamNeedsTenValues) {
    struct Case {
        int channels;
        double outlier;  // added to the last channel's phase (m)
        int result;
        int resets;
    } cases[] = {{9, 0.0, 0, 0}, {10, 0.0, 1, 0}, {9, 1.0, 0, 0}, {12, 1.0, 1, 1}};
    for (const Case& c : cases) {
        auto e = makeEpochData();
        auto ch = detectorChannels(*e, TYPES::GAL, c.channels, TYPES::L1);
        FreqData& e1 = e->freq(TYPES::GAL, TYPES::L1);
        for (int k : ch)
            e1.phaseSd[k] = 0.01 * (k % 3);
        e1.phaseSd[ch.back()] += c.outlier;
        EXPECT_EQ(e->bamCatchFast(), c.result) << c.channels << " " << c.outlier;
        EXPECT_EQ(e->resetCount, c.resets) << c.channels << " " << c.outlier;
    }
}

TEST(Detectors, WindUpIsValidFromFourValues) {
    for (int n : {1, 3, 4}) {
        auto e = makeEpochData();
        auto ch = detectorChannels(*e, TYPES::GPS, n, TYPES::L2);
        FreqData& l1 = e->freq(TYPES::GPS, TYPES::L1);
        FreqData& l2 = e->freq(TYPES::GPS, TYPES::L2);
        for (int c : ch)
            l1.phaseSd[c] = 0.05 * (l1.evalLamda(c) - l2.evalLamda(c));  // wind-up change 0.05
        // A preset that shows whether the mean was written: one value leaves 7.0 in place, three
        // values set the mean to 0.05 without making it valid, and four do both.
        e->gfMean = 7.0;
        e->gfGetWindUp();
        EXPECT_EQ(e->windUpValid, n > 3 ? 1 : 0) << n;
        EXPECT_NEAR(e->gfMean, n == 1 ? 7.0 : 0.05, 1e-9) << n;
        EXPECT_EQ(e->resetCount, 0);
    }
}

TEST(Detectors, SlowGeometryFreeResetsAndMarksSuspects) {
    auto e = makeEpochData();
    auto ch = detectorChannels(*e, TYPES::GPS, 7, TYPES::L2);
    FreqData& l1 = e->freq(TYPES::GPS, TYPES::L1);
    FreqData& l2 = e->freq(TYPES::GPS, TYPES::L2);
    // 5.0 is reset, which leaves a mean of 0.6 / 6 = 0.1. The 0.6 then lies 0.5 away, which earns
    // its channel a suspicion mark but no reset.
    const double windUp[7] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.6, 5.0};
    for (int i = 0; i < 7; ++i)
        l1.phaseSd[ch[i]] = windUp[i] * (l1.evalLamda(ch[i]) - l2.evalLamda(ch[i]));
    e->gfCatchSlow();
    EXPECT_EQ(resetSlots(*e), (std::vector<int>{7}));
    EXPECT_NEAR(e->gfMean, 0.1, 1e-9);
    EXPECT_EQ(e->windUpValid, 1);
    SysData& y = e->sysOf(TYPES::GPS);
    EXPECT_EQ(y.suspicionMark[ch[5]], 1);
    EXPECT_EQ(y.suspicionMark[ch[0]], 0);
}

TEST(Detectors, DeltaPhaseMeanPerSystemOrCommon) {
    for (uint8_t perSystem : {1, 0}) {
        auto e = makeEpochData();
        auto gps = detectorChannels(*e, TYPES::GPS, 4, TYPES::L1);
        auto gal = detectorChannels(*e, TYPES::GAL, 4, TYPES::L1);
        const double v[4] = {0.0, 0.0, 0.0, 0.1};
        for (int i = 0; i < 4; ++i) {
            e->freq(TYPES::GPS, TYPES::L1).phaseSd[gps[i]] = v[i];
            e->freq(TYPES::GAL, TYPES::L1).phaseSd[gal[i]] = 5.0 + v[i];
        }
        e->settings.dpThreshold = 1.0;
        e->settings.dpPerSystemMean = perSystem;
        e->dpCatchFast();
        if (perSystem) {
            EXPECT_EQ(e->resetCount, 0);
            // Each system has a mean 0.025 above its lowest value, so the squared deviations are 3
            // x 0.025^2 + 0.075^2 = 0.0075. Two systems give 0.015 over 8 channels.
            EXPECT_NEAR(e->dpVariance, 0.015 / 8.0, 1e-12);
        } else {
            // The common mean is 2.525, which puts the channels about 2.5 m away from it, beyond
            // the threshold of 1.0.
            EXPECT_GT(e->resetCount, 0);  // one common mean cannot hold both systems
        }
    }
}

TEST(Detectors, DeltaPhaseSlowUsesSteadyChannels) {
    auto e = makeEpochData();
    auto ch = detectorChannels(*e, TYPES::GPS, 5, TYPES::L1);
    FreqData& l1 = e->freq(TYPES::GPS, TYPES::L1);
    SysData& y = e->sysOf(TYPES::GPS);
    for (int c : ch) {
        // A channel is examined when its ephemeris number is unchanged. Phase less range is then
        // 0.01 against a previous 0, the same small change for each steady channel, which is why
        // the variance ends at 0.
        y.iodPrev[c] = y.rover.iod[c];
        y.rover.range[c] = 20000e3;
        l1.rover.phase[TYPES::C][c] = 20000e3 + 0.01;
        l1.roverPhaseGeomPrev[c] = 0.0;
    }
    l1.rover.phase[TYPES::C][ch[4]] += 3.0;
    y.iodPrev[ch[3]] = 99;  // new ephemeris: not examined
    l1.rover.phase[TYPES::C][ch[3]] += 50.0;
    e->settings.dpThreshold = 1.0;
    e->dpCatchSlowRover();
    EXPECT_EQ(resetSlots(*e), (std::vector<int>{5}));
    EXPECT_NEAR(e->dpVariance, 0.0, 1e-12);
}

namespace {

// Band-1 channels of GPS followed for 100 epochs with the given variance and elevation (degrees);
// their ionosphere stays 0.
std::vector<int> scintillating(EpochData& e, const std::vector<std::pair<double, double>>& varAndElevation) {
    auto ch = detectorChannels(e, TYPES::GPS, static_cast<int>(varAndElevation.size()), TYPES::L2);
    SysData& y = e.sysOf(TYPES::GPS);
    for (size_t i = 0; i < ch.size(); ++i) {
        // Filters are kept by slot, not by channel. Starting them at 100 epochs skips the run-in,
        // and one update then shows as a count of 101.
        Gefs& g = y.gefs[0][y.slotOf[ch[i]]];
        g.count = 100;
        g.var = static_cast<float>(varAndElevation[i].first);
        y.rover.sinElevation[ch[i]] = static_cast<float>(std::sin(varAndElevation[i].second * M_PI / 180.0));
    }
    e.prevScinTimeMs = 0;
    e.epochTimeMs = 1000;
    return ch;
}

}  // namespace

TEST(Detectors, ScintillationFromThreeSlotsOrOneStrongOne) {
    struct Case {
        std::vector<std::pair<double, double>> channels;
        int detected;
        int marked;
    } cases[] = {
        {{{0.0005, 35}, {0.0005, 35}, {1e-6, 60}, {1e-6, 60}}, 0, 2},
        {{{0.0005, 35}, {0.0005, 35}, {0.0005, 35}, {1e-6, 60}}, 1, 3},
        {{{0.002, 35}, {1e-6, 60}, {1e-6, 60}, {1e-6, 60}}, 1, 1},
        {{{0.0005, 25}, {0.0005, 25}, {0.0005, 25}, {0.002, 25}}, 0, 0},
    };
    for (const Case& c : cases) {
        auto e = makeEpochData();
        auto ch = scintillating(*e, c.channels);
        EXPECT_EQ(e->scinFilterNew(TYPES::SolFloat), c.detected);
        SysData& y = e->sysOf(TYPES::GPS);
        int marked = 0;
        for (int k : ch)
            marked += y.scinMark[y.slotOf[k]];
        EXPECT_EQ(marked, c.marked);
        EXPECT_EQ(e->scinValid, 1);
        EXPECT_EQ(y.gefs[0][y.slotOf[ch[0]]].count, 101);
    }
}

TEST(Detectors, ScintillationFilterAndDetectorSwitches) {
    auto e = makeEpochData();
    scintillating(*e, {{0.002, 35}, {1e-6, 60}, {1e-6, 60}, {1e-6, 60}});
    // The same epoch twice: nothing new, the saved mean comes back.
    e->prevScinTimeMs = e->epochTimeMs;
    e->savedMean = 0.25;
    e->scinMean = 3.0;
    EXPECT_EQ(e->scinFilterNew(TYPES::SolFloat), 0);
    EXPECT_EQ(e->scinMean, 0.25);

    // An older previous time makes the epoch new again. In report-only mode the detection is
    // latched but scinDetected stays 0, so users of that flag do not react.
    e->prevScinTimeMs = 0;
    e->settings.scinOn = 1;
    e->settings.scinReportOnly = 1;
    e->scinDetector(TYPES::SolFloat);
    EXPECT_EQ(e->scinLatched, 1);
    EXPECT_EQ(e->scinDetected, 0);

    e->settings.scinOn = 0;
    e->scinDetector(TYPES::SolFloat);
    EXPECT_EQ(e->scinDetected, 0);
    SysData& y = e->sysOf(TYPES::GPS);
    EXPECT_EQ(y.gefs[0][1].count, 0);  // filters restart while detection is off
}

TEST(Detectors, SpoofingCountsChannelsNearAnInteger) {
    auto e = makeEpochData();
    auto ch = detectorChannels(*e, TYPES::GPS, 4, TYPES::L1);
    FreqData& l1 = e->freq(TYPES::GPS, TYPES::L1);
    SysData& y = e->sysOf(TYPES::GPS);
    y.rover.elevation[ch[0]] = 1.5f;  // the reference
    l1.cTauValid = 1;
    // A channel is consistent when its phase against the reference is less than 0.125 cycle from
    // an integer. The limit itself is outside, so two of the three channels count, and the
    // reference is not examined.
    const double lambda = l1.evalLamda(ch[0]);
    // Fractions 0, 0.1249 and exactly 0.125 of a cycle.
    const double cycles[3] = {3.0, 5.1249, 4.125};
    for (int i = 0; i < 3; ++i) {
        // The phase whose quotient by the wavelength is the exact number of cycles.
        double ph = cycles[i] * lambda;
        // Multiplying by the wavelength and dividing again can miss by a last digit, which would
        // push 4.125 to the wrong side of the limit. The loop moves the phase one representable
        // value at a time until the quotient is exact.
        for (int step = 0; step < 4 && ph / lambda != cycles[i]; ++step)
            ph = std::nextafter(ph, ph / lambda < cycles[i] ? 1e300 : -1e300);
        ASSERT_EQ(ph / lambda, cycles[i]);
        l1.rover.phase[TYPES::C][ch[i + 1]] = ph;
    }
    e->seedPos = Vect3d(6378137.0, 0.0, 0.0);
    int consistent = 0, examined = 0;
    l1.checkSpoofing(consistent, examined);
    EXPECT_EQ(examined, 3);
    EXPECT_EQ(consistent, 2);

    // Without the clock term nothing is examined.
    l1.cTauValid = 0;
    // Both counts are written anew by each call, not added up: examined goes from 3 to 0.
    l1.checkSpoofing(consistent, examined);
    EXPECT_EQ(examined, 0);
}

TEST(Detectors, SpoofingNeedsMoreThanFourExaminedChannels) {
    for (bool third : {true, false}) {
        auto e = makeEpochData();
        // Each system gives up one channel as its reference: 2 + 2 + 1 = 5 are examined with the
        // third system and 4 without it. The ratio is written in either case, and only the verdict
        // depends on the number.
        const int systems[3][2] = {{TYPES::GPS, 3}, {TYPES::GLN, 3}, {TYPES::BDS, 2}};
        for (int k = 0; k < (third ? 3 : 2); ++k) {
            auto ch = detectorChannels(*e, systems[k][0], systems[k][1], TYPES::L1);
            e->freq(systems[k][0], TYPES::L1).cTauValid = 1;
        }
        double ratio = -1.0;
        EXPECT_EQ(e->checkSpoofing(ratio), third);
        EXPECT_DOUBLE_EQ(ratio, 1.0);  // phases all zero: every channel is consistent
    }
}
