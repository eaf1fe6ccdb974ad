// The subsystem on a working stand-in stack with the shipped settings: the settings sequence,
// restarts, names, the LED, the six ports and the Bluetooth receiver messages.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NObserver.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ShippedStore.h"
#include "TestSupport.h"
#include "TransferServer.h"
#include "bluetoothSubsystem/BTstackAdapter.h"
#include "bluetoothSubsystem/BleProfile.h"
#include "bluetoothSubsystem/BluetoothSubsystem.h"
#include "bluetoothSubsystem/BtEirData.h"
#include "btstack/StandInStack.h"
#include "config/ConfigUtil.h"
#include "connections/OutputQueue.h"
#include "connections/PortServices.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

using platform::bt::StandInStack;
using zek::bluetooth::BTstackAdapter;

namespace {

const std::array<std::uint8_t, 6> kPhone{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
const std::string kPhoneText = "00:1A:7D:DA:71:13";
const std::array<std::uint8_t, 6> kBase{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x05};
const std::string kBaseText = "0A:1B:2C:3D:4E:05";

void loadShippedConfig() { bttest::loadShippedConfig("btsubsystem"); }

struct Settings {
    ~Settings() {
        for (const auto& [key, value] : saved) {
            ConfigUtil::getInstance().setString(key, value, false);
        }
    }
    void set(const std::string& key, const std::string& value) {
        ConfigUtil& c = ConfigUtil::getInstance();
        if (saved.count(key) == 0) {
            std::string old;
            c.getString(key, old);
            saved[key] = old;
        }
        ASSERT_EQ(c.setString(key, value, false), 0) << key;
    }
    std::string get(const std::string& key) {
        std::string value;
        ConfigUtil::getInstance().getString(key, value);
        return value;
    }
    std::map<std::string, std::string> saved;
};

// Every receiver message posted, as (TYPE, frame).
struct Posted {
    void take(const Poco::AutoPtr<ZekMsgNotification>& n) {
        std::lock_guard<std::mutex> lock(mutex);
        frames.emplace_back(static_cast<int>(n->getType()), n->getMessage());
    }
    std::vector<std::string> of(int type) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const auto& [t, f] : frames) {
            if (t == type) {
                out.push_back(f);
            }
        }
        return out;
    }
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> frames;
};

// The body of a frame as the web back end's decoders get it: after the id and the three length
// digits, L bytes, the checksum last.
std::vector<std::uint8_t> bodyOf(const std::string& frame) {
    EXPECT_GE(frame.size(), 7u);
    const unsigned length = static_cast<unsigned>(std::stoul(frame.substr(2, 3), nullptr, 16));
    EXPECT_EQ(frame.size(), 5u + length + 1) << "id, length, body, newline";
    EXPECT_EQ(frame.back(), '\n');
    return {frame.begin() + 5, frame.begin() + 5 + length};
}

std::string colonAddress(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::string out;
    for (std::size_t i = 0; i < 6; ++i) {
        out += fmt::format("{}{:02X}", i ? ":" : "", b[at + i]);
    }
    return out;
}

double doubleAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = (bits << 8) | b[at + static_cast<std::size_t>(i)];
    }
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

struct Bluetooth : ::testing::Test {
    Bluetooth() {
        loadShippedConfig();
        std::filesystem::remove(platform::rooted("/home/root/config/bt_link_keys"));
        stack.setManualClock(true);
        adapter = std::make_unique<BTstackAdapter>(stack);
        stack.waitUntilRunning();
        BluetoothSubsystem::Seams seams;
        seams.setLed = [this](int pattern) {
            std::lock_guard<std::mutex> lock(ledMutex);
            leds.push_back(pattern);
        };
        seams.mainControllerRunning = [this] { return mainRunning.load(); };
        subsystem = new BluetoothSubsystem(*adapter, seams);
        zekCentre()->addObserver(Poco::NObserver<Posted, ZekMsgNotification>(posted, &Posted::take));
    }
    ~Bluetooth() override {
        zekCentre()->removeObserver(Poco::NObserver<Posted, ZekMsgNotification>(posted, &Posted::take));
        subsystem = nullptr;
        stack.settle();
    }
    static std::shared_ptr<zek::NotificationCenter> zekCentre() {
        std::shared_ptr<zek::NotificationCenter> c;
        ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, c);
        return c;
    }
    void start() {
        subsystem->initialize(app);
        stack.settle();
    }
    // A setting changed over a terminal: stored, then the re-initialisation notification.
    void change(const std::string& key, const std::string& value) {
        settings.set(key, value);
        subsystem->reInit(new SysReinitNotification(key));
        stack.settle();
    }
    int lastLed() {
        std::lock_guard<std::mutex> lock(ledMutex);
        return leds.empty() ? -1 : leds.back();
    }
    std::uint16_t phone(std::uint8_t channel, const std::string& pin = {}) {
        const std::uint16_t cid = stack.remoteConnect(kPhone, channel, pin);
        stack.settle();
        return cid;
    }
    void send(std::uint16_t cid, const std::string& text) {
        stack.remoteSend(cid, std::vector<std::uint8_t>(text.begin(), text.end()));
        stack.settle();
    }
    // A two-second inquiry with that filter and limit, run to its end.
    void inquire(const std::string& filter, const std::string& limit) {
        settings.set("par.bt.inquiry.filter.type", filter);
        settings.set("par.bt.inquiry.nres", limit);
        settings.set("par.bt.inquiry.timeout", "2");
        change("par.bt.inquiry.run", "on");
        stack.advanceTime(3000);
    }
    std::string sentOn(std::uint16_t cid) {
        const auto bytes = stack.sentOn(cid);
        return {bytes.begin(), bytes.end()};
    }

    Settings settings;
    struct App : Poco::Util::Application {} app;
    StandInStack stack;
    std::unique_ptr<BTstackAdapter> adapter;
    Poco::AutoPtr<BluetoothSubsystem> subsystem;
    std::atomic<bool> mainRunning{true};
    std::mutex ledMutex;
    std::vector<int> leds;
    Posted posted;
};

}  // namespace

TEST_F(Bluetooth, TheShippedSettingsStartBluetoothWithGeneratedNamesAndNoPin) {
    // No PIN is shipped.
    for (const char* key : {"par.bt.device.pincode", "par.bt.client.pincode", "app.ble.device.pincode"}) {
        EXPECT_EQ(settings.get(key), "") << key;
    }
    settings.set("par.rcv.model", "Quor Pro");
    settings.set("par.bt.device.name", "");
    settings.set("app.ble.device.name", "");
    start();
    EXPECT_EQ(std::string(subsystem->name()), "Bluetooth_subsystem");
    const std::string classic = settings.get("par.bt.device.name");
    EXPECT_EQ(classic.rfind("STQ ", 0), 0u) << classic;
    EXPECT_EQ(settings.get("app.ble.device.name"), classic + "-L");
    EXPECT_EQ(adapter->getState(), "ready");
    const std::vector<std::string> names = stack.callsStartingWith("gap_set_local_name");
    ASSERT_FALSE(names.empty());
    for (const std::string& call : names) {
        EXPECT_EQ(call, "gap_set_local_name " + classic);
    }
    // The SPP server without a PIN: security level 0, one connection.
    EXPECT_EQ(stack.callsStartingWith("rfcomm_set_required_security_level"),
              std::vector<std::string>{"rfcomm_set_required_security_level 0"});
    EXPECT_EQ(stack.callsStartingWith("rfcomm_register_service"),
              std::vector<std::string>{"rfcomm_register_service 1 65535"});

    // A second pass changes nothing.
    stack.clearCalls();
    subsystem->handleTolkConfigUpdate();
    stack.settle();
    EXPECT_TRUE(stack.callsStartingWith("gap_set_local_name").empty());
    EXPECT_TRUE(stack.callsStartingWith("rfcomm_").empty());
    EXPECT_TRUE(stack.callsStartingWith("hci_power_control").empty());
}

TEST_F(Bluetooth, OnlyBcspWithThePowerOnRunsTheStack) {
    struct Case {
        const char* mode;
        const char* power;  // empty: the key is missing
        bool runs;
    };
    for (const Case c : {Case{"bcsp", "on", true}, Case{"bcsp", "", true}, Case{"bcsp", "off", false},
                         Case{"on", "on", false}, Case{"off", "on", false}}) {
        SCOPED_TRACE(std::string(c.mode) + "/" + c.power);
        Poco::AutoPtr<BluetoothSubsystem> fresh;
        settings.set("par.bt.device.mode", c.mode);
        std::string power;
        ConfigUtil::getInstance().getString("par.pwr.wifi_bt.power", power);
        if (*c.power == 0) {
            ConfigUtil::getInstance().remove("par.pwr.wifi_bt.power");
        } else {
            settings.set("par.pwr.wifi_bt.power", c.power);
        }
        stack.clearCalls();
        subsystem->handleTolkConfigUpdate();
        stack.settle();
        EXPECT_EQ(adapter->getState() == "ready", c.runs) << adapter->getState();
        if (*c.power == 0) {
            ConfigUtil::getInstance().addString("par.pwr.wifi_bt.power", power);
        }
        // Back to off for the next case.
        settings.set("par.bt.device.mode", "off");
        subsystem->handleTolkConfigUpdate();
        stack.settle();
    }
}

TEST_F(Bluetooth, SwitchingOffStopsServersClientAndStackAndTheLed) {
    mainRunning = true;
    start();
    EXPECT_EQ(lastLed(), 1) << "discoverable, no link: blinking";
    const std::uint16_t cid = phone(1);
    ASSERT_NE(cid, 0);
    EXPECT_EQ(lastLed(), 2) << "a link: solid";
    stack.clearCalls();
    change("par.bt.device.mode", "off");
    for (const char* call : {"rfcomm_unregister_service 1", "hci_power_control 0"}) {
        const auto calls = stack.calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
    }
    EXPECT_TRUE(stack.openChannels().empty());
    EXPECT_EQ(lastLed(), 0);
    EXPECT_EQ(subsystem->getNumberOfCurrentConnetions(), 0u);

    // A PIN set while off holds from the next switch-on: the servers register again, secured.
    settings.set("par.bt.device.pincode", "2468");
    stack.clearCalls();
    change("par.bt.device.mode", "bcsp");
    EXPECT_EQ(stack.callsStartingWith("rfcomm_set_required_security_level"),
              std::vector<std::string>{"rfcomm_set_required_security_level 2"});
    EXPECT_TRUE(stack.callsStartingWith("rfcomm_register_service 1").size() == 1u);
    phone(1);
    EXPECT_TRUE(stack.openChannels().empty()) << "no pairing without the PIN";
    EXPECT_NE(phone(1, "2468"), 0);
    EXPECT_EQ(stack.openChannels().size(), 1u);
}

TEST_F(Bluetooth, TheLedWaitsForTheMainControllerAndFollowsTheLinks) {
    mainRunning = false;
    start();
    EXPECT_EQ(lastLed(), 0);
    stack.advanceTime(3000);
    {
        std::lock_guard<std::mutex> lock(ledMutex);
        EXPECT_GE(leds.size(), 4u) << "re-evaluated every second";
    }
    EXPECT_EQ(lastLed(), 0);
    mainRunning = true;
    stack.advanceTime(1000);
    EXPECT_EQ(lastLed(), 1);
    // Not discoverable: off even with the stack up.
    change("par.bt.device.discoverable", "off");
    subsystem->updateBTLedState();
    EXPECT_EQ(lastLed(), 0);
}

TEST_F(Bluetooth, APhoneGetsATerminalOnTheSppChannelAndOnlyThere) {
    start();
    const std::uint16_t cid = phone(1);
    ASSERT_NE(cid, 0);
    send(cid, "print,/par/rcv/");
    send(cid, "model\r\n");
    const std::string reply = sentOn(cid);
    EXPECT_EQ(reply.substr(0, 2), "RE") << reply;
    EXPECT_EQ(subsystem->getRfcommConnections(BluetoothSubsystem::SPP), std::vector<std::uint16_t>{cid});
    EXPECT_TRUE(subsystem->getRfcommConnections(BluetoothSubsystem::CLI).empty());
    EXPECT_TRUE(subsystem->getRfcommConnections(BluetoothSubsystem::SVC).empty());
    // The SPP server takes one phone.
    stack.remoteConnect({1, 2, 3, 4, 5, 6}, 1);
    stack.settle();
    EXPECT_EQ(stack.openChannels(), std::vector<std::uint16_t>{cid});
    // Data for a cid that was never opened go nowhere.
    subsystem->onRfcommData(0x7777, reinterpret_cast<const std::uint8_t*>("x"), 1);
    // Incoming links post no client events.
    stack.remoteDisconnect(cid);
    stack.settle();
    EXPECT_TRUE(posted.of(159).empty());
}

TEST_F(Bluetooth, TheSrServiceFeedsGgaAtOpenAndDmAtClose) {
    settings.set("par.bt.svc.a.type", "sr");
    start();
    EXPECT_EQ(stack.callsStartingWith("rfcomm_register_service 3").size(), 1u);
    const std::uint64_t before = subsystem->port("btsvc_a").bytesIn();
    const std::uint16_t cid = phone(3);
    ASSERT_NE(cid, 0);
    EXPECT_EQ(subsystem->port("btsvc_a").bytesIn() - before, std::string("em,,nmea/GGA\r\n").size());
    EXPECT_EQ(subsystem->getRfcommConnections(BluetoothSubsystem::SVC), std::vector<std::uint16_t>{cid});
    stack.remoteDisconnect(cid);
    stack.settle();
    EXPECT_EQ(subsystem->port("btsvc_a").bytesIn() - before, std::string("em,,nmea/GGA\r\ndm\r\n").size());
}

TEST_F(Bluetooth, TheSrServiceWaitsWhileAnSppLinkIsOpen) {
    start();
    const std::uint16_t cid = phone(1);
    stack.clearCalls();
    change("par.bt.svc.a.type", "sr");
    EXPECT_TRUE(stack.callsStartingWith("rfcomm_register_service 3").empty());
    stack.remoteDisconnect(cid);
    stack.settle();
    // A later change with no SPP link switches it.
    change("par.bt.client.mode", "sp");
    subsystem->handleTolkConfigUpdate();
    stack.settle();
    EXPECT_EQ(stack.callsStartingWith("rfcomm_register_service 3").size(), 1u);
}

TEST_F(Bluetooth, APinSetWhileRunningSecuresTheServersAtOnceAndDropsTheLinks) {
    start();
    const std::uint16_t cid = phone(1);
    ASSERT_NE(cid, 0);
    stack.clearCalls();
    change("par.bt.device.pincode", "4711");
    EXPECT_EQ(stack.callsStartingWith("rfcomm_set_required_security_level"),
              std::vector<std::string>{"rfcomm_set_required_security_level 2"});
    EXPECT_EQ(stack.callsStartingWith("hci_power_control"),
              (std::vector<std::string>{"hci_power_control 0", "hci_power_control 1"}));
    // Servers come back only once the power-on has switched simple pairing off: before it a phone
    // would get in unpaired.
    const std::vector<std::string> calls = stack.calls();
    const auto sspOff = std::find(calls.begin(), calls.end(), "gap_ssp_set_enable 0");
    ASSERT_NE(sspOff, calls.end());
    for (auto it = calls.begin(); it != sspOff; ++it) {
        EXPECT_NE(it->rfind("rfcomm_register_service", 0), 0u) << *it << " before simple pairing is off";
    }
    EXPECT_NE(std::find_if(sspOff, calls.end(),
                           [](const std::string& call) { return call.rfind("rfcomm_register_service 1", 0) == 0; }),
              calls.end());
    EXPECT_TRUE(stack.openChannels().empty()) << "links dropped";
    // A phone without the PIN gets no terminal; with it, one.
    phone(1, "0000");
    EXPECT_TRUE(stack.openChannels().empty());
    EXPECT_NE(phone(1, "4711"), 0);
    for (const std::string& call : stack.calls()) {
        EXPECT_EQ(call.find("4711"), std::string::npos) << call;
    }
}

TEST_F(Bluetooth, AFailedStackStartIsRetriedWithTheSettingsAgain) {
    stack.setPowerOnOutcome(StandInStack::PowerOn::Hangs);
    start();
    EXPECT_EQ(stack.callsStartingWith("hci_power_control 1").size(), 1u);
    stack.setPowerOnOutcome(StandInStack::PowerOn::Works);
    // The 2 s watchdog reports the failure; the subsystem forgets what ran and starts again.
    stack.advanceTime(2100);
    stack.settle();
    EXPECT_GE(stack.callsStartingWith("hci_power_control 1").size(), 2u);
    EXPECT_EQ(adapter->getState(), "ready");
    EXPECT_EQ(stack.callsStartingWith("rfcomm_register_service 1").size(), 2u);
}

TEST_F(Bluetooth, SettingsOutsideTheBluetoothKeysAreIgnored) {
    start();
    stack.clearCalls();
    settings.set("par.bt.device.mode", "off");
    subsystem->reInit(new SysReinitNotification("par.net.ip"));
    stack.settle();
    EXPECT_EQ(adapter->getState(), "ready");
    subsystem->reInit(new SysReinitNotification(""));
    stack.settle();
    EXPECT_NE(adapter->getState(), "ready");
    EXPECT_THROW(subsystem->reInit(Poco::AutoPtr<SysReinitNotification>()), Poco::NullPointerException);
}

TEST_F(Bluetooth, ClientEventsCarryTheReasonOfTheFailure) {
    start();
    struct Case {
        std::uint8_t status;
        std::uint8_t reason;
    };
    for (const Case c : {Case{0x04, 3}, Case{0x08, 3}, Case{0x05, 4}, Case{0x0E, 4}, Case{0x66, 4}, Case{0x12, 2},
                         Case{0x00, 2}}) {
        subsystem->onRfcommOpenFailed(1, false, kBaseText, c.status);
        const std::vector<std::uint8_t> body = bodyOf(posted.of(159).back());
        // As the web back end reads it: originator, two zeros, event, address, code.
        ASSERT_EQ(body.size(), 12u);
        EXPECT_EQ(body[0], 1);
        EXPECT_EQ(body[1], 0);
        EXPECT_EQ(body[2], 0);
        EXPECT_EQ(body[3], 3);
        EXPECT_EQ(colonAddress(body, 4), kBaseText);
        EXPECT_EQ(body[10], c.reason) << int(c.status);
    }
    const std::size_t events = posted.of(159).size();
    subsystem->onRfcommOpenFailed(1, true, kBaseText, 0x08);
    EXPECT_EQ(posted.of(159).size(), events) << "an incoming failure posts nothing";

    // Our client connects (event 1, reason 0) and the peer closes (event 2, reason 1).
    stack.addRemoteServer(kBase, 1, "");
    change("par.bt.client.addr", kBaseText);
    change("par.bt.client.enable", "on");
    ASSERT_EQ(stack.openChannels().size(), 1u);
    const std::uint16_t cid = stack.openChannels()[0];
    EXPECT_EQ(subsystem->getRfcommConnections(BluetoothSubsystem::CLI), std::vector<std::uint16_t>{cid});
    std::vector<std::uint8_t> body = bodyOf(posted.of(159).back());
    EXPECT_EQ(body[3], 1);
    EXPECT_EQ(body[10], 0);
    // Bytes written to btc_a reach the link.
    subsystem->port("btc_a").writeInto("hello");
    stack.settle();
    EXPECT_EQ(sentOn(cid), "hello");
    stack.remoteDisconnect(cid);
    stack.settle();
    body = bodyOf(posted.of(159).back());
    EXPECT_EQ(body[3], 2);
    EXPECT_EQ(body[10], 1);
    change("par.bt.client.enable", "off");

    // A peer that asks for another PIN than ours: no link, a failure with reason 4.
    const std::array<std::uint8_t, 6> locked{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x06};
    stack.addRemoteServer(locked, 1, "9999");
    settings.set("par.bt.client.pincode", "1111");
    change("par.bt.client.addr", "0A:1B:2C:3D:4E:06");
    change("par.bt.client.enable", "on");
    EXPECT_TRUE(stack.openChannels().empty());
    body = bodyOf(posted.of(159).back());
    EXPECT_EQ(body[3], 3);
    EXPECT_EQ(colonAddress(body, 4), "0A:1B:2C:3D:4E:06");
    EXPECT_EQ(body[10], 4);
    change("par.bt.client.enable", "off");
}

TEST_F(Bluetooth, AClientAddressInLowerCaseIsTriedAgainAndAnsweredWithTheClientPin) {
    start();
    settings.set("par.bt.client.pincode", "1111");
    change("par.bt.client.addr", "0a:1b:2c:3d:4e:07");
    change("par.bt.client.enable", "on");
    // Nobody there: the page times out, and the client tries again (5 s later, on the queue's next round).
    std::vector<std::uint8_t> body = bodyOf(posted.of(159).back());
    EXPECT_EQ(body[3], 3);
    EXPECT_EQ(colonAddress(body, 4), "0A:1B:2C:3D:4E:07");
    EXPECT_EQ(body[10], 3);
    EXPECT_EQ(stack.callsStartingWith("rfcomm_create_channel").size(), 1u);
    // The peer appears and asks for a PIN: the client's (without a device PIN none would be given).
    stack.addRemoteServer({0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x07}, 1, "1111");
    stack.advanceTime(6000);
    EXPECT_EQ(stack.callsStartingWith("rfcomm_create_channel").size(), 2u);
    ASSERT_EQ(stack.openChannels().size(), 1u);
    body = bodyOf(posted.of(159).back());
    EXPECT_EQ(body[3], 1);
    EXPECT_EQ(colonAddress(body, 4), "0A:1B:2C:3D:4E:07");
    change("par.bt.client.enable", "off");
}

TEST_F(Bluetooth, LinkStatusRunsWhileAnyClientWantsIt) {
    start();
    subsystem->enableMessage("Bs", 1000, "A");
    subsystem->enableMessage("Bs", 500, "B");
    subsystem->disableMessage("Bs", "B");
    stack.settle();
    // No links, no synced listener: posted with no entries, at the first client's period.
    stack.advanceTime(3000);
    ASSERT_EQ(posted.of(162).size(), 3u);
    std::vector<std::uint8_t> body = bodyOf(posted.of(162).back());
    EXPECT_EQ(body.size(), 2u);
    EXPECT_EQ(body[0], 10);

    const std::uint16_t cid = phone(1);
    ASSERT_NE(cid, 0);
    subsystem->onLinkStatusReport(0xFFFF, -10, "slave");  // no such handle: ignored
    stack.setRemoteRssi(-60);
    stack.advanceTime(12000);  // the adapter polls the RSSI
    body = bodyOf(posted.of(162).back());
    // As the web back end reads it: L, then per block port type, letter, address, RSSI, quality.
    ASSERT_EQ(body.size(), 12u);
    EXPECT_EQ((static_cast<int>(body.size()) - 2) / body[0], 1);
    EXPECT_EQ(body[1], 0) << "incoming SPP link";
    EXPECT_EQ(body[2], 'a');
    EXPECT_EQ(colonAddress(body, 3), kPhoneText);
    EXPECT_EQ(static_cast<std::int8_t>(body[9]), -60);
    EXPECT_EQ(body[10], 90);

    // Disabling for a client that never had it changes nothing; the last client stops it.
    subsystem->disableMessage("Bs", "nobody");
    stack.settle();
    std::size_t count = posted.of(162).size();
    stack.advanceTime(2000);
    EXPECT_EQ(posted.of(162).size(), count + 2);
    subsystem->disableMessage("Bs", "A");
    stack.settle();
    count = posted.of(162).size();
    stack.advanceTime(3000);
    EXPECT_EQ(posted.of(162).size(), count);
    EXPECT_FALSE(subsystem->isMessageEnabled("Bs"));
}

TEST(BluetoothQuality, FollowsTheRssi) {
    for (const auto& [rssi, q] : std::vector<std::pair<int, int>>{{-96, 0}, {-56, 100}, {-60, 90}, {-97, 0},
                                                                  {-95, 2}, {-20, 100}, {-128, 0}}) {
        EXPECT_EQ(BluetoothSubsystem::linkQuality(rssi), q) << rssi;
    }
}

TEST_F(Bluetooth, AnInquiryWithALimitKeepsTheFirstDevicesAndEndsWithTheClosingSd) {
    start();
    for (std::uint8_t i = 1; i <= 5; ++i) {
        stack.addInquiryResponder({0x10, 0x20, 0x30, 0x40, 0x50, i}, 0x5A020C, static_cast<std::int8_t>(-50 - i),
                                  {});
    }
    inquire("any", "3");
    const std::vector<std::string> bd = posted.of(157);
    ASSERT_EQ(bd.size(), 3u);
    for (std::size_t i = 0; i < bd.size(); ++i) {
        // As the web back end reads it: count, index, address, class, name length, name, RSSI, quality.
        const std::vector<std::uint8_t> body = bodyOf(bd[i]);
        ASSERT_GE(body.size(), 16u);
        EXPECT_EQ(body[0], 3);
        EXPECT_EQ(body[1], i + 1);
        EXPECT_EQ(colonAddress(body, 2), fmt::format("10:20:30:40:50:{:02X}", i + 1));
        EXPECT_EQ(body[8] | body[9] << 8 | body[10] << 16 | body[11] << 24, 0x5A020C);
        const std::uint8_t m = body[12];
        EXPECT_EQ(static_cast<std::int8_t>(body[13 + m]), -51 - static_cast<int>(i));
        EXPECT_EQ(body[14 + m], BluetoothSubsystem::linkQuality(-51 - static_cast<int>(i)));
    }
    const std::vector<std::string> sd = posted.of(233);
    ASSERT_EQ(sd.size(), 1u);
    EXPECT_EQ(bodyOf(sd[0]).size(), 2u);
    EXPECT_EQ(bodyOf(sd[0])[0], 0) << "the end of the search";
    EXPECT_EQ(settings.get("par.bt.inquiry.run"), "off");

    // A limit of 0 admits nothing; the closing SD still comes.
    inquire("any", "0");
    EXPECT_EQ(posted.of(157).size(), 3u);
    EXPECT_EQ(posted.of(233).size(), 2u);
}

TEST_F(Bluetooth, AScanReportsEveryDeviceOnlyWithTheAnyFilter) {
    start();
    const std::vector<std::uint8_t> named{21, 0x09, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                                          'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't'};
    BTstackAdapter::ScanResult r;
    std::memcpy(r.address, kBase.data(), 6);
    r.rssi = -70;
    r.dataLength = static_cast<std::uint16_t>(named.size());
    std::memcpy(r.data, named.data(), named.size());

    settings.set("app.ble.scan.filter.type", "any");
    change("app.ble.scan.run", "on");
    subsystem->onScanResult(r);
    subsystem->onScanResult(r);  // the same device once
    subsystem->onScanComplete();
    const std::vector<std::string> bd = posted.of(158);
    ASSERT_EQ(bd.size(), 1u);
    EXPECT_EQ(bd[0].substr(0, 5), "Bd020") << "a 20-byte name gives L 32";
    const std::vector<std::uint8_t> body = bodyOf(bd[0]);
    EXPECT_EQ(body[0], 1);
    EXPECT_EQ(body[1], 1);
    EXPECT_EQ(colonAddress(body, 2), kBaseText);
    EXPECT_EQ(body[8], 20);
    EXPECT_EQ(std::string(body.begin() + 9, body.begin() + 29), "abcdefghijklmnopqrst");
    EXPECT_EQ(static_cast<std::int8_t>(body[29]), -70);
    EXPECT_EQ(body[30], BluetoothSubsystem::linkQuality(-70));
    EXPECT_EQ(posted.of(233).size(), 1u);
    EXPECT_EQ(settings.get("app.ble.scan.run"), "off");

    // Another filter drops a device that is not a base.
    settings.set("app.ble.scan.filter.type", "base");
    change("app.ble.scan.run", "on");
    subsystem->onScanResult(r);
    subsystem->onScanComplete();
    EXPECT_EQ(posted.of(158).size(), 1u);
    EXPECT_EQ(posted.of(233).size(), 2u);
}

TEST_F(Bluetooth, APanLinkJoinsTheBridgeThroughTheCommandRunner) {
    platform::RecordingCommandRunner runner;
    platform::setCommandRunner(&runner);
    start();
    const std::uint16_t cid = stack.remoteBnepConnect(kPhone);
    stack.settle();
    stack.remoteBnepDisconnect(cid);
    stack.settle();
    // Without a bridge the links are left alone, with a warning.
    settings.set("wlan_config.br_if", "");
    subsystem->onBnepConnected("bnep0");
    platform::setCommandRunner(nullptr);
    const std::vector<std::string> lines = runner.commands();
    ASSERT_EQ(lines.size(), 2u);
    const std::string script = platform::shellQuote(platform::rooted("/home/root/application/sbin/bnep_bridge.sh"));
    EXPECT_EQ(lines[0], script + " add_to_bridge 'br0' 'bnep0'\n");
    EXPECT_EQ(lines[1], script + " remove_from_bridge 'br0' 'bnep0'\n");
}

TEST_F(Bluetooth, ABleAppGetsATerminalWhoseRepliesFitTheMtu) {
    namespace profile = zek::bluetooth::ble::profile;
    settings.set("app.ble.device.enable", "on");
    start();
    const std::uint16_t handle = stack.remoteAttConnect(kPhone);
    stack.remoteAttMtu(handle, 23);
    stack.remoteAttWrite(handle, profile::kTxCccd, {0x01, 0x00});
    stack.settle();
    const std::string command = "print,/par/bt\r\n";
    stack.remoteAttWrite(handle, profile::kRxValue, std::vector<std::uint8_t>(command.begin(), command.end()));
    stack.settle();
    std::string reply;
    const auto notifications = stack.notificationsOn(handle, profile::kTxValue);
    for (const auto& piece : notifications) {
        EXPECT_LE(piece.size(), 20u) << "MTU 23 less 3";
        reply.append(piece.begin(), piece.end());
    }
    EXPECT_GE(notifications.size(), 2u) << "a reply longer than one notification: " << reply;
    EXPECT_EQ(reply.rfind("RE", 0), 0u) << reply;
    EXPECT_NE(reply.find(settings.get("par.bt.device.name")), std::string::npos) << reply;

    // A passkey set while it runs drops the link: it was admitted without one.
    change("app.ble.device.pincode", "123456");
    const std::size_t before = stack.notificationsOn(handle, profile::kTxValue).size();
    stack.remoteAttWrite(handle, profile::kRxValue, std::vector<std::uint8_t>(command.begin(), command.end()));
    stack.settle();
    EXPECT_EQ(stack.notificationsOn(handle, profile::kTxValue).size(), before);
    change("app.ble.device.enable", "off");
}

TEST_F(Bluetooth, TheSrFilterFindsOurReceiversAndPostsAnSdPerBase) {
    start();
    // A phone first (its EIR has the name alone), then five receivers of ours; the second and
    // fourth are bases.
    std::vector<std::uint8_t> bytes(zek::bluetooth::BtEirData::kSize);
    unsigned size = 0;
    std::vector<std::uint8_t> plain{6, 0x09, 'p', 'h', 'o', 'n', 'e'};
    stack.addInquiryResponder({0x20, 0, 0, 0, 0, 0}, 0x5A020C, -40, plain);
    for (std::uint8_t i = 1; i <= 5; ++i) {
        zek::bluetooth::BtEirData eir;
        eir.name = fmt::format("rx{}", i);
        if (i % 2 == 0) {
            eir.baseFlag = true;
            eir.currentPosition = {0.9, 0.2, 100.5 + i};
            eir.marker = 1;
            eir.freeSlots = 2;
            eir.basePosition = {0.91, 0.21, 99.0};
            eir.id = static_cast<std::int16_t>(300 + i);
            eir.comment = "base";
        }
        size = static_cast<unsigned>(bytes.size());
        ASSERT_TRUE(eir.serializeToArray(bytes.data(), &size));
        stack.addInquiryResponder({0x10, 0, 0, 0, 0, i}, 0x11F00, static_cast<std::int8_t>(-50 - i),
                                  {bytes.begin(), bytes.begin() + size});
    }
    inquire("sr", "3");
    const std::vector<std::string> bd = posted.of(157);
    ASSERT_EQ(bd.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::vector<std::uint8_t> body = bodyOf(bd[i]);
        EXPECT_EQ(colonAddress(body, 2), fmt::format("10:00:00:00:00:{:02X}", i + 1));
        EXPECT_EQ(std::string(body.begin() + 13, body.begin() + 13 + body[12]), fmt::format("rx{}", i + 1));
    }
    // One SD for the base among them, then the closing one.
    const std::vector<std::string> sd = posted.of(233);
    ASSERT_EQ(sd.size(), 2u);
    const std::vector<std::uint8_t> base = bodyOf(sd[0]);
    // As the web back end reads it.
    ASSERT_EQ(base.size(), 61u + 4);
    EXPECT_EQ(base[0], 1);
    EXPECT_EQ(colonAddress(base, 1), "10:00:00:00:00:02");
    EXPECT_DOUBLE_EQ(doubleAt(base, 7), 0.9);
    EXPECT_DOUBLE_EQ(doubleAt(base, 15), 0.2);
    EXPECT_DOUBLE_EQ(doubleAt(base, 23), 102.5);
    EXPECT_EQ(base[31], 1);
    EXPECT_EQ(base[32], 2);
    EXPECT_DOUBLE_EQ(doubleAt(base, 33), 0.91);
    EXPECT_DOUBLE_EQ(doubleAt(base, 41), 0.21);
    EXPECT_DOUBLE_EQ(doubleAt(base, 49), 99.0);
    EXPECT_EQ(base[57] * 256 + base[58], 302);
    EXPECT_EQ(base[59], 4);
    EXPECT_EQ(std::string(base.begin() + 60, base.begin() + 64), "base");
    EXPECT_EQ(bodyOf(sd[1]), (std::vector<std::uint8_t>{0, bodyOf(sd[1])[1]}));
}

namespace {

using testsupport::TransferServer;

// A shorter or longer stall limit for the relays while it lives.
struct RelayStall {
    explicit RelayStall(std::chrono::milliseconds stall) : kept(connections::OutputBound::relayStall()) {
        connections::OutputBound::relayStall() = stall;
    }
    ~RelayStall() { connections::OutputBound::relayStall() = kept; }
    std::chrono::milliseconds kept;
};

// Numbered lines up to `size` bytes.
std::string numberedFile(std::size_t size) {
    std::string file;
    for (int i = 0; file.size() < size; ++i) {
        file += fmt::format("{:08} {}\n", i, std::string(90, static_cast<char>('a' + i % 26)));
    }
    return file;
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The peer of one Bluetooth terminal: how it sends a command, how much it takes, what it got.
struct Peer {
    std::string term;
    std::size_t bound = 0;
    std::function<void(const std::string&)> send;
    // Takes nothing (false) or all (true) from now on; takeSome takes a little and stalls again.
    std::function<void(bool)> take;
    std::function<void()> takeSome;
    std::function<std::string()> received;
    std::function<BTstackAdapter::SendProgress()> progress;
    // The link goes.
    std::function<void()> drop;
};

enum PeerKind { kSppPhone, kBleApp, kBleClientPeer };
const char* const kPeerNames[] = {"SppPhone", "BleApp", "BleClientPeer"};

// The three terminals whose links have send queues of their own, each with its peer.
struct BluetoothTransfer : Bluetooth {
    ~BluetoothTransfer() override {
        subsystem->uninitialize();
        stack.settle();
    }
    static std::string text(const std::vector<std::vector<std::uint8_t>>& pieces) {
        std::string out;
        for (const auto& piece : pieces) {
            out.append(piece.begin(), piece.end());
        }
        return out;
    }
    Peer sppPhone() {
        const std::uint16_t cid = phone(1);
        EXPECT_NE(cid, 0);
        return {"btsp_a",
                BTstackAdapter::kSendFifoCeiling,
                [this, cid](const std::string& t) { send(cid, t); },
                [this](bool all) { stack.setRfcommCredits(all ? -1 : 0); },
                [this] {
                    stack.setRfcommCredits(32);
                    stack.settle();
                },
                [this, cid] { return sentOn(cid); },
                [this, cid] { return adapter->rfcommProgress(cid); },
                [this, cid] {
                    stack.remoteDisconnect(cid);
                    stack.settle();
                }};
    }
    Peer bleApp() {
        namespace profile = zek::bluetooth::ble::profile;
        const std::uint16_t handle = stack.remoteAttConnect(kPhone);
        stack.remoteAttMtu(handle, 247);
        stack.remoteAttWrite(handle, profile::kTxCccd, {0x01, 0x00});
        stack.settle();
        return {"ble_a",
                BTstackAdapter::kNotifyQueueLimit,
                [this, handle](const std::string& t) {
                    stack.remoteAttWrite(handle, profile::kRxValue,
                                         std::vector<std::uint8_t>(t.begin(), t.end()));
                    stack.settle();
                },
                [this](bool all) { stack.setAttCanSend(all); },
                [this] {
                    stack.setAttCanSend(true);
                    stack.settle();
                    stack.setAttCanSend(false);
                },
                [this, handle] { return text(stack.notificationsOn(handle, profile::kTxValue)); },
                [this, handle] { return adapter->attProgress(handle, profile::kTxValue); },
                [this, handle] {
                    stack.remoteAttDisconnect(handle);
                    stack.settle();
                }};
    }
    // Another receiver's streaming service, which our BLE client streams with (RX 0x0042, TX 0x0044).
    Peer bleClientPeer() {
        // The client connects from the subsystem's own thread; an attempt made before the stack
        // works is tried again at the adapter's next service tick, which runs on the stack's clock.
        std::uint16_t handle = 0xFFFF;
        const auto listens = [&] {
            stack.settle();
            handle = stack.gattConnectionTo(kBase);
            return handle != 0xFFFF && stack.gattConfigurationOf(handle, 0x0044) == 1;
        };
        for (int tick = 0; tick < 600 && !listens(); ++tick) {
            stack.advanceTime(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(listens()) << "the BLE client never listened to its peer";
        return {"blec_a",
                BTstackAdapter::kGattWriteQueueLimit,
                [this, handle](const std::string& t) {
                    stack.remoteGattNotify(handle, 0x0044, std::vector<std::uint8_t>(t.begin(), t.end()));
                    stack.settle();
                },
                [this](bool all) { stack.setGattCanWrite(all); },
                [this] {
                    stack.setGattCanWrite(true);
                    stack.settle();
                    stack.setGattCanWrite(false);
                },
                [this, handle] { return text(stack.gattWritesOn(handle, 0x0042)); },
                [this] { return adapter->gattProgress(0x0042); },
                [this, handle] {
                    stack.remoteLeDisconnect(handle, 0x13);
                    stack.settle();
                }};
    }
    // The subsystem started with the terminal's service, and its first peer.
    Peer started(PeerKind kind) {
        if (kind == kBleApp) {
            settings.set("app.ble.device.enable", "on");
        } else if (kind == kBleClientPeer) {
            StandInStack::RemoteService streaming;
            streaming.start = 0x0040;
            streaming.end = 0x0045;
            streaming.uuid128 = zek::bluetooth::ble::profile::kStreamingServiceUuid;
            stack.addGattPeer(kBase, {streaming}, 247);
            settings.set("app.ble.client.addr", kBaseText);
            settings.set("app.ble.client.mode", "sp");
            settings.set("app.ble.client.enable", "on");
        }
        start();
        return kind == kBleApp ? bleApp() : kind == kBleClientPeer ? bleClientPeer() : sppPhone();
    }
    // Another terminal sets the port's mode, as `set,/par/dev/<kind>/a/imode,cmd` does.
    void setModeElsewhere(const Peer& p) {
        const std::string key = "par.dev." + p.term.substr(0, p.term.find('_')) + ".a.imode";
        settings.set(key, "cmd");
        ConfigUtil::getInstance().requestReinitialize(key);
    }
    bool inCommandMode(const Peer& p) {
        return eventually([&] { return subsystem->port(p.term).getMode() == connections::MODE_CMD; });
    }
    // The peer's command is answered.
    bool answered(Peer& p) {
        p.take(true);
        p.send("%p%print,/par/bt/device/discoverable\r\n");
        return eventually([&] { return p.received().find("%p%") != std::string::npos; });
    }
};

struct BluetoothTransferTo : BluetoothTransfer, ::testing::WithParamInterface<PeerKind> {};
struct BluetoothTransferEnd : BluetoothTransfer, ::testing::WithParamInterface<std::tuple<PeerKind, bool>> {};

}  // namespace

// A get far bigger than a link's send queue to a peer that takes it slowly: the relay waits for
// room, so the peer gets the file byte for byte and the queue never drops a message.
TEST_P(BluetoothTransferTo, AGetToAPeerThatTakesItSlowlyLosesNoByte) {
    Peer p = started(GetParam());
    testsupport::LogCapture log("BluetoothSubsystem");
    const std::string file = numberedFile(3 * p.bound);
    const std::string expected = "RE003%g%\r\n" + file;
    TransferServer server;
    server.serve(file);
    p.take(false);
    p.send("%g%get,/x.bin:{1,4096}\r\n");
    std::size_t most = 0;
    ASSERT_TRUE(eventually([&] {
        p.takeSome();
        most = std::max(most, p.progress().held);
        return p.progress().taken >= expected.size();
    })) << p.progress().taken;
    const std::string got = p.received();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected)
        << "the first byte that differs: "
        << std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
    EXPECT_LE(most, p.bound / 4 + 1460) << "the relay waits while a quarter of the queue is taken";
    EXPECT_EQ(log.count("messages beyond"), 0u) << log.all();
    EXPECT_TRUE(inCommandMode(p));
    EXPECT_TRUE(answered(p));
}

// What a peer leaves without a line end goes with it: the next peer's first command is answered as
// it sent it, whether the first left a byte, a line's start or more than a command line holds.
TEST_P(BluetoothTransferTo, WhatAPeerLeftUnfinishedGoesWithIt) {
    const PeerKind kind = GetParam();
    Peer p = started(kind);
    const std::string start = "%x%set,/par/bt/device/name,";
    for (const std::size_t left : {std::size_t{1}, std::size_t{100}, std::size_t{10000}}) {
        SCOPED_TRACE(left);
        p.send(left <= start.size() ? start.substr(0, left) : start + std::string(left - start.size(), 'L'));
        p.drop();
        if (kind == kBleClientPeer) {
            stack.advanceTime(6000);  // the client connects again
        }
        p = kind == kBleApp ? bleApp() : kind == kBleClientPeer ? bleClientPeer() : sppPhone();
        p.take(true);
        p.send("%p%print,/par/bt/device/discoverable\r\n");
        ASSERT_TRUE(eventually([&] { return p.received().find("\r\n") != std::string::npos; }));
        const std::string reply = p.received();
        EXPECT_TRUE(reply.rfind("RE", 0) == 0 && reply.compare(5, 3, "%p%") == 0) << reply.substr(0, 200);
    }
}

// A put whose peer goes (the phone or app disconnects, the client's peer drops the link) ends
// with it: nothing is stored and the next peer finds the terminal in command mode.
TEST_P(BluetoothTransferTo, APutWhosePeerGoesEndsWithIt) {
    const PeerKind kind = GetParam();
    Peer p = started(kind);
    TransferServer server;
    server.serve("");
    p.send("%k%put,/keep.bin:{300,4096}\r\nfirst bytes");
    ASSERT_TRUE(eventually([&] { return server.connected(); }));
    ASSERT_EQ(subsystem->port(p.term).getMode(), connections::MODE_DTP);
    p.drop();
    EXPECT_TRUE(eventually([&] { return server.reset(); })) << "the put is cut, not stored";
    EXPECT_TRUE(inCommandMode(p));
    EXPECT_EQ(settings.get("par.dev." + p.term.substr(0, p.term.find('_')) + ".a.dtp"), "");
    if (kind == kBleClientPeer) {
        stack.advanceTime(6000);  // the client connects again
    }
    Peer next = kind == kBleApp ? bleApp() : kind == kBleClientPeer ? bleClientPeer() : sppPhone();
    EXPECT_TRUE(answered(next)) << next.received();
}

// A get to a peer that takes nothing: the transfer ends with a line after the stall limit, or at
// once when another terminal sets the port's mode; the peer reads the line after what it had, and
// the terminal answers again.
TEST_P(BluetoothTransferEnd, AGetToAPeerThatTakesNothingEndsWithItsLine) {
    const auto [kind, bySet] = GetParam();
    // Ended by a set, the stall limit lies far beyond the wait for the line.
    RelayStall stall(bySet ? std::chrono::milliseconds(600000) : std::chrono::milliseconds(1000));
    Peer p = started(kind);
    TransferServer server;
    server.serve(numberedFile(3 * p.bound));
    p.take(false);
    p.send("%g%get,/x.bin:{1,4096}\r\n");
    // The relay waits for room.
    ASSERT_TRUE(eventually([&] { return p.progress().held + 1460 > p.bound / 4; }));
    if (bySet) {
        setModeElsewhere(p);
    }
    ASSERT_TRUE(inCommandMode(p));
    p.take(true);
    stack.settle();
    const std::string line = bySet ? "ERROR: the transfer was ended on the receiver\r\n"
                                   : "ERROR: transfer stopped: the client took no data for 1 s\r\n";
    const std::string got = p.received();
    ASSERT_GT(got.size(), line.size());
    EXPECT_EQ(got.substr(got.size() - line.size()), line);
    EXPECT_EQ(got.rfind("RE003%g%\r\n00000000 ", 0), 0u);
    EXPECT_TRUE(answered(p));
}

INSTANTIATE_TEST_SUITE_P(Peers, BluetoothTransferTo, ::testing::Values(kSppPhone, kBleApp, kBleClientPeer),
                         [](const auto& info) { return std::string(kPeerNames[info.param]); });
INSTANTIATE_TEST_SUITE_P(Peers, BluetoothTransferEnd,
                         ::testing::Combine(::testing::Values(kSppPhone, kBleApp, kBleClientPeer),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(kPeerNames[std::get<0>(info.param)]) +
                                    (std::get<1>(info.param) ? "EndedBySet" : "Stalled");
                         });
