/*
 * Checks the exact words MosaicForwarder hands to its forwarding script, using a runner that
 * records each call and answers with scripted exit statuses. The forwarder is a singleton that
 * remembers rules and failures, so the single test walks through its states in order and each step
 * builds on the ones before it.
 */
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ntripSubsystem/MosaicForwarder.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

namespace {

// Records each program's words; answers with the next scripted status (0 when none is left).
class WordRunner : public platform::CommandRunner {
  public:
    // A shell line would let a target address be parsed as shell syntax, so any use of this path
    // fails the test.
    int runShell(const std::string& line) override {
        ADD_FAILURE() << "no shell line expected: " << line;
        return 1;
    }
    int runProgram(const std::vector<std::string>& argv) override {
        std::lock_guard<std::mutex> lock(m);
        // Drops argv[0], the program itself, so expectations list only its arguments; argv must
        // not be empty.
        calls.push_back(std::vector<std::string>(argv.begin() + 1, argv.end()));
        if (statuses.empty())
            return 0;
        const int s = statuses.front();
        statuses.erase(statuses.begin());
        return s;
    }
    platform::CommandResult captureShell(const std::string&) override { return {}; }
    std::shared_ptr<const std::atomic<bool>> startDetached(const std::vector<std::string>& argv,
                                                           const std::vector<std::string>& = {},
                                                           int = -1) override {
        ADD_FAILURE() << "no detached start expected: " << argv.front();
        return nullptr;
    }
    std::mutex m;
    std::vector<std::vector<std::string>> calls;
    std::vector<int> statuses;
};

class ForwarderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        platform::setCommandRunner(&runner);
    }
    void TearDown() override {
        // Withdraws the pointer before the fixture's runner member is destroyed.
        platform::setCommandRunner(nullptr);
        std::filesystem::remove(script);
    }
    // Nothing executes this stub, as the runner only records; what matters to the forwarder is
    // whether the file exists.
    void installScript() {
        std::filesystem::create_directories(std::filesystem::path(script).parent_path());
        testsupport::writeFile(script, "#!/bin/sh\n");
    }
    testsupport::TempDir dir{"forwarder"};
    // Built from dir, so dir has to stay declared above it.
    std::string script = dir.path() + MosaicForwarder::kScriptPath;
    WordRunner runner;
};

using Words = std::vector<std::vector<std::string>>;

TEST_F(ForwarderTest, ReplacesRulesWordByWordAndStopsAtAFailedDelete) {
    // Made without a script: nothing runs, and the first clean comes with the first instance.
    MosaicForwarder& f = MosaicForwarder::getInstance();
    // Without the script forwardIn reports no failure, while clean and add return -1.
    EXPECT_FALSE(f.forwardIn("br1", 2101, "192.168.3.1", 2101));
    EXPECT_EQ(f.clean(), -1);
    EXPECT_EQ(f.add("br1", 1, "a", 1), -1);
    EXPECT_TRUE(runner.calls.empty());

    installScript();
    // Port 0 means no forward is wanted: the old rule is deleted and no add follows.
    EXPECT_FALSE(f.forwardIn("br1", 0, "192.168.3.1", 2101));
    EXPECT_EQ(runner.calls, (Words{{"delin", "br1", "0", "192.168.3.1", "2101"}}));

    runner.calls.clear();
    // The spaces and the semicolon must arrive inside one word, in the delete as well as in the
    // add.
    EXPECT_FALSE(f.forwardOut("gps0", 18000, "caster host; rm -rf /", 2101));
    EXPECT_EQ(runner.calls, (Words{{"delout", "gps0", "18000", "caster host; rm -rf /", "2101"},
                                   {"add", "gps0", "18000", "caster host; rm -rf /", "2101"}}));

    // A failed outbound replacement is remembered for its port until one succeeds.
    runner.statuses = {0, 1};
    // The delete takes status 0 and the add takes 1, so the replacement as a whole returns true,
    // which means failed.
    EXPECT_TRUE(f.forwardOut("gps0", 18000, "10.0.0.5", 2101));
    EXPECT_TRUE(f.outFailed(18000));
    EXPECT_FALSE(f.outFailed(18001));
    // The script list is used up, so both steps now get 0. The target is the same as before, yet
    // it is tried again because the failed rule never counted as standing.
    EXPECT_FALSE(f.forwardOut("gps0", 18000, "10.0.0.5", 2101));
    EXPECT_FALSE(f.outFailed(18000));
    // The same target again leaves the standing rule, and the connection through it, alone; a
    // removal forgets it.
    runner.calls.clear();
    EXPECT_FALSE(f.forwardOut("gps0", 18000, "10.0.0.5", 2101));
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_FALSE(f.unforwardOut("gps0", 18000, "10.0.0.5", 2101));
    EXPECT_EQ(runner.calls, (Words{{"delout", "gps0", "18000", "10.0.0.5", "2101"}}));
    runner.calls.clear();
    EXPECT_FALSE(f.forwardOut("gps0", 18000, "10.0.0.5", 2101));
    EXPECT_EQ(runner.calls.size(), 2u);

    runner.calls.clear();
    runner.statuses = {1};
    EXPECT_TRUE(f.forwardIn("ppp0", 2102, "192.168.3.1", 2101));
    EXPECT_EQ(runner.calls.size(), 1u) << "no add after a failed delete";

    runner.calls.clear();
    runner.statuses = {0, 3};
    // Here the delete succeeds and the add ends with 3, so both calls are recorded and the failure
    // comes from the second.
    EXPECT_TRUE(f.forwardIn("ppp0", 2102, "192.168.3.1", 2101));
    EXPECT_EQ(runner.calls.size(), 2u);

    runner.calls.clear();
    EXPECT_EQ(f.clean(), 0);
    EXPECT_EQ(runner.calls, (Words{{"clean"}}));
    EXPECT_EQ(&f, &MosaicForwarder::getInstance());
}

}  // namespace
