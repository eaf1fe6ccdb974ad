#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/Catchers.h"
#include "core/EngineTables.h"
#include "core/EpochData.h"
#include "core/FreqData.h"
#include "core/SysData.h"
#include "core/tests/EpochDataFixture.h"
#include "utils/Chi2Utils.h"

using namespace epoch_fixture;

namespace {

// n GPS satellites around the sky seen by a base on the equator and a rover near it, on L1. The
// rover's code of satellite i is off by codeError[i] metres and its phase carries 3 + i cycles.
struct CatchScene {
    std::unique_ptr<EpochData> e = makeEpochData();
    ExternPosData externPos;
    std::unique_ptr<Catchers> catchers;
    const Vect3d base{6378137.0, 0.0, 0.0};
    Vect3d rover{6378137.0, 100.0, 0.0};
    const double lambda = ENGINE::kLightSpeed / ENGINE::kFreq0[0][0];
    std::vector<int> ch;
    std::vector<Vect3d> sats;
    std::vector<double> codeError;
    std::vector<double> phaseError;  // cycles
    int timeMs = 0;

    explicit CatchScene(int n) : codeError(n, 0.0), phaseError(n, 0.0) {
        e->basePos = base;
        e->settings.tropoOn = 0;
        SysData& y = e->sysOf(TYPES::GPS);
        for (int i = 0; i < n; ++i) {
            // North +z, east +y, up +x at latitude and longitude 0.
            const double el = (20.0 + 60.0 * i / (n - 1)) * M_PI / 180.0, az = i * 2.4;
            const int c = y.getSVCell(i + 1, 0, 0);
            sats.push_back(base + Vect3d(std::sin(el), std::cos(el) * std::sin(az), std::cos(el) * std::cos(az)) * 20e6);
            y.rover.satPosition[c] = y.base.satPosition[c] = sats.back();
            y.rover.iod[c] = y.base.iod[c] = 3;
            ch.push_back(c);
        }
        catchers = std::make_unique<Catchers>(*e, externPos, false, 24, false, false);
    }

    FreqData& l1() { return e->freq(TYPES::GPS, TYPES::L1); }

    // One epoch of observations, the engine linearised at p; the previous one is stored first.
    void epoch(const Vect3d& p) {
        timeMs += 1000;
        e->epochTimeMs = timeMs;
        FreqData& f = l1();
        for (size_t i = 0; i < ch.size(); ++i) {
            const int c = ch[i];
            const double rr = rangeOf(sats[i], rover), rb = rangeOf(sats[i], base);
            f.rover.code[TYPES::C][c] = rr + codeError[i];
            f.base.code[TYPES::C][c] = rb;
            f.rover.phase[TYPES::C][c] = rr + (3.0 + i + phaseError[i]) * lambda;
            f.base.phase[TYPES::C][c] = rb;
            for (ReceiverFreqData* r : {&f.rover, &f.base}) {
                r->cn0[TYPES::C][c] = 45;
                r->flags[TYPES::C][c] = 1;
                r->lockMs[TYPES::C][c] = 10000 + timeMs;
            }
        }
        Vect3d q = p;
        e->init(q, false);
    }

    // Two epochs at the truth bring the channels into use; the third is linearised at p.
    void start(const Vect3d& p) {
        epoch(rover);
        e->store();
        epoch(rover);
        e->store();
        epoch(p);
        catchers->init();
    }

    // Fixed integers on every used channel (absolute, the reference's own included).
    void fixAll() {
        FreqData& f = l1();
        for (size_t i = 0; i < ch.size(); ++i) {
            f.amb[ch[i]] = 3.0 + i;
            if (f.status[ch[i]] > 0)
                f.status[ch[i]] = 3;
        }
        f.ambDerived = 1;
    }

    int slotReset(int i) const {
        for (int k = 0; k < e->resetCount; ++k)
            if (e->resetSlot[k] == i + 1)
                return 1;
        return 0;
    }
};

// Weighted code solution with a clock, by Gauss-Newton over the same rows and weights.
struct CodeOracle {
    Vect3d x;
    double clock = 0.0;
    double chi2 = 0.0;
};

CodeOracle solveCode(CatchScene& s, const Vect3d& start, const std::vector<bool>& use) {
    FreqData& f = s.l1();
    CodeOracle o;
    o.x = start;
    for (int it = 0; it < 8; ++it) {
        double N[4][5] = {};
        for (size_t i = 0; i < s.ch.size(); ++i) {
            if (!use[i])
                continue;
            const int c = s.ch[i];
            const double w = f.rangeWeight[c];
            const Vect3d d = s.sats[i] - o.x;
            const double r = d.norm2();
            const double b = (f.rover.code[0][c] - f.base.code[0][c]) - (rangeOf(s.sats[i], o.x) - rangeOf(s.sats[i], s.base)) - o.clock;
            const double a[4] = {-d.x / r, -d.y / r, -d.z / r, 1.0};
            for (int p = 0; p < 4; ++p) {
                for (int q = 0; q < 4; ++q)
                    N[p][q] += w * w * a[p] * a[q];
                N[p][4] += w * w * a[p] * b;
            }
        }
        for (int p = 0; p < 4; ++p)
            for (int r = p + 1; r < 4; ++r) {
                const double m = N[r][p] / N[p][p];
                for (int q = p; q < 5; ++q)
                    N[r][q] -= m * N[p][q];
            }
        double z[4];
        for (int p = 3; p >= 0; --p) {
            double v = N[p][4];
            for (int q = p + 1; q < 4; ++q)
                v -= N[p][q] * z[q];
            z[p] = v / N[p][p];
        }
        o.x += Vect3d(z[0], z[1], z[2]);
        o.clock += z[3];
    }
    for (size_t i = 0; i < s.ch.size(); ++i) {
        if (!use[i])
            continue;
        const int c = s.ch[i];
        const double w = f.rangeWeight[c];
        const double v = (f.rover.code[0][c] - f.base.code[0][c]) - (rangeOf(s.sats[i], o.x) - rangeOf(s.sats[i], s.base)) - o.clock;
        o.chi2 += w * w * v * v;
    }
    return o;
}

}  // namespace

TEST(Catchers, CodeSolutionEqualsWeightedLeastSquares) {
    CatchScene s(8);
    const double noise[8] = {0.4, -0.3, 0.2, 0.1, -0.5, 0.3, -0.1, 0.25};
    for (int i = 0; i < 8; ++i)
        s.codeError[i] = noise[i];
    const Vect3d start = s.rover + Vect3d(20.0, -15.0, 30.0);
    s.start(start);
    Catchers& c = *s.catchers;
    ASSERT_EQ(s.l1().usedCount, 8);
    c.run(TYPES::CatchCode, -1, true);
    ASSERT_TRUE(c.valid);
    EXPECT_TRUE(c.finite);
    EXPECT_EQ(c.satCount, 8);
    EXPECT_EQ(c.redundancy, 4);
    EXPECT_EQ(s.e->resetCount, 0);

    const CodeOracle o = solveCode(s, start, std::vector<bool>(8, true));
    EXPECT_NEAR((s.e->roverPos - o.x).norm2(), 0.0, 1e-6);
    EXPECT_NEAR(c.chi2, o.chi2, 1e-9 + 1e-6 * o.chi2);
    EXPECT_NEAR(c.chi2Excess, o.chi2 - CHI2_UTILS::chi2inv(4, 4), 1e-6);
    // The record's clock term is the solution's clock, and the wide lanes follow their bands.
    EXPECT_TRUE(s.l1().cTauValid);
    EXPECT_NEAR(s.l1().cTau, o.clock, 1e-6);
    EXPECT_FALSE(s.e->freq(TYPES::GPS, TYPES::WL12).cTauValid);
    // Residual table: slot + 1, system x 5 + type, weighted residuals whose squares sum to chi2.
    ASSERT_EQ(c.resCount, 8);
    double sum = 0.0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(c.resSlot[i], i + 2);
        EXPECT_EQ(c.resCode[i], 0);
        sum += double(c.resValue[i]) * c.resValue[i];
    }
    EXPECT_NEAR(sum, c.chi2, 1e-4 * c.chi2 + 1e-9);
    // The covariance's position block is the inverse of the position information.
    const Matrix3& C = c.covarianceMatrix();
    for (int i = 1; i < 4; ++i) {
        EXPECT_GT(C(i, i), 0.0);
        for (int j = 1; j < 4; ++j)
            EXPECT_NEAR(C(i, j), c.velocityCofactor(i - 1, j - 1), 1e-9);
    }
}

TEST(Catchers, RemovesTheWrongSatelliteAndKeepsTheRest) {
    CatchScene s(8);
    s.codeError[5] = 60.0;
    s.start(s.rover + Vect3d(5.0, 5.0, -5.0));
    s.e->settings.minSats = 5;
    Catchers& c = *s.catchers;
    c.run(TYPES::CatchCode, -1, false);
    ASSERT_TRUE(c.valid);
    EXPECT_EQ(c.satCount, 7);
    EXPECT_EQ(s.e->resetCount, 1);
    EXPECT_EQ(s.slotReset(5), 1);
    EXPECT_NEAR((s.e->roverPos - s.rover).norm2(), 0.0, 1e-4);
    EXPECT_LE(c.chi2Excess, 0.0);
}

// A clean epoch keeps every satellite: real code errors (decimetres) are a small part of the
// engine's code sigma, so the sum stays below the tight bound. A gross error on one satellite
// removes that one alone.
TEST(Catchers, CleanEpochKeepsEverySatellite) {
    const double z[12] = {0.83, -1.21, 0.35, 1.46, -0.52, -0.97, 0.12, 1.05, -1.38, 0.61, -0.24, 0.91};
    struct Case {
        int bad;  // satellite given a 40 m error, -1 none
    };
    for (const Case& k : {Case{-1}, Case{6}, Case{1}}) {
        CatchScene s(12);
        for (int i = 0; i < 12; ++i)
            s.codeError[i] = 0.4 * z[i] + (i == k.bad ? 40.0 : 0.0);
        s.start(s.rover + Vect3d(4.0, -3.0, 2.0));
        s.e->settings.minSats = 5;
        Catchers& c = *s.catchers;
        c.run(TYPES::CatchCode, -1, false);
        ASSERT_TRUE(c.valid) << k.bad;
        EXPECT_LE(c.chi2Excess, 0.0) << k.bad;
        EXPECT_NEAR((s.e->roverPos - s.rover).norm2(), 0.0, 1.0) << k.bad;
        if (k.bad < 0) {
            EXPECT_EQ(s.e->resetCount, 0);
            EXPECT_EQ(c.satCount, 12);
            EXPECT_LT(c.chi2, 0.5 * CHI2_UTILS::chi2inv(4, c.redundancy));
        } else {
            EXPECT_EQ(s.e->resetCount, 1) << k.bad;
            EXPECT_EQ(s.slotReset(k.bad), 1) << k.bad;
            EXPECT_EQ(c.satCount, 11) << k.bad;
        }
    }
}

// Mirror pairs of satellites north and south of the east-west line through base and rover: two
// mirrored satellites with opposite errors have equal statistics and go in the same round.
TEST(Catchers, TiedSatellitesGoTogether) {
    CatchScene s(10);
    SysData& y = s.e->sysOf(TYPES::GPS);
    for (int p = 0; p < 5; ++p) {
        const double el = (20.0 + 15.0 * p) * M_PI / 180.0, az = (30.0 + 25.0 * p) * M_PI / 180.0;
        for (int m = 0; m < 2; ++m) {
            const int i = 2 * p + m;
            const double north = std::cos(el) * std::cos(az) * (m == 0 ? 1.0 : -1.0);
            s.sats[i] = s.base + Vect3d(std::sin(el), std::cos(el) * std::sin(az), north) * 20e6;
            y.rover.satPosition[s.ch[i]] = y.base.satPosition[s.ch[i]] = s.sats[i];
        }
    }
    s.codeError[4] = 30.0;
    s.codeError[5] = -30.0;
    s.start(s.rover + Vect3d(3.0, -2.0, 0.0));
    s.e->settings.minSats = 5;
    Catchers& c = *s.catchers;
    c.run(TYPES::CatchCode, -1, false);
    ASSERT_TRUE(c.valid);
    EXPECT_EQ(c.rounds, 1);
    EXPECT_EQ(s.e->resetCount, 2);
    EXPECT_EQ(s.slotReset(4) + s.slotReset(5), 2);
    EXPECT_EQ(c.satCount, 8);
    EXPECT_NEAR((s.e->roverPos - s.rover).norm2(), 0.0, 1e-4);
}

TEST(Catchers, RemovalRoundsAreLimited) {
    struct Case {
        uint8_t unlimited;
        int removed;
        bool valid;
    };
    for (const Case& k : {Case{0, 2, false}, Case{1, 3, true}}) {
        CatchScene s(12);
        s.codeError[1] = 40.0;
        s.codeError[4] = -90.0;
        s.codeError[8] = 200.0;
        s.start(s.rover + Vect3d(1.0, 1.0, 1.0));
        s.e->settings.minSats = 5;
        s.e->settings.unlimitedRounds = k.unlimited;
        Catchers& c = *s.catchers;
        c.init();
        c.run(TYPES::CatchCode, -1, false);
        EXPECT_EQ(c.valid, k.valid) << int(k.unlimited);
        EXPECT_EQ(s.e->resetCount, k.removed) << int(k.unlimited);
        if (k.valid) {
            EXPECT_EQ(s.slotReset(1) + s.slotReset(4) + s.slotReset(8), 3);
            EXPECT_NEAR((s.e->roverPos - s.rover).norm2(), 0.0, 1e-4);
        } else {
            // The two largest went; the third is still in and the solution is refused.
            EXPECT_EQ(s.slotReset(8) + s.slotReset(4), 2);
            EXPECT_FALSE(c.finite);
        }
    }
}

TEST(Catchers, FixedPhaseSolutionAndAWrongInteger) {
    CatchScene s(8);
    s.start(s.rover + Vect3d(0.3, -0.2, 0.25));
    s.fixAll();
    Catchers& c = *s.catchers;
    c.run(TYPES::CatchFixed, -1, false);
    ASSERT_TRUE(c.valid);
    EXPECT_NEAR((s.e->roverPos - s.rover).norm2(), 0.0, 1e-5);
    EXPECT_LT(c.chi2, 1e-6);
    EXPECT_LE(c.chi2Excess, 0.0);

    // One integer off by a cycle: that satellite goes, the rest still gives the rover.
    CatchScene w(8);
    w.phaseError[3] = 1.0;
    w.start(w.rover + Vect3d(0.3, -0.2, 0.25));
    w.fixAll();
    w.catchers->run(TYPES::CatchFixed, -1, false);
    ASSERT_TRUE(w.catchers->valid);
    EXPECT_EQ(w.slotReset(3), 1);
    EXPECT_EQ(w.e->resetCount, 1);
    EXPECT_NEAR((w.e->roverPos - w.rover).norm2(), 0.0, 1e-4);
}

TEST(Catchers, TimeDifferencedPhaseFollowsTheRover) {
    CatchScene s(8);
    s.epoch(s.rover);
    s.e->store();
    s.epoch(s.rover);
    s.e->store();
    const Vect3d before = s.rover;
    s.rover += Vect3d(0.4, -0.3, 0.2);
    s.epoch(before);
    s.catchers->init();
    Catchers& c = *s.catchers;
    c.run(TYPES::CatchDeltaPhase, -1, true);
    ASSERT_TRUE(c.valid);
    EXPECT_FALSE(c.brMode);
    EXPECT_NEAR((s.e->roverPos - s.rover).norm2(), 0.0, 1e-4);
    EXPECT_TRUE(c.clockElementValid);
    EXPECT_NEAR(c.clockElement, 0.0, 1e-4);
    EXPECT_EQ(c.resCount, 8);
}

TEST(Catchers, EdgeCases) {
    // No iterations: the previous solution stands and counts as valid.
    CatchScene s(8);
    s.start(s.rover + Vect3d(3.0, 0.0, 0.0));
    Catchers& c = *s.catchers;
    const Vect3d before = s.e->roverPos;
    c.valid = false;
    c.run(TYPES::CatchCode, 0, true);
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(s.e->roverPos.x, before.x);

    // Too few satellites for the time-differenced code kind (5), and below the least count.
    CatchScene few(4);
    few.start(few.rover);
    few.e->settings.minSats = 4;
    few.catchers->run(TYPES::CatchDeltaCode, -1, false);
    EXPECT_FALSE(few.catchers->valid);
    few.catchers->Try(TYPES::CatchCode, -1);
    EXPECT_FALSE(few.catchers->valid);  // four satellites leave no redundancy
    // With a remembered fix the memory may tolerate the shortfall: each iteration counts it.
    few.e->memory.valid = 1;
    few.catchers->Try(TYPES::CatchDeltaCode, -1);
    EXPECT_EQ(few.e->memory.errorSum, few.e->settings.catcherIterations[TYPES::CatchDeltaCode]);

    // A consistent fixed solution of nine satellites never triggers the second check.
    CatchScene nine(9);
    nine.phaseError[2] = 0.02;
    nine.start(nine.rover);
    nine.fixAll();
    nine.e->settings.secondCheck = 1;
    nine.catchers->run(TYPES::CatchFixed, -1, false);
    EXPECT_TRUE(nine.catchers->valid);
    EXPECT_EQ(nine.e->resetCount, 0);

    // A global error is printed only with the debug bit; the kinds map to their rows.
    c.defineType(TYPES::CatchFixed);
    EXPECT_EQ(c.chanKind, 2);
    EXPECT_EQ(c.taskKind, 2);
    c.defineType(TYPES::CatchDeltaCode);
    EXPECT_EQ(c.chanKind, 0);
    EXPECT_EQ(c.taskKind, 2);
    c.defineType(static_cast<TYPES::CatchersType>(6));
    EXPECT_EQ(c.chanKind, 0);

    // The limit follows the first phase sigma and the round limit the settings.
    s.e->settings.phaseSigma[0][0][0] = 0.1;
    s.e->settings.unlimitedRoundsExt = 1;
    c.init();
    EXPECT_DOUBLE_EQ(c.settings.globalLimit, 250.0);
    EXPECT_EQ(c.settings.maxRounds, 2);
}

// Range groups: GPS-like channels of another constellation (tag 4) carry a code bias of their own.
// With the groups separated the bias goes into a state of its own and nothing is removed; without
// them the rows disagree. A group that holds every channel shares the common clock.
TEST(Catchers, RangeGroupsGetABiasOfTheirOwn) {
    struct Case {
        uint8_t separate;
        int tagged;  // channels from the end that carry tag 4
        bool exact;  // the solution is the truth and nothing goes
    };
    for (const Case& k : {Case{1, 4, true}, Case{0, 4, false}, Case{1, 10, true}, Case{0, 10, true}}) {
        CatchScene s(10);
        SysData& y = s.e->sysOf(TYPES::GPS);
        for (int i = 10 - k.tagged; i < 10; ++i) {
            y.channelTag[s.ch[i]] = 4;
            s.codeError[i] = 50.0;
        }
        s.start(s.rover + Vect3d(4.0, -3.0, 2.0));
        s.e->settings.minSats = 5;
        s.e->settings.separateRange = k.separate;
        Catchers& c = *s.catchers;
        c.run(TYPES::CatchCode, -1, false);
        const double miss = (s.e->roverPos - s.rover).norm2();
        if (k.exact) {
            ASSERT_TRUE(c.valid) << int(k.separate) << " " << k.tagged;
            EXPECT_NEAR(miss, 0.0, 1e-4) << int(k.separate) << " " << k.tagged;
            EXPECT_EQ(s.e->resetCount, 0) << int(k.separate) << " " << k.tagged;
            EXPECT_LT(c.chi2, 1e-6) << int(k.separate) << " " << k.tagged;
            EXPECT_EQ(c.redundancy, k.separate && k.tagged < 10 ? 5 : 6);
            // The residual table holds no trace of the bias either.
            for (int i = 0; i < c.resCount; ++i)
                EXPECT_NEAR(c.resValue[i], 0.0, 1e-3) << i;
        } else {
            EXPECT_TRUE(s.e->resetCount > 0 || miss > 1.0) << miss;
        }
    }
}

// A fixed solution in stop-and-go mode takes a fresh, fixed external position as three rows
// weighted by its covariance: the result is the information-weighted mean of the phase solution
// and the external position. Stale, unfixed or switched-off positions leave the phase solution.
TEST(Catchers, ExternalPositionEntersAStopAndGoFixedSolution) {
    struct Case {
        const char* name;
        int ageMs;
        uint8_t fixed, use;
        int mode;  // extrapolationMode
        bool enters;
    };
    const Case cases[] = {
        {"fresh", 1000, 1, 1, 2, true},        {"five seconds", 5000, 1, 1, 2, true},
        {"stale", 5001, 1, 1, 2, false},       {"over midnight", 4000, 1, 1, 2, true},
        {"not fixed", 1000, 0, 1, 2, false},   {"switched off", 1000, 1, 0, 2, false},
        {"kinematic", 1000, 1, 1, 3, false},
    };
    const Vect3d offset(0.004, -0.003, 0.005);
    const double var[3] = {4e-6, 1e-6, 9e-6};
    for (const Case& k : cases) {
        CatchScene s(8);
        s.start(s.rover);
        s.fixAll();
        s.e->settings.extrapolationMode = k.mode;
        s.e->settings.useExternPos = k.use;
        s.e->settings.externPosWeight = 2.0;
        ExternPosData& x = s.externPos;
        x.fixed = k.fixed;
        x.present = 1;
        x.position = s.rover + offset;
        // The epoch is at 3 s of the day: ages above 3 s reach back over midnight.
        ASSERT_EQ(s.e->epochTimeMs, 3000);
        x.time = (s.e->epochTimeMs - k.ageMs + 86400000) % 86400000;
        x.covariance.zeros();
        for (int i = 0; i < 3; ++i)
            x.covariance(i, i) = var[i];
        x.covariance(0, 1) = x.covariance(1, 0) = 1e-6;
        Catchers& c = *s.catchers;
        c.run(TYPES::CatchFixed, 1, false);
        ASSERT_TRUE(c.valid) << k.name;
        const Vect3d got = s.e->roverPos - s.rover;
        if (!k.enters) {
            EXPECT_NEAR(got.norm2(), 0.0, 1e-6) << k.name;
            continue;
        }
        // Oracle: phase normal equations (position and clock, unit-free clock), clock eliminated,
        // plus weight^2 times the inverse covariance.
        FreqData& f = s.l1();
        double N[4][4] = {};
        for (size_t i = 0; i < s.ch.size(); ++i) {
            const int ch = s.ch[i];
            const Vect3d u = (s.sats[i] - s.rover) / (s.sats[i] - s.rover).norm2();
            const double a[4] = {-u.x, -u.y, -u.z, 1.0};
            const double w = f.phaseWeight[ch];
            for (int p = 0; p < 4; ++p)
                for (int q = 0; q < 4; ++q)
                    N[p][q] += w * w * a[p] * a[q];
        }
        double P[3][3], C[3][3];
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                P[p][q] = N[p][q] - N[p][3] * N[3][q] / N[3][3];
        // Inverse of the 3x3 covariance by cofactors.
        double V[3][3];
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                V[p][q] = x.covariance(p, q);
        const double det = V[0][0] * (V[1][1] * V[2][2] - V[1][2] * V[2][1]) -
                           V[0][1] * (V[1][0] * V[2][2] - V[1][2] * V[2][0]) +
                           V[0][2] * (V[1][0] * V[2][1] - V[1][1] * V[2][0]);
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q) {
                const int p1 = (q + 1) % 3, p2 = (q + 2) % 3, q1 = (p + 1) % 3, q2 = (p + 2) % 3;
                C[p][q] = 4.0 * (V[p1][q1] * V[p2][q2] - V[p1][q2] * V[p2][q1]) / det;
            }
        // (P + C) d = C offset, by Cramer's rule.
        double A[3][3], b[3] = {};
        for (int p = 0; p < 3; ++p) {
            for (int q = 0; q < 3; ++q) {
                A[p][q] = P[p][q] + C[p][q];
                b[p] += C[p][q] * offset[q];
            }
        }
        auto det3 = [](double M[3][3]) {
            return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                   M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
        };
        const double dA = det3(A);
        for (int j = 0; j < 3; ++j) {
            double M[3][3];
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q)
                    M[p][q] = q == j ? b[p] : A[p][q];
            EXPECT_NEAR(got[j], det3(M) / dA, 2e-6) << k.name << " " << j;
        }
        // It pulls the phase solution part of the way, not all of it.
        EXPECT_GT(got.norm2(), 1e-4) << k.name;
        EXPECT_LT((got - offset).norm2(), offset.norm2()) << k.name;
    }
}

// In a heading task the code solution's common term is the heading state, kept behind the position.
// Each valid code solution leaves that state's information as the next one's prior: with the same
// geometry twice, the second estimate is the mean of the two epochs' own values.
TEST(Catchers, HeadingStateCarriesItsInformationToTheNextCodeSolution) {
    CatchScene s(8);
    s.catchers = std::make_unique<Catchers>(*s.e, s.externPos, true, 24, false, false);
    const double noise[8] = {0.4, -0.3, 0.2, 0.1, -0.5, 0.3, -0.1, 0.25};
    for (int i = 0; i < 8; ++i)
        s.codeError[i] = 5.0 + noise[i];
    s.start(s.rover + Vect3d(2.0, -1.0, 1.5));
    Catchers& c = *s.catchers;
    EXPECT_FALSE(c.headingPrior);
    c.run(TYPES::CatchCode, -1, false);
    ASSERT_TRUE(c.valid);
    ASSERT_TRUE(c.headingPrior);
    const CodeOracle o1 = solveCode(s, s.rover, std::vector<bool>(8, true));
    EXPECT_NEAR((s.e->roverPos - o1.x).norm2(), 0.0, 1e-6);
    const double w1 = c.headingPriorWeight, h1 = c.headingPriorValue / w1;
    EXPECT_NEAR(std::fabs(h1), std::fabs(o1.clock), 1e-6);

    // The next epoch's common term is 2 m larger: alone it would give o1 + 2, with the prior o1 + 1.
    for (int i = 0; i < 8; ++i)
        s.codeError[i] += 2.0;
    s.epoch(s.rover + Vect3d(2.0, -1.0, 1.5));
    c.run(TYPES::CatchCode, -1, false);
    ASSERT_TRUE(c.valid);
    const double w2 = c.headingPriorWeight, h2 = c.headingPriorValue / w2;
    EXPECT_NEAR(std::fabs(w2), std::sqrt(2.0) * std::fabs(w1), 1e-6 * std::fabs(w1));
    EXPECT_NEAR(h2 / h1, (o1.clock + 1.0) / o1.clock, 1e-6);
}
