#include <gtest/gtest.h>

#include <memory>

#include "app/AmpClient.h"
#include "core/tests/ControllerScene.h"

namespace {

EngineParams defaults() {
    EngineParams p;
    p.commonReset();
    p.specialReset();
    return p;
}

// Three engines bound to a chooser; outputs are set by hand where only the choice is tested.
struct Amp {
    std::unique_ptr<Controller> engines[3] = {std::make_unique<Controller>(), std::make_unique<Controller>(),
                                              std::make_unique<Controller>()};
    AmpClient amp;
    EngineParams par = defaults();
    RecState rover, base;
    ExternData ext1, ext2;

    explicit Amp(int sec) {
        amp.initialize(*engines[0], *engines[1], *engines[2]);
        par.sec = sec;
        amp.setup(par);
        base.pos.xyz = Vect3d(6378137.0, 0.0, 0.0);
        base.pos.posType = 5;
        base.pos.posValid = true;
        rover.pos = base.pos;
        rover.pos.posType = 1;
    }

    UserData::DataOut& out(int i) { return engines[i]->out; }
    RTKSettings& settings(int i) { return engines[i]->settings; }

    // An output of the given status, RMS and position offset (m, along x) from the base.
    void set(int i, int status, double rms, double x = 0.0, bool valid = true) {
        UserData::DataOut& o = out(i);
        o.valid = valid ? 1 : 0;
        o.status = status;
        o.positionRms = rms;
        o.position = base.pos.xyz + Vect3d(x, 0.0, 0.0);
        o.baseline = Vect3d(x + 1000.0, 0.0, 0.0);
        o.fixConsistent = 1;
        o.solutionFlags = 0;
    }

    void load(double distance = 1000.0) {
        rover.pos.xyz = base.pos.xyz + Vect3d(0.0, distance, 0.0);
        amp.setData(rover, base, nullptr, ext1, ext2, par, false);
    }

    int choose() {
        bool reset = false;
        amp.choosePending = true;
        const UserData::DataOut* o = amp.chooseEng(reset);
        for (int i = 0; i < 3; ++i)
            if (o == &out(i))
                return i;
        return -1;
    }
};

}  // namespace

TEST(AmpClient, ModesAndActivity) {
    struct Case {
        int sec;
        bool active;
    };
    for (const Case& k : {Case{0, false}, Case{1, true}, Case{4, false}, Case{5, false}, Case{6, true}, Case{9, true}}) {
        Amp a(k.sec);
        EXPECT_EQ(a.amp.active, k.active) << k.sec;
        // Inactive: the main output is the choice and nothing else is loaded.
        a.load();
        if (!k.active) {
            EXPECT_EQ(a.choose(), 0) << k.sec;
        }
    }
    Amp a(1);
    EXPECT_EQ(a.out(1).engineNumber, 1);
    EXPECT_EQ(a.out(2).engineNumber, 2);
    a.amp.choosePending = false;
    bool reset = false;
    EXPECT_EQ(a.amp.chooseEng(reset), nullptr);
}

// Mode auto picks the engines' lanes by the rover-base distance; 40 km exactly is class 2, 100 km
// runs the epoch as mode wlif. A new class resets the history, the same class again does not.
TEST(AmpClient, AutoModeClassesByDistance) {
    struct Case {
        double distance;
        int cls;
        bool shortBaseline;
        uint8_t mainLong, mainWide, mainExtra, secondLong, secondWide, secondExtra, secondL1Ref;
        int mode;
    };
    const Case cases[] = {
        {4999.0, 0, true, 0, 0, 1, 1, 0, 1, 0, 1},       {5000.0, 1, false, 0, 0, 1, 1, 0, 1, 0, 1},
        {39999.0, 1, false, 0, 0, 1, 1, 0, 1, 0, 1},     {40000.0, 2, false, 1, 0, 1, 1, 1, 0, 0, 1},
        {99999.0, 2, false, 1, 0, 1, 1, 1, 0, 0, 1},     {100000.0, 3, false, 0, 1, 0, 1, 0, 1, 1, 7},
    };
    for (const Case& k : cases) {
        Amp a(1);
        a.amp.prevDistClass = k.cls;
        a.amp.fixCount = 3;
        a.load(k.distance);
        EXPECT_EQ(a.amp.distClass, k.cls) << k.distance;
        EXPECT_EQ(a.amp.shortBaseline, k.shortBaseline) << k.distance;
        EXPECT_EQ(a.amp.mode, k.mode) << k.distance;
        EXPECT_EQ(a.settings(0).longBaselineMode, k.mainLong) << k.distance;
        EXPECT_EQ(a.settings(0).fixWideLane[0], k.mainWide) << k.distance;
        EXPECT_EQ(a.settings(0).fixWideLane[1], k.mainExtra) << k.distance;
        EXPECT_EQ(a.settings(1).longBaselineMode, k.secondLong) << k.distance;
        EXPECT_EQ(a.settings(1).fixWideLane[0], k.secondWide) << k.distance;
        EXPECT_EQ(a.settings(1).fixWideLane[1], k.secondExtra) << k.distance;
        EXPECT_EQ(a.settings(1).l1ReferenceMode, k.secondL1Ref) << k.distance;
        // The second engine's own settings (long baseline on, extra lane) stand where the class
        // names nothing; where it names the long-baseline mode, from any distance.
        if (k.cls <= 1) {
            EXPECT_EQ(a.settings(1).longBaselineDistance, 0.0) << k.distance;
        }
        EXPECT_EQ(a.amp.fixCount, 3) << k.distance;  // the class did not change
        // The next setup restores the configured mode.
        a.amp.setup(a.par);
        EXPECT_EQ(a.amp.mode, 1);
    }
    // Class 3 after class 2 resets the history once; the code weights of the second engine are
    // divided by 3 once the chooser has counted minFix fixes.
    Amp a(1);
    a.load(50000.0);
    a.amp.fixCount = 7;
    a.load(50000.0);
    EXPECT_EQ(a.amp.fixCount, 7);
    const double w = a.settings(1).rangeZenithWeight[0][0][0];
    a.amp.setup(a.par);
    a.load(150000.0);
    EXPECT_EQ(a.amp.fixCount, 0);
    EXPECT_NEAR(a.settings(1).rangeZenithWeight[0][0][0], w / 3.0, 1e-12);
}

TEST(AmpClient, RareModeAlternates) {
    Amp a(6);
    const bool loaded[] = {true, false, true, false};
    for (int k = 0; k < 4; ++k) {
        a.amp.setup(a.par);
        a.load();
        EXPECT_EQ(a.amp.skipRareEpoch(), !loaded[k]) << k;
        EXPECT_EQ(a.amp.active, loaded[k]) << k;
    }
    // A new base station resets the history: the alternation starts again.
    a.base.hasData = true;
    a.base.refStationId = 11;
    a.amp.setup(a.par);
    a.load();
    EXPECT_EQ(a.amp.lastBaseId, 11);
    a.base.refStationId = 12;
    a.amp.setup(a.par);
    a.load();
    EXPECT_EQ(a.amp.lastBaseId, 12);
    EXPECT_EQ(a.amp.rareCounter, 0);
}

// Two fixed outputs agree within five combined RMS, never less than 5 cm; disagreeing ones both
// become float and the main one is the choice. Agreeing ones merge by their RMS.
TEST(AmpClient, AgreementOfTwoFixes) {
    struct Case {
        double rms0, rms1, apart;
        bool agree;
        int choice;
    };
    const Case cases[] = {
        {0.004, 0.004, 0.03, true, 0},  {0.004, 0.004, 0.06, false, 0}, {0.01, 0.01, 0.070, true, 0},
        {0.01, 0.01, 0.0715, false, 0}, {0.02, 0.01, 0.05, true, 1},
    };
    for (bool hard : {true, false}) {
        for (const Case& k : cases) {
            Amp a(3);
            a.amp.hardamp = hard;
            a.amp.ampreset = !hard;
            a.set(0, 4, k.rms0);
            a.set(1, 4, k.rms1, k.apart);
            const Vect3d p0 = a.out(0).position, p1 = a.out(1).position;
            bool reset = false;
            a.amp.choosePending = true;
            const UserData::DataOut* o = a.amp.chooseEng(reset);
            EXPECT_EQ(o, &a.out(k.choice)) << hard << " " << k.apart;
            EXPECT_EQ(a.out(0).status, k.agree ? 4 : 3) << hard << " " << k.apart;
            EXPECT_EQ(a.out(1).status, k.agree ? 4 : 3) << hard << " " << k.apart;
            EXPECT_EQ(reset, !k.agree && !hard) << hard << " " << k.apart;
            if (k.agree) {
                const double w = k.rms1 * k.rms1 / (k.rms0 * k.rms0 + k.rms1 * k.rms1);
                const Vect3d m = p0 * w + p1 * (1.0 - w);
                EXPECT_NEAR((a.out(0).position - m).norm2(), 0.0, 1e-9);
                EXPECT_NEAR((a.out(1).position - m).norm2(), 0.0, 1e-9);
            }
        }
    }
}

// Without hardamp a float main output gives way to a fixed second one; with it the main output is
// kept and the second's fix is taken back. A short baseline keeps the main fix unmerged.
TEST(AmpClient, HardampAndShortBaseline) {
    struct Case {
        bool hard, shortBaseline;
        int status0, status1;
        int choice, after0, after1;
    };
    const Case cases[] = {
        {false, false, 3, 4, 1, 3, 4}, {true, false, 3, 4, 0, 3, 3}, {true, false, 4, 3, 0, 3, 3},
        {false, false, 4, 3, 0, 4, 3}, {false, true, 4, 4, 0, 4, 4},
    };
    for (const Case& k : cases) {
        Amp a(2);
        a.amp.hardamp = k.hard;
        a.amp.shortBaseline = k.shortBaseline;
        a.set(0, k.status0, 0.01);
        a.set(1, k.status1, 0.005, 0.01);
        EXPECT_EQ(a.choose(), k.choice) << k.hard << k.shortBaseline << k.status0 << k.status1;
        EXPECT_EQ(a.out(0).status, k.after0) << k.hard << k.shortBaseline << k.status0 << k.status1;
        EXPECT_EQ(a.out(1).status, k.after1) << k.hard << k.shortBaseline << k.status0 << k.status1;
        if (k.shortBaseline) {
            EXPECT_NEAR(a.out(0).position.x - a.base.pos.xyz.x, 0.0, 1e-12);
        }
    }
}

// Modes wlif and ifif: the main fix stands until the second engine has floated beside it minFix
// times; then the second engine's float is promoted to fixed.
TEST(AmpClient, LaneModesPromoteTheSecondEngine) {
    struct Case {
        int status0, status1;
        double rms1;
        int fixCount;
        int choice, fixCountAfter;
        bool promoted;
    };
    const Case cases[] = {
        {4, 3, 0.1, 2, 0, 2, false}, {4, 3, 0.1, 5, 1, 5, true},   {3, 3, 0.1, 2, 1, 2, true},
        {3, 3, 0.1, 0, 1, 0, false}, {4, 3, 0.7, 5, 0, 0, false},  {3, 1, 0.1, 5, 1, 0, false},
    };
    for (int sec : {7, 8}) {
        for (const Case& k : cases) {
            Amp a(sec);
            a.set(0, k.status0, 0.01);
            a.set(1, k.status1, k.rms1, 0.2);
            a.amp.fixCount = k.fixCount;
            EXPECT_EQ(a.choose(), k.choice) << sec << " " << k.status0 << " " << k.fixCount;
            EXPECT_EQ(a.amp.fixCount, k.fixCountAfter) << sec << " " << k.status0 << " " << k.fixCount;
            EXPECT_EQ(a.out(1).status == 4 && (a.out(1).solutionFlags & AmpClient::kPromotedFix), k.promoted)
                << sec << " " << k.status0 << " " << k.fixCount;
        }
    }
}

// Mode scint: the third engine's float is promoted while the count holds; a recent conflict sends
// the choice to an assisting engine unless it lies within the merge distance of the main fix.
TEST(AmpClient, ScintModeChoosesAroundConflicts) {
    struct Case {
        const char* name;
        int status0, status1, status2;
        int fixCount;
        int conflictAgeMs;  // -1 none
        double apart;       // of the assisting engines from the main one
        int choice;
    };
    const Case cases[] = {
        {"no conflict", 4, 4, 3, 1, -1, 2.0, 0},
        {"recent conflict, far", 4, 4, 3, 1, 100000, 2.0, 1},
        {"recent conflict, near by", 4, 4, 3, 1, 100000, 0.3, 0},
        {"old conflict", 4, 4, 3, 1, 400000, 2.0, 0},
        {"conflict within a minute", 4, 3, 3, 0, 30000, 2.0, 2},
        {"main float, third fixed", 3, 3, 3, 1, -1, 2.0, 2},
        {"main float, nothing fixed", 3, 3, 3, 0, -1, 2.0, 0},
        {"second trusted no more", 4, 4, 3, 5, 100000, 2.0, 2},
    };
    for (const Case& k : cases) {
        Amp a(9);
        a.set(0, k.status0, 0.01);
        a.set(1, k.status1, 0.01, k.apart);
        a.set(2, k.status2, 0.1, k.apart);
        a.engines[0]->epochTimeMs = 500000;
        a.amp.fixCount = k.fixCount;
        a.amp.lastConflictTime = k.conflictAgeMs < 0 ? -1 : 500000 - k.conflictAgeMs;
        EXPECT_EQ(a.choose(), k.choice) << k.name;
    }
}

// Separate resolution: modes 1 and 2 alternate the engines that skip their searches; 3 and 4 serve
// one engine only while the other one needs a resolution.
TEST(AmpClient, SeparateResolutionAlternates) {
    Amp a(3);
    a.par.separateMode = 2;
    a.amp.setup(a.par);
    const int policy0[] = {0, 2, 2, 2}, policy1[] = {2, 2, 2, 2};
    for (int k = 0; k < 4; ++k) {
        a.amp.runPending = true;
        a.amp.separateResolution();
        EXPECT_EQ(a.settings(0).verifyPolicy, policy0[k]) << k;
        EXPECT_EQ(a.settings(1).verifyPolicy, policy1[k]) << k;
    }

    Amp b(3);
    b.par.separateMode = 4;
    b.amp.setup(b.par);
    // The main engine is fixed and not due: the second engine is not served, the toggle stays.
    b.engines[0]->status = 4;
    b.engines[0]->settings.resolutionPeriod = -1;
    b.amp.runPending = true;
    b.amp.separateResolution();
    EXPECT_EQ(b.settings(1).verifyPolicy, 0);
    EXPECT_TRUE(b.amp.separateToggle);
    // Not fixed: it needs a resolution, the second engine gets 2 and the toggle flips.
    b.engines[0]->status = 3;
    b.amp.separateResolution();
    EXPECT_EQ(b.settings(1).verifyPolicy, 2);
    EXPECT_FALSE(b.amp.separateToggle);
    // Modes wlif and ifif never separate.
    Amp c(7);
    c.par.separateMode = 1;
    c.amp.setup(c.par);
    c.amp.runPending = true;
    c.amp.separateResolution();
    EXPECT_EQ(c.settings(1).verifyPolicy, 0);
}

TEST(AmpClient, ResetKeepsTheBindings) {
    Amp a(9);
    a.amp.fixCount = 4;
    a.amp.lastConflictTime = 5;
    a.amp.separateToggle = false;
    a.engines[1]->runCount = 7;
    a.amp.reset();
    EXPECT_EQ(a.amp.mode, 0);
    EXPECT_FALSE(a.amp.active);
    EXPECT_EQ(a.amp.fixCount, 0);
    EXPECT_EQ(a.amp.lastConflictTime, -1);
    EXPECT_TRUE(a.amp.separateToggle);
    EXPECT_EQ(a.amp.engines[2], a.engines[2].get());
    EXPECT_EQ(a.engines[1]->runCount, 0);
    a.engines[0]->slowTask->epochCount = 3;
    a.engines[2]->slowTask->epochCount = 8;
    EXPECT_EQ(a.amp.getMaxSlowRunNum(), 8);
    a.amp.resetSlowRunNum();
    EXPECT_EQ(a.amp.getMaxSlowRunNum(), 0);
}

// Mode wlif on a clean sky, the epochs in the facade's order: from the main engine's first fix on,
// the second engine is reset and seeded from that fix whenever the count is 0, and each epoch in
// which it floats beside the fix counts. Its float RMS right after a reset (about 3 m here) marks it
// as too weak, so the chooser keeps the main fix and the count starts again: the seeded reset
// repeats. (The second engine runs float-only in place of its L1-reference mode, which gives no
// float solution on this two-band sky: see the notes.)
TEST(AmpClient, LaneModeSeedsTheSecondEngineFromTheMainFix) {
    controller_scene::Scene sc(8);
    Amp a(7);
    a.par.elm = 10.0;
    int fixedEpochs = 0;
    for (int k = 0; k < 8; ++k) {
        sc.ms += 1000;
        sc.fill(a.rover, true, k);
        sc.fill(a.base, false, k);
        Controller& main = *a.engines[0];
        Controller& second = *a.engines[1];
        main.setData(a.rover, a.base, a.par, nullptr, nullptr, false);
        main.settings.tropoOn = 0;
        a.amp.setup(a.par);
        a.amp.setData(a.rover, a.base, nullptr, a.ext1, a.ext2, a.par, false);
        second.settings.tropoOn = 0;
        second.settings.l1ReferenceMode = 0;
        second.settings.positionMode = 1;
        second.settings.useInitPos = 0;
        a.amp.separateResolution();
        const int before = a.amp.fixCount;
        main.run();
        a.amp.run();
        const bool mainFixed = main.out.valid && main.out.status == 4;
        fixedEpochs += mainFixed;
        EXPECT_EQ(second.settings.useInitPos, mainFixed && before == 0 ? 1 : 0) << k;
        if (mainFixed && before == 0) {
            EXPECT_NEAR((second.seedPos - main.out.position).norm2(), 0.0, 1e-9) << k;
            EXPECT_DOUBLE_EQ(second.settings.initPosWeight, 1.0 / main.out.positionRms) << k;
            EXPECT_EQ(second.runCount, 1) << k;  // reset before its run
        }
        const bool secondFloat = a.out(1).valid && a.out(1).status == 3;
        EXPECT_TRUE(secondFloat) << k;
        EXPECT_EQ(a.amp.fixCount, before + (mainFixed && secondFloat ? 1 : 0)) << k;
        bool reset = false;
        const UserData::DataOut* o = a.amp.chooseEng(reset);
        ASSERT_NE(o, nullptr);
        EXPECT_GT(a.out(1).positionRms, 0.6) << k;
        EXPECT_EQ(a.amp.fixCount, 0) << k;
        EXPECT_EQ(o, mainFixed ? &a.out(0) : &a.out(1)) << k;
    }
    EXPECT_GE(fixedEpochs, 6);
}
