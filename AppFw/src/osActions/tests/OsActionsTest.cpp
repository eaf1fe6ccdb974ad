#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/NObserver.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "osActions/OsActions.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

namespace {

using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::writeFile;

// Records the shutdown reasons into the same log as the actions, to check the order.
struct ReasonRecorder {
    explicit ReasonRecorder(zek::os::RecordingSystemActions& a) : actions(a) {}
    void onReason(const Poco::AutoPtr<SysShutdownReasonNotification>& n) {
        actions.note("notify " + std::string(n->getReasonName()));
    }
    zek::os::RecordingSystemActions& actions;
};

class OsActionsTest : public ::testing::Test {
  protected:
    void SetUp() override { zek::os::setSystemActions(&actions); }
    void TearDown() override { zek::os::setSystemActions(nullptr); }
    zek::os::RecordingSystemActions actions;
};

struct ActionCase {
    const char* name;
    std::function<int()> run;
    std::vector<std::string> expected;  // with a system centre
};

std::vector<ActionCase> actionCases() {
    using namespace zek::os;
    return {
        {"reboot",
         [] { return performSystemReboot(true); },
         {"notify Reboot", "led", "sync", std::string("script ") + kRebootScript}},
        {"restart", [] { return performBrandelRestart(); }, {"notify Restart", "led", "sigterm"}},
        {"shutdown",
         [] { return performSystemShutdown(); },
         {"notify Shutdown", "led", "sync", std::string("script ") + kPowerDownScript}},
        {"discharged",
         [] { return performSystemShutdownDischarged(); },
         {"notify PowerLoss", "led", "sync", std::string("script ") + kDischargedScript}},
        {"app shutdown", [] { return performAppShutdown(); }, {"sync", "notify Shutdown", "led", "suspend"}},
        {"shipping mode",
         [] { return performShippingModeActivation(); },
         {"notify ShippingMode", "led", "sync", std::string("script ") + kShippingModeScript}},
    };
}

TEST_F(OsActionsTest, EachActionAnnouncesItsReasonThenSetsTheLedThenActs) {
    auto center = std::make_shared<zek::NotificationCenter>();
    ASSERT_EQ(ConfigUtil::getInstance().setNotificationCenter(eMsgType::SYSTEM, center), 0);
    ReasonRecorder recorder(actions);
    center->addObserver(
        Poco::NObserver<ReasonRecorder, SysShutdownReasonNotification>(recorder, &ReasonRecorder::onReason));
    actions.result = 17;
    std::size_t seen = 0;
    for (const auto& c : actionCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), 17) << "the action's own result is returned";
        const auto all = actions.actions();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end()), c.expected);
        seen = all.size();
    }
    center->removeObserver(
        Poco::NObserver<ReasonRecorder, SysShutdownReasonNotification>(recorder, &ReasonRecorder::onReason));
}

TEST_F(OsActionsTest, WithoutASystemCentreTheLedAndTheActionStillHappen) {
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::SYSTEM, nullptr);
    actions.ledResult = false;  // an MCU that does not answer stops nothing either
    for (const auto& c : actionCases()) {
        SCOPED_TRACE(c.name);
        actions = zek::os::RecordingSystemActions();
        actions.ledResult = false;
        c.run();
        std::vector<std::string> expected;
        for (const auto& step : c.expected) {
            if (step.rfind("notify", 0) != 0) {
                expected.push_back(step);
            }
        }
        EXPECT_EQ(actions.actions(), expected);
    }
}

TEST(OsExecute, StatusIsAWaitStatusAndOutputIsWhole) {
    auto [status, output] = zek::os::execute("exit 3");
    EXPECT_EQ(status, 768);
    EXPECT_EQ(output, "");
    std::string longLine(300, 'x');
    std::tie(status, output) = zek::os::execute("printf '" + longLine + "\\nsecond\\n'");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, longLine + "\nsecond\n");
}

TEST(OsExecute, TimeIsValidOnlyWhenTheTrackingReportEndsNormal) {
    platform::RecordingCommandRunner runner;
    platform::setCommandRunner(&runner);
    struct Case {
        int status;
        const char* output;
        bool valid;
    };
    for (const Case c :
         {Case{0, "A1B2,1.2.3.4,2,...,0.1,Normal\n", true}, Case{0, "A1B2,...,Not synchronised\n", false},
          Case{0, "A1B2,...,Normal", false}, Case{1, "A1B2,...,Normal\n", false}, Case{127, "", false}}) {
        SCOPED_TRACE(c.output);
        runner.setStatus(c.status);
        runner.setOutput(c.output);
        EXPECT_EQ(zek::os::isTimeValid(), c.valid);
    }
    EXPECT_EQ(runner.commands().front(), "chronyc -c tracking");
    platform::setCommandRunner(nullptr);
}

TEST(Gpio, WritesValueAndLineFeedAndReadsOneCharacterCode) {
    testsupport::TempDir root("gpio");
    platform::setRootDirForTesting(root.path());
    const std::string value = "/sys/class/gpio/gpio7/value";
    std::filesystem::create_directories(root / "sys/class/gpio/gpio7");
    writeFile(root / "sys/class/gpio/gpio7/value", "10\n");
    EXPECT_TRUE(zek::gpio::write_gpio(value, "1"));
    EXPECT_EQ(readFile(root / "sys/class/gpio/gpio7/value"), "1\n");

    unsigned read = 0;
    writeFile(root / "sys/class/gpio/gpio7/value", "0\n");
    EXPECT_TRUE(zek::gpio::read_gpio(value, read));
    EXPECT_EQ(read, 48u);
    writeFile(root / "sys/class/gpio/gpio7/value", "");
    EXPECT_FALSE(zek::gpio::read_gpio(value, read));
    EXPECT_FALSE(zek::gpio::read_gpio("/sys/class/gpio/gpio8/value", read));
    EXPECT_FALSE(zek::gpio::write_gpio("/sys/class/gpio/gpio8/value", "1"));
    platform::setRootDirForTesting("");
    // A device that refuses the bytes is a failure, not a success.
    EXPECT_FALSE(zek::gpio::write_gpio("/dev/full", "1"));
}

// A kernel file's stand-in replaced by a FIFO or a link (to a file elsewhere) is neither waited on
// nor written, cut or read through.
TEST(Gpio, AFifoOrALinkAtAKernelFileIsNotWaitedOnOrFollowed) {
    testsupport::TempDir root("gpio");
    platform::setRootDirForTesting(root.path());
    std::filesystem::create_directories(root / "sys/class/gpio/gpio7");
    const std::string value = "/sys/class/gpio/gpio7/value";
    const std::string outside = root / "outside.txt";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a FIFO");
        std::filesystem::remove(root / "sys/class/gpio/gpio7/value");
        writeFile(outside, "kept\n");
        if (link) {
            std::filesystem::create_symlink(outside, root / "sys/class/gpio/gpio7/value");
        } else {
            ASSERT_EQ(::mkfifo((root / "sys/class/gpio/gpio7/value").c_str(), 0600), 0);
        }
        auto done = std::async(std::launch::async, [&] {
            unsigned read = 0;
            return zek::gpio::write_gpio(value, "1") || zek::gpio::read_gpio(value, read);
        });
        if (done.wait_for(30s) == std::future_status::timeout) {
            ADD_FAILURE() << "it waited";
            const int peer = ::open((root / "sys/class/gpio/gpio7/value").c_str(), O_RDWR | O_NONBLOCK);
            done.get();
            ::close(peer);
            continue;
        }
        EXPECT_FALSE(done.get());
        EXPECT_EQ(readFile(outside), "kept\n");
    }
    platform::setRootDirForTesting("");
}

TEST(Sysout, FeedsLargeInputWhileReadingLargeOutput) {
    // More than a pipe holds in each direction: writing all input first would deadlock.
    std::string input;
    for (int i = 0; input.size() < 1'000'000; ++i) {
        input += "line " + std::to_string(i) + "\n";
    }
    char* argv[] = {const_cast<char*>("cat"), nullptr};
    std::string output = "kept:";
    EXPECT_TRUE(util::sysout("/bin/cat", argv, input, output));
    EXPECT_EQ(output, "kept:" + input);
}

TEST(Sysout, ProgramThatStopsReadingOrCannotRun) {
    char* head[] = {const_cast<char*>("head"), const_cast<char*>("-c"), const_cast<char*>("5"), nullptr};
    std::string output;
    EXPECT_TRUE(util::sysout("/usr/bin/head", head, std::string(2'000'000, 'a'), output));
    EXPECT_EQ(output, "aaaaa");

    char* missing[] = {const_cast<char*>("nothere"), nullptr};
    output.clear();
    EXPECT_FALSE(util::sysout("/nonexistent/nothere", missing, "x", output));
}

TEST(LaunchDetachedCopy, StartsAPrivateCopyInItsOwnSession) {
    testsupport::TempDir root("osroot");
    platform::setRootDirForTesting(root.path());
    std::filesystem::create_directories(root / "tmp");
    const std::string script = root / "script.sh";
    const std::string marker = root / "ran";
    writeFile(script, "#!/bin/sh\nps -o sid= -p $$ | tr -d ' ' > '" + marker + ".tmp'\necho $0 >> '" +
                          marker + ".tmp'\nmv '" + marker + ".tmp' '" + marker + "'\n");

    std::string copy;
    const pid_t pid = zek::os::launchDetachedCopy(script, copy);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    ASSERT_EQ(copy.rfind(root / "var/run/zek/os-", 0), 0u) << copy;
    struct stat folder {};
    ASSERT_EQ(stat(std::filesystem::path(copy).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(readFile(marker), std::to_string(pid) + "\n" + copy + "\n") << "not its own session leader";

    EXPECT_EQ(zek::os::launchDetachedCopy(root / "missing.sh", copy), -1);
    platform::setRootDirForTesting("");
}

// The descriptors of ours a child holds past the standard three, as "fd -> target" lines of
// `ls -l`: sockets and the test's own file (the shell's own pipes, saved outputs and script are
// its business).
std::vector<std::string> inherited(const std::string& listing, const std::string& ourFile) {
    std::vector<std::string> found;
    std::istringstream lines(listing);
    std::string text;
    while (std::getline(lines, text)) {
        const auto arrow = text.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        const auto blank = text.rfind(' ', arrow - 1);
        const std::string fd = text.substr(blank + 1, arrow - blank - 1);
        const std::string target = text.substr(arrow + 4);
        if (fd == "0" || fd == "1" || fd == "2")
            continue;
        if (target.rfind("socket:", 0) == 0 || target == ourFile)
            found.push_back(fd + " -> " + target);
    }
    return found;
}

// A listening socket and a file of ours without close-on-exec reach no child, whichever way it
// is started: the detached copy of a board script, sysout and the command runner.
TEST(ChildDescriptors, EveryLaunchPathHandsOnOnlyTheStandardThree) {
    testsupport::TempDir root("osfds");
    platform::setRootDirForTesting(root.path());
    std::filesystem::create_directories(root / "tmp");
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const std::string ours = root / "open.txt";
    const int file = ::open(ours.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);

    const std::string listed = root / "listed";
    const std::string script = root / "list.sh";
    writeFile(script, "#!/bin/sh\nls -l /proc/$$/fd > '" + listed + ".tmp'\nmv '" + listed + ".tmp' '" +
                          listed + "'\n");
    std::string copy;
    const pid_t pid = zek::os::launchDetachedCopy(script, copy);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(inherited(readFile(listed), ours), std::vector<std::string>{}) << "the detached copy";

    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>("ls -l /proc/$$/fd; true"), nullptr};
    std::string output;
    ASSERT_TRUE(util::sysout("/bin/sh", argv, "", output));
    EXPECT_EQ(inherited(output, ours), std::vector<std::string>{}) << "sysout";

    platform::SystemCommandRunner runner;
    std::filesystem::remove(listed);
    EXPECT_EQ(runner.runShell("ls -l /proc/$$/fd > '" + listed + "'; true"), 0);
    EXPECT_EQ(inherited(readFile(listed), ours), std::vector<std::string>{}) << "the command runner";

    ::close(file);
    ::close(listener);
    platform::setRootDirForTesting("");
}

}  // namespace
