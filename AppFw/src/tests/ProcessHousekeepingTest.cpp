#include "ProcessHousekeeping.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using housekeeping::ProcessIdentity;

struct InstanceCase {
    const char* what;
    ProcessIdentity candidate;
    bool same;
};

TEST(DoubleInstanceCheck, MatchesOnlyTheSameProgramWithOurArgumentsFirst) {
    const ProcessIdentity self{"Brandel", {"-f", "/r/AppFwConfig.xml", "-g", "/r/TolkConfig.xml"}};
    const InstanceCase cases[] = {
        {"same program and arguments", {"Brandel", {"-f", "/r/AppFwConfig.xml", "-g", "/r/TolkConfig.xml"}}, true},
        {"extra arguments after ours", {"Brandel", {"-f", "/r/AppFwConfig.xml", "-g", "/r/TolkConfig.xml", "-i"}}, true},
        {"another configuration file", {"Brandel", {"-f", "/other/AppFwConfig.xml", "-g", "/r/TolkConfig.xml"}}, false},
        {"fewer arguments", {"Brandel", {"-f", "/r/AppFwConfig.xml"}}, false},
        {"a shell launching the same line",
         {"sh", {"-c", "Brandel -f /r/AppFwConfig.xml -g /r/TolkConfig.xml"}}, false},
        {"an editor given the text", {"vi", {"Brandel", "-f", "/r/AppFwConfig.xml", "-g", "/r/TolkConfig.xml"}}, false},
        {"a program whose name only contains ours",
         {"Brandel2", {"-f", "/r/AppFwConfig.xml", "-g", "/r/TolkConfig.xml"}}, false},
        {"arguments joined differently", {"Brandel", {"-f /r/AppFwConfig.xml", "-g", "/r/TolkConfig.xml"}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(housekeeping::is_same_instance(self, c.candidate), c.same) << c.what;
    }
    EXPECT_FALSE(housekeeping::is_same_instance(ProcessIdentity{}, ProcessIdentity{})) << "unknown program";
}

TEST(DoubleInstanceCheck, OwnProcessAndAncestorsAreKnown) {
    auto pids = housekeeping::self_and_ancestors();
    ASSERT_GE(pids.size(), 2u);
    EXPECT_EQ(pids[0], static_cast<int>(getpid()));
    EXPECT_EQ(pids[1], static_cast<int>(getppid()));
}

TEST(DoubleInstanceCheck, OwnIdentityComesFromTheRealProcessTable) {
    auto self = housekeeping::process_identity(static_cast<int>(getpid()));
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->basename, "appfw_controller_tests");
    EXPECT_FALSE(housekeeping::process_identity(0).has_value());
}

TEST(GetCmdline, JoinsArgumentsWithBlanksAndRefusesBadPids) {
    auto own = get_cmdline(static_cast<int>(getpid()));
    ASSERT_TRUE(own.has_value());
    EXPECT_NE(own->find("appfw_controller_tests "), std::string::npos);
    EXPECT_EQ(own->back(), ' ');
    EXPECT_FALSE(get_cmdline(0).has_value());
    EXPECT_FALSE(get_cmdline(-5).has_value());
    EXPECT_FALSE(get_cmdline(0x7ffffff0).has_value());
}

}  // namespace

namespace {

TEST(SigpipeHandler, ReportsTheSignalAndTheProgramGoesOn) {
    install_sigpipe_handler();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    testing::internal::CaptureStderr();
    // Writing to a pipe whose reader has gone raises SIGPIPE; the write itself then fails.
    const char byte = 'x';
    EXPECT_EQ(write(fds[1], &byte, 1), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    close(fds[1]);
    EXPECT_NE(err.find("Signal 13 received\n"), std::string::npos) << err;
}

}  // namespace
