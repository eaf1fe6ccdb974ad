// /par/ajm, /par/cmr, /par/raw and /par/rtcm: values the module keeps, asked anew at each print.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "ScriptedModule.h"
#include "TestTerminal.h"
#include "config/ConfigUtil.h"

namespace {

// The leaves tested here mostly mirror one module setting each, so a test is a table of replies
// for a command and the answers expected from one path.
class PrintParModule : public ::testing::Test {
  protected:
    void SetUp() override { printtest::loadConfig(); }
    std::string answer(const std::string& path, int verbose = 0) { return printtest::printedAt(term, path, verbose); }
    // Each case: the module's lines for one command, then the leaf's answer.
    struct Case {
        std::vector<std::string> lines;
        const char* expected;
    };
    // Puts in a case's lines, prints the path and compares. The last case's reply stays in place
    // afterwards, so later prints in the same test must set the reply they need.
    void check(const char* command, const char* path, const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            module->answers[command] = c.lines;
            EXPECT_EQ(answer(path), c.expected) << path << " " << (c.lines.size() > 1 ? c.lines[1] : "");
        }
    }

    TestTerminal term;
    printtest::ScriptedModuleApp app;
    printtest::ScriptedModuleApp::Module* module = app.module;
};

}  // namespace

TEST_F(PrintParModule, WideBandMitigation) {
    // A reply without the setting, be it empty or an error line, gives result 0 with no text and
    // is not reported as a failure.
    check("gwbi", "/par/ajm/wb",
          {{{"$R: gwbi", "  WBIMitigation, on"}, "0:on"},
           {{"$R: gwbi", "  WBIMitigation, off"}, "0:off"},
           {{"WBIMitigation, on", "WBIMitigation, off"}, "0:on"},  // the earlier line decides
           {{}, "0:"},
           {{"$R? gwbi: Invalid command!"}, "0:"}});
    EXPECT_EQ(answer("/par/ajm/wb/x"), "3:");
}

TEST_F(PrintParModule, CmrStationIdAndDescription) {
    // The value is what follows the comma, leading space included, so ", 5" prints as " 5".
    // Without a comma there is no field and the leaf fails with 1.
    check("gc2f", "/par/cmr/base/stid",
          {{{"$R: gc2f", "  CMRv2Formatting, 5"}, "0: 5"},
           {{"$R: gc2f", "CMRv2Formatting,5"}, "0:5"},
           {{"$R: gc2f", "CMRv2Formatting 5"}, "1:"},
           {{"$R: gc2f"}, "1:"}});  // a one-line reply has no settings line
    // The reply's fields are printed in the order first, third, second. With a, b and Unknown the
    // output is "a", "", "b", as Unknown becomes an empty text. Quotes are added where the module
    // sent none, and a number of fields other than three gives 1.
    check("gc2m", "/par/cmr/base/desc",
          {{{"$R: gc2m", "  CMRv2Message, \"a\", \"b\", Unknown"}, "0:{\"a\",\"\",\"b\"}"},
           {{"$R: gc2m", "  CMRv2Message, a,, b"}, "0:{\"a\",\"b\",\"\"}"},
           {{"$R: gc2m", "  CMRv2Message, \"\", \"\", \"\""}, "0:{\"\",\"\",\"\"}"},
           {{"$R: gc2m", "  CMRv2Message, a, b"}, "1:"},
           {{"$R: gc2m", "  CMRv2Message, a, b, c, d"}, "1:"},
           {{"$R: gc2m", "  CMRv2Message"}, "1:"},
           {{"$R: gc2m"}, "1:"}});
    // The whole node asks for the description first.
    module->answers["gc2f"] = {"$R: gc2f", "  CMRv2Formatting, 7"};
    module->answers["gc2m"] = {"$R: gc2m", "  CMRv2Message, \"\", \"\", \"\""};
    EXPECT_EQ(answer("/par/cmr", 1), "0:={base={desc={\"\",\"\",\"\"},stid= 7}}");
    // Seven cases in the table above and one whole-node print make eight commands.
    EXPECT_EQ(module->timesSent("gc2m"), 8);
}

TEST_F(PrintParModule, MultipathMitigation) {
    // The first field decides code and the second carrier, which the shortened reply further down
    // confirms: with one field code still answers and carrier fails.
    module->answers["gmm"] = {"$R: gmm", "  MultipathMitigation, off, OFF"};
    EXPECT_EQ(answer("/par/raw/corr/ca/code"), "0:normal");
    EXPECT_EQ(answer("/par/raw/corr/ca/carrier"), "0:mpnew");
    EXPECT_EQ(answer("/par/raw", 1), "0:={corr={ca={carrier=mpnew,code=normal}}}");
    // Two single leaves and two more within the whole node: each leaf sends its own command, and
    // no reply is reused.
    EXPECT_EQ(module->timesSent("gmm"), 4);
    // Too few fields or lines: "wrong command", never a read past the reply.
    module->answers["gmm"] = {"$R: gmm", "  MultipathMitigation, off"};
    EXPECT_EQ(answer("/par/raw/corr/ca/code"), "0:normal");
    EXPECT_EQ(answer("/par/raw/corr/ca/carrier"), "1:");
    module->answers["gmm"] = {"$R: gmm"};
    EXPECT_EQ(answer("/par/raw/corr/ca/code"), "1:");
}

TEST_F(PrintParModule, Rtcm2StationAndSettings) {
    // The station number needs a comma behind it, so the line without "Tb" fails. It is looked for
    // on the reply's second line, and the case with "other" there fails although a matching line
    // follows.
    check("gr2f", "/par/rtcm/base/stid",
          {{{"$R: gr2f", "  RTCMv2Formatting,123,Tb"}, "0:123"},
           {{"$R: gr2f", "  RTCMv2Formatting, 123, Tb"}, "0: 123"},
           {{"$R: gr2f", "  RTCMv2Formatting, 123"}, "1:"},
           {{"$R: gr2f", "other", "  RTCMv2Formatting, 1, Tb"}, "1:"},
           {{"$R: gr2f"}, "1:"}});
    // The text leaf adds quotes, even around a missing value; the version leaf prints its value
    // bare.
    EXPECT_EQ(answer("/par/rtcm/base/text/gps"), "0:\"\"");
    EXPECT_EQ(answer("/par/rtcm/rover/ver"), "0:");
    ConfigUtil& c = ConfigUtil::getInstance();
    c.addString("par.rtcm.base.text.gps", "HELLO");
    c.addString("par.rtcm.base.ver", "2.3");
    EXPECT_EQ(answer("/par/rtcm/base/text/gps"), "0:\"HELLO\"");
    EXPECT_EQ(answer("/par/rtcm/base/ver"), "0:2.3");
    // Removes the section so that later tests again see these settings as missing.
    c.remove("par.rtcm");
}
