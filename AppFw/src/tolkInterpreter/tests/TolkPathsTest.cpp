#include "tolkInterpreter/TolkPaths.h"

#include <gtest/gtest.h>

#include "TestTerminal.h"

namespace {

TEST(TolkPaths, EmPathRules) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"nmea/GGA", "/msg/nmea/GGA"}, {"/msg/nmea/", "/msg/nmea"}, {"", "/msg"},
        {"/par/dfu", "/app/dfu"},      {"/log/", "/log/"},          {"/log/a/", "/log/a/"},
        {"/msg/nmea//", "/msg/nmea/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zek::tolk::apply_path_rules(4, c.in), c.out) << c.in;
    }
    EXPECT_EQ(zek::tolk::apply_path_rules(2, "x/"), "x");
}

TEST(TolkPaths, TargetsAndTerminalNames) {
    EXPECT_EQ(zek::tolk::emdmout_fix_path(""), "/cur/term");
    EXPECT_EQ(zek::tolk::emdmout_fix_path("dev/ser/a"), "/dev/ser/a");
    EXPECT_EQ(zek::tolk::emdmout_fix_path("/dev/ser/a"), "/dev/ser/a");
    EXPECT_EQ(zek::tolk::get_term_from_path("/dev/ser/a"), "a");
    EXPECT_EQ(zek::tolk::get_term_from_path("ser_a"), "ser_a");
    EXPECT_EQ(zek::tolk::get_term_from_path("/dev/"), "");
}

TEST(TolkPaths, CurrentTerminalIsReplaced) {
    TestTerminal serA("ser_a");
    TestTerminal tcpB("tcp_b");
    TestTerminal shell("tolkShell");
    const struct {
        std::string path, prefix;
        TermFeedbackIF* term;
        std::string out;
    } cases[] = {
        {"/cur/term", "", &serA, "/dev/ser/a"},
        {"/par/cur/term/imode", "/par/", &tcpB, "/par/dev/tcp/b/imode"},
        {"/cur/term", "", &shell, "/dev/tolkShell"},
        {"par/cur/term/echo", "par/", &serA, "par/dev/ser/a/echo"},
        {"/par/x", "", &serA, "/par/x"},
        {"/msg/cur/term", "/par/", &serA, "/msg/cur/term"},
        {"/par/cur/term", "/par/cur/", &serA, "/par/cur/term"},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        tolk::subCurTerm(path, c.prefix, *c.term);
        EXPECT_EQ(path, c.out) << c.path << " with " << c.prefix;
    }
}

}  // namespace

namespace {

TEST(TolkPaths, ConfigKeysOfPaths) {
    const struct {
        std::string path, key;
    } cases[] = {
        {"/par/dev/ser/a", "par.dev.ser.a"},
        {"dev/ser/a/imode", "par.dev.ser.a.imode"},
        {"/par/dev/ser/a/rvs/1/mode", "par.dev.ser.a.rvs._1.mode"},
        {"/par/sess/cmds/12", "par.sess.cmds._12"},
        {"/par/x-y/a_b", "par.x-y.a_b"},
        // Never a key: selectors, dots, blanks, empty elements.
        {"/par/x[@type]", ""},
        {"/par/a.b", ""},
        {"/par/a b", ""},
        {"/par/ref/pos//geo", ""},
        {"/par/x/", ""},
        {"", ""},
        {"/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolk::pathToConfigKey(c.path), c.key) << c.path;
    }
    EXPECT_TRUE(tolk::isSafePath("/par/ref/pos//geo", true));
    EXPECT_FALSE(tolk::isSafePath("/par/ref/pos//geo", false));
    EXPECT_FALSE(tolk::isSafePath("/par/x;reboot", true));
}

TEST(TolkPaths, SecretValuesAreHiddenInLogs) {
    EXPECT_EQ(tolk::loggableValue("par.net.tcp.pass", "abc"), "***");
    EXPECT_EQ(tolk::loggableValue("par.net.tcp.port", "8080"), "8080");
}

}  // namespace
