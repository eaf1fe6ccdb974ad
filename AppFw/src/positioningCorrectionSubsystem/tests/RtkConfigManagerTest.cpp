/*
 * Drives RtkConfigManager by command path and through the configuration store, and compares error
 * codes, printed text, stored keys and engine parameters. The fixture loads one XML store for the
 * whole suite but builds a new manager for each test, so stored values carry over between tests
 * while the manager's own fields start from the engine's reset. Commands change the working
 * parameters and the store, loadParams reads the store back, and getEngineParams publishes what is
 * pending.
 */
#include "positioningCorrectionSubsystem/params/RtkConfigManager.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "positioningCorrectionSubsystem/tests/TestConfigStore.h"
#include "config/ConfigUtil.h"
#include "tolkInterpreter/TolkType.h"

namespace {

const char* const kSignalPaths[] = {"gps/ca", "gps/p1", "gps/l2c", "gps/p2", "gps/l5", "glo/ca", "glo/p1", "glo/l2c",
                                    "glo/p2", "glo/l3", "bds/b1", "bds/b2", "bds/b3", "gal/e1", "gal/e6", "gal/e5"};
// Runs parallel to kSignalPaths, so both need the same order. A slot is system times 6 plus
// signal: glo/l3 is entry 9 with slot 10, which is minSnr[1][4].
const int kSignalSlots[] = {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 12, 14, 16, 18, 20, 22};

// Every key a set below writes; par.pos.rtk.internal is added by the test that needs it.
std::string rtkConfig() {
    std::string minsnr, measures;
    for (const char* sys : {"gps", "glo", "bds", "gal"}) {
        std::string m, s;
        for (const char* path : kSignalPaths) {
            const std::string p = path;
            // A prefix match on the system; substr(4) then drops the three letters and the slash,
            // so "bds/b2" gives the tag b2.
            if (p.rfind(sys, 0) == 0) {
                const std::string sig = p.substr(4);
                s += "<" + sig + ">30</" + sig + ">";
                m += "<" + sig + ">on</" + sig + ">";
            }
        }
        if (std::string(sys) == "bds")
            m += "<b2mode>auto</b2mode><b2s><b2i>on</b2i><b2a>on</b2a><b2b>on</b2b><b2ab>off</b2ab></b2s>";
        minsnr += std::string("<") + sys + ">" + s + "</" + sys + ">";
        measures += std::string("<") + sys + ">" + m + "</" + sys + ">";
    }
    // The confidence and distval keys are left out deliberately for the set test, which expects
    // error 3 when a parameter has no key in the store.
    return "<config><par><pos><rtk><minsnr>" + minsnr + "</minsnr><measures>" + measures +
           "</measures><elm>0</elm><disterror>0.1</disterror><mixcorr>0</mixcorr><ifr>10000</ifr>"
           "<sec>auto</sec><dynamic>static</dynamic><lane>none</lane><distmode>off</distmode>"
           "<debugoutput>off</debugoutput><steady><pos>off</pos></steady></rtk>"
           "<pd><period>1</period><mode>extrap</mode><aflevel>high</aflevel></pd></pos></par></config>";
}

class RtkParams : public ::testing::Test {
  protected:
    // Runs once before the suite's first test, so a value written by one test is still stored in
    // the next. A test that checks loaded values therefore writes them first.
    static void SetUpTestSuite() { testconfig::load("rtkparams", rtkConfig()); }
    static std::string stored(const std::string& key) {
        std::string text;
        ConfigUtil::getInstance().getString(key, text);
        return text;
    }
    int set(const std::string& path, const tolk::type& value) {
        // Starting at -1 exposes a call that never reports a code, since 0 means success. The
        // "pd/" prefix selects the other setter and is cut off: "pd/period" reaches setParPd as
        // "period".
        int err = -1;
        if (path.rfind("pd/", 0) == 0)
            manager.setParPd(path.substr(3), value, err);
        else
            manager.setPar(path, value, err);
        return err;
    }
    std::string print(const std::string& path) {
        // The marker text exposes a print that returns 0 without writing anything.
        std::string out = "untouched";
        const int r = path.rfind("pd/", 0) == 0 ? manager.printParPd(path.substr(3), out)
                                                : manager.printPar(path, out);
        return r == 0 ? out : "error " + std::to_string(r);
    }

    RtkConfigManager manager;
};

tolk::type list(std::initializer_list<bool> items) {
    std::vector<tolk::type> v;
    for (bool b : items)
        v.emplace_back(b);
    return tolk::type(v);
}

TEST_F(RtkParams, SetValidatesKindRangeAndWordThenPrints) {
    // The rows run in order on one manager, so a rejected set must print what an earlier row left:
    // after 60 is accepted, "30" and 30.0 fail and 60 still prints. Error 5 is a value out of
    // range, 7 a wrong kind of value or list length, and 3 an unknown word, an unknown name or a
    // parameter without a key. Words are case-sensitive, so "Static" fails. Inserting or moving a
    // row can change the expected text of later ones.
    const struct {
        const char* path;
        tolk::type value;
        int error;
        const char* printed;  // after the set; nullptr: not printed
    } cases[] = {
        {"minsnr/gps/ca", tolk::type(61), 5, "32"},  // unloaded: the engine's reset value
        {"minsnr/gps/ca", tolk::type(60), 0, "60"},
        {"minsnr/gps/ca", tolk::type("30"), 7, "60"},
        {"minsnr/gps/ca", tolk::type(30.0), 7, "60"},
        {"elm", tolk::type(15), 0, "15"},
        {"elm", tolk::type(true), 7, "15"},
        {"disterror", tolk::type(0.25), 0, "0.25"},
        {"mixcorr", tolk::type(-1), 0, "-1"},
        {"mixcorr", tolk::type(-1.5), 5, "-1"},
        {"ifr", tolk::type(999999.8), 0, "999999.800000000046566"},
        {"sec", tolk::type(false), 0, "off"},
        {"sec", tolk::type(true), 3, "off"},
        {"dynamic", tolk::type("Static"), 3, "stopandgo"},
        {"dynamic", tolk::type("kinematic"), 0, "kinematic"},
        {"lane", tolk::type("wlane"), 0, "wlane"},
        {"measures/bds/b2s", list({true, true, true, true}), 5, "{on,on,on,off}"},
        {"measures/bds/b2s", list({true, true, true}), 7, "{on,on,on,off}"},
        {"measures/bds/b2s", list({true, false, true, false}), 0, "{on,off,on,off}"},
        {"measures/bds/b2mode", tolk::type("p3"), 0, "p3"},
        {"steady/pos", tolk::type(true), 0, "on"},
        {"confidence", tolk::type("high"), 3, "extralow"},  // no key shipped in this store
        {"distval", tolk::type(1.0), 3, "0"},
        {"pdop", tolk::type(5.0), 3, nullptr},
        {"nothere", tolk::type(true), 3, nullptr},
        {"pd/period", tolk::type(0.005), 5, nullptr},
        {"pd/period", tolk::type(0.01), 0, "0.010000"},
        {"pd/period", tolk::type(100), 0, "100.000000"},
        {"pd/reset", tolk::type(true), 0, "off"},
        {"pd/mode", tolk::type("delay"), 0, "delay"},
        {"pd/aflevel", tolk::type("Low"), 3, "high"},  // the print is the store's text
        {"pd/aflevel", tolk::type("low"), 0, "low"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set(c.path, c.value), c.error) << c.path << " " << c.value.to_string();
        if (c.printed != nullptr) {
            EXPECT_EQ(print(c.path), c.printed) << c.path;
        }
    }
    EXPECT_EQ(print("pdop"), "error 1");
    EXPECT_EQ(print("pd/nothere"), "error 1");
    EXPECT_EQ(stored("par.pos.rtk.minsnr.gps.ca"), "60");
    EXPECT_EQ(stored("par.pos.rtk.steady.pos"), "on");
    EXPECT_EQ(stored("par.pos.rtk.measures.bds.b2s.b2a"), "off");
    // The period is set in seconds and kept in milliseconds: 100 becomes 100000.
    EXPECT_EQ(manager.working().slowPeriodMs, 100000);
    EXPECT_EQ(manager.working().dynamic, 3);
    // The manager started with xlane, so choosing wlane must also clear the extra-lane flag.
    EXPECT_TRUE(manager.working().wideLane);
    EXPECT_FALSE(manager.working().extraLane);
    EXPECT_EQ(manager.working().b2Mode, 3);
}

TEST_F(RtkParams, EachSignalPathReachesItsOwnSlotAndKey) {
    // The values 40 to 55 are distinct, so a path that reached another signal's slot or key would
    // show up below.
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(set(std::string("minsnr/") + kSignalPaths[i], tolk::type(40 + i)), 0);
        ASSERT_EQ(set(std::string("measures/") + kSignalPaths[i], tolk::type(i % 2 == 0)), 0);
    }
    const EngineParamsExtended w = manager.working();
    for (int i = 0; i < 16; ++i) {
        // For glo/l3, i is 9 and the slot 10, so minSnr[1][4] must hold 49.
        const int slot = kSignalSlots[i];
        EXPECT_EQ(w.minSnr[slot / 6][slot % 6], 40 + i) << kSignalPaths[i];
        EXPECT_EQ(w.measures[slot / 6][slot % 6], i % 2 == 0) << kSignalPaths[i];
        std::string key = std::string("par.pos.rtk.minsnr.") + kSignalPaths[i];
        // Commands separate system and signal with a slash, store keys with a dot.
        key[key.find('/')] = '.';
        EXPECT_EQ(stored(key), std::to_string(40 + i));
        EXPECT_EQ(print(std::string("minsnr/") + kSignalPaths[i]), std::to_string(40 + i));
    }
    // The slots no parameter reaches keep the engine's values.
    EngineParamsExtended reset;
    reset.commonReset();
    for (int slot : {5, 11, 13, 15, 17, 19, 21, 23})
        EXPECT_EQ(w.minSnr[slot / 6][slot % 6], reset.minSnr[slot / 6][slot % 6]) << slot;
}

TEST_F(RtkParams, LoadDefaultsAndStoredValues) {
    // Before any load the engine's reset values print.
    EXPECT_EQ(print("lane"), "xlane");
    EXPECT_EQ(print("distval"), "0");
    EXPECT_EQ(print("pd/mode"), "extrap");
    ConfigUtil& c = ConfigUtil::getInstance();
    // The capital letter makes this an unknown word. Loading then falls back to 1, the value also
    // given when the key is missing, whereas "kinematic" would give 3. The unknown sec word
    // likewise ends as 1.
    c.setString("par.pos.rtk.dynamic", "Kinematic", false);
    c.setString("par.pos.rtk.sec", "nosuch", false);
    c.setString("par.pos.rtk.elm", "120", false);
    // 0.0015 s is 1.5 ms and rounds to 2. Loading does not apply the lower limit of the set
    // command, which refuses even 0.005.
    c.setString("par.pos.pd.period", "0.0015", false);
    c.setString("par.pos.rtk.measures.bds.b2s.b2a", "on", false);
    c.setString("par.pos.rtk.measures.bds.b2s.b2b", "off", false);
    c.setString("par.pos.rtk.lane", "none", false);
    c.setString("par.pos.pd.mode", "extrap", false);
    manager.loadParams();
    const EngineParamsExtended& p = manager.getEngineParams();
    EXPECT_EQ(p.dynamic, 1);
    EXPECT_EQ(p.sec, 1);
    EXPECT_DOUBLE_EQ(p.elm, 120);
    EXPECT_EQ(p.slowPeriodMs, 2);
    EXPECT_FALSE(p.extraLane);
    EXPECT_FALSE(p.wideLane);
    EXPECT_TRUE(p.pdExtrap);
    // The indices follow the order b2i, b2a, b2b, b2ab, so these are the two values stored above
    // between the store file's on and off.
    EXPECT_TRUE(p.useSignal[0] && p.useSignal[1] && !p.useSignal[2] && !p.useSignal[3]);
    c.setString("par.pos.pd.period", "2.5", false);
    manager.loadParams();
    EXPECT_EQ(manager.getEngineParams().slowPeriodMs, 2500);
    // A stored value survives a restart: a fresh manager loads what the set wrote.
    ASSERT_EQ(set("disterror", tolk::type(0.75)), 0);
    RtkConfigManager restarted;
    restarted.loadParams();
    EXPECT_DOUBLE_EQ(restarted.getEngineParams().distError, 0.75);
}

TEST(RtkParamsNoKeys, LoadWithoutAnyKeyGivesTheRowDefaults) {
    testconfig::load("rtkparamsempty", "<config><par/></config>");
    RtkConfigManager m;
    m.loadParams();
    // The reference is built from the engine's own resets. Lane flags and the period are compared
    // with literals instead, because the defaults used by loading differ from the reset there: the
    // reset prints xlane, yet no lane is on after a load without keys.
    EngineParamsExtended expected;
    expected.commonReset();
    expected.specialReset();
    expected.commonResetExtended();
    expected.commonResetDion();
    const EngineParamsExtended& p = m.getEngineParams();
    EXPECT_EQ(p.dynamic, 1);
    EXPECT_FALSE(p.extraLane || p.wideLane || p.narrowLane || p.ionoFree || p.pdExtrap);
    EXPECT_EQ(p.slowPeriodMs, 0);
    EXPECT_EQ(p.sec, expected.sec);
    EXPECT_EQ(p.textr, expected.textr);
    EXPECT_EQ(p.minSnr[1][1], expected.minSnr[1][1]);
    EXPECT_EQ(p.measures[1][4], false);
    EXPECT_TRUE(p.useSignal[0] && p.useSignal[1] && p.useSignal[2] && !p.useSignal[3]);
    int err = -1;
    m.setPar("internal", tolk::type(true), err);
    EXPECT_EQ(err, 3);
    // No switches object was attached to this manager, so switches() has to give a usable one that
    // reads off.
    EXPECT_FALSE(m.switches().isReplaceRTKmode());
}

TEST_F(RtkParams, PublishesOnlyAfterAChangeAndEachResetAsOneRise) {
    manager.loadParams();
    // The address is kept to show that repeated calls return the same object. Holders of the
    // reference see new contents after a later publish.
    const EngineParamsExtended* first = &manager.getEngineParams();
    EXPECT_EQ(&manager.getEngineParams(), first);
    EXPECT_FALSE(manager.changed());

    ASSERT_EQ(set("elm", tolk::type(10)), 0);
    EXPECT_TRUE(manager.changed());
    EXPECT_DOUBLE_EQ(manager.getEngineParams().elm, 10);
    EXPECT_FALSE(manager.changed());

    // Off changes no field but is a successful command.
    ASSERT_EQ(set("pd/reset", tolk::type(false)), 0);
    EXPECT_TRUE(manager.changed());
    EXPECT_FALSE(manager.getEngineParams().resetRequest);

    ASSERT_EQ(set("pd/reset", tolk::type(true)), 0);
    ASSERT_EQ(set("distmode", tolk::type(true)), 0);
    // Both requests were made before this one publish, so they must rise together. The reference
    // is read again after the next call, which lowers the two flags but leaves distMode on.
    const EngineParamsExtended& published = manager.getEngineParams();
    EXPECT_TRUE(published.resetRequest);
    EXPECT_TRUE(published.distReset);
    // The next run sees both low again: one rise per request.
    manager.getEngineParams();
    EXPECT_FALSE(published.resetRequest);
    EXPECT_FALSE(published.distReset);
    EXPECT_TRUE(published.distMode);
    EXPECT_FALSE(manager.changed());
    // Switching distance mode off leaves no restart behind either.
    ASSERT_EQ(set("distmode", tolk::type(false)), 0);
    EXPECT_FALSE(manager.getEngineParams().distReset);
}

TEST_F(RtkParams, SwitchesOfTheSubsystem) {
    struct Recorder : RtkSwitches {
        void setReplaceRTKmode(bool on) override { replace = on; }
        bool isReplaceRTKmode() const override { return replace; }
        void setRtkDebugOutput(bool on) override { debug = on; }
        bool isRtkDebugOutput() const override { return debug; }
        bool replace = false, debug = false;
    } recorder;
    manager.setSwitches(&recorder);
    // The suite's store has no such key, and without it setting internal ends with error 3 before
    // any switch is reached.
    ConfigUtil::getInstance().addString("par.pos.rtk.internal", "off");
    EXPECT_EQ(set("internal", tolk::type(1)), 7);
    EXPECT_EQ(set("internal", tolk::type(true)), 0);
    EXPECT_TRUE(recorder.replace);
    EXPECT_EQ(print("internal"), "on");
    EXPECT_EQ(set("debug/output", tolk::type(true)), 0);
    EXPECT_TRUE(recorder.debug);
    // The path debug/output maps to the single key debugoutput, not to a nested one.
    EXPECT_EQ(stored("par.pos.rtk.debugoutput"), "on");
    EXPECT_EQ(print("debug/output"), "on");
    // Detaching makes the print fall back to off although the recorder still holds on. It also
    // matters for lifetime: the recorder is local and is destroyed before the fixture's manager.
    manager.setSwitches(nullptr);
    EXPECT_EQ(print("internal"), "off");
}

TEST(RtkParamsText, RealsPrintWithFifteenDecimalsTrimmed) {
    // Trailing zeros go, and the point with them, so 15 stays "15" and 1e-20 shrinks to "0". For
    // 999999.8 the nearest double differs from the decimal value within fifteen places, so the
    // extra digits remain.
    const struct {
        double value;
        const char* text;
    } cases[] = {{15, "15"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e-20, "0"}, {999999.8, "999999.800000000046566"}};
    for (const auto& c : cases)
        EXPECT_EQ(RtkConfigManager::realText(c.value), c.text) << c.value;
}

}  // namespace
