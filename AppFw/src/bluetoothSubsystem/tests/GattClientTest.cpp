#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdapterTestSupport.h"

using platform::bt::StandInStack;
using zek::bluetooth::BTstackAdapter;

namespace {

const std::array<std::uint8_t, 6> kGattPeer{0xC0, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr std::uint16_t kRemoteValue = 0x0023;

// A working adapter whose GATT client reports what it sees; the peer offers two services.
struct GattClient : bttest::WorkingAdapter {
    GattClient() {
        StandInStack::RemoteService service;
        service.start = 0x0020;
        service.end = 0x002F;
        for (std::size_t i = 0; i < 16; ++i) {
            service.uuid128[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        StandInStack::RemoteService battery;
        battery.start = 0x0030;
        battery.end = 0x0033;
        battery.uuid128 = {0x00, 0x00, 0x18, 0x0F, 0x00, 0x00, 0x10, 0x00,
                           0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
        stack.addGattPeer(kGattPeer, {service, battery}, 50);
        adapter->setGattCliCallbacks(
            [this](std::uint16_t handle, const std::vector<BTstackAdapter::gatt_cli_service>& found) {
                std::lock_guard<std::mutex> lock(m);
                events.push_back("connected " + std::to_string(handle));
                services = found;
            },
            [this](std::uint16_t handle) {
                std::lock_guard<std::mutex> lock(m);
                events.push_back("disconnected " + std::to_string(handle));
            },
            {});
    }
    std::uint16_t connect() {
        adapter->startGattClient("c0:11:22:33:44:55", false);
        stack.settle();
        return stack.gattConnectionTo(kGattPeer);
    }
    void subscribe() {
        BTstackAdapter::gatt_client_characteristic_t characteristic;
        characteristic.valueHandle = kRemoteValue;
        adapter->enableGattNotifications(
            characteristic,
            [this](std::uint16_t, std::uint16_t value, std::uint32_t length, const std::uint8_t* data) {
                std::lock_guard<std::mutex> lock(m);
                notified.emplace_back(std::to_string(value) + " " + std::string(data, data + length));
            });
        stack.settle();
    }
    void send(const std::string& text) {
        adapter->sendGattData(kRemoteValue, reinterpret_cast<const std::uint8_t*>(text.data()),
                              static_cast<unsigned>(text.size()));
        stack.settle();
    }
    std::vector<std::string> written(std::uint16_t handle) {
        std::vector<std::string> texts;
        for (const auto& bytes : stack.gattWritesOn(handle, kRemoteValue)) {
            texts.emplace_back(bytes.begin(), bytes.end());
        }
        return texts;
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(m);
        return events;
    }

    std::mutex m;
    std::vector<std::string> events;
    std::vector<BTstackAdapter::gatt_cli_service> services;
    std::vector<std::string> notified;
};

}  // namespace

TEST_F(GattClient, ConnectsDiscoversSubscribesAndStopsForGood) {
    const std::uint16_t handle = connect();
    ASSERT_NE(handle, 0xFFFF);
    EXPECT_TRUE(adapter->isGattClientConenction(handle));
    EXPECT_EQ(seen(), std::vector<std::string>{"connected " + std::to_string(handle)});
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0].startGroupHandle, 0x0020);
    EXPECT_EQ(services[0].endGroupHandle, 0x002F);
    EXPECT_EQ(services[0].uuid128[15], 0xAF);
    EXPECT_EQ(services[0].uuid16, 0);
    EXPECT_EQ(services[1].uuid16, 0x180F) << "a UUID on the base UUID has its 16-bit form";
    EXPECT_EQ(adapter->getGattMaxWriteLength(), 47) << "MTU 50 less the ATT header";

    stack.remoteGattNotify(handle, kRemoteValue, {'e', 'a', 'r', 'l', 'y'});
    subscribe();
    EXPECT_EQ(stack.gattConfigurationOf(handle, kRemoteValue), 1);
    stack.remoteGattNotify(handle, kRemoteValue, {'h', 'i'});
    stack.settle();
    EXPECT_EQ(notified, std::vector<std::string>{std::to_string(kRemoteValue) + " hi"});

    adapter->stopGattClient();
    stack.settle();
    EXPECT_EQ(stack.gattConnectionTo(kGattPeer), 0xFFFF);
    EXPECT_EQ(seen().back(), "disconnected " + std::to_string(handle));
    stack.clearCalls();
    stack.advanceTime(20000);
    EXPECT_TRUE(stack.callsStartingWith("gap_connect").empty()) << "no retry after a stop";
    send("late");               // no connection: dropped
    adapter->stopGattClient();  // no target: nothing
    stack.settle();
    EXPECT_TRUE(stack.callsStartingWith("gap_").empty());
}

TEST_F(GattClient, AnAbsentPeerIsTriedEveryFiveSecondsUntilStopped) {
    adapter->startGattClient("C0:99:99:99:99:99", true);
    stack.settle();
    EXPECT_EQ(stack.callsStartingWith("gap_"),
              (std::vector<std::string>{"gap_set_connection_phys 4", "gap_connect C0:99:99:99:99:99 0"}));
    stack.clearCalls();
    stack.advanceTime(5000);
    EXPECT_TRUE(stack.callsStartingWith("gap_connect").empty());
    stack.advanceTime(1000);
    EXPECT_EQ(stack.callsStartingWith("gap_connect"),
              (std::vector<std::string>{"gap_connect_cancel", "gap_connect C0:99:99:99:99:99 0"}));

    stack.clearCalls();
    adapter->stopGattClient();
    stack.settle();
    stack.advanceTime(30000);
    EXPECT_EQ(stack.callsStartingWith("gap_connect"), std::vector<std::string>{"gap_connect_cancel"})
        << "the stop cancels the attempt and every retry";
    EXPECT_TRUE(seen().empty());
}

TEST_F(GattClient, WritesGoOneAGrantInOrderAndAtMostTheMaxWriteLength) {
    stack.addGattPeer(kGattPeer, {}, 23);
    const std::uint16_t handle = connect();
    ASSERT_NE(handle, 0xFFFF);
    EXPECT_EQ(adapter->getGattMaxWriteLength(), 20);

    stack.setGattCanWrite(false);
    send("one");
    send("two");
    send("three");
    EXPECT_TRUE(written(handle).empty());
    stack.setGattCanWrite(true);
    stack.settle();
    EXPECT_EQ(written(handle), (std::vector<std::string>{"one", "two", "three"}));

    send(std::string(50, 'x'));
    EXPECT_EQ(written(handle).back(), std::string(20, 'x')) << "the rest of a long vector is not sent";
}

TEST_F(GattClient, ADroppedLinkIsReportedAndConnectedAgainFiveSecondsLater) {
    const std::uint16_t first = connect();
    ASSERT_NE(first, 0xFFFF);
    subscribe();
    stack.remoteLeDisconnect(first, 0x08);  // supervision timeout
    stack.settle();
    EXPECT_FALSE(adapter->isGattClientConenction(first));
    EXPECT_EQ(seen().back(), "disconnected " + std::to_string(first));
    send("while away");

    stack.advanceTime(5000);
    EXPECT_EQ(stack.gattConnectionTo(kGattPeer), 0xFFFF);
    stack.advanceTime(1000);
    const std::uint16_t second = stack.gattConnectionTo(kGattPeer);
    ASSERT_NE(second, 0xFFFF);
    EXPECT_NE(second, first);
    EXPECT_EQ(seen().back(), "connected " + std::to_string(second));
    stack.remoteGattNotify(second, kRemoteValue, {'x'});
    stack.settle();
    EXPECT_TRUE(notified.empty()) << "subscriptions end with their link";
    EXPECT_TRUE(written(second).empty());
}

TEST_F(GattClient, AControllerResetDropsTheLinkAndTheClientConnectsAgain) {
    const std::uint16_t first = connect();
    ASSERT_NE(first, 0xFFFF);
    adapter->doHciReset();
    stack.settle();
    EXPECT_FALSE(adapter->isGattClientConenction(first));
    EXPECT_EQ(seen().back(), "disconnected " + std::to_string(first));
    stack.advanceTime(6000);
    const std::uint16_t second = stack.gattConnectionTo(kGattPeer);
    ASSERT_NE(second, 0xFFFF);
    EXPECT_EQ(seen().back(), "connected " + std::to_string(second));
    send("after");
    EXPECT_EQ(written(second), std::vector<std::string>{"after"});
}
