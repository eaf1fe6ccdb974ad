// /msg: message families and message sets read from the configuration.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "TestTerminal.h"
#include "tolkInterpreter/PrintTreeRoot.h"

using namespace tolk::remote::print;

namespace {

class PrintMsg : public ::testing::Test {
  protected:
    void SetUp() override { printtest::loadConfig(); }

    std::string printed(const std::string& path, int verbose = 0) { return printtest::printedAt(term, path, verbose); }
    std::string listed(const std::string& path) {
        std::string out;
        // List takes the path without its leading slash, but also gets the full path as its last
        // argument. The tree is one shared instance, unlike the separate nodes made in the tests.
        const int result = TPB_Top::getInstance().List(path.substr(1), term, out, path);
        return std::to_string(result) + ":" + out;
    }

    TestTerminal term;
};

}  // namespace

TEST_F(PrintMsg, KeyWalkHelpers) {
    std::ostringstream os;
    std::vector<std::string> seen;
    // The callback writes only the name; the comma between names comes from iterateKeys.
    EXPECT_EQ(iterateKeys("msg.rvs", os, [&](const std::string& n) { seen.push_back(n); os << n; }), 0);
    EXPECT_EQ(os.str(), "PV,PO");
    // The two codes tell a key that exists without children (9) from one that is missing (6). In
    // neither case is the callback called, so seen keeps its two names.
    EXPECT_EQ(iterateKeys("msg.cmr", os, [&](const std::string& n) { seen.push_back(n); }), 9);
    EXPECT_EQ(iterateKeys("msg.none", os, [&](const std::string& n) { seen.push_back(n); }), 6);
    EXPECT_EQ(seen.size(), 2u);
    // The underscore is dropped only at the start and only before a digit, so "_1004" becomes
    // "1004" while "_x", "_" and "1_2" stay.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"_1004", "1004"}, {"_x", "_x"}, {"_", "_"}, {"PV", "PV"}, {"", ""}, {"1_2", "1_2"}}) {
        EXPECT_EQ(cleanupUnderscore(in), out) << in;
    }
}

TEST_F(PrintMsg, FamiliesAndMessages) {
    struct Case {
        const char* path;
        int verbose;
        const char* answer;
    };
    // A message prints as four figures: two with two decimals, a decimal whole number and a hex
    // number. An empty family succeeds with "{}", while an unknown family or message gives 3.
    for (const Case& c : {
             Case{"/msg/rvs/PV", 0, "0:{1.00,0.50,0,0x0}"},
             {"/msg/rvs/PO", 1, "0:={2.00,0.00,3,0xff}"},
             {"/msg/rtcm3/1004", 0, "0:{1.00,0.00,0,0x0}"},
             {"/msg/rtcm3", 1, "0:={1004={1.00,0.00,0,0x0}}"},
             {"/msg/rvs", 0, "0:{{1.00,0.50,0,0x0},{2.00,0.00,3,0xff}}"},
             {"/msg/rtcm", 0, "0:{}"},
             {"/msg/rvs/XX", 0, "3:"},
             {"/msg/rvs/PV/x", 0, "3:"},
             // Typed elements that the store would read as a deeper key or a selector.
             {"/msg/rvs/PV.period", 0, "3:"},
             {"/msg/rvs/PV[@x]", 0, "3:"},
             {"/msg/nothing", 0, "3:"},
         }) {
        EXPECT_EQ(printed(c.path, c.verbose), c.answer) << c.path;
    }
    // A family whose key is missing: 6, which would end a whole print.
    TPBMsgPrinter missing("msg/nofamily");
    std::string out;
    // The printer is made directly because the tree has no such family and would answer 3 before
    // reaching it.
    EXPECT_EQ(missing.Print("", term, TolkVerboseState{}, out), 6);
    EXPECT_EQ(out, "");
    // Unlike Print, the list of a missing family succeeds and shows no entries.
    EXPECT_EQ(missing.List("", term, out, ""), 0);
    EXPECT_EQ(out, "={}");
}

TEST_F(PrintMsg, MessageSetsFallBackToTheMessage) {
    const std::string entries = "{1.00,0.50,0,0x0},{2.00,0.00,3,0xff},{10.00,1.00,2,0x0}";
    EXPECT_EQ(printed("/msg/def1"), "0:{" + entries + "}");
    EXPECT_EQ(printed("/msg/def1", 1),
              "0:={rvs/PV={1.00,0.50,0,0x0},rvs/PO={2.00,0.00,3,0xff},nmea/GGA={10.00,1.00,2,0x0}}");
    // A family name below a set selects the entries that begin with it, and their names keep the
    // family in front.
    EXPECT_EQ(printed("/msg/def1/rvs", 1), "0:={rvs/PV={1.00,0.50,0,0x0},rvs/PO={2.00,0.00,3,0xff}}");
    EXPECT_EQ(printed("/msg/def1/rvs/PV"), "0:{1.00,0.50,0,0x0}");
    EXPECT_EQ(printed("/msg/def1/nmea/GGA", 1), "0:={10.00,1.00,2,0x0}");
    // A missing message of a known family gives 3, but a typed family that matches nothing,
    // brackets included, gives an empty group with 0.
    EXPECT_EQ(printed("/msg/def1/nmea/RMC"), "3:");
    EXPECT_EQ(printed("/msg/def1/rv[s"), "0:{}");
    // A set not named "def..." has no printer of its own: the plain configuration values.
    EXPECT_EQ(printed("/msg/other/rvs/PV/period"), "0:7");

    const std::string whole = printed("/msg", 1);
    // Searching backwards from position 0 can match only there, so this fixes how the answer
    // begins: the empty cmr family is shown, and def1 follows.
    EXPECT_EQ(whole.rfind("0:={cmr={},def1={rvs/PV={1.00,0.50,0,0x0},", 0), 0u) << whole;
    EXPECT_NE(whole.find(",rtcm3={1004={1.00,0.00,0,0x0}},rvs={PV={1.00,0.50,0,0x0},PO={2.00,0.00,3,0xff}}}"),
              std::string::npos)
        << whole;
}

TEST_F(PrintMsg, Lists) {
    // A message has nothing to list within its family, yet the same message within a set lists its
    // stored keys. The selector text gives 3 in a family and an empty list in a set.
    for (const auto& [path, answer] : std::vector<std::pair<std::string, std::string>>{
             {"/msg/rvs/PV", "0:"},
             {"/msg/rvs/XX", "3:"},
             {"/msg/rvs/PV[@x]", "3:"},
             {"/msg/rtcm3", "0:={1004}"},
             {"/msg/def1", "0:={rvs/PV,rvs/PO,nmea/GGA}"},
             {"/msg/def1/rvs/PV", "0:={period,phase,flags}"},
             {"/msg/def1/rvs", "0:={PV,PO}"},
             {"/msg/def1/rvs/P[V", "0:={}"},
         }) {
        EXPECT_EQ(listed(path), answer) << path;
    }
}
