/*
 * Runs the Brandel program as a child process against a made root folder and judges it from
 * outside, by its exit status, its output and the files it leaves. The fixture builds the root and
 * serves a simulated MCU at the device paths inside it before a test body runs. A test takes its
 * command line from args() or writes its own, and start() adds the environment that points the
 * program at the root. Tests that need a running receiver wait for its set-up line before they
 * signal it or start another, and the files it leaves are read after wait() has returned.
 */
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::readFile;

// One receiver root folder with the module absent, and the command line that points at it.
class BrandelFixture : public ::testing::Test {
protected:
    // The order matters: the configuration path and the MCU's device paths lie under the root, so
    // the root is made first, and the MCU server runs before any test can start Brandel.
    void SetUp() override {
        root = dir / "root";
        testsupport::makeRoot(root, {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort())});
        config = root + "/home/root/config";
        mcuServer = std::make_unique<mcusim::SimulatorServer>(mcu, root + "/dev/spidev1.0", root + "/dev/i2c-1");
        mcuServer->start();
    }

    // The extra arguments go after the three file options, so a test can add an option such as a
    // log level without repeating the paths.
    std::vector<std::string> args(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> a = {BRANDEL_PATH,
                                      "--config", config + "/AppFwConfig.xml",
                                      "--tolkConfig", config + "/TolkConfig.xml",
                                      "--tolkPersistConfig", config + "/TolkPersistConfig.xml"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }

    // The sanitizer option turns leak detection off in the child, so a leak report at exit cannot
    // change the status that the tests compare. The command log lies beside the root, not in it.
    std::map<std::string, std::string> env() const {
        return {{"ZEK_ROOT", root},
                {"ASAN_OPTIONS", "detect_leaks=0"},
                {"ZEK_COMMAND_LOG", dir / "commands.log"}};
    }

    // Each call gives a new process on the same root and configuration, so runs within one test
    // see the files that earlier runs left, and two can be alive at once.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv) {
        return std::make_unique<ChildProcess>(argv, env(), dir.path());
    }

    // Members are destroyed in reverse order: the MCU server goes first, then the MCU it was
    // given, and the folder that holds their device paths last.
    testsupport::TempDir dir{"brandel"};
    std::string root;
    std::string config;
    // The simulated MCU at the root's device paths; a test can make it fall silent.
    mcusim::SimulatedMcu mcu;
    std::unique_ptr<mcusim::SimulatorServer> mcuServer;
};

// The sequence itself is under test: each name is searched for from the place where the one before
// it was found, so a new or moved subsystem must be entered here at its place.
const std::vector<std::string> kRegistrationOrder = {
    "NotificationCache", "SBF Subsystem", "NMEA Subsystem", "CorrectionsSubsystem",
    "MosaicController_subsystem", "ZekLoggingSubsystem", "MosaicCorrectionsSubsystem",
    "PositioningCorrectionSubsystem", "Bluetooth_subsystem", "RegionRestrictionsSubsystem",
    "TCPConnectionSubsystem", "dtpserver", "Wlan_subsystem", "NtripClientSubsystem", "CellHandlerSubsystem",
    "NtripServerSubsystem", "SerialConnectionSubsystem", "NtripCasterSubsystem", "ImuSubsystem",
    "UDPDiscoverySubsystem", "PowerButtonMonitorSubsystem", "LoggingLEDStatusSubsystem",
    "PerformanceTuningSubsystem", "FtpServerSubsystem", "MosaicHealth_subsystem", "IpSubsystem",
    "LowPowerModeSubsystem", "SystemStatusSubsystem", "TCPClientConnection_subsystem", "SleepSubsystem",
    "JobProgramming"};

TEST_F(BrandelFixture, StartsEverySubsystemInOrderAndEndsOnEachTerminationSignal) {
    struct SignalCase {
        int sig;
        const char* name;
    };
    // All three passes share one root. The second and third find an "off" entry to change only
    // because the run before them left the file with one.
    for (SignalCase c : {SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"}, SignalCase{SIGQUIT, "SIGQUIT"}}) {
        SCOPED_TRACE(c.name);
        // A saved correction output must not survive a start.
        std::string tolk = readFile(config + "/TolkConfig.xml");
        auto pos = tolk.find("<rtcm3>off</rtcm3>");
        ASSERT_NE(pos, std::string::npos);
        // 18 is the length of the text found: 7 for the opening tag, 3 for "off" and 8 for the
        // closing tag. Only the first such entry is switched on, while the check after the run
        // allows no "on" entry anywhere in the file.
        tolk.replace(pos, 18, "<rtcm3>on</rtcm3>");
        testsupport::writeFile(config + "/TolkConfig.xml", tolk);

        // A level that begins with a digit and goes on with letters must still let the program
        // start; "abc", with no leading digit, is refused in the command line test.
        auto brandel = start(args({"--loglevel", "6th"}));
        ASSERT_TRUE(brandel->waitForOutput("Main setup complete time", 60s)) << brandel->out() << brandel->err();
        brandel->signal(c.sig);
        auto status = brandel->wait(30s);
        ASSERT_TRUE(status.has_value());
        // The status is the bare signal number, 15 for SIGTERM: Brandel caught the signal and
        // ended itself. A process killed by a signal shows as 128 plus its number, as the last
        // test expects for SIGKILL.
        EXPECT_EQ(*status, c.sig);

        const std::string out = brandel->out();
        EXPECT_NE(out.find(std::string("!!!!!!! MainController::waitForTerminationRequest() received signal: ") +
                           c.name + " (" + std::to_string(c.sig) + ")"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find(" Done subsysten initialization "), std::string::npos);
        EXPECT_NE(out.find("MainController: Total initialization time: "), std::string::npos);
        EXPECT_NE(out.find(" Done subsysten start "), std::string::npos);
        // The shipped defaults hold every text key that a start reads.
        const std::string all = out + brandel->err();
        const auto missing = all.find("ConfigUtil::getString() FAILED");
        EXPECT_EQ(missing, std::string::npos) << all.substr(missing == std::string::npos ? 0 : missing, 200);
        std::size_t last = 0;
        for (const auto& name : kRegistrationOrder) {
            // The arrow after the name makes the whole name match, not just its beginning.
            // Searching from the last hit turns a name that was logged too early into a failure as
            // well.
            auto at = out.find(" Starting subsysten " + name + " -> ", last);
            ASSERT_NE(at, std::string::npos) << name << " missing or out of order\n" << out;
            last = at;
        }
        EXPECT_EQ(readFile(config + "/TolkConfig.xml").find("<rtcm3>on</rtcm3>"), std::string::npos)
            << "correction output not forced off";
    }

    // The start-up shell line went through the command runner; the kernel setting was written inside the root.
    const std::string commands = readFile(dir / "commands.log");
    EXPECT_NE(commands.find("kestrin --suspend gpsd && kestrin --resume gpsd\n"), std::string::npos) << commands;
    EXPECT_EQ(commands.find("tcp_retries2"), std::string::npos) << "a kernel setting written through a shell\n"
                                                                 << commands;
    EXPECT_EQ(readFile(root + "/proc/sys/net/ipv4/tcp_retries2"), "3\n");

    // Keys the receiver writes or checks by type are in the defaults it is shipped with.
    const std::string defaults = readFile(config + "/DefTolkConfig.xml");
    // The pattern includes the line break and eight blanks, so it depends on the file's
    // indentation. Cutting at the next closing tag keeps an error key of another section from
    // satisfying the check.
    const auto tcpc = defaults.find("<tcpc>\n        <addr>");
    ASSERT_NE(tcpc, std::string::npos);
    const std::string client = defaults.substr(tcpc, defaults.find("</tcpc>", tcpc) - tcpc);
    EXPECT_NE(client.find("<error>0</error>"), std::string::npos) << client;
    EXPECT_NE(defaults.find("<lpm type=\"bool\""), std::string::npos);
}

TEST_F(BrandelFixture, CommandLineErrorsEndWithTheirStatus) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int status;
        const char* expectOut;
        const char* expectErr;
    };
    const std::string broken = dir / "broken.xml";
    testsupport::writeFile(broken, "<config><unclosed></config>");
    // Without backups and defaults a broken file cannot be recovered.
    for (const char* f : {"DefAppFwConfig.xml", "AppFwConfig_bckp.xml"}) {
        // Removing a file that does not exist is no error here, so the loop works whichever of the
        // two folders holds a copy.
        std::filesystem::remove(config + "/" + f);
        std::filesystem::remove(root + "/home/root/application/etc/Brandel/" + f);
    }
    // The severity cases use args() with whole configuration files, so only the level can end
    // them. 0 and 9 lie just outside the accepted range, and 99999999999 is beyond a 32-bit
    // integer, whose largest value is 2147483647.
    const std::vector<Case> cases = {
        {"help", {BRANDEL_PATH, "--help"}, 0, "Possible options:", ""},
        {"help after a configuration file", {BRANDEL_PATH, "--config", config + "/AppFwConfig.xml", "-h"}, 0,
         "Possible options:", ""},
        {"required options missing", {BRANDEL_PATH, "--config", config + "/AppFwConfig.xml"}, 78, "", ""},
        {"unknown option", {BRANDEL_PATH, "--bogus"}, 78, "", ""},
        {"broken configuration file", {BRANDEL_PATH, "-f", broken, "-g", config + "/TolkConfig.xml", "-p",
                                       config + "/TolkPersistConfig.xml"}, 78, "Possible options:", ""},
        {"severity 0", args({"-l", "0"}), 64, "Possible options:", "wrong value for severity: 0"},
        {"severity 9", args({"-l", "9"}), 64, "", "wrong value for severity: 9"},
        {"severity not a number", args({"--loglevel", "abc"}), 64, "", "wrong value for severity: abc"},
        {"severity too large", args({"-l", "99999999999"}), 64, "", "wrong value for severity: 99999999999"},
    };
    for (const auto& c : cases) {
        auto brandel = start(c.argv);
        auto status = brandel->wait(30s);
        ASSERT_TRUE(status.has_value()) << c.what;
        EXPECT_EQ(*status, c.status) << c.what << "\n" << brandel->out() << brandel->err();
        EXPECT_NE(brandel->out().find(c.expectOut), std::string::npos) << c.what;
        EXPECT_NE(brandel->err().find(c.expectErr), std::string::npos) << c.what << "\n" << brandel->err();
        // An error must end the program before any subsystem is started, even where the
        // configuration files were in order.
        EXPECT_EQ(brandel->out().find("Starting subsysten"), std::string::npos) << c.what;
    }
}

// The counterpart of the broken file case above: there the defaults were removed and the program
// ended with 78, here the default is present and the same start must recover and complete its
// set-up.
TEST_F(BrandelFixture, CorruptConfigurationIsRestoredFromItsDefault) {
    testsupport::writeFile(config + "/AppFwConfig.xml", "<config><flush_interval>");
    // Without a product description the restored file is written back as the default stands.
    for (const auto& entry : std::filesystem::directory_iterator(config)) {
        if (entry.path().extension() == ".toml") {
            std::filesystem::remove(entry.path());
        }
    }
    auto brandel = start(args());
    ASSERT_TRUE(brandel->waitForOutput("Main setup complete time", 60s)) << brandel->out() << brandel->err();
    brandel->signal(SIGTERM);
    ASSERT_TRUE(brandel->wait(30s).has_value());
    EXPECT_NE(brandel->out().find("Error loading XML configuration: "), std::string::npos) << brandel->out();
    EXPECT_EQ(readFile(config + "/AppFwConfig.xml"), readFile(config + "/DefAppFwConfig.xml"));
}

// The first instance must have finished its set-up before the second starts, so that the second
// meets a running receiver. Both use the same root and configuration files.
TEST_F(BrandelFixture, SecondInstanceEndsTheFirstAndItself) {
    // The running one has one argument more than the new one: still the same instance.
    auto first = start(args({"--loglevel", "6"}));
    ASSERT_TRUE(first->waitForOutput("Main setup complete time", 60s)) << first->out() << first->err();

    // Another program whose arguments hold a secret: the check must not record them.
    testsupport::TempDir decoyDir{"decoy"};
    // The words after the script become the shell's $0 and $1. The script uses neither, so they
    // have no effect on what it does.
    ChildProcess decoy({"/bin/sh", "-c", "sleep 300", "sh", "--password1=hunter2"}, {}, decoyDir.path());

    auto second = start(args());
    auto status = second->wait(60s);
    ASSERT_TRUE(status.has_value()) << second->out();
    EXPECT_EQ(*status, 0) << second->out() << second->err();
    const std::string out = second->out();
    EXPECT_NE(out.find("Found 1 similar process(es)"), std::string::npos) << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    EXPECT_EQ(out.find("--loglevel"), std::string::npos) << "the first instance's arguments\n" << out;
    // The blank after the number ends the match: without it, PID 123 would also be found in a line
    // about PID 1234.
    EXPECT_EQ(out.find("PID: " + std::to_string(decoy.pid()) + " "), std::string::npos) << out;
    // The line break straight after the name proves that no arguments were printed for the first
    // instance.
    EXPECT_NE(out.find("PID: " + std::to_string(first->pid()) + " CMD: Brandel\n"), std::string::npos) << out;
    decoy.signal(SIGKILL);
    EXPECT_NE(out.find("Killing PID: " + std::to_string(first->pid())), std::string::npos) << out;
    EXPECT_NE(out.find("Exiting Brandel"), std::string::npos) << out;

    auto firstStatus = first->wait(30s);
    ASSERT_TRUE(firstStatus.has_value());
    // 128 + 9 = 137: the first instance was killed outright and did not go through its own
    // termination, which would have given the bare signal number.
    EXPECT_EQ(*firstStatus, 128 + SIGKILL);
}

}  // namespace
