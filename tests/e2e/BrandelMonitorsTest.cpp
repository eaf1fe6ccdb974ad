/*
 * Runs Brandel whole, with a simulated GNSS module as a second process and a simulated MCU, and
 * checks how it reacts to button codes, battery readings, LED drift, USB plugging and the country
 * of its position. Tests change the configuration files or the MCU's values where needed, start
 * Brandel, and judge it from outside: by its console output, the terminal messages, the LED
 * patterns and a file to which replacement shell scripts append their names. Waiting is mostly
 * done by polling up to a deadline.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "Pty.h"
#include "platform/RootPath.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Brandel with its power button on a FIFO that the test writes, board scripts that record their
// calls, and the loopback terminal for the status messages.
class BrandelMonitorsTest : public ::testing::Test {
  protected:
    // The order matters: ports are drawn first, the module simulator must report ready before
    // Brandel can connect to it, and makeRoot takes the port numbers as arguments. Brandel itself
    // is only prepared, so that a test can still edit its files; a failed assertion here keeps the
    // test body from running.
    void SetUp() override {
        root = dir / "root";
        loopPort = testsupport::freeLoopbackPort();
        // The module simulator's scenario: its epochs carry the receiver messages out.
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        controlPort = testsupport::freeLoopbackPort();
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, controlPort);
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                     std::to_string(sbfPort), "--shell-port",
                                     std::to_string(testsupport::freeLoopbackPort()), "--tcp-loop-port",
                                     std::to_string(loopPort)});
        // Each script appends its own name as one line to calls.log, so the file shows which were
        // run, how often and in what order, and the machine running the test is not switched off.
        for (const char* script : {"powerdown.sh", "reboot.sh", "discharged.sh"}) {
            const std::string path = root + "/home/root/application/sbin/" + script;
            testsupport::writeFile(path, std::string("#!/bin/sh\necho ") + script + " >> " + (dir / "calls.log") + "\n");
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
        ASSERT_EQ(mkfifo((root + "/dev/power_button").c_str(), 0600), 0);
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        brandel->extraEnv = {{"ZEK_MCU_WAIT_SCALE", "0"}};
    }
    std::string calls() {
        std::error_code ec;
        return std::filesystem::exists(dir / "calls.log", ec) ? testsupport::readFile(dir / "calls.log") : "";
    }
    // The writing end of the button, once Brandel reads the other.
    int openButton() {
        // Opening a FIFO for writing without blocking fails while nobody has it open for reading,
        // so success means that Brandel is reading. 200 tries of 50 ms give it about 10 s; -1 is
        // returned after that.
        for (int i = 0; i < 200; ++i) {
            const int fd = open((root + "/dev/power_button").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                return fd;
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }
    // How often the module simulator has booted.
    int boots() {
        e2e::TcpLine line(controlPort);
        line.send("status\n");
        line.readUntil("\n", 5s);
        const auto at = line.received.find(" boots ");
        // " boots " is 7 characters long, so the number begins at + 7, and stoi stops at the first
        // character that is no digit: " boots 2 x" gives 2. An answer without the word gives -1.
        return at == std::string::npos ? -1 : std::stoi(line.received.substr(at + 7));
    }
    // The battery log on, every pass a reading.
    bool readBatteriesEverySecond() {
        return e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<battery_parameters_logging>",
                                "<enabled>true</enabled><interval_s>1</interval_s>");
    }
    // A code travels as four bytes in the machine's own byte order. A failed assertion returns
    // from press() alone; the calling test goes on, already marked as failed.
    static void press(int fd, std::uint32_t code) { ASSERT_EQ(write(fd, &code, sizeof code), 4); }
    // Searches the whole output since the start each time, so a text that came earlier counts at
    // once; to detect a repeat, occurrences have to be counted instead.
    bool logged(const std::string& text, std::chrono::milliseconds limit = 60s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (brandel->output().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    testsupport::TempDir dir{"brandelmonitors"};
    std::string root;
    int loopPort = 0;
    int controlPort = 0;
    std::unique_ptr<testsupport::ChildProcess> sim;
    // Destroyed in reverse order: Brandel goes first, then the module simulator it talks to, and
    // the folder that both use last.
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
};

TEST_F(BrandelMonitorsTest, ButtonGesturesAct) {
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    int button = openButton();
    ASSERT_GE(button, 0);
    press(button, 7);
    EXPECT_TRUE(logged("Not supported/Unknown operation: 7")) << brandel->output();
    press(button, 2);
    // Up to 60 s, as 1200 turns of 50 ms; the loop ends as soon as a script has written.
    for (int i = 0; i < 1200 && calls().empty(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls(), "powerdown.sh\n");
    EXPECT_EQ(brandel->mcu.ledPattern(0), 1);

    // The writer goes: the monitor opens the device again instead of spinning, and a later code acts.
    close(button);
    // Without the pause the new open could succeed on the reading end Brandel still holds from
    // before, and the reopening would go untested.
    std::this_thread::sleep_for(1500ms);
    button = openButton();
    ASSERT_GE(button, 0);
    press(button, 0);
    EXPECT_TRUE(logged("Not supported/Unknown operation: 0")) << brandel->output();
    close(button);
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

TEST_F(BrandelMonitorsTest, ResetOfTheParametersByButtonRemovesTheFilesAndReboots) {
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    const int booted = boots();
    const int button = openButton();
    ASSERT_GE(button, 0);
    press(button, 4);
    for (int i = 0; i < 1200 && calls().empty(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls(), "reboot.sh\n");
    EXPECT_EQ(boots(), booted + 1);  // the module was reset
    EXPECT_FALSE(std::filesystem::exists(brandel->config("AppFwConfig.xml")));
    EXPECT_FALSE(std::filesystem::exists(brandel->config("TolkConfig.xml")));
    // This file outlives the reset of the parameters; the factory reset in the next test removes
    // it too.
    EXPECT_TRUE(std::filesystem::exists(brandel->config("TolkPersistConfig.xml")));
    e2e::TcpLine line(loopPort);
    // A setting changed after the reset must not write the removed file back, or the old
    // parameters would survive the reboot. Reading for 2 s leaves time for such a write.
    line.send("set,/par/com/c/id,after\r\n");
    line.readFor(2s);
    EXPECT_FALSE(std::filesystem::exists(brandel->config("TolkConfig.xml")));
    close(button);
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

TEST_F(BrandelMonitorsTest, FactoryResetByButtonErasesAndReboots) {
    const std::string erase = root + "/etc/config_erase_all.sh";
    // "$1" is recorded too, so the expected line "erase-all erase" proves which argument Brandel
    // passes.
    testsupport::writeFile(erase, "#!/bin/sh\necho erase-all \"$1\" >> " + (dir / "calls.log") + "\n");
    std::filesystem::permissions(erase, std::filesystem::perms::owner_all);
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    const int button = openButton();
    ASSERT_GE(button, 0);
    press(button, 5);
    // Waits for the reboot line and not for the first call: the erase line comes earlier, and
    // stopping there would compare half the file.
    for (int i = 0; i < 1200 && calls().find("reboot.sh") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls(), "erase-all erase\nreboot.sh\n") << brandel->output().substr(brandel->output().size() > 6000 ? brandel->output().size() - 6000 : 0);
    EXPECT_FALSE(std::filesystem::exists(brandel->config("TolkPersistConfig.xml")));
    // The simulated module refuses the level "all"; the reboot follows all the same.
    EXPECT_TRUE(logged("Failed to reset Mosaic receiver.")) << brandel->output();
    close(button);
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

TEST_F(BrandelMonitorsTest, LoadAndPowerMessagesOnTheTerminal) {
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    e2e::TcpLine line(loopPort);
    line.send("em,/cur/term,/msg/rvs/{CL:1,PW:1}\r\n");
    EXPECT_TRUE(line.readUntil(",MOSC:", 60s)) << line.received;
    EXPECT_TRUE(line.readUntil("PW011", 60s)) << line.received;
    const auto at = line.received.find("CL0");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(line.received.find("@", at), std::string::npos);
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

// The scenario has no measurement epoch and no module status block, and processes come and go
// on the machine: an idle receiver says each of these states once, not at every epoch, poll or
// status pass.
TEST_F(BrandelMonitorsTest, AnIdleReceiverSaysEachIdleStateOnce) {
    const std::string app = brandel->config("AppFwConfig.xml");
    std::string text = testsupport::readFile(app);
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"<health_poll_ms>10000<", "<health_poll_ms>250<"},
          {"<util_period>5<", "<util_period>1<"}}) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }
    testsupport::writeFile(app, text);
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    e2e::TcpLine line(loopPort);
    line.send("em,/cur/term,/msg/rvs/{CL:1,SS:1}\r\n");
    // Twenty status passes: as many scenario epochs (SS asks for their channel status), and some
    // eighty health polls.
    const auto passes = [&] {
        std::size_t n = 0;
        for (auto at = line.received.find(",MOSC:"); at != std::string::npos;
             at = line.received.find(",MOSC:", at + 1))
            ++n;
        return n;
    };
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (passes() < 20 && std::chrono::steady_clock::now() < end)
        line.readFor(1s, [&] { return passes() >= 20; });
    ASSERT_GE(passes(), 20u) << line.received.substr(0, 2000);
    const std::string log = brandel->output();
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    // Once a stretch; a slow machine's pass may pass the minute after which the count is said too.
    EXPECT_EQ(count("#### Number of satellites is Zero! #####") -
                  count("#### Number of satellites is Zero! ##### ("),
              1u);
    // The longer form with " (" contains the plain text as well and is counted in both terms: one
    // plain line and two with a count give 3 - 2 = 1.
    EXPECT_EQ(count("No channel status data available") - count("No channel status data available ("), 1u);
    EXPECT_EQ(count("could not extract Uptime"), 1u);
    EXPECT_EQ(count("readProcPidStat"), 0u);
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

TEST_F(BrandelMonitorsTest, DriftedLedsAreCorrectedButThePowerLedIsLeftAlone) {
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    ASSERT_TRUE(logged("Logging monitor mode changed to: 1")) << brandel->output();
    const auto stored = brandel->mcu.ledPattern(4);
    // Makes LEDs 4 and 0 show 3 without a command from Brandel; the expected line for LED 4 names
    // both the earlier pattern and the 3.
    brandel->mcu.setShownPattern(4, 3);
    brandel->mcu.setShownPattern(0, 3);
    EXPECT_TRUE(logged("Rec LED in error setvalue:" + std::to_string(stored) + " systemvalue:3", 60s))
        << brandel->output();
    // Checked after the Rec LED's line, so at least one comparison has run by then and the missing
    // line means something.
    EXPECT_EQ(brandel->output().find("POWER LED"), std::string::npos);
    EXPECT_EQ(brandel->mcu.ledPattern(4), stored);
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

// Battery readings every pass: pack B critically low shuts down once.
TEST_F(BrandelMonitorsTest, CriticalPacksShutDownOnce) {
    ASSERT_TRUE(readBatteriesEverySecond());
    mcusim::SimulatedMcu::Battery low;
    // In mV; pack B is index 1, while pack A keeps the simulator's default values, so one critical
    // pack is enough for the shutdown.
    low.voltage = 5500;
    brandel->mcu.setBattery(1, low);
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    for (int i = 0; i < 1200 && calls().empty(); ++i)
        std::this_thread::sleep_for(50ms);
    // Readings come every second, so 3 s more hold about three further low readings; a second
    // shutdown would add a second line to the file.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(calls(), "discharged.sh\n");
    const std::string csv = testsupport::readFile(root + "/home/root/log/battery_parameters_log.csv");
    EXPECT_NE(csv.find("Cell voltages battery A in mV"), std::string::npos);
    EXPECT_NE(csv.find(",8100,-350,87,"), std::string::npos) << csv;
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

// Low packs are announced at the second low reading; a hot pack three times running shuts down.
TEST_F(BrandelMonitorsTest, LowAndHotPacks) {
    ASSERT_TRUE(readBatteriesEverySecond());
    mcusim::SimulatedMcu::Battery a, b;
    // Both packs are low here, yet above the 5500 mV that shuts down in the test before.
    a.voltage = 5900;
    b.voltage = 6100;
    brandel->mcu.setBattery(0, a);
    brandel->mcu.setBattery(1, b);
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    EXPECT_TRUE(logged("Battery Low: Cell Voltage is below threshold operating as Base!", 15s)) << brandel->output();
    EXPECT_EQ(calls(), "");

    // A normal voltage in both packs leaves the heat of pack A as the sole reason for the
    // shutdown. 3337 tenths of a kelvin are 333.7 K, less 273.15.
    a.voltage = b.voltage = 7400;
    a.temperatureDeciKelvin = 3337;  // 60.55 °C
    brandel->mcu.setBattery(0, a);
    brandel->mcu.setBattery(1, b);
    EXPECT_TRUE(logged("SYSTEM SHUTDOWN INITIATED BY BRANDEL - BATTERY TEMPERATURE CRITICAL!", 60s))
        << brandel->output();
    for (int i = 0; i < 1200 && calls().empty(); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls(), "powerdown.sh\n");
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

// A 9-V power-delivery supply with neither pack discharging: high power at once, in "PW" too.
TEST_F(BrandelMonitorsTest, AHighPowerSupplyIsAnnouncedAndReported) {
    ASSERT_TRUE(readBatteriesEverySecond());
    mcusim::SimulatedMcu::Battery charging;
    charging.current = 100;
    brandel->mcu.setBattery(0, charging);
    brandel->mcu.setBattery(1, charging);
    // The voltage is the fifth and sixth byte, low byte first: 0x28, 0x23 read as 0x2328 = 9000.
    brandel->mcu.setReply(0x23, {0x02, 0x00, 0x00, 0x00, 0x28, 0x23, 0x00, 0x00});  // 9000 mV negotiated
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    EXPECT_TRUE(logged("High Power Cable connected: Resume UHF radio transmission if necessary!", 15s))
        << brandel->output();
    e2e::TcpLine line(loopPort);
    line.send("em,/cur/term,/msg/rvs/PW:1\r\n");
    ASSERT_TRUE(line.readUntil("PW011", 20s)) << line.received;
    // A frame is 23 bytes from its "PW011" on and holds binary data, so the end is found by length
    // and not by a terminator. When the header has just come in at offset 40, reading goes on
    // until 63 bytes are there.
    line.readFor(1s, [&] { return line.received.size() >= line.received.find("PW011") + 23; });
    const std::string frame = line.received.substr(line.received.find("PW011"), 23);
    ASSERT_EQ(frame.size(), 23u);
    EXPECT_EQ(static_cast<unsigned char>(frame[5]), 25);
    EXPECT_EQ(static_cast<unsigned char>(frame[6]), 0);
    float volts = 0;
    // Bytes 7 to 10 hold the voltage as a float in volts; memcpy is used because that offset need
    // not be aligned for a float.
    std::memcpy(&volts, frame.data() + 7, 4);
    EXPECT_FLOAT_EQ(volts, 9.0f);
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

TEST_F(BrandelMonitorsTest, ASilentMcuNeverShutsTheReceiverDown) {
    ASSERT_TRUE(readBatteriesEverySecond());
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    // Silenced after the start, so that Brandel is already up; 6 s then cover about six readings
    // that fail, none of which may be taken for an empty pack.
    brandel->mcu.injectFault(mcusim::Fault::Absent);
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(calls(), "");
    brandel->mcu.clearFaults();
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

// A serial adapter on the USB host port: announced while the port does not show it, opened once.
TEST_F(BrandelMonitorsTest, TheUsbHostPortOpensItsAdapterOnce) {
    platform::setRootDirForTesting(root);
    porttest::Pty adapter("ttyUSB0");
    std::filesystem::create_directories(root + "/sys/class/tty/ttyUSB0");
    // This file is what the test uses to plug the adapter in: removing it below counts as
    // unplugging, writing it again as plugging in.
    testsupport::writeFile(root + "/sys/class/tty/ttyUSB0/dev", "188:0\n");
    ASSERT_TRUE(e2e::insertAfter(brandel->config("TolkConfig.xml"), "<connected>off</connected>",
                                 "<addr>/dev/ttyUSB0</addr>"));
    ASSERT_TRUE(e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<debug_config>",
                                 "<UsbHostSerialConnectionController_level>7</UsbHostSerialConnectionController_level>"));
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    // Counts the openings in the whole output, since a second opening is exactly what logged()
    // could not tell from the first.
    auto opens = [&] {
        const std::string out = brandel->output();
        std::size_t n = 0;
        for (auto at = out.find("serial port usbh_a opened"); at != std::string::npos;
             at = out.find("serial port usbh_a opened", at + 1))
            ++n;
        return n;
    };
    std::this_thread::sleep_for(2s);
    const std::size_t before = opens();
    EXPECT_GE(before, 1u) << brandel->output();
    std::this_thread::sleep_for(5s);  // four passes more: the open port is kept
    EXPECT_EQ(opens(), before);

    // Unplugged and plugged in again: closed, then opened once more.
    std::filesystem::remove(root + "/sys/class/tty/ttyUSB0/dev");
    EXPECT_TRUE(logged("USBH Unplugged", 10s)) << brandel->output();
    testsupport::writeFile(root + "/sys/class/tty/ttyUSB0/dev", "188:0\n");
    EXPECT_TRUE(logged("] USBH Plugged in\n", 10s)) << brandel->output();
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(opens(), before + 1);
    EXPECT_EQ(brandel->stop(), SIGTERM);
}

// The country of the receiver's own positions, from a replayed real log.
class BrandelCountryTest : public ::testing::Test {
  protected:
    // `statLed`: the stat LED's pattern once the positions come, when given.
    void run(const std::string& log, const std::string& country, int statLed = -1) {
        ZEK_SHARED_DATA_OR_SKIP(data);
        const std::string root = dir / "root";
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        auto sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, -1,
                                       {"--replay", data + "/sbf/" + log});
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                     std::to_string(sbfPort), "--shell-port",
                                     std::to_string(testsupport::freeLoopbackPort())});
        const std::string file = root + "/home/root/application/etc/Brandel/countries-land-10km.geo.json";
        // create_symlink fails on a name that exists; remove() merely returns false when there is
        // nothing to remove.
        std::filesystem::remove(file);
        std::filesystem::create_symlink(data + "/geo/countries-land-10km.geo.json", file);
        e2e::BrandelUnderTest brandel(root);
        brandel.extraEnv = {{"ZEK_MCU_WAIT_SCALE", "0"}};
        ASSERT_TRUE(e2e::insertAfter(brandel.config("TolkConfig.xml"), "<regionrestrictions>", "<enable>on</enable>"));
        ASSERT_TRUE(e2e::insertAfter(brandel.config("AppFwConfig.xml"), "<regionRestrictions>",
                                     "<startDelaySec>1</startDelaySec>"));
        ASSERT_TRUE(brandel.start(dir.path())) << brandel.output();
        const auto end = std::chrono::steady_clock::now() + 60s;
        // Ends on a change to whatever country, so a wrong one fails at once in the check below
        // and not after 60 s.
        while (brandel.output().find("Country changed to") == std::string::npos && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
        EXPECT_NE(brandel.output().find("[Information] Country changed to " + country), std::string::npos)
            << brandel.output();
        // The default -1 skips this check. Otherwise the LED gets up to 30 s, 300 turns of 100 ms,
        // because it may follow the position later than the country does.
        if (statLed >= 0) {
            for (int i = 0; i < 300 && brandel.mcu.ledPattern(1) != statLed; ++i)
                std::this_thread::sleep_for(100ms);
            EXPECT_EQ(brandel.mcu.ledPattern(1), statLed);
        }
        EXPECT_EQ(brandel.stop(), SIGTERM);
    }
    testsupport::TempDir dir{"brandelcountry"};
};

TEST_F(BrandelCountryTest, TheMosaicLogLiesInIndia) {
    // The module's stand-alone fix: a solution, not RTK fixed.
    run("sbf_mosaic_2020-09-18_all-streams_42s.sbf", "IND", 5);
}

TEST_F(BrandelCountryTest, TheBaseLogLiesInBelgium) {
    run("sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf", "BEL");
}

}  // namespace
