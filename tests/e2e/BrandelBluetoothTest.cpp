// Brandel on the stand-in Bluetooth stack, with this test playing the devices in range through the
// stand-in's remote side.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "BtRemote.h"

namespace {

using namespace std::chrono_literals;

class BrandelBluetoothTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string root = dir / "root";
        loopPort = testsupport::freeLoopbackPort();
        btPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(root, {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                                     "--tcp-loop-port", std::to_string(loopPort), "--bt-remote-port",
                                     std::to_string(btPort)});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        terminal = std::make_unique<e2e::TcpLine>(loopPort);
    }
    void TearDown() override {
        if (brandel && brandel->running()) {
            EXPECT_EQ(brandel->stop(), SIGTERM);
        }
    }

    testsupport::TempDir dir{"brandelbt"};
    int loopPort = 0;
    int btPort = 0;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> terminal;
};

TEST_F(BrandelBluetoothTest, TheStandInsRemoteSideListensWhereTheRootSays) {
    // The adapter exists once anything asks for it.
    const std::string reply = e2e::ask(*terminal, "%a%print,/par/bt/device/addr");
    EXPECT_EQ(reply.substr(0, 2), "RE") << reply;
    e2e::BtRemote remote(btPort);
    ASSERT_TRUE(remote.command("channels")) << remote.lastError;
    EXPECT_TRUE(remote.channels().empty());
    EXPECT_FALSE(remote.command("connect 11:22:33:44:55:66 40"));
    EXPECT_EQ(remote.lastError, "no service on that channel");
    EXPECT_FALSE(remote.calls("hci_init").empty());
}

}  // namespace
