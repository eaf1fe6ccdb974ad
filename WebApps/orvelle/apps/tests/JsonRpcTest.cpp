#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "TestSupport.h"
#include "apps/JsonRpc.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace {

namespace fw = orvelle::framework;
using orvelle::apps::JsonRpc;
namespace util = orvelle::util;

class OrvelleJsonRpcAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        platform::setCommandRunner(&runner);
    }
    void TearDown() override {
        platform::setCommandRunner(nullptr);
        platform::setRootDirForTesting("");
    }
    testsupport::TempDir dir{"orvelle-rpc"};
    platform::RecordingCommandRunner runner;
    fw::Service service{fw::Settings()};
    JsonRpc rpc{service};
};

TEST_F(OrvelleJsonRpcAppTest, GeneralStatusRunsItsCommandsInOrder) {
    runner.setAnswer("ps", 0, "root 1 <b id=x>\n");
    // On the board (no root folder in front) the whole board's processes.
    platform::setRootDirForTesting("");
    const std::string reply = rpc.call(R"({"method":"general_dynamic_status","params":[],"id":2})");
    platform::setRootDirForTesting(dir.path());
    EXPECT_EQ(runner.commands(), (std::vector<std::string>{"date", "uptime", "top -b -n1", "ps -ef"}));
    EXPECT_NE(reply.find(R"("processStatus":"root 1 <b id=x>\n")"), std::string::npos) << reply;
    EXPECT_NE(reply.find(R"("boardTemp":"unknown")"), std::string::npos) << reply;
    EXPECT_EQ(rpc.call(R"({"method":"tail_syslog","params":["x"],"id":2})"),
              R"({"error":"Invalid parametres number","id":2,"result":null})");
}

// Outside a board root only the run's own processes: our parent's tree, never the machine's.
TEST_F(OrvelleJsonRpcAppTest, GeneralStatusOutsideABoardListsOnlyTheRun) {
    rpc.call(R"({"method":"general_dynamic_status","params":[],"id":2})");
    ASSERT_EQ(runner.commands().size(), 4u);
    const std::string self = std::to_string(::getpid()), parent = std::to_string(::getppid());
    std::string grandparent;
    {
        const std::string stat = testsupport::readFile("/proc/" + parent + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string state;
        fields >> state >> grandparent;
    }
    for (const auto& [command, prefix] : {std::pair{runner.commands()[2], std::string("top -b -n1 -p ")},
                                          std::pair{runner.commands()[3], std::string("ps -f -p ")}}) {
        ASSERT_EQ(command.rfind(prefix, 0), 0u) << command;
        std::vector<std::string> pids;
        std::string list = command.substr(prefix.size()) + ",";
        for (std::size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1)
            pids.push_back(list.substr(at, comma - at));
        EXPECT_NE(std::find(pids.begin(), pids.end(), self), pids.end()) << command;
        EXPECT_NE(std::find(pids.begin(), pids.end(), parent), pids.end()) << command;
        // Neither init nor any of our parent's parents (the shell or the test runner above us).
        EXPECT_EQ(std::find(pids.begin(), pids.end(), "1"), pids.end()) << command;
        EXPECT_EQ(std::find(pids.begin(), pids.end(), grandparent), pids.end()) << command;
        EXPECT_LE(pids.size(), command[0] == 't' ? 20u : 1000u);
    }
}

TEST_F(OrvelleJsonRpcAppTest, WifiStatusRunsNothingWhileDisabled) {
    const Json::Value ap = rpc.wifiApStatus();
    EXPECT_EQ(ap.getMemberNames(), (std::vector<std::string>{"ap0_enabled"}));
    EXPECT_FALSE(ap["ap0_enabled"].asBool());
    EXPECT_TRUE(runner.commands().empty());
    ASSERT_TRUE(util::Spc::Set("net/wifi/client/enabled", "yes"));
    const Json::Value client = rpc.wifiClientStatus();
    EXPECT_TRUE(client["client0_enabled"].asBool());
    ASSERT_EQ(runner.commands().size(), 4u);
    EXPECT_EQ(runner.commands()[0].rfind("grep ' WIFI ' ", 0), 0u);
    EXPECT_EQ(runner.commands()[3], "route -n");
}

TEST_F(OrvelleJsonRpcAppTest, ChannelsWithFrequencies) {
    std::filesystem::create_directories(dir.path() + "/etc");
    testsupport::writeFile(dir.path() + "/etc/countryChannels",
                           R"({"DE": {"band1": [1, 6, 11, 36, 149, 14, 29]}})");
    const Json::Value de = rpc.wifiGetChannels("DE");
    EXPECT_EQ(de["countryCode"].asString(), "DE");
    std::vector<std::string> channels;
    for (const auto& c : de["channels"])
        channels.push_back(c.asString());
    EXPECT_EQ(channels, (std::vector<std::string>{"1:2412", "6:2437", "11:2462", "36:5180", "149:5745",
                                                  "14:2484", "29:2552"}));
    const Json::Value none = rpc.wifiGetChannels("XX");
    EXPECT_EQ(none.getMemberNames(), (std::vector<std::string>{"countryCode"}));
}

TEST_F(OrvelleJsonRpcAppTest, NtpPeerTables) {
    struct Case {
        std::string table, syncTo;
        bool running, gps, pps;
    };
    for (const Case& c :
         {Case{"ntpq: read: Connection refused\n", "", false, false, false},
          Case{"     remote   refid\n*127.127.20.0 .GPS. 0 l\no127.127.22.0 .PPS. 0 l\n", "GPS with PPS",
               true, true, true},
          Case{"     remote   refid\n 127.127.20.0 .GPS. 0 l\n*10.0.0.1 .INIT. 2 u\n", "10.0.0.1", true,
               false, false},
          Case{" 127.127.20.0 .GPS. 0 l\n+127.127.22.0 .PPS. 0 l\n", "", true, false, false}}) {
        runner.setAnswer("ntpq", 0, c.table);
        const Json::Value v = rpc.NtpdStatus();
        EXPECT_EQ(v["syncTo"].asString(), c.syncTo) << c.table;
        EXPECT_EQ(v["running"].asBool(), c.running) << c.table;
        EXPECT_EQ(v["gpsSync"].asBool(), c.gps) << c.table;
        EXPECT_EQ(v["ppsSync"].asBool(), c.pps) << c.table;
        EXPECT_EQ(v["rawOutput"].asString(), c.table);
    }
}

TEST_F(OrvelleJsonRpcAppTest, FirmwareUpgradeStatusAndReload) {
    EXPECT_EQ(rpc.FirmwareUpgradeStatus().asString(), "{ 'state' : 'failed' }");
    std::filesystem::create_directories(dir.path() + "/tmp");
    testsupport::writeFile(dir.path() + "/tmp/fwtool_status.txt", "{ 'state' : 'flash' }\nmore\n");
    EXPECT_EQ(rpc.FirmwareUpgradeStatus().asString(), "{ 'state' : 'failed' }");
    testsupport::writeFile(dir.path() + "/tmp/fwtool_status.txt", "{ 'state' : 'done' }\n");
    EXPECT_EQ(rpc.FirmwareUpgradeStatus().asString(), "{ 'state' : 'done' }\n");

    EXPECT_FALSE(util::IsForceReloadFlagged());
    EXPECT_EQ(rpc.call(R"({"method":"reload","params":[],"id":1})"),
              R"({"error":null,"id":1,"result":null})");
    EXPECT_TRUE(util::IsForceReloadFlagged());
    runner.setAnswer("kestrin", 1);
    EXPECT_EQ(rpc.PrepareFWUpgrade().asInt(), 256);
    EXPECT_EQ(runner.commands().back(), "kestrin --suspend deployer");
}

}  // namespace
