#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <Poco/AutoPtr.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ManualClock.h"
#include "PortFixture.h"
#include "Pty.h"
#include "connections/ModemConnectionController.h"
#include "connections/OutputQueue.h"
#include "connections/PortServices.h"
#include "connections/SerialConnectionSubsystem.h"
#include "connections/UsbHostSerialConnectionController.h"
#include "connections/UsbSerialConnectionController.h"

namespace {

using namespace porttest;
using namespace std::chrono_literals;

void post(Poco::Notification* n) {
    std::shared_ptr<zek::NotificationCenter> centre;
    ASSERT_EQ(ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, centre), 0);
    centre->postNotification(n);
}

speed_t lineSpeed(const Pty& pty) {
    termios t{};
    ::tcgetattr(pty.slave, &t);
    return ::cfgetospeed(&t);
}

class UsbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loadConfig();
        world = std::make_unique<PortWorld>();
    }
    // The USB device port on the pseudo-terminal linked as ttyGS0, open.
    static void openDevicePort(UsbSerialConnectionController& port) {
        port.setPortName("/dev/ttyGS0");
        port.start();
        port.open();
        ASSERT_TRUE(port.isConnected());
    }
    void TearDown() override {
        ConfigUtil::getInstance().remove("par.dev.usb.a.rate");
        ConfigUtil::getInstance().remove("par.dev.usb.a.connected");
        world.reset();
    }
    std::unique_ptr<PortWorld> world;
};

TEST_F(UsbTest, DevicePortFollowsTheCableAndAnswersCommands) {
    Pty pty("ttyGS0");
    auto port = std::make_unique<UsbSerialConnectionController>("usb_a");
    LogCapture log("UsbSerialConnectionController");
    openDevicePort(*port);
    EXPECT_EQ(lineSpeed(pty), static_cast<speed_t>(B115200));                // no rate key
    EXPECT_FALSE(ConfigUtil::getInstance().has("par.dev.usb.a.connected"));  // not created

    pty.send("print,/par/none\r\n");
    EXPECT_NE(pty.readUntil("}\r\n").find("ER"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return log.count("Starting I/O operations.") == 1; }));

    // A plug-in while open gives a freshly opened device: the old read is cancelled, one failure line.
    post(new SysUpdateUSBCableNotification(true));
    EXPECT_EQ(log.count("Plug(USB Plugged in)"), 1u);
    EXPECT_TRUE(port->isConnected());
    EXPECT_TRUE(eventually([&] { return log.count("Starting I/O operations.") == 2; }));
    EXPECT_EQ(log.count("Read from port '/dev/ttyGS0' error"), 1u);
    pty.received.clear();
    pty.send("print,/par/none\r\n");
    EXPECT_NE(pty.readUntil("}\r\n").find("ER"), std::string::npos);

    // Three messages larger than one write piece arrive whole and in order.
    const std::string a(70000, 'a'), b(70000, 'b'), c(10, 'c');
    pty.received.clear();
    port->write(a);
    port->write(b);
    port->write(c);
    EXPECT_EQ(pty.readUntil(c), a + b + c);

    post(new SysUpdateUSBCableNotification(false));
    EXPECT_EQ(log.count("Plug(USB Unplugged)"), 1u);
    EXPECT_FALSE(port->isConnected());
    pty.received.clear();
    port->write("dropped");
    EXPECT_EQ(pty.readUntil("dropped", 200ms), "");

    // The observer goes with the port: a later notification reaches nothing.
    port.reset();
    post(new SysUpdateUSBCableNotification(true));
    EXPECT_EQ(log.count("Plug(USB Plugged in)"), 1u);
}

// A cable or adapter pulled in the middle of a put ends it: the server's link is reset, so the put
// stores nothing, and the next host finds the port in command mode.
TEST_F(UsbTest, APulledCableOrAdapterEndsTheTransfer) {
    for (const bool host : {false, true}) {
        SCOPED_TRACE(host ? "USB host port" : "USB device port");
        const char* const device = host ? "ttyUSB0" : "ttyGS0";
        TransferServer server;
        server.serve();
        Pty pty(device);
        std::unique_ptr<SerialConnectionController> port;
        if (host) {
            port = std::make_unique<UsbHostSerialConnectionController>("usbh_a");
            port->setPortName("/dev/ttyUSB0");
            port->start();
            post(new SysUpdateUSBHCableNotification(true));
            ASSERT_TRUE(port->isConnected());
        } else {
            port = std::make_unique<UsbSerialConnectionController>("usb_a");
            openDevicePort(static_cast<UsbSerialConnectionController&>(*port));
        }
        pty.send("%u%put,/r.bin:{300,4096}\r\nfirst bytes");
        EXPECT_NE(pty.readUntil("RE003%u%\r\n").find("RE003%u%"), std::string::npos);
        ASSERT_TRUE(eventually([&] { return server.connected(); }));
        ASSERT_EQ(port->getMode(), connections::MODE_DTP);

        if (host)
            post(new SysUpdateUSBHCableNotification(false));
        else
            post(new SysUpdateUSBCableNotification(false));
        EXPECT_TRUE(eventually([&] { return server.reset(); }, 30s)) << "the put is cut, not stored";
        EXPECT_TRUE(eventually([&] { return port->getMode() == connections::MODE_CMD; }, 30s));
        EXPECT_EQ(cfg(host ? "par.dev.usbh.a.dtp" : "par.dev.usb.a.dtp"), "");
        if (host)
            post(new SysUpdateUSBHCableNotification(true));
        else
            post(new SysUpdateUSBCableNotification(true));
        pty.received.clear();
        pty.send("%ok%print,/par/none\r\n");
        EXPECT_NE(pty.readUntil("}\r\n").find("%ok%"), std::string::npos);
    }
}

// A host that does not read: the port holds at most its bound of output, drops whole messages
// beyond it and says so once, with the count once the drops have stopped; what the host then
// reads is whole messages in order, with gaps where room came back while the messages were written.
TEST_F(UsbTest, AHostThatDoesNotReadHoldsTheBoundAndGetsWholeMessages) {
    testsupport::ManualClock clock;
    Pty pty("ttyGS0");
    auto port = std::make_unique<UsbSerialConnectionController>("usb_a");
    LogCapture log("UsbSerialConnectionController");
    openDevicePort(*port);
    constexpr std::size_t kSize = 10000;
    constexpr int kCount = 400;
    std::size_t most = 0;
    for (int i = 0; i < kCount; ++i) {
        port->write(numbered(i, kSize));
        most = std::max(most, port->queuedOutput());
    }
    EXPECT_LE(most, UsbSerialConnectionController::kOutputBound);
    EXPECT_GT(most, UsbSerialConnectionController::kOutputBound / 2);
    EXPECT_EQ(
        log.count("UsbSerialConnectionController: the queue holds its bound of 1048576 bytes (the host does "
                  "not read): records beyond it are dropped whole"),
        1u)
        << log.all();
    // The host reads again.
    ASSERT_TRUE(eventually(
        [&] {
            pty.readUntil("\x01", 20ms);
            return port->queuedOutput() == 0;
        },
        std::chrono::seconds(60)));
    pty.readUntil("\x01", 200ms);
    std::string rest;
    const std::vector<int> got = numbers(pty.received, kSize, &rest);
    EXPECT_EQ(rest, "") << "a message was cut";
    EXPECT_TRUE(wholeInOrder(got)) << "whole messages in order";
    const int whole = static_cast<int>(got.size());
    ASSERT_LT(whole, kCount);
    clock.advance(QueueBound::kQuiet);
    port->write("tail");
    EXPECT_NE(pty.readUntil("tail").find("tail"), std::string::npos);
    EXPECT_TRUE(eventually([&] {
        return log.count(
                   fmt::format("UsbSerialConnectionController: dropped {} records ({} bytes) beyond the "
                               "queue's bound of 1048576 bytes (the host does not read)",
                               kCount - whole, (kCount - whole) * kSize)) == 1;
    })) << log.all();
    port.reset();
}

// Reads from the pseudo-terminal until `size` bytes have come or the limit passes.
void readBytes(Pty& pty, std::size_t size, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pty.received.size() < size && std::chrono::steady_clock::now() < deadline)
        pty.readUntil("\x01\x02\x03", 50ms);
}

// A get to a host that reads late waits for it and loses no byte, on a serial line and on the
// USB device port: the relay takes the file from the server only as the port's queue has room. A
// host that takes nothing for the stall limit ends the transfer with a line.
TEST_F(UsbTest, ATransferWaitsForAHostThatReadsLateAndLosesNoByte) {
    struct Case {
        const char* term;
        const char* device;
        bool reads;  // false: the host takes nothing until the transfer has ended
    };
    OutputBoundStall stall(std::chrono::seconds(5));
    for (const Case& c :
         {Case{"ser_b", "ttyS13", true}, Case{"usb_a", "ttyGS0", true}, Case{"ser_b", "ttyS13", false}}) {
        SCOPED_TRACE(std::string(c.term) + (c.reads ? " reading late" : " never reading"));
        Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
        connections::PortServices::instance().dtpPort = server.address().port();
        Pty pty(c.device);
        std::unique_ptr<SerialConnectionController> port;
        if (std::string(c.term) == "usb_a")
            port = std::make_unique<UsbSerialConnectionController>("usb_a");
        else
            port = std::make_unique<SerialConnectionController>(c.term);
        port->setPortName(std::string("/dev/") + c.device);
        port->start();
        port->open();
        ASSERT_TRUE(port->isConnected());
        const std::size_t limit = port->outputLimit();
        std::string file;
        for (int i = 0; file.size() < 2 * limit; ++i)
            file += numbered(i, 1000);

        pty.send("%g%get,/x.bin:{1,4096}\r\n");
        ASSERT_TRUE(server.poll(Poco::Timespan(30, 0), Poco::Net::Socket::SELECT_READ));
        Poco::Net::StreamSocket peer = server.acceptConnection();
        std::atomic<bool> stop{false};
        // The transfer server's side: the whole file, then its close.
        std::thread feeder([&] {
            peer.setSendTimeout(Poco::Timespan(0, 200000));
            for (std::size_t at = 0; at < file.size() && !stop;) {
                try {
                    const int n = peer.sendBytes(
                        file.data() + at, static_cast<int>(std::min<std::size_t>(65536, file.size() - at)));
                    if (n <= 0)
                        break;
                    at += static_cast<std::size_t>(n);
                } catch (const Poco::TimeoutException&) {
                } catch (const Poco::Exception&) {
                    break;
                }
            }
            peer.shutdownSend();
        });
        struct Join {
            std::thread& t;
            std::atomic<bool>& stop;
            ~Join() {
                stop = true;
                t.join();
            }
        } join{feeder, stop};
        const std::string reply = "RE003%g%\r\n";
        const std::string why = "ERROR: transfer stopped: the client took no data for 5 s\r\n";
        if (c.reads) {
            // The host reads once the port holds a good part of its bound.
            ASSERT_TRUE(eventually([&] { return port->queuedOutput() >= limit / 8; }, 60s));
            readBytes(pty, reply.size() + file.size());
            ASSERT_EQ(pty.received.size(), reply.size() + file.size());
            EXPECT_EQ(pty.received.substr(0, reply.size()), reply);
            EXPECT_TRUE(pty.received.compare(reply.size(), file.size(), file) == 0)
                << "the file, byte for byte: " << numbers(pty.received.substr(reply.size()), 1000).size()
                << " of its lines came whole first";
        } else {
            ASSERT_TRUE(eventually([&] { return port->getMode() == connections::MODE_CMD; }, 60s));
            pty.readUntil(why, 60s);
            ASSERT_GT(pty.received.size(), reply.size() + why.size());
            EXPECT_EQ(pty.received.substr(0, reply.size()), reply);
            EXPECT_EQ(pty.received.substr(pty.received.size() - why.size()), why);
            const std::string sent =
                pty.received.substr(reply.size(), pty.received.size() - reply.size() - why.size());
            EXPECT_TRUE(file.compare(0, sent.size(), sent) == 0)
                << "what came before the end is the file's start";
        }
        ASSERT_TRUE(eventually([&] { return port->getMode() == connections::MODE_CMD; }, 60s));
        pty.received.clear();
        pty.send("%p%print,/par/none\r\n");
        EXPECT_NE(pty.readUntil("%p%", 30s).find("%p%"), std::string::npos) << "the port answers again";
    }
}

// A get to a host that has stopped reading, ended by another terminal's set of the port's mode or
// by the pulled cable: the relay stops waiting for room at once, not after the stall limit; the
// host reads the ended line after the bytes it had, and the port answers commands again.
TEST_F(UsbTest, AnEndedTransferStopsWaitingForAHostThatDoesNotRead) {
    struct Case {
        const char* term;
        const char* device;
        bool unplug;  // false: another terminal sets the mode
    };
    // Far beyond the waits here: only the end of the transfer can end the relay's wait.
    OutputBoundStall stall(std::chrono::minutes(10));
    const std::string ended = "ERROR: the transfer was ended on the receiver\r\n";
    for (const Case& c :
         {Case{"ser_b", "ttyS13", false}, Case{"usb_a", "ttyGS0", false}, Case{"usb_a", "ttyGS0", true}}) {
        SCOPED_TRACE(std::string(c.term) + (c.unplug ? ", cable pulled" : ", mode set"));
        Pty pty(c.device);
        const bool usb = std::string(c.term) == "usb_a";
        std::unique_ptr<SerialConnectionController> port;
        if (usb)
            port = std::make_unique<UsbSerialConnectionController>("usb_a");
        else
            port = std::make_unique<SerialConnectionController>(c.term);
        // After the port, whose logger set-up would take the channel back.
        LogCapture lineLog("SerialPort");
        port->setPortName(std::string("/dev/") + c.device);
        port->start();
        port->open();
        ASSERT_TRUE(port->isConnected());
        std::string file;
        for (int i = 0; file.size() < 4 * port->outputLimit(); ++i)
            file += numbered(i, 1000);
        TransferServer server;
        server.serve(file);

        pty.send("%g%get,/x.bin:{1,4096}\r\n");
        // The relay waits for room, the host having read nothing: a serial line's writer has filled
        // the pseudo-terminal and stalls.
        ASSERT_TRUE(eventually(
            [&] {
                return port->queuedOutput() + 1460 > port->outputLimit() / 4 &&
                       (usb || lineLog.count("has not moved") > 0);
            },
            60s));
        if (c.unplug) {
            post(new SysUpdateUSBCableNotification(false));
        } else {
            std::string key = std::string("par.dev.") + c.term + ".imode";
            std::replace(key.begin(), key.end(), '_', '.');
            setAndNotify(key, "cmd");
        }
        ASSERT_TRUE(eventually([&] { return port->getMode() == connections::MODE_CMD; }, 60s));
        EXPECT_TRUE(eventually([&] { return server.reset(); }, 60s));
        if (c.unplug) {
            post(new SysUpdateUSBCableNotification(true));
            pty.received.clear();
        } else {
            pty.readUntil(ended, 60s);
            ASSERT_GT(pty.received.size(), ended.size());
            EXPECT_EQ(pty.received.substr(pty.received.size() - ended.size()), ended);
            EXPECT_EQ(pty.received.rfind("RE003%g%\r\n<000000>", 0), 0u);
            pty.received.clear();
        }
        pty.send("%p%print,/par/none\r\n");
        EXPECT_NE(pty.readUntil("%p%", 30s).find("%p%"), std::string::npos) << "the port answers again";
    }
}

TEST_F(UsbTest, RateTextDecidesWhetherThePortOpens) {
    Pty pty("ttyGS0");
    UsbSerialConnectionController port("usb_a");
    port.setPortName("/dev/ttyGS0");
    LogCapture log("UsbSerialConnectionController");
    ConfigUtil::getInstance().addString("par.dev.usb.a.rate", "");
    struct Case {
        const char* rate;
        bool opens;
        speed_t speed;
    };
    for (const Case& c : {Case{"57600", true, B57600}, Case{"9600baud", true, B9600}, Case{"fast", false, 0},
                          Case{"", false, 0}, Case{"99999999999", false, 0}, Case{"123456", false, 0}}) {
        ConfigUtil::getInstance().setString("par.dev.usb.a.rate", c.rate, false);
        port.open();
        EXPECT_EQ(port.isConnected(), c.opens) << c.rate;
        if (c.opens) {
            EXPECT_EQ(lineSpeed(pty), c.speed) << c.rate;
        }
        port.close();
    }
    EXPECT_EQ(log.count("Error getting baudrate from config file"), 3u);
    // A number the driver has no rate for leaves the port closed, with its own line.
    EXPECT_EQ(log.count("Rate 123456 cannot be set on port /dev/ttyGS0"), 1u);
}

TEST_F(UsbTest, ConnectedKeyFollowsOpenCloseAndTheEnd) {
    Pty pty("ttyGS0");
    ConfigUtil::getInstance().addString("par.dev.usb.a.connected", "off");
    auto port = std::make_unique<UsbSerialConnectionController>("usb_a");
    port->setPortName("/dev/ttyGS0");
    port->start();
    port->open();
    EXPECT_EQ(cfg("par.dev.usb.a.connected"), "on");
    port->close();
    EXPECT_EQ(cfg("par.dev.usb.a.connected"), "off");
    port->open();
    port->write("tail");
    port.reset();  // destroyed while open
    EXPECT_EQ(cfg("par.dev.usb.a.connected"), "off");

    port = std::make_unique<UsbSerialConnectionController>("usb_a");
    port->setPortName("/dev/missing");
    port->open();
    EXPECT_FALSE(port->isConnected());
    EXPECT_EQ(cfg("par.dev.usb.a.connected"), "off");
}

TEST_F(UsbTest, AFailingDeviceIsReopenedAfterABackOffNotInABusyLoop) {
    auto pty = std::make_unique<Pty>("ttyGS0");
    UsbSerialConnectionController port("usb_a");
    LogCapture log("UsbSerialConnectionController");
    port.setPortName("/dev/ttyGS0");
    port.start();
    port.open();
    ASSERT_TRUE(port.isConnected());
    const auto lost = std::chrono::steady_clock::now();
    pty.reset();                            // reads fail from now on
    pty = std::make_unique<Pty>("ttyGS0");  // the gadget comes back under the same name
    ASSERT_TRUE(eventually([&] { return log.count("Starting I/O operations.") == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - lost, 900ms);
    EXPECT_EQ(log.count("Read from port"), 1u);
    pty->send("print,/par/none\r\n");
    EXPECT_NE(pty->readUntil("}\r\n").find("ER"), std::string::npos);
}

TEST_F(UsbTest, HostPortFollowsTheAdapter) {
    Pty pty("ttyUSB0");
    UsbHostSerialConnectionController port("usbh_a");
    LogCapture log("UsbHostSerialConnectionController");
    port.start();
    post(new SysUpdateUSBHCableNotification(true));
    EXPECT_EQ(log.count("USBH Plugged in"), 1u);
    EXPECT_EQ(log.count("Port name is empty"), 1u);
    EXPECT_FALSE(port.isConnected());

    port.setPortName("/dev/ttyUSB0");
    post(new SysUpdateUSBHCableNotification(true));
    ASSERT_TRUE(port.isConnected());
    EXPECT_EQ(cfg("par.dev.usbh.a.connected"), "on");
    post(new SysUpdateUSBHCableNotification(true));  // while open: kept as it is
    EXPECT_EQ(log.count("closed"), 0u);
    EXPECT_EQ(log.count("the device is open already"), 1u);
    EXPECT_TRUE(port.isConnected());
    pty.send("print,/par/none\r\n");
    EXPECT_NE(pty.readUntil("}\r\n").find("ER"), std::string::npos);

    post(new SysUpdateUSBHCableNotification(false));
    EXPECT_EQ(log.count("USBH Unplugged"), 1u);
    EXPECT_FALSE(port.isConnected());
    EXPECT_EQ(cfg("par.dev.usbh.a.connected"), "off");
}

class SubsystemTest : public UsbTest {
  protected:
    void TearDown() override {
        for (const char* key :
             {"par.dev.ser.b.addr", "par.dev.usb.a.addr", "par.dev.usbh.a.addr", "par.dev.modem.a.addr"}) {
            ConfigUtil::getInstance().setString(key, "", false);
        }
        ConfigUtil::getInstance().remove("product_toml.peripheral.radio");
        UsbTest::TearDown();
    }
};

TEST_F(SubsystemTest, RadioSettingChoosesTheModem) {
    struct Case {
        const char* radio;  // nullptr: the key is missing
        const char* made;
    };
    for (const Case& c : {Case{nullptr, "satel"}, Case{"ALINCO", "alinco"}, Case{"Alinco", "alinco"},
                          Case{"tr9", "satel"}, Case{"None", "none"}}) {
        ConfigUtil::getInstance().remove("product_toml.peripheral.radio");
        if (c.radio)
            ConfigUtil::getInstance().addString("product_toml.peripheral.radio", c.radio);
        Poco::AutoPtr<SerialConnectionSubsystem> subsystem(new SerialConnectionSubsystem);
        LogCapture log("ConfigUtil");
        subsystem->setup();
        SerialConnectionController* modem = subsystem->port("modem", "a");
        const std::string made = modem == nullptr                               ? "none"
                                 : dynamic_cast<AlincoModem*>(modem) != nullptr ? "alinco"
                                 : dynamic_cast<SatelModem*>(modem) != nullptr  ? "satel"
                                                                                : "?";
        EXPECT_EQ(made, c.made) << (c.radio ? c.radio : "(missing)");
        EXPECT_EQ(log.count("No UHF modem is configured"), made == "none" ? 1u : 0u);
        EXPECT_NE(dynamic_cast<UsbSerialConnectionController*>(subsystem->port("usb", "a")), nullptr);
        EXPECT_NE(dynamic_cast<UsbHostSerialConnectionController*>(subsystem->port("usbh", "a")), nullptr);
        EXPECT_EQ(ConfigUtil::getInstance().termNames.getClient("usbh_a"), subsystem->port("usbh", "a"));
    }
}

TEST_F(SubsystemTest, WatchedKeysReopenPortsAndOthersWait) {
    Pty line("ttyS4"), line2("ttyS3"), host("ttyUSB0"), device("ttyGS0");
    ConfigUtil::getInstance().setString("par.dev.ser.b.addr", "/dev/ttyS4", false);
    ConfigUtil::getInstance().setString("par.dev.usbh.a.addr", "/dev/ttyUSB0", false);
    Poco::AutoPtr<SerialConnectionSubsystem> subsystem(new SerialConnectionSubsystem);
    subsystem->setup();
    SerialConnectionController* serB = subsystem->port("ser", "b");
    SerialConnectionController* usbh = subsystem->port("usbh", "a");
    ASSERT_TRUE(serB->isConnected());
    ASSERT_TRUE(usbh->isConnected());
    EXPECT_FALSE(subsystem->port("usb", "a")->isConnected());
    LogCapture serLog("SerialConnectionController");
    LogCapture hostLog("UsbHostSerialConnectionController");
    LogCapture subLog("SerialConnectionSubsystem");

    // A serial line's own path is not watched: nothing happens until a watched key or a full reload.
    setAndNotify("par.dev.ser.b.addr", "/dev/ttyS3");
    EXPECT_EQ(serB->getPortName(), "/dev/ttyS4");
    EXPECT_EQ(subLog.count("reInit"), 0u);

    // A host-port setting reopens the host port although its path is the same, and applies the
    // waiting line path.
    setAndNotify("par.dev.usbh.a.rate", "115200");
    EXPECT_EQ(subLog.count("reInit: par.dev.usbh.a.rate"), 1u);
    EXPECT_EQ(hostLog.count("closed"), 1u);
    EXPECT_TRUE(usbh->isConnected());
    EXPECT_EQ(serB->getPortName(), "/dev/ttyS3");
    EXPECT_EQ(serLog.count("serial port ser_b closed"), 1u);
    EXPECT_TRUE(serB->isConnected());
    line2.send("print,/par/none\r\n");
    EXPECT_NE(line2.readUntil("}\r\n").find("ER"), std::string::npos);

    // A longer key under a watched one counts; so does the full reload (empty key).
    setAndNotify("par.dev.usb.a.addr", "/dev/ttyGS0");
    EXPECT_TRUE(subsystem->port("usb", "a")->isConnected());
    ConfigUtil::getInstance().requestReinitialize("");
    EXPECT_EQ(subLog.count("reInit: \n"), 1u);
    EXPECT_EQ(hostLog.count("closed"), 3u);
    EXPECT_EQ(serLog.count("serial port ser_b closed"), 1u);  // unchanged path: left open

    subsystem->uninitialize();
    EXPECT_FALSE(usbh->isConnected());
    EXPECT_FALSE(subsystem->port("usb", "a")->isConnected());
}

}  // namespace
