// The long-range link on a working stand-in stack with the shipped settings: the handshake of a
// base with its rovers and of a rover with its base, and the base's EIR.
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Util/Application.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ShippedStore.h"
#include "TestSupport.h"
#include "bluetoothSubsystem/BTstackAdapter.h"
#include "bluetoothSubsystem/BluetoothSubsystem.h"
#include "bluetoothSubsystem/BtEirData.h"
#include "bluetoothSubsystem/FarselHandshake.h"
#include "btstack/StandInStack.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "platform/RootPath.h"

using platform::bt::StandInStack;
using zek::bluetooth::BTstackAdapter;
namespace farsel = zek::bluetooth::farsel;

namespace {

// The stand-in's own address, and the peers.
const std::array<std::uint8_t, 6> kOwn{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
const std::array<std::uint8_t, 6> kRover{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const std::array<std::uint8_t, 6> kBase{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x05};
const std::string kBaseText = "0A:1B:2C:3D:4E:05";

// The V.24 signals of a set of port status bits, as the remote side sends and sees them.
std::uint8_t signalsOf(std::uint8_t portStatus) {
    std::uint8_t s = 0;
    if (portStatus & 1) s |= 0x08;
    if (portStatus & 2) s |= 0x04;
    if (portStatus & 4) s |= 0x40;
    if (portStatus & 8) s |= 0x80;
    return s;
}

std::vector<std::uint8_t> bytesOf(const zek::bluetooth::BtSvcAuthKey& key) {
    std::vector<std::uint8_t> out;
    key >> out;
    return out;
}

void loadShippedConfig() { bttest::loadShippedConfig("btfarsel"); }

struct Farsel : ::testing::Test {
    Farsel() {
        loadShippedConfig();
        std::filesystem::remove(platform::rooted("/home/root/config/bt_link_keys"));
        stack.setManualClock(true);
        adapter = std::make_unique<BTstackAdapter>(stack);
        stack.waitUntilRunning();
        BluetoothSubsystem::Seams seams;
        seams.setLed = [](int) {};
        seams.mainControllerRunning = [] { return true; };
        subsystem = new BluetoothSubsystem(*adapter, seams);
        subsystem->initialize(app);
        stack.settle();
    }
    ~Farsel() override {
        for (const auto& [key, value] : saved) {
            ConfigUtil::getInstance().setString(key, value, false);
        }
        subsystem = nullptr;
        stack.settle();
    }
    void change(const std::string& key, const std::string& value) {
        ConfigUtil& c = ConfigUtil::getInstance();
        if (saved.count(key) == 0) c.getString(key, saved[key]);
        ASSERT_EQ(c.setString(key, value, false), 0) << key;
        subsystem->reInit(new SysReinitNotification(key));
        stack.settle();
    }
    void modem(std::uint16_t cid, std::uint8_t portStatus) {
        stack.remoteModemStatus(cid, signalsOf(portStatus));
        stack.settle();
    }
    void send(std::uint16_t cid, const std::vector<std::uint8_t>& bytes) {
        stack.remoteSend(cid, bytes);
        stack.settle();
    }
    void send(std::uint16_t cid, const std::string& text) { send(cid, std::vector<std::uint8_t>(text.begin(), text.end())); }
    std::string sentText(std::uint16_t cid) {
        const auto b = stack.sentOn(cid);
        return {b.begin(), b.end()};
    }
    bool open(std::uint16_t cid) {
        const auto all = stack.openChannels();
        return std::find(all.begin(), all.end(), cid) != all.end();
    }
    // A base: a rover connects on channel 2.
    std::uint16_t rover(const std::array<std::uint8_t, 6>& address = kRover) {
        const std::uint16_t cid = stack.remoteConnect(address, 2);
        stack.settle();
        return cid;
    }
    zek::bluetooth::BtEirData eir() {
        zek::bluetooth::BtEirData e;
        const auto bytes = stack.extendedInquiryResponse();
        EXPECT_TRUE(e.parseFromArray(bytes.data(), static_cast<unsigned>(bytes.size())));
        return e;
    }

    std::map<std::string, std::string> saved;
    struct App : Poco::Util::Application {} app;
    StandInStack stack;
    std::unique_ptr<BTstackAdapter> adapter;
    Poco::AutoPtr<BluetoothSubsystem> subsystem;
};

TEST_F(Farsel, ABaseAuthorisesARoverThenCarriesItsData) {
    testsupport::LogCapture log("BluetoothSubsystem");
    change("par.bt.svc.a.type", "sb");
    const std::uint16_t cid = rover();
    ASSERT_NE(cid, 0);
    // The opening set and a wrong-state data frame change nothing.
    modem(cid, farsel::kRoverOpening);
    EXPECT_TRUE(stack.modemStatusesOn(cid).empty());
    send(cid, "early");
    EXPECT_EQ(log.count("FL base:  data in wrong auth state 1"), 1u);

    modem(cid, farsel::kRoverRequest);
    EXPECT_EQ(stack.modemStatusesOn(cid), std::vector<std::uint8_t>{signalsOf(farsel::kBaseAnswer)});

    // The observer has no time yet: both sides are at second 0 of the day.
    const auto key = bytesOf(farsel::roverKey(0, kOwn.data(), kRover.data()));
    send(cid, std::vector<std::uint8_t>(key.begin(), key.begin() + 15));
    EXPECT_EQ(log.count("FL base: unexpected auth key size"), 1u);
    send(cid, key);
    EXPECT_EQ(log.count("FL base: Keys are matching, send confirmation!"), 1u);
    EXPECT_EQ(stack.sentOn(cid), bytesOf(farsel::baseConfirmation(0, kOwn.data(), kRover.data())));

    // Not a port of btsvc_a before the completion set.
    EXPECT_TRUE(subsystem->getRfcommConnections(BluetoothSubsystem::SVC).empty());
    modem(cid, farsel::kRoverCompletion);
    EXPECT_EQ(log.count("FL base: auth. procedure completed successfully!"), 1u);
    EXPECT_EQ(subsystem->getRfcommConnections(BluetoothSubsystem::SVC), std::vector<std::uint16_t>{cid});

    const std::size_t before = stack.sentOn(cid).size();
    send(cid, "print,/par/bt/svc/a/type\r\n");
    EXPECT_NE(sentText(cid).find("RE", before), std::string::npos) << sentText(cid);

    // The timer finds it authorised.
    stack.advanceTime(farsel::kBaseTimeoutMs);
    EXPECT_TRUE(open(cid));
}

TEST_F(Farsel, ABaseClosesAWrongKeyAtOnceAndASilentRoverAfterThirtySeconds) {
    change("par.bt.svc.a.type", "sb");
    const std::uint16_t wrong = rover();
    modem(wrong, farsel::kRoverRequest);
    // A rover whose clock is 4 s ahead: beyond the window.
    send(wrong, bytesOf(farsel::roverKey(4, kOwn.data(), kRover.data())));
    EXPECT_FALSE(open(wrong));

    const std::uint16_t close = rover();
    modem(close, farsel::kRoverRequest);
    // 3 s behind, and across midnight: within it.
    send(close, bytesOf(farsel::roverKey(86397, kOwn.data(), kRover.data())));
    EXPECT_EQ(stack.sentOn(close), bytesOf(farsel::baseConfirmation(86397, kOwn.data(), kRover.data())));

    const std::uint16_t silent = rover({0x11, 0x22, 0x33, 0x44, 0x55, 0x67});
    stack.advanceTime(farsel::kBaseTimeoutMs - 1);
    EXPECT_TRUE(open(silent));
    stack.advanceTime(1);
    EXPECT_FALSE(open(silent));
    EXPECT_FALSE(open(close)) << "confirmed but never completed: closed as well";
}

TEST_F(Farsel, ARoverAuthenticatesWithItsBase) {
    testsupport::LogCapture log("BluetoothSubsystem");
    stack.addRemoteServer(kBase, 2, "");
    change("par.bt.client.addr", kBaseText);
    change("par.bt.client.mode", "svc");
    change("par.bt.client.enable", "on");
    const auto channels = stack.openChannels();
    ASSERT_EQ(channels.size(), 1u);
    const std::uint16_t cid = channels[0];
    EXPECT_EQ(stack.modemStatusesOn(cid), std::vector<std::uint8_t>{signalsOf(farsel::kRoverOpening)});
    stack.advanceTime(farsel::kRoverRequestDelayMs);
    EXPECT_EQ(stack.modemStatusesOn(cid).back(), signalsOf(farsel::kRoverRequest));

    modem(cid, farsel::kBaseAnswer);
    EXPECT_EQ(stack.sentOn(cid), bytesOf(farsel::roverKey(0, kBase.data(), kOwn.data())));

    const auto confirmation = bytesOf(farsel::baseConfirmation(0, kBase.data(), kOwn.data()));
    send(cid, std::vector<std::uint8_t>(confirmation.begin(), confirmation.begin() + 15));
    EXPECT_EQ(log.count("FL rover: unexpected auth key size"), 1u);
    send(cid, bytesOf(farsel::baseConfirmation(1, kBase.data(), kOwn.data())));
    EXPECT_EQ(log.count("FL rover: Farsel Auth keys are NOT matching"), 1u);
    EXPECT_EQ(stack.modemStatusesOn(cid).size(), 2u) << "no completion on a wrong key";

    send(cid, confirmation);
    EXPECT_EQ(log.count("FL rover: auth keys are matching, authorization succeed!"), 1u);
    EXPECT_EQ(stack.modemStatusesOn(cid).back(), signalsOf(farsel::kRoverCompletion));
    const std::size_t before = stack.sentOn(cid).size();
    send(cid, "print,/par/bt/client/mode\r\n");
    EXPECT_NE(sentText(cid).find("RE", before), std::string::npos) << sentText(cid);
}

TEST_F(Farsel, TheBasePublishesItsIdentityAndPositionInTheEir) {
    // Without the base server: the name and the maker's record only.
    auto plain = eir();
    EXPECT_TRUE(plain.hasMakerRecord());
    EXPECT_FALSE(plain.baseFlag);
    EXPECT_FALSE(plain.name.empty());

    change("par.bt.svc.a.id", "17");
    change("par.bt.svc.a.comment", "pillar 3");
    change("par.bt.svc.a.pos.geo", "{W84,N47d30m00.0s,E008d15m00.0s,+512.25}");
    change("par.bt.svc.a.type", "sb");
    auto base = eir();
    EXPECT_TRUE(base.baseFlag);
    EXPECT_EQ(base.name, plain.name);
    EXPECT_EQ(base.marker, 1);
    EXPECT_EQ(base.freeSlots, 3);
    EXPECT_EQ(base.id, 17);
    EXPECT_EQ(base.comment, "pillar 3");
    EXPECT_DOUBLE_EQ(base.basePosition[0], 47.5 * 0.017453292519944444);
    EXPECT_DOUBLE_EQ(base.basePosition[1], 8.25 * 0.017453292519944444);
    EXPECT_DOUBLE_EQ(base.basePosition[2], 512.25);

    // Four authorised rovers: 3 - 4 as a byte.
    for (std::uint8_t i = 0; i < 4; ++i) {
        const std::uint16_t cid = rover({0x11, 0x22, 0x33, 0x44, 0x55, static_cast<std::uint8_t>(0x70 + i)});
        modem(cid, farsel::kRoverRequest);
        const std::array<std::uint8_t, 6> address{0x11, 0x22, 0x33, 0x44, 0x55, static_cast<std::uint8_t>(0x70 + i)};
        send(cid, bytesOf(farsel::roverKey(0, kOwn.data(), address.data())));
        modem(cid, farsel::kRoverCompletion);
    }
    ASSERT_EQ(subsystem->getRfcommConnections(BluetoothSubsystem::SVC).size(), 4u);
    stack.advanceTime(10000);  // the EIR's repeating timer
    EXPECT_EQ(eir().freeSlots, 255);

    change("par.bt.svc.a.type", "");
    EXPECT_FALSE(eir().baseFlag);
}

}  // namespace
