// /par/base, /par/rover and /par/rtcm3: the received base values, the module's RTCM 3
// formatting fields and the MSM signal setting.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "ScriptedModule.h"
#include "TestTerminal.h"
#include "config/ConfigUtil.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "tolkInterpreter/TPBParRover.h"

using tolk::remote::print::TPBParRover;

namespace {

// The fixture pairs the print tree with a scripted module, so a test can set both what the rover
// side stored and what the module replies. Answers are compared as "result:text", with 0 for
// success.
class PrintParBaseRover : public ::testing::Test {
  protected:
    void SetUp() override { printtest::loadConfig(); }

    // Takes the path without its leading slash and adds it here; verbose 1 puts "=" and the key
    // names into the text.
    std::string answer(const std::string& rest, int verbose = 0) { return printtest::printedAt(term, "/" + rest, verbose); }

    TestTerminal term;
    printtest::ScriptedModuleApp app;
    // Reads app's member in its initializer, so it must stay declared after app.
    printtest::ScriptedModuleApp::Module* module = app.module;
};

}  // namespace

// The received values live in static members and a singleton that outlast the test. The first
// block expects the empty state, so it must run before anything in this process stores base data.
TEST_F(PrintParBaseRover, RoverShowsWhatItReceived) {
    // Nothing received yet.
    EXPECT_EQ(answer("par/rover/base", 1),
              "0:={ant={cur=got,got={id=}},id=0,pos={got={gps={geo={W84,,,-999.0000},xyz={W84,+0.0000,+0.0000,+0.0000}}}},"
              "rcv={cur=got,got={class=\"\"}}}");
    EXPECT_EQ(answer("par/rover/base/id/x"), "3:");

    TPBParRover::storeBaseID(1021);
    {
        // The inner block ends the lock, so the mutex is free again before the prints below.
        std::lock_guard<std::mutex> lock(TPBParRover::RTCMAntennaID_mutex);
        TPBParRover::RTCMAntennaID = "TRM57971.00     NONE";
    }
    {
        std::lock_guard<std::mutex> lock(TPBParRover::RTCMReceiverType_mutex);
        // The quotes are part of the stored text. The leaf prints what was stored, while an empty
        // receiver type prints as a pair of quotes and an empty antenna id as nothing.
        TPBParRover::RTCMReceiverType = "\"TRIMBLE\"";
    }
    // The first three numbers come back under xyz and the last three values under geo. Numbers get
    // a sign and four decimals, so 104.853 prints as +104.8530.
    MosaicDataCache::getInstance().SetBaseStation(-12.5, 3, 0.0625, "N35d08m04.947738s", "E136d58m39.280580s", 104.853);
    EXPECT_EQ(answer("par/rover/base/id"), "0:1021");
    EXPECT_EQ(answer("par/rover/base/ant/got/id"), "0:TRM57971.00     NONE");
    EXPECT_EQ(answer("par/rover/base/rcv/got/class"), "0:\"TRIMBLE\"");
    EXPECT_EQ(answer("par/rover/base/pos/got/gps/xyz"), "0:{W84,-12.5000,+3.0000,+0.0625}");
    EXPECT_EQ(answer("par/rover/base/pos/got/gps/geo"), "0:{W84,N35d08m04.947738s,E136d58m39.280580s,+104.8530}");

    EXPECT_EQ(answer("par/base/sentrydebug"), "0:off");
    EXPECT_EQ(answer("par/base/sentrydebug/x"), "3:");
}

TEST_F(PrintParBaseRover, Rtcm3FieldsOfTheModule) {
    struct Case {
        std::vector<std::string> reply;
        const char* stid;
        const char* svm;
    };
    // Both leaves read one reply. stid is the field after the name, with its leading space, and
    // needs a comma behind it: "RTCMv3Formatting,12" fails with 1. svm is what follows the last
    // comma, so the same line gives 12. There 128 prints as 0, and 7.5 is no whole number and
    // gives 25.
    for (const Case& c : std::vector<Case>{
             {{"$R: gr3f", "  RTCMv3Formatting, 1234, all, , , 128"}, "0: 1234", "0:0"},
             {{"$R: gr3f", "  RTCMv3Formatting, 0, all, , , 7 \r"}, "0: 0", "0:7"},
             {{"$R: gr3f", "  RTCMv3Formatting, 0, all, , , 7.5"}, "0: 0", "25:"},
             {{"$R: gr3f", "  RTCMv3Formatting,12"}, "1:", "0:12"},
             {{"$R: gr3f", "  RTCMv3Formatting"}, "1:", "1:"},
             {{"$R: gr3f", "  Formatting, 1, 2"}, "1:", "1:"},
             {{"$R: gr3f"}, "1:", "1:"},
         }) {
        // Replaces the previous case's reply before the two prints. The failure message calls
        // back(), so a case needs at least the header line.
        module->answers["gr3f"] = c.reply;
        EXPECT_EQ(answer("par/rtcm3/base/stid"), c.stid) << c.reply.back();
        EXPECT_EQ(answer("par/rtcm3/base/svm"), c.svm) << c.reply.back();
    }
    EXPECT_EQ(answer("par/rtcm3/msm/signals"), "0:def");
    // A missing setting answers 6. The key is put back afterwards because the configuration is a
    // singleton shared with other tests.
    ConfigUtil::getInstance().remove("par.rtcm3.msm.signals");
    EXPECT_EQ(answer("par/rtcm3/msm/signals"), "6:");
    ConfigUtil::getInstance().addString("par.rtcm3.msm.signals", "def");
}
