#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrind/Monitor.h"

namespace {

using kestrin::readListFile;

std::vector<cMonitoredApp> read(const std::string& text, std::vector<std::string>* skipped = nullptr) {
    std::istringstream in(text);
    return readListFile(in, [&](const cMonitoredApp& app, const std::string&) {
        if (skipped) {
            skipped->push_back(app.name);
        }
    });
}

TEST(KestrindListFile, WrittenRecordsReadBackWithTheirDefaults) {
    cMonitoredApp full;
    full.name = "dorvd";
    full.command = "/usr/bin/dorvd --init --no-datalog";
    full.pidFile = "/var/run/dorvd.pid";
    full.environment = "A=1\tB=2";
    full.scheduler = "fifo";
    full.priority = 20;
    full.restartOnly = true;
    full.delay = 4;
    cMonitoredApp plain;
    plain.name = "gpsd";
    plain.command = "/usr/sbin/gpsd -N";
    plain.priority = 0;
    plain.delay = 0;
    const std::string text = kestrin::formatListRecord(full) + kestrin::formatListRecord(plain);
    EXPECT_EQ(kestrin::formatListRecord(plain),
              "app=gpsd\ncmd=/usr/sbin/gpsd -N\nrestart-only=0\ndelay=0\npriority=0\n\n");

    const auto apps = read(text);
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].entry(), full.entry());
    // Values below 1 leave delay and priority at their defaults.
    EXPECT_EQ(apps[1].delay, 1);
    EXPECT_EQ(apps[1].priority, -1);
    EXPECT_EQ(apps[1].tickCount, 1u);
    EXPECT_EQ(apps[1].currentDelay, 1);
    EXPECT_EQ(apps[1].pid, -1);
}

TEST(KestrindListFile, ReadsLinesByTheirKey) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names;
        std::vector<std::string> commands;
    };
    const std::vector<Case> cases = {
        {"record without cmd dropped", "app=a\ndelay=3\n\napp=b\ncmd=/bin/b\n", {"b"}, {"/bin/b"}},
        {"comment inside a record skipped", "app=a\n#cmd=/bin/x\ncmd=/bin/a\n", {"a"}, {"/bin/a"}},
        {"lines before the first app ignored", "cmd=/bin/x\nnoise\napp=a\ncmd=/bin/a\n", {"a"}, {"/bin/a"}},
        {"key found anywhere in a line", "app=a\n  xx cmd= /bin/a -v \t\n", {"a"}, {"/bin/a -v"}},
        {"a command holding another key stays one record",
         "app=a\ncmd=/bin/a --app=b\n",
         {"a"},
         {"/bin/a --app=b"}},
        {"duplicates are kept", "app=a\ncmd=/bin/a\napp=a\ncmd=/bin/a\n", {"a", "a"}, {"/bin/a", "/bin/a"}},
        {"no end line needed", "app=a\ncmd=/bin/a", {"a"}, {"/bin/a"}},
        {"empty file", "", {}, {}},
    };
    for (const auto& c : cases) {
        const auto apps = read(c.text);
        std::vector<std::string> names;
        std::vector<std::string> commands;
        for (const auto& app : apps) {
            names.push_back(app.name);
            commands.push_back(app.command);
        }
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(commands, c.commands) << c.what;
    }
    const auto flags = read("app=a\ncmd=/bin/a\nrestart-only=2\ndelay=-4\npriority=x\n");
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_TRUE(flags[0].restartOnly);
    EXPECT_EQ(flags[0].delay, 1);
    EXPECT_EQ(flags[0].priority, -1);
}

TEST(KestrindListFile, RecordsThatMayNotBeMonitoredAreSkipped) {
    std::vector<std::string> skipped;
    const auto apps = read("app=../etc\ncmd=/bin/x\n\napp=ok\ncmd=/bin/ok\n\napp=a b\ncmd=/bin/y\n\napp=" +
                               std::string(65, 'n') + "\ncmd=/bin/z\n\napp=c\ncmd=/bin/c\x01\n",
                           &skipped);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "ok");
    EXPECT_EQ(skipped, (std::vector<std::string>{"../etc", "a b", std::string(65, 'n'), "c"}));
}

TEST(KestrindEntries, RefusedWhenTheyCouldEscapeTheirFilesOrForgeRecords) {
    struct Case {
        const char* what;
        KestrinEntry entry;
        bool ok;
    };
    const KestrinEntry good{"gpsd", "/usr/sbin/gpsd -N", "", "", "", false, 1, 0};
    auto with = [&](auto change) {
        KestrinEntry e = good;
        change(e);
        return e;
    };
    const std::vector<Case> cases = {
        {"plain", good, true},
        {"dots, dashes and underscores", with([](KestrinEntry& e) { e.name = "a.b-c_D9"; }), true},
        {"64 characters", with([](KestrinEntry& e) { e.name = std::string(64, 'x'); }), true},
        {"65 characters", with([](KestrinEntry& e) { e.name = std::string(65, 'x'); }), false},
        {"slash", with([](KestrinEntry& e) { e.name = "a/b"; }), false},
        {"dot", with([](KestrinEntry& e) { e.name = "."; }), false},
        {"dot dot", with([](KestrinEntry& e) { e.name = ".."; }), false},
        {"blank", with([](KestrinEntry& e) { e.name = "a b"; }), false},
        {"empty", with([](KestrinEntry& e) { e.name = ""; }), false},
        {"newline in command", with([](KestrinEntry& e) { e.command = "/bin/a\napp=evil"; }), false},
        {"carriage return in environment", with([](KestrinEntry& e) { e.environment = "A=1\r"; }), false},
        {"tab separates words", with([](KestrinEntry& e) { e.environment = "A=1\tB=2"; }), true},
        {"control character in pid file", with([](KestrinEntry& e) { e.pidFile = "/var/run/\x1b.pid"; }),
         false},
        {"long command", with([](KestrinEntry& e) { e.command = "/bin/a " + std::string(1100, 'x'); }),
         false},
        {"long environment", with([](KestrinEntry& e) { e.environment = std::string(4097, 'x'); }), false},
        {"blank command", with([](KestrinEntry& e) { e.command = " \t"; }), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kestrin::entryProblem(c.entry).empty(), c.ok) << c.what;
    }
}

}  // namespace
