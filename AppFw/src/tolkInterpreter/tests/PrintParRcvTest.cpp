// /par/rcv: identity, running time and versions; the module's identification report is asked
// anew by every leaf.
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "ScriptedModule.h"
#include "TestSupport.h"
#include "TestTerminal.h"
#include "platform/RootPath.h"
#include "util/ReceiverInfo.h"

namespace {

const char* const kIdentify = "lif, identification";

class PrintParRcv : public ::testing::Test {
  protected:
    void SetUp() override { printtest::loadConfig(); }
    std::string answer(const std::string& rest, int verbose = 0) {
        return printtest::printedAt(term, "/" + rest, verbose);
    }
    void report(std::vector<std::string> lines) { module->answers[kIdentify] = std::move(lines); }

    TestTerminal term;
    printtest::ScriptedModuleApp app;
    printtest::ScriptedModuleApp::Module* module = app.module;
};

}  // namespace

TEST_F(PrintParRcv, IdentifierKeepsSixteenCharactersWithoutBlanks) {
    // The process-wide identity was made when the configuration loaded, with no board identifier.
    EXPECT_EQ(answer("par/rcv/id"), "0:--notavailabl");
    EXPECT_EQ(answer("par/rcv/id/x"), "3:");
    // The blanks count among the sixteen characters, then go.
    std::filesystem::create_directories(platform::rooted("/etc/zek"));
    testsupport::writeFile(platform::rooted("/etc/zek/device_id"), "ABCD EFGH IJKL MNOP QRST\n");
    EXPECT_EQ(zek::ReceiverInfo().id(16), "ABCDEFGHIJKLM");
    std::filesystem::remove(platform::rooted("/etc/zek/device_id"));
}

TEST_F(PrintParRcv, VersionsOfTheApplicationBoardAndImu) {
    const std::string main = answer("par/rcv/ver/main");
    EXPECT_TRUE(std::regex_match(main, std::regex("0:\"[^\"]+\""))) << main;
    EXPECT_TRUE(std::regex_match(answer("par/rcv/uptime"), std::regex("0:(\\d\\dy)?\\d+d\\d\\dh\\d\\dm\\d\\ds")));
    // No hardware revision stored: a value, not a failure.
    EXPECT_EQ(answer("par/rcv/ver/pwr/hw"), "0:Unknown");
    // No IMU controller has reported anything.
    for (const char* leaf : {"sn", "hw", "fw"}) {
        EXPECT_EQ(answer(std::string("par/rcv/ver/imu/") + leaf), "0:undefined") << leaf;
    }
    EXPECT_EQ(answer("par/rcv/ver/imu", 1), "0:={fw=undefined,hw=undefined,sn=undefined}");
}

TEST_F(PrintParRcv, ModuleIdentificationSearches) {
    struct Case {
        std::vector<std::string> lines;
        const char *fw, *rx, *sn, *hw;
    };
    const Case cases[] = {
        {{"<hardware name=\"mosaic-X5\" serialnumber=\"SN3900001\"/>", "<firmware version=\"4.14.4\"/>",
          "<gnssfw version=\"4.14.4-sim\"/>", "<mainboard type=\"mosaic-X5\" revision=\"1\"/>"},
         "4.14.4", "4.14.4-sim", "SN3900001", "mosaic-X5"},
        // An underscore is not a version character: the scan goes on to the next line. "gnssfw"
        // never gives the firmware; "SN" without digits and an empty board type give nothing.
        {{"firmware version=\"4_14\"", "gnssfw version=\"9.9\" SN x mainboard type=\"\"",
          "firmware version=\"4.15.0\" mainboard type=\"X5", "SN4712 mainboard type=\"B\""},
         "4.15.0", "9.9", "SN4712", "B"},
        // Nothing found: the empty text, still a success.
        {{"---->", "nothing here"}, "", "", "", ""},
    };
    for (const auto& c : cases) {
        report(c.lines);
        EXPECT_EQ(answer("par/rcv/ver/gnss/fw"), std::string("0:") + c.fw);
        EXPECT_EQ(answer("par/rcv/ver/gnss/rx"), std::string("0:") + c.rx);
        EXPECT_EQ(answer("par/rcv/ver/gnss/sn"), std::string("0:") + c.sn);
        EXPECT_EQ(answer("par/rcv/ver/gnss/hw"), std::string("0:") + c.hw);
    }
}

TEST_F(PrintParRcv, EveryLeafAsksTheModuleAndSilenceFails) {
    report({"<firmware version=\"4.14.4\"/>", "<gnssfw version=\"4.14.4-sim\"/>", "serialnumber=\"SN1\"",
            "<mainboard type=\"mosaic-X5\"/>"});
    EXPECT_EQ(answer("par/rcv/ver/gnss", 1), "0:={fw=4.14.4,hw=mosaic-X5,rx=4.14.4-sim,sn=SN1}");
    EXPECT_EQ(module->timesSent(kIdentify), 4);

    // A silent module fails every node that encloses a module leaf.
    module->answers.erase(kIdentify);
    EXPECT_EQ(answer("par/rcv/ver/gnss/fw"), "2:");
    EXPECT_EQ(answer("par/rcv/ver/gnss"), "2:");
    EXPECT_EQ(answer("par/rcv"), "2:");
    EXPECT_EQ(answer("par/rcv/ver/main").substr(0, 3), "0:\"");
}
