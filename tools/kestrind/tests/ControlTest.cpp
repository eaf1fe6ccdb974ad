/*
 * Checks the control command's parts without a daemon process: option parsing and validation, the
 * choice of role by program name, and the handling of replies. Argument lists go through
 * parseControlOptions and then checkControlOptions, which reports ok, usage and an error text. The
 * option tests run in a scratch root set up by the fixture, since the check of an add looks at the
 * file its command names. The role and reply tests do not use that root.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "kestrind/Control.h"
#include "kestrind/Messages.h"
#include "platform/RootPath.h"

namespace {

using kestrin::Command;
using kestrin::Role;

class KestrinOptions : public ::testing::Test {
  protected:
    // /usr/bin/dorvd in the cases means the file under this root. Beside it stand an empty file
    // and a folder, two paths that exist and must still be refused as commands.
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        testsupport::writeFile(dir / "usr/bin/dorvd", "#!/bin/sh\n");
        testsupport::writeFile(dir / "usr/bin/empty", "");
        std::filesystem::create_directories(dir / "usr/bin/folder");
    }
    void TearDown() override { platform::setRootDirForTesting(""); }
    testsupport::TempDir dir{"kestrin"};
};

TEST_F(KestrinOptions, ChecksAsTable) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string error;
    };
    // An empty error with ok false means the usage is shown without a reason, as for a blank name,
    // an unknown option or a delay that is no number. An invalid command is named by its first
    // word: "/usr/bin/missing -v" is reported as "/usr/bin/missing". Scheduler and priority must
    // come together, so rr with 0 and fifo with 100 fail while fifo with 99 and other with 0 pass.
    // Options of an add do not disturb another command, as the --cmd next to --print shows.
    const std::vector<Case> cases = {
        {{"--add", "dorvd", "--cmd", "/usr/bin/dorvd --init"}, true, ""},
        {{"--add", " dorvd\t", "--cmd", "  /usr/bin/dorvd  "}, true, ""},
        {{}, false, ""},
        {{"--help"}, false, ""},
        {{"--bogus"}, false, ""},
        {{"--print", "--removeall"}, false, "Invalid parameter: too many options\n"},
        {{"--suspend", "a", "--resume", "a"}, false, "Invalid parameter: too many options\n"},
        {{"--add", "dorvd"}, false, ""},
        {{"--add", "  ", "--cmd", "/usr/bin/dorvd"}, false, ""},
        {{"--add", "x", "--cmd", "/usr/bin/missing -v"},
         false,
         "Invalid command \"/usr/bin/missing\" to add\n"},
        {{"--add", "x", "--cmd", "/usr/bin/empty"}, false, "Invalid command \"/usr/bin/empty\" to add\n"},
        {{"--add", "x", "--cmd", "/usr/bin/folder"}, false, "Invalid command \"/usr/bin/folder\" to add\n"},
        {{"--add", "x", "--cmd", "/usr/bin/dorvd", "--scheduler", "fifo"},
         false,
         "Invalid parameter: missing '--scheduler' or '--priority'\n"},
        {{"--add", "x", "--cmd", "/usr/bin/dorvd", "--priority", "5"},
         false,
         "Invalid parameter: missing '--scheduler' or '--priority'\n"},
        {{"--add", "x", "--cmd", "/usr/bin/dorvd", "--scheduler", "other", "--priority", "5"},
         false,
         "Invalid parameter: for scheduler other, priority must be 0.\n"},
        {{"--add", "x", "--cmd", "/usr/bin/dorvd", "--scheduler", "other", "--priority", "0"}, true, ""},
        {{"--add", "x", "--cmd", "/usr/bin/dorvd", "--scheduler", "rr", "--priority", "0"},
         false,
         "Invalid parameter: for scheduler fifo or rr, priority must be in range [1 - 99].\n"},
        {{"--add", "x", "--cmd", "/usr/bin/dorvd", "--scheduler", "fifo", "--priority", "100"},
         false,
         "Invalid parameter: for scheduler fifo or rr, priority must be in range [1 - 99].\n"},
        {{"--add", "x", "--cmd", "/usr/bin/dorvd", "--scheduler", "fifo", "--priority", "99"}, true, ""},
        {{"--add", "x", "--cmd", "/usr/bin/dorvd", "--scheduler", "idle", "--priority", "1"},
         false,
         "Invalid parameter: unknown scheduler 'idle'.\n"},
        {{"--add", "x", "--cmd", "/usr/bin/dorvd", "--delay", "soon"}, false, ""},
        {{"--remove", " "}, false, "Invalid parameter: empty appname\n"},
        {{"--suspend", ""}, false, "Invalid parameter: empty appname\n"},
        {{"--resume", "gpsd"}, true, ""},
        {{"--removeall", "--init", "-d"}, true, ""},
        {{"--print", "--cmd", "ignored"}, true, ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            line += a + " ";
        }
        auto options = kestrin::parseControlOptions(c.args);
        const auto result = kestrin::checkControlOptions(options);
        EXPECT_EQ(result.ok, c.ok) << line;
        // Each refusal asks for the usage too, so usage is the opposite of ok in every row.
        EXPECT_EQ(result.usage, !c.ok) << line;
        EXPECT_EQ(result.error, c.error) << line;
        // A refusal ends non-zero, the usage --help alone asks for 0: callers take 0 for done.
        if (!c.ok)
            EXPECT_EQ(kestrin::runControl(c.args, true), c.args == std::vector<std::string>{"--help"} ? 0 : 2)
                << line;
    }
}

TEST_F(KestrinOptions, AddCarriesItsFieldsTrimmed) {
    auto o = kestrin::parseControlOptions({"--add", " brandel ", "--cmd", "\t/usr/bin/dorvd -f x ", "--env",
                                           "A=1", "--env", "PATH=/x B=2", "--delay", "3", "--restart-only",
                                           "--pidfile", "/var/run/b.pid"});
    ASSERT_TRUE(kestrin::checkControlOptions(o).ok);
    // Of two --env options the last one stands: "A=1" is gone and "PATH=/x B=2" is kept whole,
    // space included. Blanks and tabs around the name and the command are cut, while the one
    // inside the command stays.
    EXPECT_EQ(o.command, Command::Add);
    EXPECT_EQ(o.entry, (KestrinEntry{"brandel", "/usr/bin/dorvd -f x", "/var/run/b.pid", "PATH=/x B=2", "",
                                     true, 3, 0}));
}

TEST(KestrinRole, ChosenByProgramName) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        Role role;
    };
    // A base name of exactly kestrind or kestrin settles the role whatever the arguments say, so
    // kestrind with --add is still the daemon. Under another name the arguments decide: none or
    // --init gives the daemon, a control command gives ControlUnchecked, and --help or an unknown
    // option gives WrongName. kestrin.old counts as another name.
    const std::vector<Case> cases = {
        {"/usr/bin/kestrind", {"--add", "x"}, Role::Daemon},
        {"kestrind", {}, Role::Daemon},
        {"/usr/bin/kestrin", {}, Role::Control},
        {"./kestrin", {"--init"}, Role::Control},
        {"/opt/monitor", {"--suspend", "gpsd"}, Role::ControlUnchecked},
        {"/opt/monitor", {"--init"}, Role::Daemon},
        {"/opt/monitor", {}, Role::Daemon},
        {"/opt/monitor", {"--help"}, Role::WrongName},
        {"/opt/monitor", {"--what"}, Role::WrongName},
        {"/opt/kestrin.old", {"--print"}, Role::ControlUnchecked},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kestrin::selectRole(c.program, c.args), c.role) << c.program;
    }
}

TEST(KestrinReplies, TheFirstAcknowledgementAnswersTheCommand) {
    struct Case {
        std::int32_t first, second;
        std::string out;
        int result;
    };
    // A resend after a time-out is answered too: an add the daemon already made comes back as
    // "already exist", which must not turn the command's success into a failure.
    for (const Case& c : {Case{0, -17, "OK\n", 0}, Case{-17, 0, "Failed, already exist.\n", -17},
                          Case{-3, -3, "Failed, not found.\n", -3}}) {
        // A fresh handler for each case, since done and result keep what the first reply set.
        kestrin::cKestrinCtl_MXIPC_Handler handler;
        cMXIPC endpoint("kestrind_ctl_test", &handler);
        cMXIPCMsgAck first(MXIPC_KESTRIN_ADD, c.first), second(MXIPC_KESTRIN_ADD, c.second);
        ::testing::internal::CaptureStdout();
        handler.HandleMessage(&first, "kestrind", endpoint);
        handler.HandleMessage(&second, "kestrind", endpoint);
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
        EXPECT_TRUE(handler.done);
        EXPECT_EQ(handler.result, c.result);
    }
}

}  // namespace
