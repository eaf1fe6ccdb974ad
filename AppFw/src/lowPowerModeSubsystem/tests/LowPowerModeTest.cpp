#include "lowPowerModeSubsystem/LowPowerModeSubsystem.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/tests/ConfigTestSupport.h"
#include "loggers/DebugLogger.h"
#include "lowPowerModeSubsystem/LpmEntries.h"
#include "platform/CommandRunner.h"

namespace {

// One node of the command list: its element name and attributes, in document order.
struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
};

class LowPowerMode : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(configtest::loadProcessStore(
            "lpm", "<config><par><lpm ignoreErrors=\"off\" performStartupValidation=\"off\">off</lpm></par>"
                   "<extra><lpmCommands/></extra></config>"));
    }
    void SetUp() override { platform::setCommandRunner(runner.get()); }
    void TearDown() override { platform::setCommandRunner(nullptr); }

    // Replaces the command list and the two flags.
    static void configure(const std::vector<Node>& nodes, bool ignoreErrors = false, bool validate = false) {
        ConfigUtil& c = ConfigUtil::getInstance();
        c.remove("extra.lpmCommands");
        c.addString("extra.lpmCommands", "");
        std::map<std::string, int> seen;
        for (const Node& n : nodes) {
            const int index = seen[n.name]++;
            const std::string node =
                "extra.lpmCommands." + n.name + (index == 0 ? "" : "[" + std::to_string(index) + "]");
            c.addString(node, "");
            for (const auto& [attribute, value] : n.attributes) {
                c.addString(node + "[@" + attribute + "]", value);
            }
        }
        c.setString("par.lpm[@ignoreErrors]", ignoreErrors ? "true" : "off", false);
        c.setString("par.lpm[@performStartupValidation]", validate ? "true" : "off", false);
    }
    static Node shell(const std::string& tag, const std::string& order = "", const std::string& name = "system") {
        Node n{name, {{"type", "shell"}, {"onCommand", "on-" + tag}, {"offCommand", "off-" + tag}}};
        if (!order.empty()) {
            n.attributes.emplace_back("order", order);
        }
        return n;
    }
    // What ran since the last call; the answers set go with it.
    std::vector<std::string> ran() {
        auto out = runner->commands();
        runner = std::make_unique<platform::RecordingCommandRunner>();
        platform::setCommandRunner(runner.get());
        return out;
    }

    std::unique_ptr<platform::RecordingCommandRunner> runner = std::make_unique<platform::RecordingCommandRunner>();
};

TEST_F(LowPowerMode, SwitchesInTheListsOrder) {
    configure({{"comment", {{"text", "radios"}}}, shell("T1", "2"), shell("M"), shell("I", "1"), shell("T2", "2"),
               shell("T3")});
    LowPowerModeSubsystem lpm;
    ran();
    ASSERT_TRUE(lpm.enableLpm());
    EXPECT_EQ(ran(), (std::vector<std::string>{"on-M", "on-T3", "on-I", "on-T1", "on-T2"}));
    ASSERT_TRUE(lpm.disableLpm());
    EXPECT_EQ(ran(), (std::vector<std::string>{"off-T1", "off-T2", "off-I", "off-T3", "off-M"}));

    configure({shell("nine", "9"), shell("ten", "10")});
    LowPowerModeSubsystem texts;
    ASSERT_TRUE(texts.enableLpm());
    EXPECT_EQ(ran(), (std::vector<std::string>{"on-ten", "on-nine"})) << "keys order as texts";
    ASSERT_TRUE(texts.disableLpm());
    EXPECT_EQ(ran(), (std::vector<std::string>{"off-nine", "off-ten"}));
}

TEST_F(LowPowerMode, AFailedSwitchOnSwitchesBackWhatItReached) {
    configure({shell("1"), shell("2"), shell("3"), shell("4"), shell("5")});
    LowPowerModeSubsystem lpm;
    ran();
    runner->setAnswer("on-3", 1);
    EXPECT_FALSE(lpm.enableLpm());
    EXPECT_EQ(runner->commands(),
              (std::vector<std::string>{"on-1", "on-2", "on-3", "off-3", "off-2", "off-1"}));
    ran();

    runner->setAnswer("off-4", 1);
    EXPECT_FALSE(lpm.disableLpm());
    EXPECT_EQ(runner->commands(), (std::vector<std::string>{"off-5", "off-4"})) << "stops at the first failure";
    runner->setAnswer("off-4", 1);
    EXPECT_FALSE(lpm.disableLpm());
    EXPECT_EQ(runner->commands(), (std::vector<std::string>{"off-5", "off-4", "off-5", "off-4"}))
        << "a second switch-off starts again";
}

TEST_F(LowPowerMode, NodesThatNameNoKindAreSkipped) {
    configure({{"Comment", {{"text", "x"}}},
               {"entryComment", {{"text", "a comment"}}},
               {"entry", {{"type", "Tolk"}, {"query", "q"}, {"command", "c"}, {"onValue", "1"}, {"offValue", "0"}}},
               {"entry", {{"type", "tolk"}, {"query", "q"}, {"command", "c"}, {"onValue", "1"}}},
               {"subsystem", {{"type", "imu"}, {"command", "Stop"}}},
               {"other", {{"type", "shell"}}},
               shell("kept"),
               shell("systemd", "", "systemd")});
    LowPowerModeSubsystem lpm;
    ASSERT_TRUE(lpm.enableLpm());
    EXPECT_EQ(ran(), (std::vector<std::string>{"on-kept", "on-systemd"}));

    configure({});
    LowPowerModeSubsystem empty;
    EXPECT_TRUE(empty.enableLpm());
    EXPECT_TRUE(empty.disableLpm());
    EXPECT_TRUE(ran().empty());
}

TEST_F(LowPowerMode, EntryAttributesAreReadInTheirOrder) {
    Poco::Logger& log = DebugLogger::getInstance().getLogger("LowPowerModeSubsystem");
    configure({{"entry", {{"type", "tolk"}, {"query", "q"}, {"command", "c"}, {"onValue", "1"}, {"offValue", "0"}}},
               {"entry", {{"type", "tolk"}, {"query", "q"}, {"command", "c"}, {"onValue", "1"}}},
               {"subsystem", {{"type", "imu"}, {"command", "stop"}}},
               {"subsystem", {{"type", "imu"}}}});
    LpmEntry::EntryParams p;
    EXPECT_FALSE(LpmEntry::parseParameters(log, "extra.lpmCommands.entry", p));
    EXPECT_EQ(p.order, "");
    EXPECT_EQ(p.orderKey, "extra.lpmCommands.entry[@order]");
    EXPECT_EQ(p.offValueKey, "extra.lpmCommands.entry[@offValue]");
    EXPECT_TRUE(LpmEntry::parseParameters(log, "extra.lpmCommands.entry[1]", p)) << "no offValue";
    LpmSubsystem::EntryParams s;
    EXPECT_FALSE(LpmSubsystem::parseParameters(log, "extra.lpmCommands.subsystem", s));
    EXPECT_EQ(s.command, "stop");
    EXPECT_EQ(s.order, "");
    EXPECT_TRUE(LpmSubsystem::parseParameters(log, "extra.lpmCommands.subsystem[1]", s));
    EXPECT_TRUE(LpmSubsystemImu::create(log, "extra.lpmCommands.subsystem").has_value());
}

TEST_F(LowPowerMode, ShellCommandsFailOnAnExitCodeOrASignal) {
    platform::setCommandRunner(nullptr);  // the real shell
    Poco::Logger& log = DebugLogger::getInstance().getLogger("LowPowerModeSubsystem");
    LpmSystemShell entry(log, {"exit 3", "kill -KILL $$", ""});
    EXPECT_EQ(entry.executeLpmOn(), 1);
    EXPECT_EQ(entry.executeLpmOff(), 1) << "ended by a signal";
    EXPECT_EQ(entry.executeCommand(""), 0);
    LpmSystemShell off(log, {"", "", ""});
    EXPECT_EQ(off.restoreToOffStateIfOn(), 0);
}

TEST_F(LowPowerMode, StartupValidationIsSkippedWhileTheModeIsOn) {
    // A module entry cannot save its state here (no module): a validation that runs fails loudly.
    configure({{"entry", {{"type", "mosaic"}, {"query", "getX"}, {"command", "setX"}, {"onValue", "1"},
                          {"offValue", "0"}}}},
              false, true);
    ConfigUtil::getInstance().setString("par.lpm", "on", false);
    testing::internal::CaptureStderr();
    LowPowerModeSubsystem on;
    on.start();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("Failed start-up validation"), std::string::npos);
    ConfigUtil::getInstance().setString("par.lpm", "off", false);
    testing::internal::CaptureStderr();
    LowPowerModeSubsystem off;
    off.start();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed start-up validation"), std::string::npos);
}

}  // namespace
