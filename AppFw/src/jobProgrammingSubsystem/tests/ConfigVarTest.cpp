#include "jobProgrammingSubsystem/ConfigVar.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/tests/ConfigTestSupport.h"
#include "jobProgrammingSubsystem/JobDefinitions.h"
#include "jobProgrammingSubsystem/SessionMode.h"

namespace {

const char* const kTolk = R"(<config><par>
  <t><u>7</u><s>abc</s><b>off</b><flag>off</flag><e>at_time</e><E>At_time</E><i>-3</i></t>
  <sess>
    <mode>on</mode>
    <active><_3>on</_3><_12>off</_12></active>
    <job>
      <_1><spec>__d__h__m__s</spec><cmds>0</cmds><count>0</count><port>/dev/null</port><type>at_time</type></_1>
      <_2><spec>__d__h_5m00s</spec><cmds>0</cmds><count>0</count><port>/dev/tcp/a</port><type>at_time</type></_2>
      <_12><spec>_1d</spec><cmds>15</cmds><count>3</count><port>/dev/ser/a</port><type>at_start</type></_12>
      <_13><type>unknown</type></_13><_14><type>AT_TIME</type></_14>
    </job>
    <stat><job>4</job></stat>
  </sess>
</par></config>)";

ConfigUtil& store() {
    static const bool loaded = configtest::loadProcessStore("configvar", kTolk);
    EXPECT_TRUE(loaded);
    return ConfigUtil::getInstance();
}

std::string text(const std::string& key) {
    std::string value = "<missing>";
    store().getString(key, value);
    return value;
}

TEST(ConfigVar, ReadsOnceAndWritesOnlyChanges) {
    store();
    ConfigVar<unsigned> missing("par.t.none");
    EXPECT_EQ(static_cast<unsigned>(missing), 0u);
    missing.set(0);
    missing.set(5);  // the store refuses a key it does not have; the value stays
    EXPECT_EQ(static_cast<unsigned>(missing), 5u);
    EXPECT_FALSE(store().has("par.t.none"));

    ConfigVar<unsigned> u("par.t.u");
    EXPECT_EQ(static_cast<unsigned>(u), 7u);
    store().setString("par.t.u", "9", false);
    EXPECT_EQ(static_cast<unsigned>(u), 7u) << "never read again";
    u.set(7);
    EXPECT_EQ(text("par.t.u"), "9") << "the cached value: nothing written";
    u.set(8);
    EXPECT_EQ(text("par.t.u"), "8");
    store().setString("par.t.u", "1", false);
    u.set(9);
    EXPECT_EQ(text("par.t.u"), "9") << "a second change writes again";

    ConfigVar<int> i("par.t.i");
    EXPECT_EQ(static_cast<int>(i), -3);
    ConfigVar<std::string> s("par.t.s");
    std::ostringstream os;
    os << s;
    EXPECT_EQ(os.str(), "abc");
    ConfigVar<bool> b("par.t.b");
    b.set(true);
    EXPECT_EQ(text("par.t.b"), "on");

    WriteOnlyConfigVar<bool> w("par.t.b");
    store().setString("par.t.b", "x", false);
    w.set(true);
    EXPECT_EQ(text("par.t.b"), "on") << "written every time, without comparing";
}

TEST(ConfigVar, EnumerationLookupIsExact) {
    using Type = JobProcessingDefinition::ParSessJobType;
    store();
    ConfigEnumVar<Type> exact("par.t.e", JobProcessingDefinition::kParSessJobTypeMap, Type::UNKNOWN);
    ConfigEnumVar<Type> capital("par.t.E", JobProcessingDefinition::kParSessJobTypeMap, Type::UNKNOWN);
    EXPECT_EQ(static_cast<Type>(exact), Type::AT_TIME);
    EXPECT_EQ(static_cast<Type>(capital), Type::UNKNOWN);
    exact.set(static_cast<Type>(7));
    EXPECT_EQ(static_cast<int>(static_cast<Type>(exact)), 7) << "cached";
    EXPECT_EQ(text("par.t.e"), "at_time") << "a value without text is not written";
    exact.set(Type::AT_START);
    EXPECT_EQ(text("par.t.e"), "at_start");
}

TEST(ConfigVar, BoolHandlerFollowsTolkBooleans) {
    store();
    ConfigNotificationDispatcher dispatcher;
    std::vector<bool> seen;
    dispatcher.registerHandler<bool>("par.t.flag", [&](const bool& v) { seen.push_back(v); });
    const std::vector<std::pair<std::string, bool>> cases = {
        {"on", true}, {"ON", true}, {"y", true}, {"Y", true}, {"true", true}, {"TrUe", true},
        {"off", false}, {"yes", false}, {"1", false}, {"", false}};
    for (const auto& [value, expected] : cases) {
        store().setString("par.t.flag", value, false);
        seen.clear();
        dispatcher.dispatch("par.t.flag");
        ASSERT_EQ(seen.size(), 1u) << value;
        EXPECT_EQ(seen[0], expected) << value;
    }
}

TEST(ConfigVar, ModeHandlerConvertsThroughTheRegistry) {
    store();
    ConfigNotificationDispatcher dispatcher;
    SessMode mode(dispatcher);  // registers the mode's name map
    std::vector<SchedulerMode> seen;
    dispatcher.registerHandler<SchedulerMode>(SessMode::kKey, [&](const SchedulerMode& m) { seen.push_back(m); });
    dispatcher.registerHandler<SchedulerMode>("par.t.none", [&](const SchedulerMode& m) { seen.push_back(m); });
    for (const auto& [value, expected] : std::vector<std::pair<std::string, SchedulerMode>>{
             {"susp", SchedulerMode::SUSPENDED}, {"SUSP", SchedulerMode::UNKNOWN},
             {"suspended", SchedulerMode::UNKNOWN}, {"", SchedulerMode::UNKNOWN}, {"off", SchedulerMode::OFF}}) {
        store().setString(SessMode::kKey, value, false);
        seen.clear();
        dispatcher.dispatch(SessMode::kKey);
        ASSERT_EQ(seen.size(), 1u) << value;
        EXPECT_EQ(seen[0], expected) << value;
    }
    seen.clear();
    dispatcher.dispatch("par.t.none");
    EXPECT_TRUE(seen.empty()) << "missing key: nothing delivered";

    enum class Unregistered { A };
    dispatcher.registerHandler<Unregistered>("par.t.s", [](const Unregistered&) {});
    try {
        dispatcher.dispatch("par.t.s");
        FAIL() << "expected a logic error";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("No enum mapping registered for type "), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(" at path 'par.t.s'. Ensure the enum is registered with EnumRegistry"),
                  std::string::npos);
    }
}

TEST(ConfigVar, DispatchRunsExactKeysInOrderAndEveryKeyOnce) {
    store();
    ConfigNotificationDispatcher dispatcher;
    std::vector<std::string> calls;
    dispatcher.registerHandler<std::string>("par.t.s", [&](const std::string& v) { calls.push_back("s1:" + v); });
    dispatcher.registerHandler<std::string>("par.t.s", [&](const std::string& v) { calls.push_back("s2:" + v); });
    dispatcher.registerHandler<std::string>(SessMode::kKey, [&](const std::string& v) { calls.push_back("m:" + v); });
    store().setString(SessMode::kKey, "on", false);

    dispatcher.dispatch("par.t.nothing");
    dispatcher.dispatch("par.sess.mod");
    dispatcher.dispatch("par.sess");
    EXPECT_TRUE(calls.empty()) << "no prefix matching";

    dispatcher.dispatch("par.t.s");
    EXPECT_EQ(calls, (std::vector<std::string>{"s1:abc", "s2:abc"}));
    calls.clear();
    dispatcher.dispatch("");
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"m:on", "s1:abc", "s2:abc"}));
}

TEST(ConfigVar, ActiveFlagFollowsOnlyDispatchedChanges) {
    store();
    ConfigNotificationDispatcher dispatcher;
    SessActiveN active(3, dispatcher);
    EXPECT_TRUE(static_cast<bool>(active));
    ConfigVar<bool> other("par.sess.active._3");
    other.set(false);
    EXPECT_TRUE(static_cast<bool>(active)) << "a write elsewhere is not a change";
    dispatcher.dispatch("par.sess.active._3");
    EXPECT_FALSE(static_cast<bool>(active));
}

TEST(SessionMode, ReadsTheFourModes) {
    store();
    ConfigNotificationDispatcher dispatcher;
    store().setString(SessMode::kKey, "susp", false);
    EXPECT_EQ(static_cast<SchedulerMode>(SessModeReadOnly()), SchedulerMode::SUSPENDED);
    SessMode mode(dispatcher);
    EXPECT_EQ(static_cast<SchedulerMode>(mode), SchedulerMode::SUSPENDED);
    mode.initialize();
    store().setString(SessMode::kKey, "off", false);
    dispatcher.dispatch(SessMode::kKey);
    EXPECT_EQ(static_cast<SchedulerMode>(mode), SchedulerMode::OFF);
    store().setString(SessMode::kKey, "on", false);
    mode.set(SchedulerMode::OFF);
    EXPECT_EQ(text(SessMode::kKey), "on") << "cached OFF already: nothing written";
    mode.set(SchedulerMode::SUSPENDED);
    EXPECT_EQ(text(SessMode::kKey), "susp");

    EXPECT_EQ(SessMode::to_string(SchedulerMode::ON), "on");
    EXPECT_EQ(SessMode::to_string(SchedulerMode::UNKNOWN), "unknown");
    EXPECT_EQ(SessMode::to_string(static_cast<SchedulerMode>(9)), "");
    ReadOnlyConfigEnumVar<SchedulerMode> absent("par.sess.none", kSchedulerModeMap, SchedulerMode::UNKNOWN);
    EXPECT_EQ(static_cast<SchedulerMode>(absent), SchedulerMode::UNKNOWN);
}

// Read-only mode views are made on TOLK threads while the scheduler's handlers convert on others.
TEST(SessionMode, ReadOnlyViewsDoNotDisturbRunningHandlers) {
    store();
    ConfigNotificationDispatcher dispatcher;
    SessMode mode(dispatcher);
    mode.initialize();
    std::atomic<int> delivered{0};
    dispatcher.registerHandler<SchedulerMode>(SessMode::kKey, [&](const SchedulerMode&) { ++delivered; });
    std::thread readers([] {
        for (int i = 0; i < 2000; ++i) {
            SessModeReadOnly view;
            (void)static_cast<SchedulerMode>(view);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        dispatcher.dispatch(SessMode::kKey);
    }
    readers.join();
    EXPECT_EQ(delivered.load(), 2000);
}

TEST(JobDefinitions, ReadTheJobsKeys) {
    using Type = JobProcessingDefinition::ParSessJobType;
    store();
    JobProcessingDefinition five(5);
    EXPECT_EQ(five.spec.value(), "");
    EXPECT_EQ(five.cmds.value(), 0u);
    EXPECT_EQ(five.count.value(), 0u);
    EXPECT_EQ(five.port.value(), "");
    EXPECT_EQ(five.type.value(), Type::UNKNOWN);

    JobProcessingDefinition twelve(12);
    EXPECT_EQ(twelve.spec.key(), "par.sess.job._12.spec");
    EXPECT_EQ(twelve.spec.value(), "_1d");
    EXPECT_EQ(twelve.cmds.value(), 15u);
    EXPECT_EQ(twelve.count.value(), 3u);
    EXPECT_EQ(twelve.port.value(), "/dev/ser/a");
    EXPECT_EQ(twelve.type.value(), Type::AT_START);
    store().setString("par.sess.job._12.count", "9", false);
    EXPECT_EQ(twelve.count.value(), 3u) << "a snapshot";
    EXPECT_EQ(JobProcessingDefinition(13).type.value(), Type::UNKNOWN);
    EXPECT_EQ(JobProcessingDefinition(14).type.value(), Type::UNKNOWN);
    EXPECT_EQ(JobProcessingDefinition(1).type.value(), Type::AT_TIME);

    ConfigNotificationDispatcher dispatcher;
    EXPECT_EQ(SessActiveN(12, dispatcher).key(), "par.sess.active._12");
    EXPECT_EQ(SessStatNextjob().value(), 4);
}

TEST(JobDefinitions, FactoryResetWritesOnlyWhatDiffers) {
    store();
    {
        JobProcessingDefinition one(1);
        // Behind its back: a write would show the default again.
        store().setString("par.sess.job._1.port", "/dev/x", false);
        one.resetToFactoryDefaults();
        EXPECT_EQ(text("par.sess.job._1.port"), "/dev/x") << "everything at its default: nothing written";
    }
    JobProcessingDefinition two(2);
    store().setString("par.sess.job._2.cmds", "4", false);  // cached 0: stays
    two.resetToFactoryDefaults();
    EXPECT_EQ(text("par.sess.job._2.spec"), "__d__h__m__s");
    EXPECT_EQ(text("par.sess.job._2.port"), "/dev/null");
    EXPECT_EQ(text("par.sess.job._2.cmds"), "4");
    EXPECT_EQ(text("par.sess.job._2.type"), "at_time");
}

}  // namespace
