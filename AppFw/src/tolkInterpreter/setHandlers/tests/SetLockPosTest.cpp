/*
 * Drives the lock and pos set lines and checks which commands the module receives, in what order,
 * and which settings change. The common rule is that the module is told first and a key changes
 * only after it agrees, so many tests script a refusal and then read the old value back. Satellite
 * and signal lines are translated between web lists, module names and stored keys. The last test
 * goes one step further and feeds receiver blocks to a rover converter to see a changed interval
 * take effect.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SetConfig.h"
#include "SetFixture.h"
#include "loggers/DebugLogger.h"
#include "positioningCorrectionSubsystem/tests/SbfRoverEpochSupport.h"
#include "sbfSubsystem/MosaicDataCache.h"

namespace {

using settest::errorOf;
using settest::isOk;
using Sent = std::vector<std::string>;

class SetLockPos : public settest::SetFixture {
  protected:
    void SetUp() override {
        loadConfig(settest::kSetConfig);
        SetFixture::SetUp();
        // The data cache gets its own sender, which fails with 1 and hands back no replies.
        // Whatever the cache asks for therefore stays out of module.sent and cannot disturb the
        // command counts. The lambda captures nothing, so it holds no reference to a fixture that
        // has ended.
        MosaicDataCache::getInstance().setCommandSender(
            [](const std::string&, std::vector<std::string>& replies) { replies.clear(); return 1; });
    }
};

TEST_F(SetLockPos, SignalLocksFromTheWebBackEnd) {
    // In a list from the web back end one on selects the signal to switch: {off,on} sends the add
    // command for L5, while a list with two on is refused with 7.
    EXPECT_TRUE(isOk(run("set,/par/lock/gps/l5,{off,on}")));
    EXPECT_EQ(module.sent, Sent{"snt, +GPSL5"});
    EXPECT_EQ(errorOf(run("set,/par/lock/gps/l5,{on,on}")), 7);
    // The signal name is accepted in upper case here, but an upper case system name, GPS/l1ca
    // below, is unknown.
    EXPECT_TRUE(isOk(run("set,/par/lock/galileo/E6,{off,on,off}")));
    EXPECT_EQ(module.sent.back(), "snt, +GALE6BC");
    EXPECT_EQ(errorOf(run("set,/par/lock/galileo/e6,{on,on,off}")), 7);
    // Only the two accepted lines sent anything.
    EXPECT_EQ(module.sent.size(), 2u);
    for (const char* unknown : {"gps/l1c", "qzss/l1c", "GPS/l1ca", "gps", "foo/sat/1"}) {
        EXPECT_EQ(errorOf(run(std::string("set,/par/lock/") + unknown + ",on")), 3) << unknown;
    }
    module.answer("snt", 1);
    // The module's own result 1 is passed on as the error number.
    EXPECT_EQ(errorOf(run("set,/par/lock/gps/l1ca,on")), 1);
}

TEST_F(SetLockPos, RemovingASignalMatchesWholeNames) {
    // Removal reads the current list with gnt and sends it back without the name. The rows cover a
    // name at the front, in the middle and at the end, where the plus sign has to go with it.
    // GALE5 must not match inside GALE5a. A list holding nothing but the name goes back unchanged,
    // and a name that is absent sends nothing after gnt.
    const struct {
        std::string list;
        std::string name;
        std::string sent;  // empty: nothing after "gnt"
    } cases[] = {
        {"GPSL1CA+GPSL2PY+GPSL5", "GPSL1CA", "snt,GPSL2PY+GPSL5"},
        {"GPSL1CA+GPSL2PY+GPSL5", "GPSL2PY", "snt,GPSL1CA+GPSL5"},
        {"GPSL1CA+GPSL2PY+GPSL5", "GPSL5", "snt,GPSL1CA+GPSL2PY"},
        {"GPSL1CA", "GPSL1CA", "snt,GPSL1CA"},
        {"GALE5a+GALL1BC+GALE5", "GALE5", "snt,GALE5a+GALL1BC"},
        {"GALE5a+GALL1BC", "GALE5", ""},
    };
    for (const auto& c : cases) {
        module.sent.clear();
        module.answer("gnt", 0, {"TrackingSignals, " + c.list});
        const std::string path = c.name == "GPSL1CA" ? "gps/l1ca" : c.name == "GPSL2PY" ? "gps/pcode" : c.name == "GPSL5" ? "gps/l5" : "galileo/e5";
        // Only the L1CA rows go through a full command line; the others call RemoveSignal directly
        // and check its result.
        if (path == "gps/l1ca") {
            run("set,/par/lock/gps/l1ca,off");
        } else {
            EXPECT_EQ(tolk::remote::set::RemoveSignal(c.name), 0);
        }
        ASSERT_FALSE(module.sent.empty());
        EXPECT_EQ(module.sent.front(), "gnt");
        // The second command is looked at only if there is one, so a row that expects silence
        // compares two empty texts.
        EXPECT_EQ(module.sent.size() > 1 ? module.sent[1] : "", c.sent) << c.list << " - " << c.name;
    }
}

TEST_F(SetLockPos, AllSatellitesOffAndBackWithoutEverReplayingTheSuspension) {
    module.answer("gst", 0, {"TrackedSatellites, G01+G02+E11"});
    // The satellites tracked now are read before tracking stops, and are kept as the ready command
    // that will restore them.
    EXPECT_TRUE(isOk(run("set,/par/lock/all,off")));
    EXPECT_EQ(module.sent, (Sent{"gst", "SST,none"}));
    EXPECT_EQ(module.quietFlags.back(), true);
    EXPECT_EQ(stored("extra.lock.all"), "off");
    EXPECT_EQ(stored("extra.lock.all_cmd"), "SST,G01+G02+E11");
    // A second off sends nothing. Asking again would read the suspended state and overwrite the
    // saved list.
    EXPECT_TRUE(isOk(run("set,/par/lock/all,off")));
    EXPECT_EQ(module.sent.size(), 2u);

    // Refuses the restoring command. The saved command and the off state must survive that, so
    // that a later on can try again.
    module.answer("SST,G01", 1);
    EXPECT_EQ(errorOf(run("set,/par/lock/all,on")), 1);
    EXPECT_EQ(stored("extra.lock.all"), "off");
    EXPECT_EQ(stored("extra.lock.all_cmd"), "SST,G01+G02+E11");
    // Removes the refusal just scripted, and the same line then succeeds.
    module.answers.erase(module.answers.begin());
    EXPECT_TRUE(isOk(run("set,/par/lock/all,on")));
    EXPECT_EQ(module.sent.back(), "SST,G01+G02+E11");
    EXPECT_TRUE(module.quietFlags.back());
    EXPECT_EQ(stored("extra.lock.all"), "on");
    // Once replayed, the saved command is emptied.
    EXPECT_EQ(stored("extra.lock.all_cmd"), "");

    // Tracking that the module did not switch off leaves the keys as they were.
    module.answer("SST,none", 1);
    EXPECT_EQ(errorOf(run("set,/par/lock/all,off")), 1);
    EXPECT_EQ(stored("extra.lock.all"), "on");
    EXPECT_EQ(stored("extra.lock.all_cmd"), "");
}

TEST_F(SetLockPos, TrackingMaskSatellitesAndOneSatellite) {
    // The mask is a whole number: -90 is accepted, 91 is out of range and 5.0 is the wrong form.
    EXPECT_TRUE(isOk(run("set,/par/lock/elm,-90")));
    EXPECT_EQ(module.sent.back(), "sem, TRACKING, -90");
    EXPECT_EQ(errorOf(run("set,/par/lock/elm,91")), 7);
    EXPECT_EQ(errorOf(run("set,/par/lock/elm,5.0")), 7);
    EXPECT_TRUE(isOk(run("set,/par/lock/notvis,on")));
    // The sense is turned round: notvis on switches the module's mask off.
    EXPECT_EQ(module.sent.back(), "shm, Tracking, off");

    module.sent.clear();
    // A list is sent as at most one adding and one removing command: {on,off,on} gives +G01+G03
    // and then -G02. Single satellites are renamed for the module: 120 becomes S120 and QZSS 193
    // becomes J01.
    EXPECT_TRUE(isOk(run("set,/par/lock/gps/sat,{on,off,on}")));
    EXPECT_TRUE(isOk(run("set,/par/lock/waas/sat/120,on")));
    EXPECT_TRUE(isOk(run("set,/par/lock/qzss/sat/193,off")));
    EXPECT_EQ(module.sent, (Sent{"sst,+G01+G03", "sst,-G02", "sst,+S120", "sst,-J01"}));
    // A number outside the system, trailing letters or a missing number make the path unknown,
    // which is 3 and not 7.
    for (const char* bad : {"waas/sat/119", "waas/sat/159", "gps/sat/12x", "gps/sat/"}) {
        EXPECT_EQ(errorOf(run(std::string("set,/par/lock/") + bad + ",on")), 3) << bad;
    }
    // The replace call swaps all 65 blanks for the row of on words, so no blank reaches the line.
    // A list this long is refused with 7, although the short one above was taken.
    EXPECT_EQ(errorOf(run("set,/par/lock/gps/sat," + std::string("{") + std::string(65, ' ').replace(0, 65, "on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on") + "}")), 7);

    // BeiDou: one command, and a refusal is reported as for the other systems.
    module.sent.clear();
    module.answer("sst,+C07", 1);
    EXPECT_EQ(errorOf(run("set,/par/lock/beidou/sat/7,on")), 25);
    EXPECT_EQ(module.sent, Sent{"sst,+C07"});
}

TEST_F(SetLockPos, GlonassRebuildFollowsSlotAndChannelSwitches) {
    // Slot 3 on channel 5, whose switch is off: left out. Slots with an unknown channel stay.
    store("extra.fcnmap._3", "5");
    // Channel switches are stored under the channel plus 7, because channels start at -7: channel
    // 5 is key _12, and channel -7 is key _0 below.
    store("extra.lock.glo.fcn._12", "off");
    EXPECT_TRUE(isOk(run("set,/par/lock/glo/sat/4,on")));
    // One slot change rebuilds the whole system: first all of GLONASS is removed, then the allowed
    // slots are added. The size is asserted because both entries are indexed next.
    ASSERT_EQ(module.sent.size(), 2u);
    EXPECT_EQ(module.sent[0], "sst,-GLONASS");
    EXPECT_EQ(module.sent[1].find("+R03"), std::string::npos);
    EXPECT_NE(module.sent[1].find("+R04"), std::string::npos);
    store("extra.fcnmap._3", "14");

    // Channel 14 and slots 31 and 0 are out of range and answer 7. A slot written with a leading
    // zero is not a valid path and answers 3.
    EXPECT_EQ(errorOf(run("set,/par/lock/glo/fcn/14,on")), 7);
    EXPECT_EQ(errorOf(run("set,/par/lock/glo/sat/31,on")), 7);
    EXPECT_EQ(errorOf(run("set,/par/lock/glo/sat/05,on")), 3);
    EXPECT_EQ(errorOf(run("set,/par/pos/glo/sat/0,on")), 7);
    EXPECT_TRUE(isOk(run("set,/par/lock/glo/fcn/-7,off")));
    EXPECT_EQ(stored("extra.lock.glo.fcn._0"), "off");
    // Both channel switches go back on, since a channel left off would drop its slots from later
    // rebuilds.
    run("set,/par/lock/glo/fcn/-7,on");
    store("extra.lock.glo.fcn._12", "on");

    // The channel list goes out at once through the channel table: channel 7 is slot 24.
    module.sent.clear();
    std::string list = "{";
    // Builds 21 entries, one per channel from -7 to 13. Only the fifteenth is on: 15 - 1 - 7 =
    // channel 7.
    for (int i = 1; i <= 21; ++i) {
        list += std::string(i == 1 ? "" : ",") + (i == 15 ? "on" : "off");
    }
    list += "}";
    EXPECT_TRUE(isOk(run("set,/par/lock/glo/fcn," + list)));
    ASSERT_GE(module.sent.size(), 3u);
    EXPECT_EQ(module.sent[0], "sst,+R24");
    run("set,/par/lock/glo/fcn,on");
}

TEST_F(SetLockPos, UsageListsFromTheWebBackEnd) {
    module.answer("ssu", 0, {"SatelliteUsage, G01+C01"});
    // Two commands in one line. The geo list has ten places, for C01 to C05 and then C59 to C63,
    // so its last entry, off, is C63. The meo list covers the numbers between, and its last entry
    // is C58. Each list gives an adding and a removing command, which makes four.
    const std::string reply = run("set,/par/pos/beidou/geo/sat,{on,on,on,on,on,on,on,on,on,off};"
                                  "set,/par/pos/beidou/meo/sat,{on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,"
                                  "on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,on,"
                                  "on,on,on,on,off}");
    EXPECT_EQ(reply.find("ER"), std::string::npos) << reply;
    ASSERT_GE(module.sent.size(), 4u);
    EXPECT_EQ(module.sent[0], "ssu,+C01+C02+C03+C04+C05+C59+C60+C61+C62");
    EXPECT_EQ(module.sent[1], "ssu,-C63");
    EXPECT_EQ(module.sent[3], "ssu,-C58");
    EXPECT_EQ(stored("par.pos.beidou.geo.sat._63"), "off");
    EXPECT_EQ(stored("par.pos.beidou.meo.sat._58"), "off");

    module.sent.clear();
    // The whole list is checked before anything is sent, so the valid first entry has no effect.
    EXPECT_EQ(errorOf(run("set,/par/pos/beidou/geo/sat,{on,error}")), 7);
    EXPECT_TRUE(module.sent.empty());
    // Satellite 6 belongs to the meo group, so the geo path refuses it.
    EXPECT_EQ(errorOf(run("set,/par/pos/beidou/geo/sat/6,on")), 7);

    // A refused usage list is reported for BeiDou as for the other systems.
    module.answer("ssu", 1);
    EXPECT_EQ(errorOf(run("set,/par/pos/beidou/geo/sat,on")), 1);
    EXPECT_EQ(stored("par.pos.beidou.geo.sat._1"), "on");
    module.answers.clear();
    run("set,/par/pos/beidou/geo/sat,on");
    run("set,/par/pos/beidou/meo/sat,on");
}

TEST_F(SetLockPos, OneSatelliteUsageChecksItsKeyBeforeTheModuleIsTold) {
    module.answer("ssu", 0, {"SatelliteUsage, G01"});
    // The key is looked up before the module is told: 05 does not name the key _5, so no command
    // goes out.
    EXPECT_EQ(errorOf(run("set,/par/pos/gps/sat/05,on")), 3);
    EXPECT_TRUE(module.sent.empty());
    EXPECT_TRUE(isOk(run("set,/par/pos/gps/sat/5,off")));
    EXPECT_EQ(module.sent, Sent{"ssu,-G05"});
    EXPECT_EQ(stored("par.pos.gps.sat._5"), "off");
    // Success without a content line counts as not done: error 25, and the key stays off.
    module.answer("ssu", 0, {});
    EXPECT_EQ(errorOf(run("set,/par/pos/gps/sat/5,on")), 25);
    EXPECT_EQ(stored("par.pos.gps.sat._5"), "off");
    // SBAS is not used in the position: only the key is written.
    module.sent.clear();
    EXPECT_TRUE(isOk(run("set,/par/pos/sbas/sat/120,off")));
    EXPECT_TRUE(module.sent.empty());
    EXPECT_EQ(stored("par.pos.sbas.sat._120"), "off");
    run("set,/par/pos/gps/sat/5,on");
}

TEST_F(SetLockPos, NavigationSystemSwitches) {
    store("par.pos.gps.sat._5", "on");
    module.answer("ssu", 0, {"SatelliteUsage, G01"});
    EXPECT_TRUE(isOk(run("set,/par/pos/navsys/gps,off")));
    EXPECT_EQ(module.sent.back(), "ssu, -GPS");
    EXPECT_EQ(stored("par.pos.navsys.gps"), "off");
    store("par.pos.gps.sat._2", "off");
    // Switching a system back on respects the switches of its satellites. G02 is off, so the
    // adding command goes from G01 straight on to G03, and a second command removes G02. The
    // compared eleven characters end just before the digit that would show this.
    EXPECT_TRUE(isOk(run("set,/par/pos/navsys/gps,on")));
    EXPECT_EQ(module.sent[module.sent.size() - 2].substr(0, 11), "ssu,+G01+G0");
    EXPECT_EQ(module.sent.back(), "ssu,-G02");
    EXPECT_EQ(stored("par.pos.navsys.gps"), "on");
    store("par.pos.gps.sat._2", "on");
    // A list with one or three entries, or with an entry that is no switch, is refused.
    for (const char* bad : {"{on}", "{on,off,on}", "{on,1}"}) {
        EXPECT_EQ(errorOf(run(std::string("set,/par/pos/sys,") + bad)), 7) << bad;
    }
    module.answer("ssu, -GPS", 1);
    EXPECT_EQ(errorOf(run("set,/par/pos/navsys/gps,off")), 4);
    EXPECT_EQ(stored("par.pos.navsys.gps"), "on");
}

TEST_F(SetLockPos, PositioningModeCommandsAndRefusal) {
    // The module command depends on these settings as well as on the mode: with sp on, StandAlone
    // is part of the command.
    store("par.lpm", "off");
    store("par.pos.mode.sp", "on");
    store("par.pos.mode.cd", "off");
    EXPECT_TRUE(isOk(run("set,/par/pos/mode/cur,pf")));
    EXPECT_EQ(module.sent.back(), "spm,Rover,StandAlone+RTKFloat");
    EXPECT_EQ(stored("par.pos.mode.cur"), "pf");
    EXPECT_EQ(owners->calls, (Sent{"ppp pf", "pppb pf"}));

    EXPECT_TRUE(isOk(run("set,/par/pos/mode/cur,pp")));
    // The mode pp hands two numbers to the positioning owner; the change to auto must clear them
    // again.
    EXPECT_EQ(owners->pvt, (std::vector<int>{314, 286}));
    EXPECT_EQ(module.sent.back(), "spm,Rover,StandAlone+RTKFloat");
    EXPECT_TRUE(isOk(run("set,/par/pos/mode/cur,auto")));
    EXPECT_EQ(module.sent.back(), "spm,Rover,StandAlone+DGNSS+SBAS+RTKFloat+RTKFixed+SBAS");
    EXPECT_TRUE(owners->pvt.empty());

    EXPECT_EQ(errorOf(run("set,/par/pos/mode/cur,xyz")), 3);
    module.answer("spm", 1);
    // A refused mode leaves auto stored.
    EXPECT_EQ(errorOf(run("set,/par/pos/mode/cur,sp")), 1);
    EXPECT_EQ(stored("par.pos.mode.cur"), "auto");
    module.answers.clear();
    // With sp off the next command names DGNSS alone, without StandAlone.
    EXPECT_TRUE(isOk(run("set,/par/pos/mode/sp,off")));
    EXPECT_TRUE(isOk(run("set,/par/pos/mode/cur,cd")));
    EXPECT_EQ(module.sent.back(), "spm,Rover,DGNSS");
    // A failure can also come from the positioning owner instead of the module. It answers 27, and
    // the mode stays cd.
    owners->pvtResult = 3;
    EXPECT_EQ(errorOf(run("set,/par/pos/mode/cur,pd")), 27);
    EXPECT_EQ(stored("par.pos.mode.cur"), "cd");
}

TEST_F(SetLockPos, PositionSettingsTable) {
    // Several rows differ between what is sent and what is kept or answered. The value 12.34 goes
    // out as 12.3 but is stored whole. An interval of 30 is put to the module and refused there
    // (25), while 0 is stopped earlier (19). For inuse, -1 means automatic choice and 1234 a fixed
    // station.
    const struct {
        std::string line;
        int error;
        std::string sent;  // last module command, empty: none checked
    } cases[] = {
        {"set,/par/pos/pd/textr,12.34", 0, "sdca,,12.3,,"},
        {"set,/par/pos/pd/textr,600.5", 7, ""},
        {"set,/par/pos/msint,0", 19, ""},
        {"set,/par/pos/msint,30", 25, "minInterval 30"},
        {"set,/par/pos/msint,100", 0, "minInterval 100"},
        {"set,/par/pos/pd/aflevel,\"low\"", 0, "setRAIMLevels,mode1"},
        {"set,/par/pos/pd/aflevel,\"Low\"", 7, ""},
        {"set,/par/pos/pd/env,\"open\"", 0, "setRAIMLevels,on"},
        {"set,/par/pos/pd/inuse,1234", 0, "setDiffCorrUsage, , , manual, 1234"},
        {"set,/par/pos/pd/inuse,-1", 0, "setDiffCorrUsage, , , auto"},
        {"set,/par/pos/elm,15", 0, "sem, PVT, 15"},
        {"set,/par/pos/cd/maxage,30", 0, "sdca,30"},
        {"set,/par/pos/cd/maxage,\"30,5\"", 7, ""},
        {"set,/par/pos/cd/maxage,-3", 7, ""},
        {"set,/par/pos/cd/maxage,2.5", 7, ""},
        {"set,/par/pos/pd/reset,on", 0, "exeResetNavFilter,AmbRTK"},
        {"set,/par/pos/pd/mode,\"delay\"", 25, ""},
        {"set,/par/pos/pdop,1", 25, ""},
        {"set,/par/pos/rtk/elm,1", 25, ""},
        {"set,/par/pos/pd/dyn,1", 0, ""},
        {"set,/par/pos/rtk/fullreset,1", 7, ""},
        {"set,/par/pos/rtk/ifr,on", 7, ""},
        {"set,/par/pos/rtk/ifr,5000", 0, ""},
        {"set,/par/pos/rtk/nothere,on", 3, ""},
        {"set,/par/pos/ppp/source,1", 3, ""},
        {"set,/par/pos/abc/sat/1,on", 3, ""},
        {"set,/par/pos/pd/nbeam/mode,off", 0, ""},
        {"set,/par/pos/rtk/debug/mode,on", 0, "sso,Stream3,,+MeasExtra"},
    };
    // The rows share their settings and must stay in order: aflevel is set to low first and ends
    // as high because the later env row writes it too.
    for (const auto& c : cases) {
        module.sent.clear();
        EXPECT_EQ(errorOf(run(c.line)), c.error) << c.line;
        if (!c.sent.empty()) {
            ASSERT_FALSE(module.sent.empty()) << c.line;
            EXPECT_EQ(module.sent.back(), c.sent) << c.line;
        } else if (c.error != 0) {
            EXPECT_TRUE(module.sent.empty()) << c.line;
        }
    }
    EXPECT_EQ(stored("par.pos.pd.textr"), "12.34");
    EXPECT_EQ(stored("par.pos.pd.aflevel"), "high");
    EXPECT_EQ(stored("par.rtk.canopy"), "off");
    // The reset acts once; its key reads off afterwards although the line said on.
    EXPECT_EQ(stored("par.pos.pd.reset"), "off");
    EXPECT_EQ(stored("par.pos.cd.maxage"), "30");

    module.answer("sem", 1);
    EXPECT_EQ(errorOf(run("set,/par/pos/elm,20")), 1);
    EXPECT_EQ(stored("par.pos.elm"), "15");
    module.answer("exeResetNavFilter", 1);
    EXPECT_EQ(errorOf(run("set,/par/pos/pd/reset,on")), 27);

    module.answers.clear();
    // The reply holds two signal lists, and the switched signal has to disappear from both of
    // them.
    module.answer("gnu", 0, {"SignalUsage, GPSL1CA+GPSL2C+GALL1BC, GPSL1CA+GPSL2C"});
    EXPECT_TRUE(isOk(run("set,/par/pos/rtk/measures/gps/l2c,off")));
    EXPECT_EQ(module.sent.back(), "snu, GPSL1CA+GALL1BC, GPSL1CA");
    module.answer("snu", 1);
    EXPECT_EQ(errorOf(run("set,/par/pos/rtk/measures/glo/l3,on")), 27);

    // List elements go to numbered keys starting at _0, stored in exponent form with six decimals.
    EXPECT_TRUE(isOk(run("set,/par/pos/pld,{1.5,-2}")));
    EXPECT_EQ(stored("par.pos.pld._0"), "1.500000e+00");
    EXPECT_EQ(stored("par.pos.pld._1"), "-2.000000e+00");
}

// The rover converter keeps the interval between changes of the settings: a set reaches its next block.
TEST_F(SetLockPos, AnIntervalSetReachesTheRoverConverterAtTheNextBlock) {
    ConfigUtil::getInstance().initLogger();
    DebugLogger::getInstance().getLogger("ConfigUtil").setLevel(Poco::Message::PRIO_INFORMATION);
    // The converter is created once, before any interval is set, so the results below show that it
    // follows later changes.
    auto buffer = std::make_shared<RecStateSafeBuf>(20, nullptr);
    SbfToRecStateConverter converter(buffer, Poco::Logger::get("SetLockPosRover"));
    // Feeds one epoch, the measurements followed by the position for the same time and week, and
    // tells whether the converter then has an epoch ready.
    const auto epochAt = [&](std::uint32_t tow) {
        for (const auto& block : {roverepoch::measEpoch(tow, 2124, {roverepoch::Type1{}}),
                                  roverepoch::pvtCartesian(tow, 2124)}) {
            converter.process(block.data(), block.size());
        }
        return converter.isEpochReady();
    };
    ASSERT_TRUE(isOk(run("set,/par/pos/msint,1000")));
    EXPECT_TRUE(epochAt(1000));
    ASSERT_TRUE(isOk(run("set,/par/pos/msint,5000")));
    // Epochs are chosen by multiples of the interval, not by the time since the last one: 6000
    // comes 5000 after 1000 but is no multiple of 5000, while 10000 is.
    EXPECT_FALSE(epochAt(6000));
    EXPECT_TRUE(epochAt(10000));
    ASSERT_TRUE(isOk(run("set,/par/pos/msint,1000")));
    // Back at 1000, the very next second counts again.
    EXPECT_TRUE(epochAt(11000));
}

}  // namespace
