
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "PortFixture.h"
#include "Pty.h"
#include "connections/SerialConnectionController.h"
#include "connections/SerialPort.h"
#include "platform/RootPath.h"

namespace {

using namespace porttest;
using namespace std::chrono_literals;

class SerialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loadConfig();
        world = std::make_unique<PortWorld>();
    }
    void TearDown() override {
        ConfigUtil::getInstance().setString("par.dev.ser.b.imode", "cmd", false);
        world.reset();
    }
    std::unique_ptr<PortWorld> world;
};

TEST_F(SerialTest, DevicePathsAreCheckedBeforeOpening) {
    Pty pty("ttyS7");
    testsupport::writeFile(platform::rooted("/dev/plainfile"), "x");
    std::string why;
    EXPECT_EQ(serial::checkedDevicePath("/dev/ttyS7", why), platform::rooted("/dev/ttyS7"));
    for (const std::string bad : {"", "dev/ttyS7", "/dev/../dev/ttyS7", "/dev//ttyS7", "/etc/passwd", "/dev/plainfile",
                                  "/dev/missing"}) {
        EXPECT_EQ(serial::checkedDevicePath(bad, why), "") << bad;
    }
    serial::SerialPort port;
    EXPECT_FALSE(port.open("/dev/plainfile", "115200", 8, serial::none, 1, false));
    EXPECT_FALSE(port.open("/dev/ttyS7", "500000", 8, serial::none, 1, false));
    EXPECT_TRUE(port.open("/dev/ttyS7", "115200", 8, serial::none, 1, false));
    EXPECT_EQ(port.getPortType(), serial::traditionalUart);
    EXPECT_TRUE(serial::isUsbSerialPort("/dev/ttyGS0"));
}

TEST_F(SerialTest, PtyPortAnswersSwitchesModesAndEscapes) {
    Pty pty("ttyS8");
    SerialConnectionController port("ser_b");
    port.setPortName("/dev/ttyS8");
    port.open();
    port.start();
    ASSERT_TRUE(port.isConnected());

    pty.send("print,/par/none\r\n");
    EXPECT_NE(pty.readUntil("}\r\n").find("ER"), std::string::npos);

    setAndNotify("par.dev.ser.b.imode", "rtcm3");
    const std::string frame("\xd3\x00\x02\x01\x02", 5);
    pty.send(frame);
    EXPECT_TRUE(eventually([&] { return world->rtcm3["ser_b"]->all() == frame; }));

    pty.send("!QUIT!");
    EXPECT_TRUE(eventually([&] { return port.getMode() == connections::MODE_CMD; }));
    EXPECT_EQ(cfg("par.dev.ser.b.imode"), "cmd");
}

TEST_F(SerialTest, ClosingTheMasterDisconnectsThePort) {
    auto pty = std::make_unique<Pty>("ttyS9");
    SerialConnectionController port("ser_b");
    port.setPortName("/dev/ttyS9");
    port.open();
    port.start();
    ASSERT_TRUE(port.isConnected());
    pty.reset();  // master closed and the link gone: the reader closes the port and cannot reopen it
    EXPECT_TRUE(eventually([&] { return !port.isConnected(); }, 8000ms));
}

TEST_F(SerialTest, AWaitingReadReturnsWhenThePortClosesOrIsInterrupted) {
    Pty pty("ttyS10");
    serial::SerialPort port;
    ASSERT_TRUE(port.open("/dev/ttyS10", "115200", 8, serial::none, 1, false));
    // A reopened port must not sit deaf until the read's own time-out: an hour here.
    port.setReadTimeoutForTesting(std::chrono::hours(1));
    for (bool closing : {false, true}) {
        std::string out;
        auto reader = std::async(std::launch::async, [&] { port.readString(out, true); });
        std::this_thread::sleep_for(100ms);
        closing ? port.close() : port.interrupt();
        ASSERT_EQ(reader.wait_for(60s), std::future_status::ready) << "the read missed its wake-up; closing " << closing;
        EXPECT_EQ(out, "");
        EXPECT_EQ(port.readFailure, 0);
    }
}

TEST_F(SerialTest, AStalledOutputQueueDropsTheRestInsteadOfHanging) {
    Pty pty("ttyS6");
    serial::SerialPort port;
    ASSERT_TRUE(port.open("/dev/ttyS6", "115200", 8, serial::none, 1, false));
    port.setOutputQueueForTesting({[](int) { return 5000; }});
    auto write = std::async(std::launch::async, [&] { port.writeStringView(std::string(4096, 'x')); });
    ASSERT_EQ(write.wait_for(60s), std::future_status::ready) << "the write waits for a queue that never drains";
    EXPECT_EQ(pty.readUntil("x", 200ms), "");

    // A queue that drains paces the write in chunks of at most the limit.
    int calls = 0;
    port.setOutputQueueForTesting({[&](int) { return (++calls % 2) ? 0 : 600; }});
    port.writeStringView(std::string(3000, 'y'));
    EXPECT_EQ(pty.readUntil(std::string(3000, 'y')).size(), 3000u);
}

}  // namespace

#include "connections/SerialConnectionSubsystem.h"

namespace {

TEST_F(SerialTest, SubsystemOpensConfiguredLinesOnly) {
    Pty pty("ttyS5");
    ConfigUtil::getInstance().setString("par.dev.ser.b.addr", "/dev/ttyS5", false);
    Poco::AutoPtr<SerialConnectionSubsystem> subsystem(new SerialConnectionSubsystem);
    subsystem->setup();
    ASSERT_NE(subsystem->port("ser", "b"), nullptr);
    EXPECT_TRUE(subsystem->port("ser", "b")->isConnected());
    EXPECT_FALSE(subsystem->port("ser", "a")->isConnected());  // no device configured
    EXPECT_EQ(ConfigUtil::getInstance().termNames.getClient("ser_d"), subsystem->port("ser", "d"));
    pty.send("print,/par/none\n");
    EXPECT_NE(pty.readUntil("}\r\n").find("ER"), std::string::npos);
    subsystem->uninitialize();
    EXPECT_FALSE(subsystem->port("ser", "b")->isConnected());
    ConfigUtil::getInstance().setString("par.dev.ser.b.addr", "", false);
}

}  // namespace
