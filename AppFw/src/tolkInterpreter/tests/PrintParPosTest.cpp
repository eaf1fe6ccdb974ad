// /par/pos and its children: configuration and module leaves, satellite lists, GLONASS
// channels, the RTK and PD nodes and the PPP parameter nodes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "ScriptedModule.h"
#include "TestTerminal.h"
#include "config/ConfigUtil.h"
#include "positioningCorrectionSubsystem/params/PositioningParams.h"
#include "tolkInterpreter/PrintParPos.h"
#include "tolkInterpreter/PrintTreeRoot.h"

using tolk::remote::print::TolkVerboseState;
using tolk::remote::print::TPB_Top;

namespace {

// The leaves here draw on three sources: the configuration, module replies and the registered
// parameter objects. The fixture provides the first two, and a test registers the third where it
// needs them.
class PrintParPosNodes : public ::testing::Test {
  protected:
    void SetUp() override { printtest::loadConfig(); }

    // "result:text" of a print of the root, the command's path being "/" + rest.
    std::string printed(const std::string& rest, int verbose = 0) { return printtest::printedAt(term, "/" + rest, verbose); }
    // The tree gets the path both without and with its leading slash, as in a print.
    std::string listed(const std::string& rest) {
        std::string out;
        const int result = TPB_Top::getInstance().List(rest, term, out, "/" + rest);
        return std::to_string(result) + ":" + out;
    }

    TestTerminal term;
    printtest::ScriptedModuleApp app;
    printtest::ScriptedModuleApp::Module* module = app.module;
};

struct PrintCase {
    const char* rest;
    const char* answer;
};

// A PPP parameter object that fails or answers as told and records what it was asked.
struct RecordingPpp : ppp::PppParams {
    // Fills the text even when result is set to a failure, so a test can see whether the node
    // passes text and number on together.
    int printPar(const std::string& path, std::string& out) override {
        asked.push_back(path);
        out = "{p}";
        return result;
    }
    int listPar(const std::string&, std::string& out) const override {
        out = "{a,b}";
        return 0;
    }
    int result = 0;
    std::vector<std::string> asked;
};

}  // namespace

TEST_F(PrintParPosNodes, LeavesOfPos) {
    // /par/pos/mode joins its three leaves as cd, cur, sp. An extra element is ignored by
    // dion/mode but refused with 3 by mode/cd. pdop has no value and answers 25 with the text N/A.
    // Satellite 33 and channel 14 lie just past their ranges.
    for (const PrintCase& c : {PrintCase{"par/pos/mode/cd", "0:off"}, {"par/pos/mode/sp", "0:on"},
                               {"par/pos/mode/cur", "0:pd"}, {"par/pos/mode/cd/x", "3:"},
                               {"par/pos/mode", "0:{off,pd,on}"}, {"par/pos/cd/src/sbas", "0:off"},
                               {"par/pos/sys", "0:{on,off}"}, {"par/pos/msint", "0:50"},
                               {"par/pos/cd/maxage", "0:60.000000"}, {"par/pos/elm", "0:10"},
                               {"par/pos/pdop", "25:N/A"}, {"par/pos/dion/mode", "0:off"},
                               {"par/pos/dion/mode/x", "0:off"}, {"par/pos/nothing", "3:"},
                               {"par/pos/gps/sat/1", "0:y"}, {"par/pos/gps/sat/7", "0:n"},
                               {"par/pos/gps/sat/33", "3:"}, {"par/pos/gps/sat/1/x", "3:"},
                               {"par/pos/gps/sat/32", "0:y"}, {"par/pos/glo/sat", "0:{}"},
                               {"par/pos/glo/fcn/-7", "0:n"}, {"par/pos/glo/fcn/14", "3:"},
                               {"par/pos/glo/fcn/0/x", "3:"}}) {
        EXPECT_EQ(printed(c.rest), c.answer) << c.rest;
    }
    // The missing boolean fails its leaf; a missing text stays empty.
    ConfigUtil& config = ConfigUtil::getInstance();
    config.remove("par.pos.mode.cd");
    config.remove("par.pos.navsys.gln");
    EXPECT_EQ(printed("par/pos/mode/cd"), "1:");
    // The empty text keeps its place behind the comma, so the result stays 0 and the first value
    // can still be told from the second.
    EXPECT_EQ(printed("par/pos/sys"), "0:{on,}");
    // Puts the removed keys back, since the singleton keeps the change beyond this test.
    config.addString("par.pos.mode.cd", "off");
    config.addString("par.pos.navsys.gln", "off");

    // The channel flags come from the extra section, channel -7 from the first key.
    config.addString("extra.pos.glo.fcn._0", "on");
    // The key's number minus 7 is the channel, so _0 is channel -7 and _20 is channel 13, the two
    // ends of the list.
    config.addString("extra.pos.glo.fcn._20", "on");
    EXPECT_EQ(printed("par/pos/glo/fcn/-7"), "0:y");
    EXPECT_EQ(printed("par/pos/glo/fcn/13"), "0:y");
    EXPECT_EQ(printed("par/pos/glo/fcn"), "0:{y,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,y}");
    const std::string verbose = printed("par/pos/glo/fcn", 1);
    EXPECT_EQ(verbose.substr(0, 15), "0:={-7=y,-6=n,-") << verbose;
    // Removed again because a leftover flag would turn the default n into y for later tests.
    config.remove("extra.pos.glo.fcn._0");
    config.remove("extra.pos.glo.fcn._20");
}

TEST_F(PrintParPosNodes, ListsAndSatelliteNumbers) {
    // Satellites in ascending number; a stored name without a number is no satellite.
    EXPECT_EQ(printed("par/pos/gps/sat", 1).rfind("0:={1=y,7=n,32=y", 0), 0u);
    const std::string list = listed("par/pos");
    // A leaf that can be printed but has no value is left out of the list; elm below /par/pos/rtk
    // is treated the same way.
    EXPECT_EQ(list.find("pdop"), std::string::npos) << list;
    // A list names the satellites that are stored, here 1, 7 and 32, and not their values.
    EXPECT_NE(list.find("gps={sat={1,7,32"), std::string::npos) << list;
    EXPECT_EQ(list.rfind("0:={beidou={geo={sat},meo={sat}},cd={maxage,src={sbas}},dion={mode},elm,", 0), 0u) << list;
    EXPECT_NE(list.find(",ppp,pppb,"), std::string::npos) << list;
    EXPECT_EQ(listed("par/pos/rtk").find("elm"), std::string::npos);

    ConfigUtil& config = ConfigUtil::getInstance();
    for (int satellite = 120; satellite <= 158; ++satellite) {
        // Even numbers are on and odd ones off, so the ends 120 and 158 print y, and 121 and 157
        // print n.
        config.addString("par.pos.sbas.sat._" + std::to_string(satellite), satellite % 2 ? "off" : "on");
    }
    // This number does not fit into 32 bits. The list must still start at 120 and contain 158 with
    // it in the store.
    config.addString("par.pos.sbas.sat._99999999999", "on");
    const std::string sbas = printed("par/pos/sbas/sat", 1);
    EXPECT_EQ(sbas.substr(0, 18), "0:={120=y,121=n,12") << sbas;
    EXPECT_NE(sbas.find(",158=y"), std::string::npos) << sbas;
    EXPECT_EQ(printed("par/pos/sbas/sat/157"), "0:n");
    config.remove("par.pos.sbas");
}

TEST_F(PrintParPosNodes, ModuleReplies) {
    struct ReplyCase {
        const char* command;
        std::vector<std::string> reply;
        const char* rest;
        const char* answer;
    };
    // maxage takes the first field that holds something: ", , 12.5" gives 12.5. A wrong name or no
    // number gives 1. elm takes the PVT line, where /par/lock/elm takes the Tracking line. vrs is
    // on for VRS and off for another or missing value, but fails with 1 when the settings line is
    // absent.
    for (const ReplyCase& c : std::vector<ReplyCase>{
             {"gdca", {"$R: gdca", "  DiffCorrMaxAge, 3600.0, 10.0"}, "par/pos/cd/maxage", "0:3600.000000"},
             {"gdca", {"$R: gdca", "  DiffCorrMaxAge, , 12.5"}, "par/pos/cd/maxage", "0:12.500000"},
             {"gdca", {"$R: gdca", "  DiffCorrUsage, 3600.0"}, "par/pos/cd/maxage", "1:"},
             {"gdca", {"$R: gdca", "  DiffCorrMaxAge, abc"}, "par/pos/cd/maxage", "1:"},
             {"gdca", {"$R: gdca", "  DiffCorrMaxAge"}, "par/pos/cd/maxage", "1:"},
             {"gdca", {"$R: gdca"}, "par/pos/cd/maxage", "1:"},
             {"gem", {"$R: gem", "  ElevationMask, Tracking, 5", "  ElevationMask, PVT, 10"}, "par/pos/elm", "0:10"},
             {"gem", {"$R: gem", "  ElevationMask, Tracking, 5"}, "par/pos/elm", "1:"},
             {"gem", {}, "par/pos/elm", "1:"},
             {"gnrc", {"$R: gnrc", "  NetworkRTKConfig, VRS"}, "par/pos/pd/vrs", "0:on"},
             {"gnrc", {"$R: gnrc", "  NetworkRTKConfig, auto"}, "par/pos/pd/vrs", "0:off"},
             {"gnrc", {"$R: gnrc", "  NetworkRTKConfig"}, "par/pos/pd/vrs", "0:off"},
             {"gnrc", {"$R: gnrc"}, "par/pos/pd/vrs", "1:"},
             {"gpm", {"$R: gpm", "  PVTMode, Rover, all"}, "par/pos/pd/dyn", "0:1"},
             {"gpm", {"$R: gpm", "  PVTMode, Static, all"}, "par/pos/pd/dyn", "0:0"},
             {"gpm", {"$R: gpm", "  PVTMode, Static, all"}, "par/pos/pd/fixpos", "0:off"},
             {"gpm", {"$R: gpm"}, "par/pos/pd/fixpos", "6:"},
         }) {
        // Keeps the reply that was set before and restores it after the print, so a case does not
        // affect the next one that uses another command.
        const std::vector<std::string> before = module->answers[c.command];
        module->answers[c.command] = c.reply;
        EXPECT_EQ(printed(c.rest), c.answer) << c.rest << " " << (c.reply.empty() ? "" : c.reply.back());
        module->answers[c.command] = before;
    }
    // A failing leaf ends the print of its node with its number.
    module->answers["gem"] = {};
    // The mask fails with 1 as in the table above, and the node returns that number with no text
    // from the leaves before it.
    EXPECT_EQ(printed("par/pos"), "1:");
    module->answers["gem"] = {"$R: gem", "  ElevationMask, PVT, 10"};
}

TEST_F(PrintParPosNodes, RtkAndPdNodes) {
    // These are the answers with no parameter object registered. The missing b2s settings leave
    // four empty places. maxsat and fkp ignore an extra element, while minsat refuses it with 3.
    for (const PrintCase& c :
         {PrintCase{"par/pos/rtk/measures/bds/b2s", "0:{,,,}"}, {"par/pos/rtk/elm", "25:N/A"},
          {"par/pos/rtk/fullreset", "0:off"}, {"par/pos/rtk/debug/mode", "0:"}, {"par/pos/pd/afperiod", "0:1.0"},
          {"par/pos/pd/maxsat", "0:64"}, {"par/pos/pd/maxsat/x", "0:64"}, {"par/pos/pd/fkp", "0:off"},
          {"par/pos/pd/fkp/x", "0:off"}, {"par/pos/pd/netrtk", "0:off"}, {"par/pos/pd/minsat", "0:6"},
          {"par/pos/pd/minsat/x", "3:"}, {"par/pos/pd/textr", "0:10"}, {"par/pos/pd/pen", "0:20"},
          {"par/pos/pd/mode", "0:delay"}, {"par/pos/pd/aflevel", "0:"}, {"par/pos/pd/reset", "0:off"},
          {"par/pos/pd/env", "0:"}, {"par/pos/pd/nbeam/gain", "0:100.000"}}) {
        EXPECT_EQ(printed(c.rest), c.answer) << c.rest;
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    const char* const b2s[] = {"b2i", "b2a", "b2b", "b2ab"};
    for (int i = 0; i < 4; ++i) {
        // Even positions are on, so the expected order is on, off, on, off, and a swap of two
        // neighbours would be noticed.
        config.addString(std::string("par.pos.rtk.measures.bds.b2s.") + b2s[i], i % 2 ? "off" : "on");
    }
    config.addString("par.pos.pd.pen", "2.5");
    config.addString("par.pos.pd.mode", "extrap");
    // The parameter set shows what it loaded, not the store's text.
    RtkConfigManager loaded;
    // Must come after the keys are stored, because the object prints the values it took over at
    // this point.
    loaded.loadParams();
    // The slots are RTK, then PPP, then PPPB. The pointer refers to a local object, so it is taken
    // out below before the test ends; the two null slots leave PPP without an object.
    positioning::setParamObjects({&loaded, nullptr, nullptr});
    EXPECT_EQ(printed("par/pos/rtk/measures/bds/b2s"), "0:{on,off,on,off}");
    EXPECT_EQ(printed("par/pos/pd/pen"), "0:2.5");
    EXPECT_EQ(printed("par/pos/pd/mode"), "0:extrap");
    // Whole nodes in key order, the print-only leaf of /par/pos/rtk left out.
    EXPECT_EQ(printed("par/pos/rtk", 1), "0:={debug={mode=},fullreset=off,measures={bds={b2s={on,off,on,off}}}}");
    const std::string pd = printed("par/pos/pd", 1);
    // The stored pen and mode show up beside values that stayed at their defaults and dyn, which
    // comes from the module's reply.
    EXPECT_EQ(pd.rfind("0:={aflevel=,afperiod=1.0,dyn=1,env=,fixpos=on,fkp=off,maxsat=64,minsat=6,mode=extrap,", 0), 0u) << pd;
    EXPECT_NE(pd.find(",netrtk=off,pen=2.5,reset=off,textr=10,vrs=off}"), std::string::npos) << pd;
    positioning::setParamObjects({});
    config.remove("par.pos.rtk.measures");
    config.remove("par.pos.pd.pen");
    config.remove("par.pos.pd.mode");

    RtkConfigManager manager;
    std::string out = "kept";
    // An unknown name returns 1 and leaves the caller's text untouched, which the preset "kept"
    // makes visible.
    EXPECT_EQ(manager.printParPd("elm", out), 1);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(manager.printParPd("period", out), 0);
    EXPECT_EQ(out, "1.000000");
    // The period comes back in whole thousandths: 0.0015 is 1.5 thousandths and prints as
    // 0.002000. The change shows after loadParams, not when the key is stored.
    config.addString("par.pos.pd.period", "0.0015");
    manager.loadParams();
    EXPECT_EQ(manager.printParPd("period", out), 0);
    EXPECT_EQ(out, "0.002000");
    config.remove("par.pos.pd.period");
}

TEST(PrintParPosValues, ExtractAndConvertLastValue) {
    struct Case {
        const char* line;
        int result;
        const char* out;
    };
    // The number is what follows the last comma; spaces and line ends behind it are accepted, and
    // 128 is turned into 0. A fraction, trailing letters or nothing behind the comma give 25, and
    // a line without a comma gives 1. On failure out keeps its "-".
    for (const Case& c : {Case{"RTCMv3Formatting, 1, 128", 0, "0"}, {"a, 5 \r\n", 0, "5"}, {"a,-3", 0, "-3"},
                          {"a, 7.5", 25, "-"}, {"a, 12x", 25, "-"}, {"a,", 25, "-"}, {"no comma", 1, "-"}}) {
        std::string out = "-";
        EXPECT_EQ(tolk::remote::print::extractAndConvertLastValue(c.line, out), c.result) << c.line;
        EXPECT_EQ(out, c.out) << c.line;
    }
}

TEST_F(PrintParPosNodes, PppNodesHandTheirPathsToTheEngines) {
    // Before the subsystem registers its objects the stand-ins answer with the reset values.
    EXPECT_EQ(printed("par/pos/ppp").substr(0, 10), "0:{terra,8");
    // The two engines have their own nodes but accept the same names; an unknown name is refused
    // with 3.
    EXPECT_EQ(printed("par/pos/pppb/elm"), "0:8.000000");
    EXPECT_EQ(printed("par/pos/pppb/nothere"), "3:");

    RecordingPpp rover;
    RecordingPpp base;
    // Registers local objects, rover for ppp and base for pppb. The reset at the end must stay, or
    // the tree would keep pointers to objects that no longer exist.
    positioning::setParamObjects({nullptr, &rover, &base});
    EXPECT_EQ(printed("par/pos/ppp"), "0:{p}");
    EXPECT_EQ(printed("par/pos/ppp", 1), "0:={p}");
    EXPECT_EQ(printed("par/pos/ppp/elm"), "0:{p}");
    // The node passes on the rest of the path: nothing for a plain print, ":on" for a verbose one
    // and "elm" for the leaf. The record is compared here, before the later prints add to it.
    EXPECT_EQ(rover.asked, (std::vector<std::string>{"", ":on", "elm"}));
    EXPECT_EQ(listed("par/pos/pppb"), "0:{a,b}");
    // The parent's list gives just the names of the two nodes and does not expand them into what
    // the engines list.
    EXPECT_NE(listed("par/pos").find(",ppp,pppb,"), std::string::npos);

    // Addressed directly a failure is the engine's; inside a larger print the node answers 53.
    rover.result = 9;
    // The engine's number and its text both reach the caller.
    EXPECT_EQ(printed("par/pos/ppp"), "9:{p}");
    EXPECT_EQ(printed("par/pos/ppp/elm"), "9:{p}");
    // The larger print replaces the engine's 9 with 53, so the engine's own number is seen only by
    // asking the node directly.
    EXPECT_EQ(printed("par/pos").substr(0, 3), "53:");
    positioning::setParamObjects({});
}
