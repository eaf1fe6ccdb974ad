#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/EngineTables.h"
#include "core/EpochData.h"
#include "core/FreqData.h"
#include "core/SlowTask.h"
#include "core/SysData.h"
#include "core/tests/EpochDataFixture.h"
#include "utils/Chi2Utils.h"

using namespace epoch_fixture;

namespace {

// Six GPS satellites seen by a base and a rover 100 m east of it, noise-free, with an integer
// ambiguity of 3 + i cycles on satellite i; the engine linearises at a point off the rover.
struct FilterScene {
    std::unique_ptr<EpochData> e = makeEpochData();
    std::unique_ptr<SlowTask> task;
    const Vect3d base{6378137.0, 0.0, 0.0};
    const Vect3d rover{6378137.0, 100.0, 0.0};
    const Vect3d linearisation{6378137.4, 99.7, 0.5};
    const double lambda = ENGINE::kLightSpeed / ENGINE::kFreq0[0][0];
    std::vector<int> ch;
    std::vector<bool> visible;
    int timeMs = 0;
    int l1Index = -1;

    explicit FilterScene(bool heading = false) {
        e->basePos = base;
        ch = sixGpsSatellites(*e, rover, [](int i) { return 3.0 + i; });
        visible.assign(ch.size(), true);
        FreqData& l1 = e->freq(TYPES::GPS, TYPES::L1);
        task = std::make_unique<SlowTask>(*e, heading, false, false);
        for (int f = 0; f < task->freqCount; ++f)
            if (task->freqData[f] == &l1)
                l1Index = f;
        task->usedFreq[l1Index] = true;
    }

    FreqData& l1() { return e->freq(TYPES::GPS, TYPES::L1); }

    // One epoch of the engine's records; the filter is left to the caller.
    void epoch() {
        timeMs += 1000;
        e->epochTimeMs = timeMs;
        FreqData& f = l1();
        for (size_t i = 0; i < ch.size(); ++i) {
            const uint8_t cn0 = visible[i] ? static_cast<uint8_t>(40 + i) : 0;
            f.rover.cn0[TYPES::C][ch[i]] = f.base.cn0[TYPES::C][ch[i]] = cn0;
            f.rover.lockMs[TYPES::C][ch[i]] = f.base.lockMs[TYPES::C][ch[i]] = 10000 + timeMs;
        }
        Vect3d p = linearisation;
        e->init(p, false);
        e->store();
        int8_t* status = task->curStatus.get() + l1Index * EpochData::kDefaultChannels[0];
        for (int c = 0; c < f.channelCount; ++c)
            status[c] = f.status[c];
    }

    // Two epochs bring the channels into use; the filter starts and takes the second.
    void start() {
        epoch();
        epoch();
        task->init();
        task->update();
        task->getEstimates();
    }

    // Float ambiguity of a channel against the reference (cycles), as the filter holds it.
    double state(int c) const { return task->filter.x(task->stateOf(l1Index, c), 0); }
    double trueDifference(int i, int ref) const { return static_cast<double>(i - ref); }
    int indexOf(int c) const {
        for (size_t i = 0; i < ch.size(); ++i)
            if (ch[i] == c)
                return static_cast<int>(i);
        return -1;
    }
    double columnNorm(int state) {
        double s = 0.0;
        for (int i = 0; i < task->filter.nVar; ++i)
            s += task->filter.S(i, state) * task->filter.S(i, state);
        return std::sqrt(s);
    }
};

}  // namespace

TEST(SlowTask, StartsWithTheDefaultsAndCountsItsMemory) {
    FilterScene s;
    SlowTask& t = *s.task;
    EXPECT_EQ(t.fixLevel, 0);
    EXPECT_EQ(t.contrastLevel, 2);
    EXPECT_EQ(t.firstAcceptTime, -1);
    EXPECT_DOUBLE_EQ(t.rms, 1.0);
    EXPECT_TRUE(t.updateFailed);
    EXPECT_EQ(t.baseStateCount, 3);
    EXPECT_EQ(t.ambiguityCapacity(), 256);
    EXPECT_GT(t.memoryBytes, 262 * 262 * 8 * 2);
    // GLONASS records come first.
    for (int f = 0; f < 5; ++f)
        EXPECT_TRUE(t.freqData[f]->isSysGLN()) << f;
    EXPECT_FALSE(t.freqData[5]->isSysGLN());

    SlowTask half(*s.e, true, true, true);
    EXPECT_EQ(half.ambiguityCapacity(), 64);
    EXPECT_EQ(half.baseStateCount, 4);
    EXPECT_LT(half.memoryBytes, t.memoryBytes);

    // Nothing in use: three position states only, which leave the position error unknown.
    t.usedFreq[s.l1Index] = false;
    s.epoch();
    t.init();
    EXPECT_EQ(t.filter.nVar, 3);
    t.getRms();
    EXPECT_DOUBLE_EQ(t.rms, 1200.0);
}

TEST(SlowTask, FloatSolutionRecoversThePositionAndTheAmbiguities) {
    FilterScene s;
    SlowTask& t = *s.task;
    s.epoch();
    s.epoch();
    ASSERT_EQ(s.l1().usedCount, 6);
    t.init();
    ASSERT_GE(t.refChannel[s.l1Index], 0);
    EXPECT_EQ(t.filter.nVar, 3 + 5);
    EXPECT_EQ(t.statesOf(s.l1Index), 5);
    EXPECT_EQ(t.stateOf(s.l1Index, t.refChannel[s.l1Index]), -1);
    t.update();
    ASSERT_FALSE(t.updateFailed);
    t.getEstimates();
    EXPECT_NEAR((t.estPosition - s.rover).norm2(), 0.0, 1e-3);
    const int ref = s.indexOf(t.refChannel[s.l1Index]);
    for (size_t i = 0; i < s.ch.size(); ++i)
        if (static_cast<int>(i) != ref) {
            EXPECT_NEAR(s.state(s.ch[i]), s.trueDifference(static_cast<int>(i), ref), 1e-3) << i;
        }
    // The position variance against the full inverse of the factor: sum of squares of the first
    // three rows of S^-1.
    const int n = t.filter.nVar;
    std::vector<double> inv(static_cast<size_t>(n * n), 0.0);
    for (int c = n - 1; c >= 0; --c) {
        inv[static_cast<size_t>(c * n + c)] = 1.0 / t.filter.S(c, c);
        for (int r = c - 1; r >= 0; --r) {
            double v = 0.0;
            for (int k = r + 1; k <= c; ++k)
                v += t.filter.S(r, k) * inv[static_cast<size_t>(k * n + c)];
            inv[static_cast<size_t>(r * n + c)] = -v / t.filter.S(r, r);
        }
    }
    double trace = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < n; ++c)
            trace += inv[static_cast<size_t>(r * n + c)] * inv[static_cast<size_t>(r * n + c)];
    EXPECT_GT(t.rms, 0.0);
    EXPECT_NEAR(t.rms, trace, 1e-9 * trace);

    // The integers give back the same position; one wrong integer moves it.
    Matrix3 a(8, 1, false), b(8, 1, false);
    for (int k = 3; k < 8; ++k) {
        t.fixedMask[k] = 1;
        t.fixedValue[k] = std::round(t.filter.x(k, 0));
    }
    EXPECT_LT(t.calcRNI(a, b), 1e-3);
    t.fixedValue[4] += 1.0;
    EXPECT_GT(t.calcRNI(a, b), 0.01);
    t.updateFilterSemiFix();
    EXPECT_DOUBLE_EQ(t.filter.x(4, 0), t.fixedValue[4]);

    // Too few rows for the position: the update fails and leaves the filter alone.
    s.l1().presentCount = s.l1().usedCount = 1;
    t.update();
    EXPECT_TRUE(t.updateFailed);
}

TEST(SlowTask, LostChannelLosesItsStateAndComesBackWithoutInformation) {
    FilterScene s;
    SlowTask& t = *s.task;
    s.start();
    const int ref = t.refChannel[s.l1Index];
    const int lost = s.ch[0] != ref ? s.ch[0] : s.ch[1];
    s.visible[static_cast<size_t>(s.indexOf(lost))] = false;
    s.epoch();
    t.predict();
    EXPECT_EQ(t.stateOf(s.l1Index, lost), -1);
    EXPECT_EQ(t.filter.nVar, 3 + 4);
    t.update();
    t.getEstimates();

    // Back: one epoch new, then in use with a fresh state.
    s.visible[static_cast<size_t>(s.indexOf(lost))] = true;
    s.epoch();
    t.predict();
    EXPECT_EQ(t.stateOf(s.l1Index, lost), -1);
    t.update();
    t.getEstimates();
    s.epoch();
    t.predict();
    const int k = t.stateOf(s.l1Index, lost);
    ASSERT_GE(k, 0);
    EXPECT_DOUBLE_EQ(s.columnNorm(k), 0.0);
    for (int c : s.ch)
        if (c != lost && c != ref) {
            EXPECT_GT(s.columnNorm(t.stateOf(s.l1Index, c)), 0.0) << c;
        }
    t.update();
    t.getEstimates();
    EXPECT_NEAR(s.state(lost), s.trueDifference(s.indexOf(lost), s.indexOf(ref)), 1e-3);
    EXPECT_NEAR((t.estPosition - s.rover).norm2(), 0.0, 1e-3);
}

TEST(SlowTask, ReferenceChangeKeepsInformationAndAFrequencyOutOfUseRestarts) {
    FilterScene s;
    SlowTask& t = *s.task;
    s.start();
    const int oldRef = t.refChannel[s.l1Index];

    // The reference sets: its place goes to another satellite and the others are re-expressed.
    s.visible[static_cast<size_t>(s.indexOf(oldRef))] = false;
    s.epoch();
    t.predict();
    const int newRef = t.refChannel[s.l1Index];
    ASSERT_GE(newRef, 0);
    ASSERT_NE(newRef, oldRef);
    EXPECT_EQ(t.statesOf(s.l1Index), 4);
    for (int c : s.ch) {
        if (c == oldRef || c == newRef)
            continue;
        const int k = t.stateOf(s.l1Index, c);
        ASSERT_GE(k, 0);
        EXPECT_GT(s.columnNorm(k), 0.0) << c;
        EXPECT_NEAR(s.state(c), s.trueDifference(s.indexOf(c), s.indexOf(newRef)), 1e-3) << c;
    }

    // A frequency out of use for an epoch starts again without information.
    t.usedFreq[s.l1Index] = false;
    s.epoch();
    t.predict();
    EXPECT_EQ(t.statesOf(s.l1Index), 0);
    EXPECT_EQ(t.filter.nVar, 3);
    t.usedFreq[s.l1Index] = true;
    s.epoch();
    t.predict();
    EXPECT_EQ(t.statesOf(s.l1Index), 4);
    for (int c : s.ch)
        if (c != oldRef && c != newRef) {
            EXPECT_DOUBLE_EQ(s.columnNorm(t.stateOf(s.l1Index, c)), 0.0) << c;
        }
}

TEST(SlowTask, TroposphereStatesAndHalfCycleScaling) {
    FilterScene s;
    SlowTask& t = *s.task;
    s.start();

    // Troposphere on: two states behind the position, without information.
    s.e->settings.tropoStates = 1;
    s.epoch();
    t.predict();
    EXPECT_EQ(t.baseStateCount, 5);
    EXPECT_EQ(t.filter.nVar, 5 + 5);
    EXPECT_EQ(t.stateStart[0], 5);
    EXPECT_DOUBLE_EQ(s.columnNorm(3), 0.0);
    EXPECT_DOUBLE_EQ(s.columnNorm(4), 0.0);
    t.update();
    EXPECT_FALSE(t.updateFailed);
    EXPECT_TRUE(t.tropoPriorDone);
    t.getEstimates();
    EXPECT_NEAR((t.estPosition - s.rover).norm2(), 0.0, 1e-3);
    EXPECT_NEAR(s.e->zenithRoverEst, 0.0, 1e-3);

    // And off again.
    s.e->settings.tropoStates = 0;
    s.epoch();
    t.predict();
    EXPECT_EQ(t.baseStateCount, 3);
    EXPECT_EQ(t.filter.nVar, 3 + 5);

    // Half cycles: the states double.
    t.update();
    t.getEstimates();
    const int c = s.ch[0] != t.refChannel[s.l1Index] ? s.ch[0] : s.ch[1];
    const double before = s.state(c);
    s.e->settings.semiInteger[TYPES::GPS][TYPES::L1][TYPES::C] = 1;
    s.epoch();
    ASSERT_EQ(s.l1().semiIntAmb(), 1);
    t.predict();
    EXPECT_NEAR(s.state(c), 2.0 * before, 1e-9);

    // A heading task never takes troposphere states.
    FilterScene h(true);
    h.e->settings.tropoStates = 1;
    h.epoch();
    h.epoch();
    h.task->init();
    EXPECT_EQ(h.task->baseStateCount, 4);
    EXPECT_EQ(h.task->filter.nVar, 4 + 6);
}

TEST(SlowTask, StructureFollowsTheFilterAgeAndResetClearsTheStart) {
    FilterScene s;
    SlowTask& t = *s.task;
    s.epoch();
    s.epoch();
    t.updateFilterStructure(0);  // first start
    EXPECT_EQ(t.epochCount, 1);
    EXPECT_EQ(t.lastInitTime, s.timeMs);
    t.epochsSinceStart = 5;
    s.e->settings.maxFilterAge = 10000;
    s.epoch();
    t.updateFilterStructure(5000);
    EXPECT_EQ(t.lastInitTime, s.timeMs - 1000);  // predicted
    EXPECT_EQ(t.epochsSinceStart, 5);
    s.epoch();
    t.updateFilterStructure(20000);
    EXPECT_EQ(t.lastInitTime, s.timeMs);  // restarted
    EXPECT_EQ(t.epochsSinceStart, 0);
    EXPECT_EQ(t.epochCount, 3);

    t.weakFix = t.accepted = t.verifyMode = true;
    t.epochsSinceStart = 4;
    s.e->epochCount = 9;
    t.memoryMatches = 2;
    t.reset();
    EXPECT_FALSE(t.weakFix || t.accepted || t.verifyMode);
    EXPECT_EQ(t.epochsSinceStart, 0);
    EXPECT_EQ(s.e->epochCount, 0);
    EXPECT_EQ(t.memoryMatches, 0);
}

// ---- decisions of a run ----

TEST(SlowTaskRun, FixesTheIntegersOfACleanSceneAndHoldsTheFix) {
    FilterScene s;
    SlowTask& t = *s.task;
    s.epoch();
    s.epoch();
    ASSERT_EQ(t.run(false), 1);
    EXPECT_TRUE(t.accepted);
    EXPECT_FALSE(t.weakFix);
    EXPECT_EQ(t.searchStarted, 1);
    EXPECT_EQ(t.ambCount, 5);
    EXPECT_EQ(t.fixLevel, 3);  // a clean fix passes every level
    EXPECT_GT(t.fixReliability, 0.9);
    EXPECT_EQ(t.epochsSinceStart, 1);
    EXPECT_NEAR((t.estPosition - s.rover).norm2(), 0.0, 1e-3);
    FreqData& l1 = s.l1();
    const int ref = s.indexOf(t.refChannel[s.l1Index]);
    for (size_t i = 0; i < s.ch.size(); ++i) {
        const int c = s.ch[i];
        EXPECT_EQ(l1.status[c], 3) << i;
        EXPECT_DOUBLE_EQ(l1.amb[c], s.trueDifference(static_cast<int>(i), ref)) << i;
        EXPECT_EQ(l1.mark[c], 1) << i;
    }
    EXPECT_TRUE(l1.usedMark);

    // Held: the next runs write the fix out again without a search.
    const int searched = t.lastSearchTime;
    s.epoch();
    EXPECT_EQ(t.run(false), 1);
    EXPECT_EQ(t.lastSearchTime, searched);
    EXPECT_EQ(t.epochsSinceStart, 2);

    // The filter restarts when its age limit passes, even while the fix is held.
    s.e->settings.maxFilterAge = 1500;
    const int started = t.lastInitTime;
    s.epoch();
    s.epoch();
    t.run(false);
    EXPECT_GT(t.lastInitTime, started);
}

TEST(SlowTaskRun, AFixMustKeepPassingForTheMinimumTime) {
    FilterScene s;
    SlowTask& t = *s.task;
    s.e->settings.minFixTime = 2000;
    s.epoch();
    s.epoch();
    EXPECT_EQ(t.run(false), 0);
    EXPECT_EQ(t.firstAcceptTime, s.timeMs);
    s.epoch();
    EXPECT_EQ(t.run(false), 0);
    s.epoch();
    EXPECT_EQ(t.run(false), 1);
    EXPECT_TRUE(t.accepted);

    // A failed check resets the timer: nothing passes with a contrast scale out of reach and strict
    // acceptance.
    FilterScene u;
    SlowTask& v = *u.task;
    u.e->settings.minFixTime = 2000;
    u.epoch();
    u.epoch();
    v.run(false);
    EXPECT_GE(v.firstAcceptTime, 0);
    u.e->settings.contrastScale = 1e12;
    u.e->settings.strictFix = 1;
    u.epoch();
    EXPECT_EQ(v.run(false), 0);
    EXPECT_EQ(v.firstAcceptTime, -1);
}

TEST(SlowTaskRun, NoSelectedFrequencyMeansNoSearch) {
    FilterScene s;
    SlowTask& t = *s.task;
    s.e->settings.fixWideLane[0] = 1;  // only wide lanes are searched, and none is tracked
    s.epoch();
    s.epoch();
    EXPECT_EQ(t.run(false), 0);
    EXPECT_EQ(t.ambCount, 0);
    EXPECT_EQ(t.searchStarted, 0);
}

TEST(SlowTaskRun, FixLevelRisesWhileTheCheckPasses) {
    FilterScene s;
    SlowTask& t = *s.task;
    t.ambCount = 10;
    t.epochsSinceStart = 100;  // past the contrast ramp
    t.contrastLevel = 2;
    // Contrast 4 is above the minimum (1.59) but below every stand-alone limit; an RNI of 0.35 m
    // passes the limits of levels 1 and 2 (0.5, 0.4) but not of level 3 (0.3).
    struct Case {
        int start;
        double contrast, rni;
        bool strict;
        int end;
    };
    const Case cases[] = {
        {0, 4.0, 0.35, false, 2}, {3, 4.0, 0.35, false, 3}, {0, 0.0, 0.01, true, 0},
        {0, 0.0, 0.01, false, 3}, {0, 8.0, 0.6, false, 3},  {1, 1.0, 0.2, false, 1},
    };
    for (const Case& c : cases) {
        s.e->settings.strictFix = c.strict;
        t.fixLevel = c.start;
        t.settings.update(static_cast<OPT::FixLevel>(c.start));
        t.updateFixLevel(c.contrast, c.rni);
        EXPECT_EQ(t.fixLevel, c.end) << c.start << " " << c.contrast << " " << c.rni;
        EXPECT_DOUBLE_EQ(t.settings.rniLimit,
                         c.end == 0 ? 3.0 : (c.end == 1 ? 0.5 : (c.end == 2 ? 0.4 : 0.3)));
    }

    // Contrast level 2 with 30 ambiguities reads row 23 of the table; the ramp starts at 1.3.
    t.ambCount = 30;
    EXPECT_DOUBLE_EQ(t.getMinContrast(2), CHI2_UTILS::chi2contr(23, 2));
    t.epochsSinceStart = 0;
    EXPECT_DOUBLE_EQ(t.getMinContrast(2), 1.3 * CHI2_UTILS::chi2contr(23, 2));
    t.ambCount = 0;
    EXPECT_DOUBLE_EQ(t.getMinContrast(2), 1.3 * CHI2_UTILS::chi2contr(0, 2));
    EXPECT_EQ(SlowTask::getContrasLevel(12), 9);
    EXPECT_EQ(SlowTask::getContrasLevel(-1), 0);
    t.contrastLevel = 6;
    t.cLevelIncrement();
    EXPECT_EQ(t.contrastLevel, 6);

    t.switchToFix();
    EXPECT_TRUE(t.accepted);
    EXPECT_EQ(t.fixLevel, 1);
    EXPECT_DOUBLE_EQ(t.fixReliability, 0.75);
}

TEST(SlowTaskRun, RepeatedMemoryMismatchesDropTheMemory) {
    FilterScene s;
    SlowTask& t = *s.task;
    s.e->settings.fixLevel = 1;
    FreqData& l1 = s.l1();
    l1.memKnown[3] = 1;
    t.memoryMismatches = 2;
    t.compareAmbMem();  // nothing agrees: a mismatch, the third
    EXPECT_EQ(t.memoryMismatches, 4);
    EXPECT_EQ(l1.memKnown[3], 0);
}

TEST(SlowTaskRun, SubsetKeepsTheBestDeterminedAmbiguities) {
    FilterScene s;
    SlowTask& t = *s.task;
    s.e->settings.maxAmbCount = 3;
    s.epoch();
    s.epoch();
    ASSERT_EQ(t.run(false), 1);
    EXPECT_EQ(t.ambCount, 3);
    EXPECT_EQ(t.settings.maxSearchAmb, 3);
    int fixed = 0, floating = 0;
    for (int c : s.ch) {
        fixed += s.l1().status[c] == 3;
        floating += s.l1().status[c] == 2;
    }
    EXPECT_EQ(fixed, 4);  // three and the reference
    EXPECT_EQ(floating, 2);
}

TEST(SlowTaskRun, HeadingTaskKeepsTheReferenceAsAState) {
    FilterScene s(true);
    SlowTask& t = *s.task;
    s.epoch();
    s.epoch();
    t.run(false);
    EXPECT_EQ(t.baseStateCount, 4);
    EXPECT_EQ(t.statesOf(s.l1Index), 6);
    EXPECT_GE(t.stateOf(s.l1Index, t.refChannel[s.l1Index]), 0);
    EXPECT_FALSE(t.updateFailed);
    EXPECT_TRUE(t.accepted);
    // Ambiguities against the reference state come back as integers.
    const int ref = s.indexOf(t.refChannel[s.l1Index]);
    for (size_t i = 0; i < s.ch.size(); ++i)
        EXPECT_NEAR(s.l1().amb[s.ch[i]], s.trueDifference(static_cast<int>(i), ref), 1e-6) << i;
}

namespace {

// Inverse of a small symmetric positive matrix (Gauss-Jordan), row-major n x n.
std::vector<double> inverse(std::vector<double> a, int n) {
    std::vector<double> b(n * n, 0.0);
    for (int i = 0; i < n; ++i)
        b[i * n + i] = 1.0;
    for (int c = 0; c < n; ++c) {
        const double p = a[c * n + c];
        for (int k = 0; k < n; ++k) {
            a[c * n + k] /= p;
            b[c * n + k] /= p;
        }
        for (int r = 0; r < n; ++r) {
            if (r == c)
                continue;
            const double f = a[r * n + c];
            for (int k = 0; k < n; ++k) {
                a[r * n + k] -= f * a[c * n + k];
                b[r * n + k] -= f * b[c * n + k];
            }
        }
    }
    return b;
}

// Covariance of the search factor's states: inverse of A^T A.
std::vector<double> factorCovariance(const Matrix3& A) {
    const int n = A.nCol;
    std::vector<double> info(n * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int r = 0; r < A.nRow; ++r)
                info[i * n + j] += A(r, i) * A(r, j);
    return inverse(info, n);
}

}  // namespace

// Ambiguities left out of the search are integrated out, not held at their float values: the kept
// ones keep exactly the covariance the whole filter gives them, and their float values.
TEST(SlowTaskRun, AmbiguitiesLeftOutKeepTheOthersMarginalCovariance) {
    FilterScene s;
    SlowTask& t = *s.task;
    s.start();
    const int n = t.filter.nVar;
    ASSERT_GE(n, 8);  // three position states and five ambiguities
    std::vector<double> info(n * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int r = 0; r < n; ++r)
                info[i * n + j] += t.filter.S(r, i) * t.filter.S(r, j);
    const std::vector<double> full = inverse(info, n);

    t.selectedFreq[s.l1Index] = true;
    s.e->settings.qzssFix = 1;
    t.prepareDataForResolution(false);
    ASSERT_EQ(t.ambCount, n - 3);
    s.e->settings.maxAmbCount = 3;
    t.selectBest();
    ASSERT_EQ(t.stackWork.nCol, 3);
    const std::vector<double> kept = factorCovariance(t.stackWork);
    for (int i = 0; i < 3; ++i) {
        const int si = t.columnState[i];
        EXPECT_NEAR(t.vecWork(i, 0), t.filter.x(si, 0), 1e-9) << i;
        for (int j = 0; j < 3; ++j) {
            const double want = full[si * n + t.columnState[j]];
            EXPECT_NEAR(kept[i * 3 + j], want, 1e-9 * std::max(1.0, std::fabs(want))) << i << " " << j;
        }
    }
}
