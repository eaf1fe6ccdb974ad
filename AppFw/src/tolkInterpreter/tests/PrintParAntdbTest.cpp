// The antenna database: its load from the module, lookups, the record texts and /par/antdb.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "ScriptedModule.h"
#include "TestTerminal.h"
#include "tolkInterpreter/AntennaDB.h"
#include "tolkInterpreter/PrintTreeRoot.h"

using namespace tolk::remote::print;

namespace {

// Builds a module reply: two header lines, then the XML. The offsets are given as ready attribute
// text, and an empty one leaves its whole element out, which is how the tests describe an antenna
// without L2.
std::vector<std::string> antennaXml(const std::string& id, const std::string& l1, const std::string& l2) {
    std::vector<std::string> lines = {"$R: lai", "---->", "<?xml version=\"1.0\" ?>", "<Antenna ID=\"" + id + "\">"};
    if (!l1.empty()) {
        lines.push_back("<L1><offset " + l1 + "/></L1>");
    }
    if (!l2.empty()) {
        lines.push_back("<L2><offset " + l2 + "/></L2>");
    }
    lines.push_back("</Antenna>");
    return lines;
}

}  // namespace

TEST(AntennaRecords, TextsAndQuotes) {
    AntDbEntry entry;
    // A record that was never filled prints as zeros with an empty cmr, so such a record cannot be
    // told from a real one with no offsets.
    EXPECT_EQ(entry.Print(true),
              "{cmr=,l1_arp={east=0.0000,north=0.0000,height=0.0000},l2_l1={east=0.0000,north=0.0000,height=0.0000}}");
    EXPECT_EQ(entry.Print(false), "{,{0.0000,0.0000,0.0000},{0.0000,0.0000,0.0000}}");
    // What lies between the first and the last quote is kept, so inner quotes survive: a"b"c"d
    // gives b"c. With a single quote the rest after it is taken, and without any the text is
    // unchanged.
    EXPECT_EQ(RemoveQuotes("\"TRM 1\""), "TRM 1");
    EXPECT_EQ(RemoveQuotes("x\"TRM 1"), "TRM 1");
    EXPECT_EQ(RemoveQuotes("TRM 1"), "TRM 1");
    EXPECT_EQ(RemoveQuotes("a\"b\"c\"d"), "b\"c");
}

// The module's description of an antenna is read only within the board's nesting bound: one nested
// past it (a hundred thousand levels) reads as no offsets, as one that does not parse.
TEST(AntennaRecords, ADescriptionNestedPastTheBoundGivesNoOffsets) {
    printtest::loadConfig();
    printtest::ScriptedModuleApp app;
    const auto withDepth = [](std::size_t levels) {
        std::vector<std::string> lines = antennaXml("DEEP", "north=\"1\" east=\"2\" up=\"3\"", "");
        std::string deep;
        for (std::size_t i = 0; i < levels; ++i)
            deep += "<x>";
        for (std::size_t i = 0; i < levels; ++i)
            deep += "</x>";
        // Placed just before the closing Antenna tag, so the XML stays well formed and only the
        // depth differs between the two replies.
        lines.insert(lines.end() - 1, deep);
        return lines;
    };
    app.module->answers["lai,\"DEEP\""] = withDepth(10);
    AntDbEntry shallow;
    shallow.Add("DEEP");
    // The reply gives thousandths of the printed unit: east="2" becomes 0.0020. This case shows
    // that the offsets are read at ten levels, so the zero further down comes from the depth.
    EXPECT_EQ(shallow.L1_ArpEast(false), "0.0020");
    app.module->answers["lai,\"DEEP\""] = withDepth(100000);
    AntDbEntry deep;
    deep.Add("DEEP");
    EXPECT_EQ(deep.L1_ArpEast(false), "0.0000");
}

TEST(AntennaDatabaseLoad, LoadsOnceOnNeedAndPrintsTheRecords) {
    printtest::loadConfig();
    printtest::ScriptedModuleApp app;
    auto& answers = app.module->answers;
    TestTerminal term;
    const auto answer = [&](const std::string& path, int verbose = 0) { return printtest::printedAt(term, path, verbose); };
    // The database is global to the process and is never reloaded once filled, so the counts below
    // hold only if nothing has loaded it earlier.
    ASSERT_TRUE(gAntennaDB.empty());

    // A module that lists nothing leaves the cache empty: asked directly 27, left out of larger
    // prints, which start no load.
    answers["lai,overview"] = {"$R: lai,overview", "---->", "  AntennaInfo, Overview"};
    EXPECT_EQ(answer("/par/antdb/id"), "27:");
    EXPECT_EQ(answer("/par/antdb/ids/id"), "27:");
    // An empty result is not remembered: each of the two direct questions sent its own request.
    EXPECT_EQ(app.module->timesSent("lai,overview"), 2);
    EXPECT_TRUE(gAntennaDB.empty());
    // This print sends no request, so the count goes from 2 to 3 only through the direct question
    // that follows it.
    const std::string all = answer("/", 1);
    EXPECT_EQ(all.find("antdb"), std::string::npos) << all;
    EXPECT_EQ(answer("/par/antdb", 1).substr(0, 3), "27:");
    EXPECT_EQ(app.module->timesSent("lai,overview"), 3);

    // Two antennas, one listed twice, one whose description does not parse.
    answers["lai,overview"] = {"$R: lai,overview", "---->", "  AntennaInfo, Overview", "  <Antenna ID=\"TRM 1\"/>",
                               "  <Antenna ID=\"BAD\"/>", "  <Antenna ID=\"TRM 1\"/>", "  no antenna here"};
    answers["lai,\"TRM 1\""] = antennaXml("TRM 1", "north=\"12.5\" east=\"-3\" up=\"64\"", "");
    answers["lai,\"BAD\""] = {"$R: lai", "---->", "<Antenna"};
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes to its own slot and the vector never
    // moves. Each thread also has its own terminal.
    std::vector<std::string> lists(4);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            TestTerminal t;
            TPB_Top::getInstance().List("par/antdb/ids/id", t, lists[i], "/par/antdb/ids/id");
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(app.module->timesSent("lai,overview"), 4) << "one load for the four terminals";
    // The description is fetched once for each line of the overview, so the antenna listed twice
    // is asked for twice but appears once in the lists.
    EXPECT_EQ(app.module->timesSent("lai,\"TRM 1\""), 2);
    for (const std::string& list : lists) {
        // The names come sorted, and the two NULLANTENNA entries are there although the module
        // listed neither.
        EXPECT_EQ(list, "{ADVNULLANTENNA  NONE,BAD,GPPNULLANTENNA  NONE,TRM 1}");
    }

    // Offsets print as east, north, height: north="12.5" east="-3" up="64" gives -0.0030, 0.0125,
    // 0.0640. l2_l1 is L2 minus L1, and with no L2 in the reply that is 0 minus each value, hence
    // the opposite signs. A part of a name is enough to find an antenna, so TRM finds "TRM 1". BAD
    // keeps its record with zeros, since its description could not be parsed.
    for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
             {"/par/antdb/id/\"TRM 1\"", "0:{,{-0.0030,0.0125,0.0640},{0.0030,-0.0125,-0.0640}}"},
             {"/par/antdb/id/TRM/l1_arp", "0:{-0.0030,0.0125,0.0640}"},
             {"/par/antdb/id/\"TRM 1\"/l1_arp", "0:{-0.0030,0.0125,0.0640}"},
             {"/par/antdb/id/TRM/l1_arp/east", "0:-0.0030"},
             {"/par/antdb/id/TRM/cmr", "0: "},
             {"/par/antdb/id/TRM/l2_l1/up", "3:"},
             {"/par/antdb/id/nothing", "3:"},
             {"/par/antdb/id/BAD", "0:{,{0.0000,0.0000,0.0000},{0.0000,0.0000,0.0000}}"},
             {"/par/antdb/id/NULLANTENNA/l1_arp/height", "0:0.0000"},
             {"/par/antdb/ids/id/GPP", "0:{GPPNULLANTENNA  NONE,}"},
             {"/par/antdb/ids/id/x/y", "3:"},
             {"/par/antdb/ids/id", "0:{{ADVNULLANTENNA  NONE},\n{BAD},\n{GPPNULLANTENNA  NONE},\n{TRM 1}}"},
         }) {
        EXPECT_EQ(answer(path), expected) << path;
    }
    EXPECT_EQ(answer("/par/antdb/id/TRM/l1_arp", 1), "0:={east=-0.0030,north=0.0125,height=0.0640}");
    EXPECT_EQ(answer("/par/antdb/id/TRM/l1_arp/east", 1), "0:=-0.0030");
    EXPECT_EQ(answer("/par/antdb/id/TRM/cmr", 1), "0:= ");
    EXPECT_EQ(answer("/par/antdb/ids/id", 1),
              "0:={ADVNULLANTENNA  NONE={ADVNULLANTENNA  NONE},BAD={BAD},GPPNULLANTENNA  NONE={GPPNULLANTENNA  NONE},"
              "TRM 1={TRM 1}}");
    // /par itself leaves the database out; the whole tree shows it.
    const std::string par = answer("/par", 1);
    // The branch is filled by now, yet /par shows it with empty id entries; only the print from
    // the root holds the records.
    EXPECT_NE(par.find(",antdb={id=,ids={id=}},"), std::string::npos) << par;
    const std::string root = answer("/", 1);
    EXPECT_NE(root.find(",antdb={id={ADVNULLANTENNA  NONE={cmr=,l1_arp="), std::string::npos) << root;
    EXPECT_NE(root.find("ids={id={ADVNULLANTENNA  NONE={ADVNULLANTENNA  NONE},BAD={BAD},"), std::string::npos) << root;

    // The cache never reloads once filled.
    EXPECT_EQ(answer("/par/antdb/ids/id/TRM"), "0:{TRM 1,}");
    // Still the count from the threads: none of the prints since then has sent another request.
    EXPECT_EQ(app.module->timesSent("lai,overview"), 4);
}
