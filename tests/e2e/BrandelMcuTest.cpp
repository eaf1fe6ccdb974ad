/*
 * Starts the real Brandel program as a child process against an MCU simulated inside the test
 * process, and checks what crosses the link. The fixture lays out a root folder, serves the
 * simulated MCU at that folder's device paths and passes the folder to Brandel through its
 * environment. Each test then waits for the line that marks the end of the start, checks the MCU's
 * state or the SPI log, and ends Brandel with SIGTERM.
 */
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"

namespace {

using namespace std::chrono_literals;

// Brandel beside the simulated MCU, served at the root folder's SPI and I2C device paths.
class BrandelMcuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "root";
        testsupport::makeRoot(root, {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort())});
        server = std::make_unique<mcusim::SimulatorServer>(mcu, root + "/dev/spidev1.0", root + "/dev/i2c-1");
        server->start();
    }

    std::unique_ptr<testsupport::ChildProcess> startBrandel() {
        const std::string config = root + "/home/root/config";
        return std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{BRANDEL_PATH, "--config", config + "/AppFwConfig.xml", "--tolkConfig",
                                     config + "/TolkConfig.xml", "--tolkPersistConfig",
                                     config + "/TolkPersistConfig.xml"},
            std::map<std::string, std::string>{{"ZEK_ROOT", root},
                                               {"ASAN_OPTIONS", "detect_leaks=0"},
                                               {"ZEK_MCU_WAIT_SCALE", "0"},
                                               {"ZEK_COMMAND_LOG", dir / "commands.log"}},
            dir.path());
    }

    std::string spiLog() const { return testsupport::readFile(root + "/home/root/log/spi_log.log"); }

    testsupport::TempDir dir{"brandelmcu"};
    std::string root;
    mcusim::SimulatedMcu mcu;
    // Declared after mcu, so that it is destroyed first: it was built on that object.
    std::unique_ptr<mcusim::SimulatorServer> server;
};

TEST_F(BrandelMcuTest, SystemReadyReachesTheMcu) {
    auto brandel = startBrandel();
    ASSERT_TRUE(brandel->waitForOutput("Main setup complete time", 60s)) << brandel->out() << brandel->err();
    EXPECT_EQ(mcu.ledPattern(0), 2);
    EXPECT_NE(spiLog().find("\tSPI WRITE: 0x12 Data: 0x1 0x2 0xfc 0xfc \n"), std::string::npos) << spiLog();
    brandel->signal(SIGTERM);
    // The expected status is the signal's own number, so an exit with 0 fails here as well.
    EXPECT_EQ(brandel->wait(30s), SIGTERM);
}

TEST_F(BrandelMcuTest, SilentMcuDoesNotStopTheStart) {
    // Injected before the start, so that Brandel meets a silent MCU from its first transfer on.
    mcu.injectFault(mcusim::Fault::Absent);
    auto brandel = startBrandel();
    ASSERT_TRUE(brandel->waitForOutput("Main setup complete time", 60s)) << brandel->out() << brandel->err();
    EXPECT_NE(spiLog().find("\tSPI WRITE RETRY: 0x12 FAILED - Max retries reached\n"), std::string::npos);
    brandel->signal(SIGTERM);
    EXPECT_EQ(brandel->wait(30s), SIGTERM);
}

}  // namespace
