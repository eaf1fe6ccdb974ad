// Bluetooth over a TCP terminal of Brandel on the stand-in host stack: the shipped settings switch
// it on, the LED follows it, the link-status message comes on em, and mode off stops it.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBluetoothLed = 3;

class BrandelBluetoothTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "root";
        loopPort = testsupport::freeLoopbackPort();
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, testsupport::freeLoopbackPort());
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                     std::to_string(sbfPort), "--shell-port",
                                     std::to_string(testsupport::freeLoopbackPort()), "--tcp-loop-port",
                                     std::to_string(loopPort)});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        brandel->extraEnv = {{"ZEK_MCU_WAIT_SCALE", "0"}};
    }
    bool ledBecomes(int pattern, std::chrono::milliseconds limit = 15s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (brandel->mcu.ledPattern(kBluetoothLed) == pattern)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string ask(e2e::TcpLine& line, const std::string& tag, const std::string& command) {
        line.received.clear();
        line.send(tag + command + "\r\n");
        return line.take("\r\n", 10s);
    }

    testsupport::TempDir dir{"brandel-bt"};
    std::string root;
    int loopPort = 0;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
};

TEST_F(BrandelBluetoothTest, TheShippedSettingsRunBluetoothAndModeOffStopsIt) {
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    // Discoverable without a link: blinking.
    EXPECT_TRUE(ledBecomes(1)) << brandel->mcu.ledPattern(kBluetoothLed) << brandel->output();
    e2e::TcpLine line(loopPort);
    EXPECT_EQ(ask(line, "%m%", "print,/par/bt/device/mode"), "RE008%m% bcsp\r\n");
    const std::string name = ask(line, "%n%", "print,/par/bt/device/name");
    EXPECT_EQ(name.rfind("RE", 0), 0u) << name;
    EXPECT_GT(name.size(), std::string("RE005%n%\r\n").size()) << "a generated name";
    const std::string addr = ask(line, "%a%", "print,/app/ble/device/addr");
    EXPECT_EQ(addr.find("00:00:00:00:00:00"), std::string::npos) << "the controller is up: " << addr;

    // The link-status message from the default configuration: no link, no entry.
    EXPECT_EQ(ask(line, "%e%", "em,/cur/term,/msg/rvs/Bs:1"), "RE003%e%\r\n");
    EXPECT_TRUE(line.readUntil("Bs002", 10s)) << line.received;
    // Link-status frames may come before the reply.
    const std::string dm = ask(line, "%d%", "dm,/cur/term,/msg/rvs/Bs");
    EXPECT_NE(dm.find("RE003%d%\r\n"), std::string::npos) << dm;
    line.readFor(1500ms);

    EXPECT_EQ(ask(line, "%o%", "set,/par/bt/device/mode,off"), "RE003%o%\r\n");
    EXPECT_TRUE(ledBecomes(0)) << brandel->mcu.ledPattern(kBluetoothLed);
    EXPECT_EQ(ask(line, "%s%", "print,/par/bt/cur/state"), "RE007%s% off\r\n");
    EXPECT_EQ(ask(line, "%b%", "set,/par/bt/device/mode,bcsp"), "RE003%b%\r\n");
    EXPECT_TRUE(ledBecomes(1)) << brandel->mcu.ledPattern(kBluetoothLed);
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

}  // namespace
