// /par/out: the messages each port's terminal outputs, and the per-stream setting groups.
#include <string>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "TestTerminal.h"
#include "config/ConfigUtil.h"
#include "tolkInterpreter/PrintParNodes.h"

using tolk::remote::print::isMsgType;
using tolk::remote::print::TPB_Top;
using tolk::remote::print::TPBParOutStream;
using util::notification::TypeUtils;

namespace {

// A port's print joins two sources: the configuration says which ports exist, and the terminal
// registered under the port's name holds the message subscriptions.
class PrintParOut : public ::testing::Test {
  protected:
    void SetUp() override {
        printtest::loadConfig();
        ConfigUtil& c = ConfigUtil::getInstance();
        // The keys get empty values because their presence alone makes a port show up. The element
        // "_1" is written as 1 in a path. The last key stores rvs/PG for ser_a, which a path
        // naming a single message depends on.
        for (const char* key : {"par.out.dev.ser.a", "par.out.dev.ser.b", "par.out.dev.ntrip._1", "par.out.cur.log",
                                "par.out.rate.dev.ser.a", "par.out.rate.dev.ser.b",
                                "extra.enabled_zek_messages.ser_a.rvs_PG"}) {
            c.addString(key, "");
        }
        c.setString("par.out.rate.dev.ser.a", "5", false);
        // A stored "=" prints as an empty rate, as the tests of the rate group expect.
        c.setString("par.out.rate.dev.ser.b", "=", false);
        c.addString("par.out.rate.limit", "9");
        // The first number is in thousandths: 1000 prints as 1.00, 200 as 0.20 and 50 as 0.05. The
        // last prints in hex, so 0xAB becomes 0xab.
        serA.subscribed = {{TypeUtils::toType("rvs", "PG"), 1000, 7, 0, 0},
                           {TypeUtils::toType("nmea", "GGA"), 200, 0, 0, 0}};
        logA.subscribed = {{TypeUtils::toType("rtcm3", "1005"), 50, 0, -3, 0xAB},
                           {TypeUtils::toType("rvs", "PG"), 500, 0, 3, 0x800}};
        // Registers pointers to the fixture's own terminals. TearDown has to take them out again,
        // because the terminals are destroyed with the fixture while the registry lives on.
        c.termNames.addSpecialClient("ser_a", &serA);
        c.termNames.addSpecialClient("logger_a", &logA);
    }
    void TearDown() override {
        ConfigUtil& c = ConfigUtil::getInstance();
        c.termNames.removeClient("ser_a", &serA);
        c.termNames.removeClient("logger_a", &logA);
        // Also drops the rate group, which lies below this key.
        c.remove("par.out");
        c.remove("extra.enabled_zek_messages");
    }
    std::string answer(const std::string& path, int verbose = 0, const std::string& aux = "") {
        return printtest::printedAt(term, path, verbose, aux);
    }
    // Lists in place of printing. The tree gets the path twice, once without its leading slash and
    // once in full, so the argument must start with a slash.
    std::string listed(const std::string& path) {
        std::string out;
        const int result = TPB_Top::getInstance().List(path.substr(1), term, out, path);
        return std::to_string(result) + ":" + out;
    }

    TestTerminal term;
    // The names link a terminal to its port: ser_a serves dev/ser/a, and logger_a serves cur/log.
    TestTerminal serA{"ser_a"};
    TestTerminal logA{"logger_a"};
};

}  // namespace

TEST_F(PrintParOut, PortMessages) {
    // Verbose 1 puts type and message names before the values, and a path can narrow the list to a
    // type or one message. GGA shows in the port's list since the terminal subscribes to it, yet
    // its own path answers 3. A port without a terminal or a type without messages prints {}.
    for (const auto& [path, verbose, expected] : std::initializer_list<std::tuple<const char*, int, const char*>>{
             {"/par/out/dev/ser/a", 0, "0:{{1.00,0.00,0,0x0},{0.20,0.00,0,0x0}}"},
             {"/par/out/dev/ser/a", 1, "0:={rvs/PG={1.00,0.00,0,0x0},nmea/GGA={0.20,0.00,0,0x0}}"},
             {"/par/out/dev/ser/a/rvs", 1, "0:={PG={1.00,0.00,0,0x0}}"},
             {"/par/out/dev/ser/a/rvs/PG", 0, "0:{1.00,0.00,0,0x0}"},
             {"/par/out/dev/ser/a/nmea/GGA", 0, "3:"},  // no stored subscription
             {"/par/out/dev/ser/a/sbf", 0, "3:"},
             {"/par/out/dev/ser/a/RVS", 0, "3:"},
             {"/par/out/dev/ser/a/rtcm", 0, "0:{}"},
             {"/par/out/dev/ser/b", 0, "0:{}"},     // no terminal of that name
             {"/par/out/dev/ser", 0, "0:"},         // one element names no terminal
             {"/par/out/dev/usb", 0, "3:"},
             {"/par/out/cur/log", 1, "0:={rtcm3/1005={0.05,0.00,-3,0xab},rvs/PG={0.50,0.00,3,0x800}}"},
             {"/par/out/dev/ser/a/x", 0, "3:"},
             {"/par/out/zzz", 0, "3:"},
             {"/par/out/dev", 1,
              "0:=dev/ser/a={rvs/PG={1.00,0.00,0,0x0},nmea/GGA={0.20,0.00,0,0x0}},dev/ser/b={},dev/ntrip/1={}"},
         }) {
        EXPECT_EQ(answer(path, verbose), expected) << path << " " << verbose;
    }
    // The "count" option gives the number of messages on a port. It is refused with 7 for a port
    // without a terminal and for a path that already names one message.
    EXPECT_EQ(answer("/par/out/dev/ser/a", 0, "count"), "0:2");
    EXPECT_EQ(answer("/par/out/dev/ser/b", 0, "count"), "7:");
    EXPECT_EQ(answer("/par/out/dev/ser/a/rvs/PG", 0, "count"), "7:");
    EXPECT_EQ(answer("/par/out/cur/log", 0, "count"), "0:2");
}

TEST_F(PrintParOut, SettingGroupsAndWholeNode) {
    EXPECT_EQ(answer("/par/out/rate/dev/ser/a"), "0:5");
    // A group addressed directly prints its ports side by side without outer braces, with the rest
    // of the path as the name.
    EXPECT_EQ(answer("/par/out/rate/dev", 1), "0:=dev/ser/a=5,dev/ser/b=");
    EXPECT_EQ(answer("/par/out/rate", 1), "0:={dev/ser/a=5,dev/ser/b=,limit=9}");
    // Without names a value is known by its place alone, so the empty rate of port b keeps its
    // comma: {5,,9}.
    EXPECT_EQ(answer("/par/out/rate", 0), "0:{5,,9}");
    EXPECT_EQ(answer("/par/out/rate/limit"), "0:9");
    // The children of cur and dev appear directly in the node under joined names such as
    // dev/ser/a, while rate keeps its own braces.
    EXPECT_EQ(answer("/par/out", 1),
              "0:={cur/log={rtcm3/1005={0.05,0.00,-3,0xab},rvs/PG={0.50,0.00,3,0x800}},"
              "dev/ser/a={rvs/PG={1.00,0.00,0,0x0},nmea/GGA={0.20,0.00,0,0x0}},dev/ser/b={},dev/ntrip/1={},"
              "rate={dev/ser/a=5,dev/ser/b=,limit=9}}");
    EXPECT_EQ(answer("/par/out"), "0:{{{0.05,0.00,-3,0xab},{0.50,0.00,3,0x800}},{{1.00,0.00,0,0x0},{0.20,0.00,0,0x0}},{},{},"
                                  "{5,,9}}");

    EXPECT_EQ(listed("/par/out/dev/ser/a"), "0:={rvs/PG,nmea/GGA}");
    EXPECT_EQ(listed("/par/out/dev"), "0:=dev/ser/a,dev/ser/b,dev/ntrip/1");
    // A list stops at the port: the message type accepted by a print is an unknown path here.
    EXPECT_EQ(listed("/par/out/dev/ser/a/rvs"), "3:");
}

// Tests the name handling without the tree or registered terminals.
TEST(PrintParOutParts, NamesAndEntries) {
    EXPECT_TRUE(isMsgType("rtcm3"));
    EXPECT_FALSE(isMsgType("sbf"));
    // Type names must match in lower case.
    EXPECT_FALSE(isMsgType("NMEA"));
    TPBParOutStream dev("/par/out/dev");
    TPBParOutStream cur("/par/out/cur");
    std::string client;
    std::string msg;
    // The prefix given to the object decides which names it accepts. "file/b" under dev is
    // logger_b, and "log" under cur is logger_a, but dev refuses "log".
    EXPECT_TRUE(dev.pathToClientMsg("file/b", client, msg));
    EXPECT_EQ(client, "logger_b");
    EXPECT_TRUE(cur.pathToClientMsg("log", client, msg));
    EXPECT_EQ(client, "logger_a");
    EXPECT_FALSE(dev.pathToClientMsg("log", client, msg));
    // What follows the port must be a message type, so "x" makes the whole path invalid.
    EXPECT_FALSE(dev.pathToClientMsg("ser/a/x", client, msg));
    // The path is split into the terminal's name, ntrip/1 joined to ntrip_1, and the message name;
    // the type rvs is in neither.
    EXPECT_TRUE(dev.pathToClientMsg("ntrip/1/rvs/PG", client, msg));
    EXPECT_EQ(client + " " + msg, "ntrip_1 PG");
}
