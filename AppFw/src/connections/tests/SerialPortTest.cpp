#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ManualClock.h"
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

// A line that does not move holds its writer, not a time-out that would cut the message: it is
// said once, and closing the port ends the wait. Writes that keep failing are said once a stretch,
// with their count once writes go through again.
TEST_F(SerialTest, AStalledLineHoldsTheWriteUntilThePortClosesAndSaysSoOnce) {
    testsupport::ManualClock clock;
    Pty pty("ttyS6");
    serial::SerialPort port;
    LogCapture log("SerialPort");
    ASSERT_TRUE(port.open("/dev/ttyS6", "115200", 8, serial::none, 1, false));
    port.setOutputQueueForTesting({[](int) { return 5000; }});
    auto write = std::async(std::launch::async, [&] { port.writeStringView(std::string(4096, 'x')); });
    ASSERT_TRUE(eventually([&] { return log.count("has not moved for 2 s") == 1; }, 60s)) << log.all();
    EXPECT_EQ(write.wait_for(0s), std::future_status::timeout)
        << "the write gave up on a line that may move again";
    port.close();
    ASSERT_EQ(write.wait_for(60s), std::future_status::ready) << "closing the port does not end the write";
    EXPECT_EQ(log.count("Failed to write complete message: 0 out of 4096 bytes on port /dev/ttyS6 (the port "
                        "closed"),
              1u)
        << log.all();
    EXPECT_EQ(log.count("has not moved"), 1u);

    // An output queue that cannot be read fails every write: no more lines within the stretch.
    ASSERT_TRUE(port.open("/dev/ttyS6", "115200", 8, serial::none, 1, false));
    port.setOutputQueueForTesting({[](int) { return -1; }});
    for (int i = 0; i < 50; ++i)
        port.writeStringView("lost\r\n");
    EXPECT_EQ(log.count("Failed to write complete message"), 1u) << log.all();

    // A queue that drains paces the write in chunks of at most the limit; once the failures have
    // stopped for a while, their count is said.
    clock.advance(std::chrono::seconds(10));
    int calls = 0;
    port.setOutputQueueForTesting({[&](int) { return (++calls % 2) ? 0 : 600; }});
    port.writeStringView(std::string(3000, 'y'));
    EXPECT_EQ(pty.readUntil(std::string(3000, 'y')).size(), 3000u);
    EXPECT_EQ(log.count("51 messages were not written whole on port /dev/ttyS6"), 1u) << log.all();
}

// A host that stops reading holds up only its own port: the thread that posts every port's
// messages never waits for the line, the port holds its bound and drops whole messages beyond it
// (said once, counted once the drops are over), and a command the host sends meanwhile is
// answered after what came before it.
TEST_F(SerialTest, AHostThatStopsReadingHoldsUpOnlyItsOwnPortAndStillGetsItsReplies) {
    testsupport::ManualClock clock;
    Pty pty("ttyS11");
    SerialConnectionController port("ser_b");
    LogCapture log("SerialConnectionController");
    port.setPortName("/dev/ttyS11");
    port.open();
    port.start();
    ASSERT_TRUE(port.isConnected());
    EXPECT_EQ(port.outputLimit(), SerialConnectionController::kDefaultOutputLimit);
    constexpr std::size_t kSize = 1000;
    constexpr int kCount = 1000;
    const auto most = postAll(port, kCount, kSize, [&] { port.close(); });
    ASSERT_TRUE(most) << "the posting thread waits for the line";
    EXPECT_LE(*most, port.outputLimit());
    const std::string holds =
        "(ser_b) output: the queue holds its bound of 65536 bytes (the other end does not take it): records "
        "beyond it are dropped whole";
    EXPECT_EQ(log.count(holds), 1u) << log.all();

    // The queue filled to the brim; the reply passes the bound and waits behind what came before it.
    for (std::size_t held = 0; held != port.queuedOutput();) {
        held = port.queuedOutput();
        port.write("\r\n");
    }
    const std::size_t full = port.queuedOutput();
    pty.send("%q%print,/par/none\r\n");
    ASSERT_TRUE(eventually([&] { return port.queuedOutput() != full; }, 30s));
    pty.readUntil("%q%", 60s);
    pty.readUntil("}\r\n", 5s);
    std::string rest;
    const std::vector<int> got = numbers(pty.received, kSize, &rest);
    EXPECT_TRUE(wholeInOrder(got)) << "whole messages in order";
    EXPECT_LT(static_cast<int>(got.size()), kCount);
    rest.erase(0, rest.find_first_not_of("\r\n"));
    EXPECT_EQ(rest.rfind("ER", 0), 0u) << "the reply follows them: " << rest.substr(0, 60);
    EXPECT_NE(rest.find("%q%"), std::string::npos);

    clock.advance(QueueBound::kQuiet);
    port.write("tail\r\n");
    EXPECT_NE(pty.readUntil("tail").find("tail"), std::string::npos);
    // The numbered messages that did not come, and the line end that found the queue full.
    const int dropped = kCount - static_cast<int>(got.size());
    EXPECT_TRUE(eventually([&] {
        return log.count(
                   fmt::format("(ser_b) output: dropped {} records ({} bytes) beyond the queue's bound of "
                               "65536 bytes",
                               dropped + 1, dropped * kSize + 2)) == 1;
    })) << log.all();
}

// The bound is a setting, read as the port opens.
TEST_F(SerialTest, TheOutputBoundIsASetting) {
    Pty pty("ttyS12");
    SerialConnectionController port("ser_b");
    LogCapture log("SerialConnectionController");
    port.setPortName("/dev/ttyS12");
    ConfigUtil& config = ConfigUtil::getInstance();
    config.addString(SerialConnectionController::kOutputLimitKey, "256");
    port.open();
    EXPECT_EQ(port.outputLimit(), 256u * 1024u);
    port.close();
    config.setString(SerialConnectionController::kOutputLimitKey, "lots", false);
    port.open();
    EXPECT_EQ(port.outputLimit(), 256u * 1024u);
    EXPECT_EQ(
        log.count("(ser_b) velcor_config.serial_output_limit_kb is not a positive number of KiB; 262144 "
                  "bytes kept"),
        1u)
        << log.all();
    config.remove(SerialConnectionController::kOutputLimitKey);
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
