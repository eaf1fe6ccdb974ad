/*
 * Checks how low power mode switches a configured list of commands on and off, from the whole
 * subsystem down to a single entry. A test writes its command list into the shared configuration
 * store with configure(), and does so before it constructs the subsystem or entry that reads it.
 * Shell commands end in a recording runner, tolk entries act on the store itself through the
 * interpreter, and module entries talk to a scripted double. The store is loaded once per suite,
 * so a value one test writes is still there for the next unless it is set again.
 */
#include "lowPowerModeSubsystem/LowPowerModeSubsystem.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Util/Application.h>
#include <Poco/Util/Subsystem.h>
#include <gtest/gtest.h>

#include "config/tests/ConfigTestSupport.h"
#include "loggers/DebugLogger.h"
#include "lowPowerModeSubsystem/LpmEntries.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/CommandRunner.h"

namespace {

// One node of the command list: its element name and attributes, in document order.
struct Node {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
};

class LowPowerMode : public ::testing::Test {
  protected:
    // Runs once for this suite and once more for LpmEntries, which inherits it. Changes made by
    // single tests are not undone in between.
    static void SetUpTestSuite() {
        ASSERT_TRUE(configtest::loadProcessStore(
            "lpm", "<config><par><lpm ignoreErrors=\"off\" performStartupValidation=\"off\">off</lpm>"
                   "<sess><job><_5><spec type=\"spec\">__d__h__m__s</spec><count type=\"uint\">4</count></_5></job>"
                   "</sess><lpmtest><pair><a>1</a><b>2</b></pair></lpmtest></par><extra><lpmCommands/></extra></config>"));
    }
    // The platform gets a bare pointer; the fixture keeps ownership, so whoever replaces the
    // runner has to register the new one, as ran() does.
    void SetUp() override { platform::setCommandRunner(runner.get()); }
    // Runs before the fixture's members are destroyed, so the platform never keeps a pointer to a
    // freed runner.
    void TearDown() override { platform::setCommandRunner(nullptr); }

    // Replaces the command list and the two flags.
    static void configure(const std::vector<Node>& nodes, bool ignoreErrors = false, bool validate = false) {
        ConfigUtil& c = ConfigUtil::getInstance();
        // Removes the whole old list first: otherwise nodes of an earlier call would stay beside
        // the new ones and shift their indexes.
        c.remove("extra.lpmCommands");
        c.addString("extra.lpmCommands", "");
        // Indexes count per element name, not over the whole list: entry, subsystem, entry become
        // extra.lpmCommands.entry, extra.lpmCommands.subsystem and extra.lpmCommands.entry[1].
        std::map<std::string, int> seen;
        for (const Node& n : nodes) {
            const int index = seen[n.name]++;
            const std::string node =
                "extra.lpmCommands." + n.name + (index == 0 ? "" : "[" + std::to_string(index) + "]");
            // The node has to exist before its attributes are added to it; an attribute's key is
            // then, for example, extra.lpmCommands.entry[1][@type].
            c.addString(node, "");
            for (const auto& [attribute, value] : n.attributes) {
                c.addString(node + "[@" + attribute + "]", value);
            }
        }
        // Both flags are written on every call, so one switched on by an earlier configure() does
        // not leak into this list.
        c.setString("par.lpm[@ignoreErrors]", ignoreErrors ? "true" : "off", false);
        c.setString("par.lpm[@performStartupValidation]", validate ? "true" : "off", false);
    }
    // The tag goes into both command texts, so a recorded "on-T1" or "off-T1" tells which entry
    // ran and in which direction.
    static Node shell(const std::string& tag, const std::string& order = "", const std::string& name = "system") {
        Node n{name, {{"type", "shell"}, {"onCommand", "on-" + tag}, {"offCommand", "off-" + tag}}};
        // Without an order the attribute is left out altogether rather than stored empty.
        if (!order.empty()) {
            n.attributes.emplace_back("order", order);
        }
        return n;
    }
    // What ran since the last call; the answers set go with it.
    std::vector<std::string> ran() {
        // Copied out first, because the next step destroys the runner that holds the record.
        auto out = runner->commands();
        runner = std::make_unique<platform::RecordingCommandRunner>();
        // Must follow at once: until here the platform still points to the runner just freed.
        platform::setCommandRunner(runner.get());
        return out;
    }

    std::unique_ptr<platform::RecordingCommandRunner> runner = std::make_unique<platform::RecordingCommandRunner>();
};

TEST_F(LowPowerMode, SwitchesInTheListsOrder) {
    // M and T3 carry no order and come first when switching on, then order "1", then both entries
    // of order "2" as they stand in the list. The comment node yields no command.
    configure({{"comment", {{"text", "radios"}}}, shell("T1", "2"), shell("M"), shell("I", "1"), shell("T2", "2"),
               shell("T3")});
    LowPowerModeSubsystem lpm;
    // Empties the record, so that the next list holds nothing from construction.
    ran();
    ASSERT_TRUE(lpm.enableLpm());
    EXPECT_EQ(ran(), (std::vector<std::string>{"on-M", "on-T3", "on-I", "on-T1", "on-T2"}));
    ASSERT_TRUE(lpm.disableLpm());
    // Not simply the switch-on list reversed: the order groups run backwards and M and T3 swap,
    // but T1 still comes before T2.
    EXPECT_EQ(ran(), (std::vector<std::string>{"off-T1", "off-T2", "off-I", "off-T3", "off-M"}));

    // As text "10" sorts before "9", because '1' is less than '9'; a comparison by number would
    // switch nine on first.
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
    // Set after ran(), which replaces the runner and would lose the answer.
    runner->setAnswer("on-3", 1);
    EXPECT_FALSE(lpm.enableLpm());
    // The roll-back includes the entry that failed: 3 is switched off too, then 2 and 1. Entries 4
    // and 5 were never reached and get no off command.
    EXPECT_EQ(runner->commands(),
              (std::vector<std::string>{"on-1", "on-2", "on-3", "off-3", "off-2", "off-1"}));
    ran();

    runner->setAnswer("off-4", 1);
    // The mode is not on after the failed switch-on, yet switching off still goes through the list
    // from its end, starting with off-5.
    EXPECT_FALSE(lpm.disableLpm());
    EXPECT_EQ(runner->commands(), (std::vector<std::string>{"off-5", "off-4"})) << "stops at the first failure";
    runner->setAnswer("off-4", 1);
    EXPECT_FALSE(lpm.disableLpm());
    // The runner was not replaced in between, so the record holds both attempts one after the
    // other.
    EXPECT_EQ(runner->commands(), (std::vector<std::string>{"off-5", "off-4", "off-5", "off-4"}))
        << "a second switch-off starts again";
}

TEST_F(LowPowerMode, NodesThatNameNoKindAreSkipped) {
    // "Tolk" and "Stop" differ from the accepted "tolk" and "stop" in letter case alone, and the
    // second entry lacks its offValue. None of these nodes makes enableLpm() fail; the list goes
    // on to the shell entries, which may be named system or systemd.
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

    // An empty list is no error: both switches succeed and run nothing.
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
    // The result reads the other way round from what one may expect: false means that the
    // attributes were read, true that a required one is missing. A missing order is no failure and
    // leaves the text empty.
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
    // The first text is the switch-on command, the second the switch-off. $$ is the shell's own
    // process id, so the second command kills the shell itself and leaves no exit code to read.
    LpmSystemShell entry(log, {"exit 3", "kill -KILL $$", ""});
    // Any failure is reported as 1; the shell's own code, 3 here, is not passed on.
    EXPECT_EQ(entry.executeLpmOn(), 1);
    EXPECT_EQ(entry.executeLpmOff(), 1) << "ended by a signal";
    // An empty command counts as success.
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
    // Capturing starts before construction, so output of the constructor is covered as well.
    // GetCapturedStderr() ends the capture, which is needed before another one can start.
    testing::internal::CaptureStderr();
    LowPowerModeSubsystem on;
    on.start();
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("Failed start-up validation"), std::string::npos);
    // The counter-check: with the same list and the mode off the message does appear, so its
    // absence above comes from the mode and not from a validation that never complains.
    ConfigUtil::getInstance().setString("par.lpm", "off", false);
    testing::internal::CaptureStderr();
    LowPowerModeSubsystem off;
    off.start();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed start-up validation"), std::string::npos);
}

// A module that answers each command with the lines scripted for it, or refuses everything while
// its link is down; registered with an application of its own.
class ModuleDouble {
  public:
    struct Module : Poco::Util::Subsystem, MosaicControllerIF {
        const char* name() const override { return "ModuleDouble"; }
        void initialize(Poco::Util::Application&) override {}
        void uninitialize() override {}
        int sendMsg(const std::string& command, std::vector<std::string>& replies, bool) override {
            std::lock_guard<std::mutex> lock(mutex);
            // Recorded before the link is looked at, so refused commands show up in takeSent()
            // too.
            sent.push_back(command);
            if (linkDown) {
                // The replies are left untouched when the link is down.
                return -1;
            }
            const auto it = answers.find(command);
            // An unscripted command gets just the acknowledgement, such as "$R: setA". That is
            // enough for a setting but carries no value, so a query answered this way cannot be
            // saved.
            replies = it == answers.end() ? std::vector<std::string>{"$R: " + command} : it->second;
            return 0;
        }
        std::vector<std::string> takeSent() {
            std::lock_guard<std::mutex> lock(mutex);
            // Hands out the record and empties it under one lock, so each call returns what was
            // sent since the one before.
            return std::exchange(sent, {});
        }
        std::mutex mutex;
        std::map<std::string, std::vector<std::string>> answers;
        std::vector<std::string> sent;
        bool linkDown = false;
    };
    // Runs after both members are initialised, although _app is declared last. Poco allows one
    // application object at a time, so two of these doubles must not be alive together.
    ModuleDouble() { _app.addSubsystem(module); }
    Module* module = new Module;  // owned by the application

  private:
    struct App : Poco::Util::Application {};
    App _app;
};

class LpmEntries : public LowPowerMode {
  protected:
    static std::string stored(const std::string& key) {
        std::string value;
        // The marker tells a key that is absent from one that holds an empty text, a difference
        // the tests on off values rely on.
        return ConfigUtil::getInstance().getString(key, value) == 0 ? value : "(missing)";
    }
    static std::string count() { return stored("par.sess.job._5.count"); }
    // One entry node of the command list; its offValue attribute starts as given.
    static std::string entryNode(const std::string& type, const std::string& query, const std::string& command,
                                 const std::string& onValue, const std::string& offValue) {
        configure({{"entry",
                    {{"type", type}, {"query", query}, {"command", command}, {"onValue", onValue}, {"offValue", offValue}}}});
        return "extra.lpmCommands.entry";
    }
    // The node's type attribute decides what is made; kind merely labels a failure.
    static std::unique_ptr<LpmCommandBase> make(const std::string& kind, const std::string& node) {
        LpmCommandPtr entry = LpmCommandFactory::createCommand(log(), "entry", node);
        // Two things can be absent: the result itself, and the entry it holds. Either gives null,
        // which callers must check before use.
        EXPECT_TRUE(entry && *entry) << kind;
        return entry && *entry ? std::move(*entry) : nullptr;
    }
    static Poco::Logger& log() { return DebugLogger::getInstance().getLogger("LowPowerModeSubsystem"); }
    void SetUp() override {
        LowPowerMode::SetUp();
        // Tests change this value and the store outlives them, so each one starts again from 4.
        ConfigUtil::getInstance().setString("par.sess.job._5.count", "4", false);
    }
};

// The receiver's own interpreter answers the entry's print and set lines.
TEST_F(LpmEntries, ATolkEntrySavesThePrintedValueAndSetsItBack) {
    // The interpreter's path says job/5 where the store's key says job._5, since an XML element
    // name cannot begin with a digit.
    const std::string node =
        entryNode("tolk", "print,/par/sess/job/5/count", "set,/par/sess/job/5/count", "9", "1");
    auto entry = make("tolk", node);
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->saveCurrentState(), 0);
    EXPECT_EQ(stored(node + "[@offValue]"), "4") << "the value alone: no reply header, no line end";
    ASSERT_EQ(entry->executeLpmOn(), 0);
    EXPECT_EQ(count(), "9");
    ASSERT_EQ(entry->executeLpmOff(), 0);
    EXPECT_EQ(count(), "4");
    EXPECT_EQ(entry->restoreToOffStateIfOn(), 0);

    // After a restart the entry made again from the node sets the value saved last.
    ConfigUtil::getInstance().setString("par.sess.job._5.count", "9", false);
    // This entry never asks for the count, which is 9 by now, so the 4 it sets can come from
    // nowhere but the stored attribute.
    auto again = make("tolk", node);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->executeLpmOn(), 0);
    ASSERT_EQ(again->executeLpmOff(), 0);
    EXPECT_EQ(count(), "4");
}

TEST_F(LpmEntries, ATolkEntryJudgesItsReplies) {
    // A query answered with an error keeps the off value saved before, in memory and stored.
    std::string node = entryNode("tolk", "print,/par/sess/job/99/count", "set,/par/sess/job/5/count", "9", "2");
    auto entry = make("tolk", node);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->saveCurrentState(), 1);
    EXPECT_EQ(stored(node + "[@offValue]"), "2");
    // A failed save does not block the entry: it still switches on, and off again to the
    // configured 2.
    ASSERT_EQ(entry->executeLpmOn(), 0);
    ASSERT_EQ(entry->executeLpmOff(), 0);
    EXPECT_EQ(count(), "2");

    // A query that draws an empty reply saves an empty value; the switch-off then sends the
    // command, a comma and nothing, which the interpreter refuses.
    node = entryNode("tolk", "set,/par/sess/job/5/count,5", "set,/par/sess/job/5/count", "9", "2");
    entry = make("tolk", node);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->saveCurrentState(), 0);
    EXPECT_EQ(stored(node + "[@offValue]"), "");
    ASSERT_EQ(entry->executeLpmOn(), 0);
    EXPECT_EQ(entry->executeLpmOff(), 1);
    EXPECT_EQ(count(), "9") << "the empty value was not written";

    // A refused switch-on leaves the entry on: restoring sends the off value.
    node = entryNode("tolk", "print,/par/sess/job/5/count", "set,/par/sess/job/5/count", "lots", "1");
    entry = make("tolk", node);
    ASSERT_TRUE(entry);
    ConfigUtil::getInstance().setString("par.sess.job._5.count", "4", false);
    ASSERT_EQ(entry->saveCurrentState(), 0);
    EXPECT_EQ(entry->executeLpmOn(), 1);
    EXPECT_EQ(count(), "4");
    // Moved away from the saved 4, so that the restore has something visible to change.
    ConfigUtil::getInstance().setString("par.sess.job._5.count", "6", false);
    EXPECT_EQ(entry->restoreToOffStateIfOn(), 0);
    EXPECT_EQ(count(), "4");
    EXPECT_EQ(entry->restoreToOffStateIfOn(), 0) << "off now: nothing sent";

    // A value with commas goes out whole after the one comma that joins it to the command.
    node = entryNode("tolk", "print,/par/sess/job/5/count", "set,/par/lpmtest/pair", "{7,8}", "{1,2}");
    entry = make("tolk", node);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->executeLpmOn(), 0);
    EXPECT_EQ(stored("par.lpmtest.pair.a") + stored("par.lpmtest.pair.b"), "78");
    EXPECT_EQ(entry->executeLpmOff(), 0);
    EXPECT_EQ(stored("par.lpmtest.pair.a") + stored("par.lpmtest.pair.b"), "12");
}

TEST_F(LpmEntries, AModuleEntryTakesTheValueAfterTheSettingsName) {
    ModuleDouble module;
    struct Case {
        const char* what;
        std::vector<std::string> reply;
        int result;
        std::string offValue;  // stored afterwards
    };
    const std::string ack = "$R: getElevationMask, PVT";
    // The first line must echo the query exactly; a short form or another letter case fails even
    // with a good value behind it. On the second line the text up to the first comma is cut off
    // without being compared: RTCMv3Formatting is accepted as an answer to getElevationMask.
    const Case cases[] = {
        {"one value", {ack, "  ElevationMask, PVT, 12"}, 0, "PVT, 12"},
        {"further commas kept", {ack, "  RTCMv3Formatting, 0, all, , , 128"}, 0, "0, all, , , 128"},
        {"acknowledgement alone", {ack}, 1, "old"},
        {"short form echoed", {"$R: gem, PVT", "  ElevationMask, PVT, 12"}, 1, "old"},
        {"other letter case echoed", {"$R: getelevationmask, PVT", "  ElevationMask, PVT, 12"}, 1, "old"},
        {"no value on the second line", {ack, "  ElevationMask"}, 1, "old"},
        {"empty second line", {ack, ""}, 1, "old"},
        {"an error reply", {"$R? getElevationMask: Invalid command!"}, 1, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes the node afresh, so every case starts with "old" as its off value.
        const std::string node = entryNode("mosaic", "getElevationMask, PVT", "setElevationMask", "PVT, 15", "old");
        module.module->answers["getElevationMask, PVT"] = c.reply;
        auto entry = make("mosaic", node);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->saveCurrentState(), c.result);
        EXPECT_EQ(stored(node + "[@offValue]"), c.offValue);
        // Drops the query from the record, leaving the two settings to compare.
        module.module->takeSent();
        ASSERT_EQ(entry->executeLpmOn(), 0);
        ASSERT_EQ(entry->executeLpmOff(), 0);
        // Command and value are joined by a bare comma, with no space added. After a failed save
        // the off command carries "old".
        EXPECT_EQ(module.module->takeSent(),
                  (std::vector<std::string>{"setElevationMask,PVT, 15", "setElevationMask," + c.offValue}));
    }
}

TEST_F(LpmEntries, AModuleEntryWithoutALinkFailsAndStaysOn) {
    ModuleDouble module;
    const std::string node = entryNode("mosaic", "getElevationMask, PVT", "setElevationMask", "PVT, 15", "PVT, 10");
    module.module->answers["getElevationMask, PVT"] = {"$R: getElevationMask, PVT", "  ElevationMask, PVT, 5"};
    auto entry = make("mosaic", node);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->restoreToOffStateIfOn(), 0);
    EXPECT_TRUE(module.module->takeSent().empty()) << "off: nothing sent";

    module.module->linkDown = true;
    EXPECT_EQ(entry->saveCurrentState(), 1);
    // The entry counts as on even though the command failed, since the module may have taken it.
    // The failed switch-off does not clear that, so the restore below tries again.
    EXPECT_EQ(entry->executeLpmOn(), 1);
    EXPECT_EQ(entry->executeLpmOff(), 1);
    EXPECT_EQ(entry->restoreToOffStateIfOn(), 1);
    EXPECT_EQ(stored(node + "[@offValue]"), "PVT, 10");

    module.module->linkDown = false;
    // Discards the commands recorded while the link was down.
    module.module->takeSent();
    EXPECT_EQ(entry->restoreToOffStateIfOn(), 0) << "still on after the failed switch-on";
    EXPECT_EQ(module.module->takeSent(), (std::vector<std::string>{"setElevationMask,PVT, 10"}));

    // Saved once, the value outlives the entry: one made again from the node sends it.
    ASSERT_EQ(entry->saveCurrentState(), 0);
    auto again = make("mosaic", node);
    ASSERT_TRUE(again);
    module.module->takeSent();
    // Switching off sends the value although this entry was never switched on;
    // restoreToOffStateIfOn() would have sent nothing.
    ASSERT_EQ(again->executeLpmOff(), 0);
    EXPECT_EQ(module.module->takeSent(), (std::vector<std::string>{"setElevationMask,PVT, 5"}));

    // A key that has gone from the store: the value is kept in memory only.
    ConfigUtil::getInstance().remove(node + "[@offValue]");
    module.module->answers["getElevationMask, PVT"] = {"$R: getElevationMask, PVT", "  ElevationMask, PVT, 8"};
    // A result of 1 does not mean here that the old value is kept: the query worked and just the
    // storing failed, so the 8 is what gets sent next.
    EXPECT_EQ(again->saveCurrentState(), 1);
    module.module->takeSent();
    ASSERT_EQ(again->executeLpmOff(), 0);
    EXPECT_EQ(module.module->takeSent(), (std::vector<std::string>{"setElevationMask,PVT, 8"}));
}

// Entries that cannot save their state: without ignoreErrors nothing switches and the next switch
// asks again; with it they are dropped and the rest go on; the start-up validation stops at one.
TEST_F(LpmEntries, AnEntryThatCannotSaveItsState) {
    ModuleDouble module;
    const auto tolk = [](const std::string& offValue) {
        return Node{"entry",
                    {{"type", "tolk"}, {"query", "print,/par/sess/job/5/count"}, {"command", "set,/par/sess/job/5/count"},
                     {"onValue", "9"}, {"offValue", offValue}}};
    };
    // The module double acknowledges the query without a value: the save fails.
    const auto failing = [](const std::string& what) {
        return Node{"entry",
                    {{"type", "mosaic"}, {"query", "get" + what}, {"command", "set" + what}, {"onValue", "1"},
                     {"offValue", "0"}}};
    };
    // The states of the list are saved before anything is switched, so the failure of A also keeps
    // X, which stands before it, from running.
    configure({shell("X"), failing("A"), shell("Y")});
    LowPowerModeSubsystem strict;
    ran();
    EXPECT_FALSE(strict.enableLpm());
    EXPECT_FALSE(strict.enableLpm());
    EXPECT_TRUE(ran().empty()) << "nothing switched on";
    EXPECT_EQ(module.module->takeSent(), (std::vector<std::string>{"getA", "getA"})) << "asked again";

    // Two failing entries stand side by side, so that dropping the first must not make the loop
    // pass over the second. As nodes they are entry and entry[1], which makes the tolk entry
    // entry[2].
    configure({failing("A"), failing("B"), tolk("1"), shell("Z")}, true);
    LowPowerModeSubsystem lenient;
    ran();
    EXPECT_TRUE(lenient.enableLpm());
    // The tolk entry does not go through the command runner; its effect shows in the count
    // instead.
    EXPECT_EQ(ran(), (std::vector<std::string>{"on-Z"}));
    EXPECT_EQ(count(), "9");
    EXPECT_EQ(stored("extra.lpmCommands.entry[2][@offValue]"), "4") << "the entry after both was asked";
    EXPECT_EQ(module.module->takeSent(), (std::vector<std::string>{"getA", "getB"})) << "neither switched";
    EXPECT_TRUE(lenient.disableLpm());
    EXPECT_EQ(count(), "4");
    EXPECT_TRUE(module.module->takeSent().empty()) << "dropped for good";

    configure({tolk("1"), failing("A"), tolk("2")}, false, true);
    testing::internal::CaptureStderr();
    LowPowerModeSubsystem validating;
    // Validation happens in start(), before any switching: the first entry saves the current 4
    // over its "1", the second fails, and the third keeps its "2".
    validating.start();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed start-up validation"), std::string::npos);
    EXPECT_EQ(stored("extra.lpmCommands.entry[@offValue]"), "4");
    EXPECT_EQ(stored("extra.lpmCommands.entry[2][@offValue]"), "2") << "not reached";
}

}  // namespace
