/*
 * Checks the first group of set handlers from the command line inwards: which values are accepted,
 * which error number a refusal carries, what reaches the module or the owners, and what ends up
 * stored. Tests send text through run and compare the recorded calls and configuration keys
 * afterwards. The configuration outlives a single test, so a test that depends on a starting value
 * stores it first or sets it by command. Many refusals are followed by a check that nothing was
 * sent or stored, because an error reply alone would not show that.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SetConfig.h"
#include "SetFixture.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"

namespace {

using settest::errorOf;
using settest::isOk;

class SetGroups : public settest::SetFixture {
  protected:
    void SetUp() override {
        // Must come first: the base SetUp registers handlers but loads no configuration, and the
        // load has an effect only for the first test of the process.
        loadConfig(settest::kSetConfig);
        SetFixture::SetUp();
    }
};

// The path part after inp is ignored, so both commands end in the same key.
TEST_F(SetGroups, AntennaInputWritesItsOneKeyWhateverTheRest) {
    EXPECT_TRUE(isOk(run("set,/par/ant/rcv/inp/anything,int")));
    EXPECT_EQ(stored("par.ant.rcv.inp"), "int");
    EXPECT_TRUE(isOk(run("set,/par/ant/rcv/inp,ext")));
    EXPECT_EQ(stored("par.ant.rcv.inp"), "ext");
}

TEST_F(SetGroups, AjmSendsWideBandSwitchAndPassesTheModuleResult) {
    EXPECT_TRUE(isOk(run("set,/par/ajm/wb,on")));
    ASSERT_EQ(module.sent, std::vector<std::string>{"swbi,on"});
    // From here on the module refuses the command, and its result 1 has to appear unchanged as the
    // error number.
    module.answer("swbi", 1);
    EXPECT_EQ(errorOf(run("set,/par/ajm/wb,off")), 1);
    EXPECT_EQ(errorOf(run("set,/par/ajm/wb,5")), 7);
    EXPECT_EQ(errorOf(run("set,/par/ajm/xx,on")), 3);
    // Two commands in total, the accepted "on" and the refused "off"; the wrong value and the
    // unknown leaf were stopped before the module.
    EXPECT_EQ(module.sent.size(), 2u);
}

TEST_F(SetGroups, BaseModeDropsFamiliesOnEveryTerminal) {
    using util::notification::TYPE;
    settest::ScriptedModule unused;
    TestTerminal port("tcp_x");
    // The handler reaches terminals through this registry, so the extra port has to be listed
    // there to be affected by a command that arrives on another terminal.
    ConfigUtil::getInstance().termNames.addSpecialClient("tcp_x", &port);
    const auto sub = [](int type) { return TermFeedbackIF::subscription_t{static_cast<TYPE>(type), 1000, 0, 0, 0}; };
    port.subscribed = {sub(200), sub(50), sub(60), sub(100), sub(5)};  // own, CMR, RTCM 2, RTCM 3, NMEA

    EXPECT_TRUE(isOk(run("set,/par/base/mode,off")));
    // Types 50, 60 and 100 are dropped, while 200 and 5 stay: the plain mode switch touches
    // neither the own format nor NMEA.
    ASSERT_EQ(port.unsubscribed.size(), 3u);
    EXPECT_EQ(std::get<0>(port.unsubscribed[0]), static_cast<TYPE>(50));

    port.unsubscribed.clear();
    // These can only switch off: a list with an "on" in it, a list of three instead of four, and a
    // single family set to on are all refused, and none may drop a subscription on the way.
    EXPECT_EQ(errorOf(run("set,/par/base/mode,{off,off,on,off}")), 7);
    EXPECT_EQ(errorOf(run("set,/par/base/mode,{off,off,off}")), 7);
    EXPECT_EQ(errorOf(run("set,/par/base/mode/rtcm3,on")), 7);
    EXPECT_TRUE(port.unsubscribed.empty());

    // The own format, type 200, is dropped only when it is named.
    EXPECT_TRUE(isOk(run("set,/par/base/mode/rvs,off")));
    ASSERT_EQ(port.unsubscribed.size(), 1u);
    EXPECT_EQ(std::get<0>(port.unsubscribed[0]), static_cast<TYPE>(200));
    // The port is a local variable, so it must leave the registry before the test ends or a
    // dangling pointer would remain.
    ConfigUtil::getInstance().termNames.removeClient("tcp_x", &port);
}

// The kind of number matters as well as its size: the sentrybrd key refuses the integer 1 but
// takes 1.0, and sentryperiod refuses 2.5. An unknown key gives 3, a bad value 7.
TEST_F(SetGroups, SentryKeysHaveTheirRangesAndReloadTheEngine) {
    const struct {
        std::string line;
        int error;
    } cases[] = {
        {"set,/par/base/sentrybrd,1", 7},       {"set,/par/base/sentrybrd,1.0", 0},  {"set,/par/base/sentrybrd,1.01", 7},
        {"set,/par/base/sentryto,3600", 0},     {"set,/par/base/sentryto,3601", 7},  {"set,/par/base/sentryperiod,60000", 0},
        {"set,/par/base/sentryperiod,2.5", 7},  {"set,/par/base/sentry,on", 0},      {"set,/par/base/sentry,3", 7},
        {"set,/par/base/sentryx,on", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(run(c.line)), c.error) << c.line;
    }
    // Still the upper limit from the accepted command, which shows that the refused 3601 was not
    // stored.
    EXPECT_EQ(stored("par.base.sentryto"), "3600");
    EXPECT_EQ(stored("par.base.sentry"), "on");
    EXPECT_TRUE(isOk(run("set,/par/base/sentrydebug,on")));
}

TEST_F(SetGroups, ButtonCommandPrefixAndImu) {
    EXPECT_TRUE(isOk(run("set,/par/button/auto,on")));
    EXPECT_EQ(stored("par.button.auto"), "on");
    EXPECT_TRUE(isOk(run("set,/par/button/auto,\"always\"")));
    EXPECT_EQ(stored("par.button.auto"), "always");
    // This key answers a wrong kind of value with 3, where most rows of this group use 7.
    EXPECT_EQ(errorOf(run("set,/par/button/auto,3")), 3);

    EXPECT_TRUE(isOk(run("set,/par/cmd/pre/a,\"\"")));
    EXPECT_TRUE(isOk(run("set,/par/cmd/pre/b,\"Site_1.x\"")));
    // In turn: 21 characters, a space, a semicolon, a slash, and a slot other than a or b.
    for (const char* bad : {"set,/par/cmd/pre/a,\"123456789012345678901\"", "set,/par/cmd/pre/a,\"a b\"",
                            "set,/par/cmd/pre/a,\"a;b\"", "set,/par/cmd/pre/a,\"a/b\"", "set,/par/cmd/pre/c,\"x\""}) {
        EXPECT_EQ(errorOf(run(bad)), 7) << bad;
    }
    // Without an identified IMU its commands answer 47, after the value's kind.
    for (const char* leaf : {"clbctl,\"init\"", "clbctl,\"go\"", "stgctl,\"start\"", "psp/init,\"new\"",
                             "psp/write,\"rcv\"", "psp/upload,\"AAAA\""}) {
        EXPECT_EQ(errorOf(run(std::string("set,/par/imu/calib/") + leaf)), 47) << leaf;
    }
    // A value of the wrong kind gets 7 even with no IMU present, so the kind is checked before the
    // device.
    EXPECT_EQ(errorOf(run("set,/par/imu/calib/clbctl,1")), 7);
    EXPECT_EQ(errorOf(run("set,/par/imu/calib/psp/upload,1.5")), 7);
    EXPECT_EQ(errorOf(run("set,/par/imu/calib/x,1")), 3);
}

// The calibration engine's configuration: each value taken or refused with 7, the engine's copy
// then printed back.
TEST_F(SetGroups, ImuCalibrationConfiguration) {
    // One command with its expected error, then the leaf to print and the text it should contain;
    // a null printed skips the second half.
    struct Case {
        const char* set;
        int error;
        const char* leaf;
        const char* printed;
    };
    // The order matters, because a refused value must print what an earlier case left behind:
    // after "dyn" is taken, "hidden" fails and "dyn" is still printed. The cases also fix the
    // edges: 90.0000000001 passes as a latitude but 90.001 does not, the integer 45 is refused
    // where 55.123456 is taken, and "2024-1x-05" is read as month 1 while "2024-xx-05", with no
    // digit in the month, is refused.
    for (const Case& c : {
             Case{"cfg/mode,\"dyn\"", 0, "cfg/mode", "dyn"},
             Case{"cfg/mode,\"hidden\"", 7, "cfg/mode", "dyn"},
             Case{"cfg/mode,\"temp\"", 0, "cfg/mode", "temp"},
             Case{"cfg/lat,90.0000000001", 0, "cfg/lat", "90.00000"},
             Case{"cfg/lat,90.001", 7, "cfg/lat", "90.00000"},
             Case{"cfg/lat,55.123456", 0, "cfg/lat", "55.12346"},
             Case{"cfg/lat,45", 7, "cfg/lat", "55.12346"},
             Case{"cfg/alt,100", 7, "cfg/alt", "0.0"},
             Case{"cfg/alt,100.0", 0, "cfg/alt", "100.0"},
             Case{"cfg/alt,3000.5", 7, "cfg/alt", "100.0"},
             Case{"cfg/rotang,720.0", 0, "cfg/rotang", "720.000"},
             Case{"cfg/date,\"2024-05-17\"", 0, "cfg/date", "2024-05-17"},
             Case{"cfg/date,\"2024-5-17\"", 7, "cfg/date", "2024-05-17"},
             Case{"cfg/date,\"1999-12-31\"", 7, "cfg/date", "2024-05-17"},
             Case{"cfg/date,\"2024-13-01\"", 7, "cfg/date", "2024-05-17"},
             Case{"cfg/date,\"2024-1x-05\"", 0, "cfg/date", "2024-01-05"},
             Case{"cfg/date,\"2024-xx-05\"", 7, "cfg/date", "2024-01-05"},
             Case{"cfg/date,\"2024-00-00\"", 0, "cfg/date", "2024-00-00"},
             Case{"cfg/time,\"23:59:59\"", 0, "cfg/time", "23:59:59"},
             Case{"cfg/time,\"24:00:00\"", 7, "cfg/time", "23:59:59"},
             Case{"cfg/time,\"12:00\"", 7, "cfg/time", "23:59:59"},
             Case{"rstpar,\"usrbias\"", 0, "usrbias", nullptr},
             Case{"rstpar,\"everything\"", 7, "usrbias", nullptr},
         }) {
        const std::string command = std::string("set,/par/imu/calib/") + c.set;
        EXPECT_EQ(errorOf(run(command)), c.error) << command;
        if (c.printed != nullptr) {
            // Only looks for the text somewhere in the reply, since the reply also carries its
            // framing.
            EXPECT_NE(run(std::string("print,/par/imu/calib/") + c.leaf).find(c.printed), std::string::npos)
                << command << ": " << run(std::string("print,/par/imu/calib/") + c.leaf);
        }
    }
}

TEST_F(SetGroups, CmrStationNumberAndQuotedDescription) {
    EXPECT_TRUE(isOk(run("set,/par/cmr/base/stid,7")));
    EXPECT_EQ(module.sent.back(), "sc2f, 7");
    // Numbers outside the range give 3, for 32 and -1 alike, while a decimal such as 1.0 is the
    // wrong kind and gives 7.
    EXPECT_EQ(errorOf(run("set,/par/cmr/base/stid,32")), 3);
    EXPECT_EQ(errorOf(run("set,/par/cmr/base/stid,-1")), 3);
    EXPECT_EQ(errorOf(run("set,/par/cmr/base/stid,1.0")), 7);

    EXPECT_TRUE(isOk(run("set,/par/cmr/base/desc,{\"A\",\"B\",\"C\"}")));
    // The module takes the second and third texts in swapped order, yet the configuration keeps
    // them as the user gave them.
    EXPECT_EQ(module.sent.back(), "sc2m, \"A\", \"C\", \"B\"");
    EXPECT_EQ(stored("par.cmr.base.desc"), "{\"A\",\"B\",\"C\"}");

    const std::size_t before = module.sent.size();
    // In turn: a comma inside a text, two texts instead of three, and a text of nine characters.
    for (const char* bad : {"set,/par/cmr/base/desc,{\"A,x\",\"B\",\"C\"}", "set,/par/cmr/base/desc,{\"A\",\"B\"}",
                            "set,/par/cmr/base/desc,{\"123456789\",\"B\",\"C\"}"}) {
        EXPECT_EQ(errorOf(run(bad)), 7) << bad;
    }
    EXPECT_EQ(module.sent.size(), before);
    module.answer("sc2m", 1);
    // Here the module's refusal is turned into 25 and not passed on as 1, and the stored
    // description keeps its last accepted value.
    EXPECT_EQ(errorOf(run("set,/par/cmr/base/desc,{\"X\",\"Y\",\"Z\"}")), 25);
    EXPECT_EQ(stored("par.cmr.base.desc"), "{\"A\",\"B\",\"C\"}");
    EXPECT_EQ(errorOf(run("set,/par/cmr/base/x,1")), 3);
}

TEST_F(SetGroups, LowPowerModeFollowsTheBaseRoleAndEndsWithIt) {
    // Stored explicitly because the configuration is shared and another test may have left a
    // different value.
    store("par.lpm", "off");
    owners->base = false;
    const std::string ignored = run("set,/par/lpm,on");
    EXPECT_TRUE(isOk(ignored));
    // A receiver that is not a base answers with success plus a remark; nothing is switched or
    // stored.
    EXPECT_NE(ignored.find("Not configured as a BASE. Command ignored."), std::string::npos);
    EXPECT_EQ(stored("par.lpm"), "off");

    owners->base = true;
    owners->lpmWorks = false;
    // The mode is stored only after the switch worked, so a failed attempt can simply be repeated.
    EXPECT_EQ(errorOf(run("set,/par/lpm,on")), 3);
    EXPECT_EQ(stored("par.lpm"), "off");
    owners->lpmWorks = true;
    EXPECT_TRUE(isOk(run("set,/par/lpm,on")));
    EXPECT_EQ(stored("par.lpm"), "on");
    owners->calls.clear();
    EXPECT_TRUE(isOk(run("set,/par/lpm,on")));
    // Already on, so the second command succeeds without calling the owners.
    EXPECT_TRUE(owners->calls.empty());

    // The base becomes a rover: switched off and stored off, so on switches it on again.
    tolk::remote::set::LpmNoLongerBase();
    EXPECT_EQ(owners->calls, std::vector<std::string>{"disableLpm"});
    EXPECT_EQ(stored("par.lpm"), "off");
    // Would call nobody if the stored value had stayed "on", so the reset to "off" above is what
    // lets this command take effect.
    EXPECT_TRUE(isOk(run("set,/par/lpm,on")));
    EXPECT_EQ(owners->calls.back(), "enableLpm");
    EXPECT_EQ(errorOf(run("set,/par/lpm,1")), 3);
}

TEST_F(SetGroups, NmeaVersionIsSentStoredAndARefusalReported) {
    EXPECT_TRUE(isOk(run("set,/par/nmea/ver,\"v3.01\"")));
    // The module knows only the family name: "v3.01" goes out as "v3x", while the configuration
    // keeps the exact text.
    EXPECT_EQ(module.sent.back(), "setNMEAVersion,v3x");
    EXPECT_EQ(stored("par.nmea.ver"), "v3.01");
    module.answer("setNMEAVersion", 1);
    EXPECT_EQ(errorOf(run("set,/par/nmea/ver,\"v4.11\"")), 1);
    // The version is stored even though the module refused it; the error is reported in addition.
    EXPECT_EQ(stored("par.nmea.ver"), "v4.11");
    const std::size_t before = module.sent.size();
    // The comparison is case-sensitive, so a capital V is refused before anything is sent.
    EXPECT_EQ(errorOf(run("set,/par/nmea/ver,\"V4.11\"")), 7);
    EXPECT_EQ(errorOf(run("set,/par/nmea/ver,4")), 7);
    EXPECT_EQ(module.sent.size(), before);
}

TEST_F(SetGroups, CurrentFileNamesAndSlots) {
    EXPECT_TRUE(isOk(run("set,/cur/file/a,\"  survey1\"")));
    // Leading spaces are removed from the name, whereas a space inside it is refused below with 8.
    EXPECT_EQ(owners->calls.back(), "create a survey1");
    // An unquoted number is used as text, so its leading zeros survive.
    EXPECT_TRUE(isOk(run("set,/cur/file/b,0042")));
    EXPECT_EQ(owners->calls.back(), "create b 0042");
    // 32 characters is the longest name accepted; one more gives 8.
    EXPECT_TRUE(isOk(run("set,/cur/file/a,\"" + std::string(32, 'x') + "\"")));
    EXPECT_EQ(errorOf(run("set,/cur/file/a,\"" + std::string(33, 'x') + "\"")), 8);
    EXPECT_EQ(errorOf(run("set,/cur/file/a,\"survey 1\"")), 8);
    EXPECT_EQ(errorOf(run("set,/cur/file/c,\"x\"")), 3);
    EXPECT_EQ(errorOf(run("set,/cur/file/a,1.5")), 3);
    // An error from the owner reaches the user unchanged.
    owners->result = 12;
    EXPECT_EQ(errorOf(run("set,/cur/file/a,\"taken\"")), 12);
}

// Limits differ by row: a quota time may be 65535 at most, a quota number must not be written as a
// decimal, and a rotation period must lie between 60 and 86400. For the message set, "def2" is
// accepted but "undef" and "xdefx" are not, so containing "def" is not enough.
TEST_F(SetGroups, LogRowsAndTheirChecks) {
    const struct {
        std::string line;
        int error;
    } cases[] = {
        {"set,/par/log/a/quota/time,65535", 0}, {"set,/par/log/a/quota/time,65536", 7}, {"set,/par/log/a/quota/num,12.0", 7},
        {"set,/par/log/rot/sc/period,59", 7},   {"set,/par/log/rot/sc/period,86401", 7}, {"set,/par/log/rot/sc/period,86400.9", 0},
        {"set,/par/log/a/mode,1", 0},           {"set,/par/log/rot/sc/phase,1", 0},     {"set,/par/log/a/prefix,\"x\"", 3},
        {"set,/par/log/a/msgset,\"def2\"", 0},  {"set,/par/log/a/msgset,\"undef\"", 7}, {"set,/par/log/a/msgset,\"xdefx\"", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(run(c.line)), c.error) << c.line;
    }
    // 86400.9 was accepted and cut to whole seconds, which keeps it inside the limit.
    EXPECT_EQ(stored("par.log.rot.sc.period"), "86400");
    EXPECT_TRUE(isOk(run("set,/par/log/b/quota/num,9000")));
    // Too large a file count is lowered to 8000 and not refused, unlike the quota time.
    EXPECT_EQ(stored("par.log.b.quota.num"), "8000");
    // The slot "xb" reaches slot b, and the percent fields arrive at the owner unexpanded.
    EXPECT_TRUE(isOk(run("set,/par/log/xb/path,\"jobs/%Y%m%d\"")));
    EXPECT_EQ(owners->calls.back(), "path b jobs/%Y%m%d");

    owners->calls.clear();
    EXPECT_TRUE(isOk(run("set,/par/log/imp/1,on")));
    EXPECT_TRUE(isOk(run("set,/par/log/imp/b,on")));
    // "1" and "b" name the same slot, so both commands lead to the same call.
    EXPECT_EQ(owners->calls, (std::vector<std::string>{"imp b on", "imp b on"}));
    owners->calls.clear();
    EXPECT_TRUE(isOk(run("set,/par/log/imp,{,off}")));  // the first left alone, the second is on
    EXPECT_EQ(owners->calls, std::vector<std::string>{"imp b off"});
    EXPECT_EQ(errorOf(run("set,/par/log/imp,{on,on,on}")), 7);
}

TEST_F(SetGroups, LogPathsThatWouldLeaveTheLogFolderAreRefused) {
    // The empty path is accepted, as are nested folders and the date fields used here.
    for (const char* good : {"", "jobs", "a/b.c-d+e_f", "day_%j/%H"}) {
        EXPECT_TRUE(tolk::remote::set::isSafeLogPath(good)) << good;
    }
    for (const char* bad : {"/etc", "../x", "a/../b", "a/./b", "~/x", "$HOME", "a{b}", "a\\b", "%n", "x%t", "a//b", "a/",
                            "x%", "a\nb", "a b"}) {
        EXPECT_FALSE(tolk::remote::set::isSafeLogPath(bad)) << bad;
    }
    owners->calls.clear();
    // The same check through the command itself: the refusal comes before the owner hears of the
    // path.
    EXPECT_EQ(errorOf(run("set,/par/log/a/path,\"../../etc\"")), 7);
    EXPECT_TRUE(owners->calls.empty());
}

}  // namespace
