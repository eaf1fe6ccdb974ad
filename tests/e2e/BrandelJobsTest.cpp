// Programmed jobs over a logged-in TCP terminal of Brandel, timed by the epochs of a replayed log.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "BrandelHarness.h"

namespace {

using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

class BrandelJobs : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEK_SHARED_DATA_OR_SKIP(data);
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, -1,
                                  {"--replay", data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf",
                                   "--replay-waits-for-client"});
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                     std::to_string(sbfPort), "--shell-port",
                                     std::to_string(testsupport::freeLoopbackPort()), "--tcp-port",
                                     std::to_string(tcpPort), "--tcp-password", "e2e-pw", "--clock-set"});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "e2e-pw")) << line->received << brandel->output();
    }
    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            EXPECT_EQ(brandel->stop(), SIGTERM);
        }
    }
    std::string ask(const std::string& command) { return e2e::ask(*line, command); }

    testsupport::TempDir dir{"brandeljobs"};
    std::string root;
    int tcpPort = 0;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

TEST_F(BrandelJobs, AJobRunsItsCountOnTheTerminalAndInTheShell) {
    for (const char* command :
         {"set,/par/sess/cmds/0,\"print,/par/sess/mode\"", "set,/par/sess/job/0/spec,\"__d__h__m__s\"",
          "set,/par/sess/job/0/count,3", "set,/par/sess/job/0/port,/cur/term", "set,/par/sess/active/0,on",
          "set,/par/sess/cmds/1,\"set,/par/sess/job/5/count,7\"", "set,/par/sess/job/1/count,1", "set,/par/sess/job/1/cmds,1",
          "set,/par/sess/job/1/port,/dev/null", "set,/par/sess/active/1,on"}) {
        EXPECT_EQ(ask(command), "") << command;
    }
    EXPECT_EQ(ask("%p%print,/par/sess/job/0/port"), "RE00E%p% /dev/tcp/a\r\n");
    EXPECT_EQ(ask("set,/par/sess/mode,on"), "");
    // Epoch ends are posted while a message is subscribed.
    line->send("em,/cur/term,/msg/rvs/PV:1\r\n");
    const auto start = std::chrono::steady_clock::now();
    line->readFor(20s, [this] { return occurrences(line->received, "RE003 on\r\n") >= 3; });
    const auto took = std::chrono::steady_clock::now() - start;
    line->readFor(3s);
    EXPECT_EQ(occurrences(line->received, "RE003 on\r\n"), 3u) << line->received.size();
    EXPECT_GE(took, 1500ms) << "one execution per epoch, not all at once";
    line->send("dm,/cur/term\r\n");
    line->readFor(1s);
    line->received.clear();
    EXPECT_EQ(ask("%c%print,/par/sess/stat/count/0"), "RE005%c% 0\r\n");
    EXPECT_EQ(ask("%a%print,/par/sess/stat/active/0"), "RE005%a% n\r\n");
    EXPECT_EQ(ask("%s%print,/par/sess/job/5/count"), "RE005%s% 7\r\n") << "the shell ran job 1's set";
}

}  // namespace
