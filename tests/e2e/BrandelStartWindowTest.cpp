// A set answered while Brandel is still starting holds: SIGTERM at points from the terminals'
// first answer to a few seconds after the set-up has completed, each right after a set was
// answered, and the next start has the value that was answered as set.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "ModuleSimSettings.h"
#include "gnsssim/Simulator.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class BrandelStartWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loopPort = testsupport::freeLoopbackPort();
        sim = std::make_unique<gnsssim::Simulator>(e2e::moduleSimSettings());
        sim->start();
        const std::string root = dir / "root";
        testsupport::makeRoot(root,
                              {"--module", "127.0.0.1:" + std::to_string(sim->commandPort()), "--sbf-port",
                               std::to_string(sim->sbfPort()), "--tcp-loop-port", std::to_string(loopPort)});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
    }
    void TearDown() override {
        line.reset();
        if (brandel && brandel->running())
            brandel->stop();
        if (sim)
            sim->stop();
    }

    // One command on the loopback terminal; its reply.
    std::string ask(const std::string& command) {
        const std::string tag = "%" + std::to_string(++tags) + "%";
        line->send(tag + command + "\r\n");
        return line->take(tag, 30s);
    }
    // Launches Brandel and waits for its loopback terminal's first answer; the time of it.
    Clock::time_point launchAndReach() {
        brandel->launch(dir.path());
        const auto end = Clock::now() + 120s;
        while (Clock::now() < end) {
            try {
                line = std::make_unique<e2e::TcpLine>(loopPort);
                const std::string tag = "%" + std::to_string(++tags) + "%";
                line->send(tag + "print,/par/com/c/id\r\n");
                if (line->readUntil(tag, 2s))
                    return Clock::now();
            } catch (const std::exception&) {
            }
            line.reset();
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "the terminal never answered: " << brandel->output();
        return Clock::now();
    }
    void terminate() {
        line.reset();
        brandel->process().signal(SIGTERM);
        ASSERT_TRUE(brandel->process().wait(60s).has_value());
    }

    testsupport::TempDir dir{"startwindow"};
    int loopPort = 0;
    int tags = 0;
    std::unique_ptr<gnsssim::Simulator> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

TEST_F(BrandelStartWindowTest, ASetAnsweredDuringTheStartHoldsAfterATerm) {
    // How long the start goes on after the terminal's first answer.
    const auto reached = launchAndReach();
    ASSERT_TRUE(brandel->process().waitForOutput("Main setup complete time", 60s)) << brandel->output();
    const auto window = Clock::now() - reached + 3s;
    ASSERT_NO_FATAL_FAILURE(terminate());

    constexpr int kPoints = 20;
    std::string expected;
    for (int k = 0; k < kPoints; ++k) {
        const auto first = launchAndReach();
        if (!expected.empty())
            EXPECT_NE(ask("print,/par/com/c/id").find(expected), std::string::npos)
                << "after point " << k - 1;
        std::this_thread::sleep_until(first + window * k / (kPoints - 1));
        const std::string value = "v" + std::to_string(k);
        const std::string reply = ask("set,/par/com/c/id," + value);
        ASSERT_NE(reply.find("RE"), std::string::npos) << reply;
        expected = value;
        ASSERT_NO_FATAL_FAILURE(terminate());
    }
    launchAndReach();
    EXPECT_NE(ask("print,/par/com/c/id").find(expected), std::string::npos) << "after the last point";
}

}  // namespace
