/*
 * Checks when the priority script runs and with which arguments, using a temporary directory as
 * the board's root. One case lets a stub interpreter run and reads what it wrote; the others put a
 * recording runner in place and compare the commands it collected. configure() must come first in
 * each case, because the role is read from the configuration it loads.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "baseStation/BaseUtil.h"
#include "config/ConfigUtil.h"
#include "performanceTuningSubsystem/PerformanceTuningSubsystem.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Each case runs in a process of its own (the base state and the applied profile are process-wide).
class PerformanceTuning : public ::testing::Test {
  protected:
    // The cmr value decides the role the cases see: "off" leaves a rover, "on" makes a base. The
    // root is moved before the files are written and loaded.
    void configure(const char* cmr) {
        platform::setRootDirForTesting(dir.path());
        const std::string config = dir.path() + "/home/root/config/";
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(dir.path() + "/home/root/log");
        writeFile(config + "AppFwConfig.xml", "<config><flush_interval>0</flush_interval></config>");
        writeFile(config + "TolkConfig.xml",
                  std::string("<config><par><base><mode><rtcm3>off</rtcm3><rtcm>off</rtcm><cmr>") + cmr +
                      "</cmr><rvs>off</rvs></mode></base></par></config>");
        writeFile(config + "TolkPersistConfig.xml", "<config><par/></config>");
        ConfigUtil& store = ConfigUtil::getInstance();
        ASSERT_EQ(store.ConfigInitialize(config + "AppFwConfig.xml"), 0);
        ASSERT_EQ(store.TolkInitialize(config + "TolkConfig.xml"), 0);
        ASSERT_EQ(store.TolkPersistInitialize(config + "TolkPersistConfig.xml"), 0);
    }
    // The runner is a member of the fixture and dies with it, so the global pointer to it is
    // cleared here first.
    void TearDown() override {
        platform::setCommandRunner(nullptr);
        platform::setRootDirForTesting("");
    }
    // Builds the command as the recording runner gives it, each argument in single quotes; empty
    // args add no third word.
    std::string script(const std::string& args) const {
        std::string line = "'" + dir.path() + "/home/root/application/usr/bin/python3' '" + dir.path() +
                           "/home/root/application/sbin/adjust_system_priorities.py'";
        return args.empty() ? line : line + " '" + args + "'";
    }

    testsupport::TempDir dir{"tuning"};
    platform::RecordingCommandRunner runner;
};

TEST_F(PerformanceTuning, RoverStartRevertsThroughTheBoardScript) {
    configure("off");
    // The board's interpreter is a stub that notes its arguments.
    const std::string interpreter = dir.path() + "/home/root/application/usr/bin/python3";
    std::filesystem::create_directories(std::filesystem::path(interpreter).parent_path());
    // The stub appends, so a second run would add a second line. The unchanged file after the
    // unforced check therefore shows that nothing ran.
    writeFile(interpreter, "#!/bin/sh\necho \"$@\" >> '" + dir.path() + "/ran'\n");
    chmod(interpreter.c_str(), 0755);

    PerformanceTuningSubsystem tuning;
    tuning.start();
    EXPECT_EQ(readFile(dir.path() + "/ran"),
              dir.path() + "/home/root/application/sbin/adjust_system_priorities.py -revert\n");

    // Still a rover, nothing recorded: only a forced check runs the script again.
    PerformanceTuningSubsystem::performTuningCheck(BaseUtil::getInstance(), false);
    EXPECT_EQ(readFile(dir.path() + "/ran"),
              dir.path() + "/home/root/application/sbin/adjust_system_priorities.py -revert\n");
}

TEST_F(PerformanceTuning, BaseSetUpByTheCheckItselfAppliesTheBaseProfileOnce) {
    configure("on");
    platform::setCommandRunner(&runner);
    PerformanceTuningSubsystem tuning;
    tuning.start();
    EXPECT_EQ(runner.commands(), std::vector<std::string>{script("")});

    BaseUtil::getInstance().SetAsBase();
    // start() forces its check, yet the base profile is not applied twice.
    tuning.start();
    EXPECT_EQ(runner.commands().size(), 1u) << "base profile applied again";
}

TEST_F(PerformanceTuning, FailedBaseTransitionIsNotRetried) {
    configure("on");
    platform::setCommandRunner(&runner);
    // Status 1 makes executeScript() return false; the flag was set before that, so the second
    // call records no command.
    runner.setStatus(1);
    PerformanceTuningSubsystem::performTuningCheck(BaseUtil::getInstance(), true);
    PerformanceTuningSubsystem::performTuningCheck(BaseUtil::getInstance(), true);
    EXPECT_EQ(runner.commands(), std::vector<std::string>{script("")});
}

}  // namespace
