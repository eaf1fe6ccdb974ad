/*
 * Runs Brandel without a module, against a simulated MCU, and checks its debug shell, the
 * restoring of suspended tracking at start and the console on standard input. The fixture prepares
 * the root, the settings and the MCU simulator but does not start the program. Each test does that
 * through launch(), with its own extra arguments, and then judges the shell's text, the process
 * output or the settings file. The program is ended with SIGTERM, by the test itself or by
 * TearDown().
 */
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::readFile;

// Brandel in a scratch root with its debug shell on a free loopback port.
class BrandelShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "root";
        port = testsupport::freeLoopbackPort();
        testsupport::makeRoot(root, {"--no-module", "--shell-port", std::to_string(port)});
        config = root + "/home/root/config";
        // Tracking was suspended before this start.
        std::string tolk = readFile(config + "/TolkConfig.xml");
        // The match is exact, line break and indentation included. If the settings template is
        // laid out differently, the ASSERT below stops the test before anything runs on unchanged
        // settings.
        const std::string normal = "<all>on</all>\n      <all_cmd></all_cmd>";
        const auto at = tolk.find(normal);
        ASSERT_NE(at, std::string::npos);
        tolk.replace(at, normal.size(), "<all>off</all>\n      <all_cmd>SST,GPSL1CA</all_cmd>");
        testsupport::writeFile(config + "/TolkConfig.xml", tolk);
        // The device paths lie under the scratch root that launch() passes as ZEK_ROOT. The
        // simulator is started first so that it is there when the program comes up.
        mcuServer =
            std::make_unique<mcusim::SimulatorServer>(mcu, root + "/dev/spidev1.0", root + "/dev/i2c-1");
        mcuServer->start();
    }

    void launch(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {BRANDEL_PATH,
                                         "--config",
                                         config + "/AppFwConfig.xml",
                                         "--tolkConfig",
                                         config + "/TolkConfig.xml",
                                         "--tolkPersistConfig",
                                         config + "/TolkPersistConfig.xml"};
        // Extra arguments go last, after the three settings files.
        argv.insert(argv.end(), extra.begin(), extra.end());
        brandel = std::make_unique<testsupport::ChildProcess>(
            argv,
            std::map<std::string, std::string>{{"ZEK_ROOT", root},
                                               {"ASAN_OPTIONS", "detect_leaks=0"},
                                               {"ZEK_MCU_WAIT_SCALE", "0"},
                                               {"ZEK_COMMAND_LOG", dir / "commands.log"}},
            dir.path());
        ASSERT_TRUE(brandel->waitForOutput("Main setup complete time", 60s))
            << brandel->out() << brandel->err();
    }

    // `brandel` is null when a test has already ended the process and reset the pointer. The
    // expected status is the signal itself: the program ends by SIGTERM, not with an exit code.
    void TearDown() override {
        if (brandel) {
            brandel->signal(SIGTERM);
            EXPECT_EQ(brandel->wait(30s), SIGTERM);
        }
    }

    // Sends the lines, then reads until the shell closes the connection.
    std::string converse(const std::string& lines) {
        // The lines must end with "quit": reading stops only when the shell closes the connection
        // and receiveBytes() returns 0. Without it the 30 s receive timeout throws.
        Poco::Net::StreamSocket socket(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
        socket.setReceiveTimeout(Poco::Timespan(30, 0));
        socket.sendBytes(lines.data(), static_cast<int>(lines.size()));
        std::string out;
        char buffer[4096];
        int n = 0;
        while ((n = socket.receiveBytes(buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    testsupport::TempDir dir{"brandelshell"};
    std::string root;
    std::string config;
    int port = 0;
    // Declared before the server that is built on it, so it is destroyed after that server.
    mcusim::SimulatedMcu mcu;
    std::unique_ptr<mcusim::SimulatorServer> mcuServer;
    std::unique_ptr<testsupport::ChildProcess> brandel;
};

TEST_F(BrandelShellTest, ShellChangesLevelsSendsTestMessagesAndMeasuresThreads) {
    launch();
    // "MainCon" is only the start of a logger's name; the shell must resolve it to MainController,
    // as the first check shows.
    const std::string out = converse("dl setlv MainCon 8\ndl lstlg\ntl send 1\ncpu 3\nquit\n");
    EXPECT_NE(out.find("  MainController : 8 (trace)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  root (an alias) : "), std::string::npos) << out;
    EXPECT_NE(out.find("PID: " + std::to_string(brandel->pid()) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("TID         CPU%  NAME\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("ZEK Loggers:"), std::string::npos) << "the test message was refused\n" << out;
    EXPECT_NE(out.find("Goodbye!!!!\n"), std::string::npos) << out;
    EXPECT_TRUE(brandel->waitForOutput("The command shell socket client has disconnected.", 10s));
}

TEST_F(BrandelShellTest, StartUpRestoresSuspendedTrackingAndSettlesTheLockKeys) {
    // The restore is told at information level; a shipped receiver logs notices and up.
    launch({"--loglevel", "6"});
    // The keys reach the file when the program ends.
    brandel->signal(SIGTERM);
    // The file and the full output are read only after the process has ended. The reset that
    // follows keeps TearDown() from signalling it a second time.
    EXPECT_EQ(brandel->wait(30s), SIGTERM);
    const std::string output = brandel->out() + brandel->err();
    EXPECT_NE(output.find("Restored satellite tracking with \"SST,GPSL1CA\""), std::string::npos) << output;
    brandel.reset();
    const std::string tolk = readFile(config + "/TolkConfig.xml");
    // SetUp() stored off with "SST,GPSL1CA". After one start and stop the key must be on and the
    // saved command gone, so the next start has nothing to restore.
    EXPECT_NE(tolk.find("<all>on</all>"), std::string::npos) << tolk;
    EXPECT_EQ(tolk.find("SST,GPSL1CA"), std::string::npos) << tolk;
}

}  // namespace

namespace {

TEST_F(BrandelShellTest, ConsoleShellRunsOnStandardInputBesideTheSocketShell) {
    launch({"--console"});
    // Standard input is empty: the console prompts once and its thread ends; the program goes on.
    EXPECT_TRUE(brandel->waitForOutput("Brandel > ", 10s)) << brandel->out();
    // An answer on the socket after the console's input has ended shows that the two shells do not
    // depend on each other.
    EXPECT_NE(converse("quit\n").find("Goodbye!!!!\n"), std::string::npos);
}

}  // namespace
