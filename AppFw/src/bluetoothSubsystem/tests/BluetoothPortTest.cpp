/*
 * Feeds command text into a Bluetooth port as if a peer had sent it and checks the replies and
 * byte counters. Both tests load a small settings store first, since the commands read from it.
 * Replies are checked right after processBuffer returns, with no waiting.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "bluetoothSubsystem/BluetoothConnectionController.h"
#include "config/ConfigUtil.h"
#include "config/tests/ConfigTestSupport.h"
#include "notification/NotificationCenter.h"

namespace {

void loadPortConfig() {
    // A static local runs its initialiser once per process, so the second test reuses the store
    // loaded by the first.
    static const bool loaded = [] {
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::SYSTEM, std::make_shared<zek::NotificationCenter>());
        return configtest::loadProcessStore("btport", "<config><par><dev><btsp><a><imode>cmd</imode><echo>/dev/null"
                                                      "</echo><dup></dup></a></btsp></dev><rcv><model>R7</model>"
                                                      "</rcv></par></config>");
    }();
    ASSERT_TRUE(loaded);
}

struct Sink {
    std::mutex mutex;
    std::string bytes;
    unsigned calls = 0;
    // The returned function keeps a pointer to this Sink, so the Sink must outlive the port:
    // declare it first.
    BluetoothConnectionController::WriteFunction function() {
        return [this](const std::uint8_t* data, unsigned len) {
            std::lock_guard<std::mutex> g(mutex);
            bytes.append(reinterpret_cast<const char*>(data), len);
            ++calls;
        };
    }
};

TEST(BluetoothPortTest, ReceivedBytesReachTheTerminalAndRepliesTheWriteFunction) {
    loadPortConfig();
    Sink sink;
    BluetoothConnectionController port("BluetoothSPPConnectionController", "btsp_a", sink.function());
    EXPECT_EQ(port.getPortType(), PORT_BTSP_A);

    // A command split over two link frames is answered once, whole.
    const std::string command = "print,/par/rcv/model\r\n";
    // The first 8 bytes are "print,/p"; with no line end yet, no reply may appear.
    port.processBuffer(reinterpret_cast<const std::uint8_t*>(command.data()), 8);
    EXPECT_EQ(sink.bytes, "");
    port.processBuffer(reinterpret_cast<const std::uint8_t*>(command.data()) + 8,
                       static_cast<unsigned>(command.size() - 8));
    // Stops the test on a short reply, because size() - 2 below would wrap around for an empty
    // one.
    ASSERT_GE(sink.bytes.size(), 4u);
    EXPECT_EQ(sink.bytes.substr(0, 2), "RE") << sink.bytes;
    EXPECT_NE(sink.bytes.find("R7"), std::string::npos) << sink.bytes;
    EXPECT_EQ(sink.bytes.substr(sink.bytes.size() - 2), "\r\n");

    // A text fed as if the peer sent it takes the same road.
    sink.bytes.clear();
    port.processBuffer(std::string("print,/par/no\r\n"));
    EXPECT_EQ(sink.bytes.substr(0, 2), "ER") << sink.bytes;

    // 22 bytes of the split command plus 15 of the second make 37.
    EXPECT_EQ(port.bytesIn(), command.size() + 15);
    EXPECT_GT(port.bytesOut(), 0u);

    // Nothing to feed, nothing written.
    const unsigned calls = sink.calls;
    port.processBuffer(nullptr, 5);
    port.processBuffer(std::string());
    // Counting calls also catches a write of zero bytes, which sink.bytes would not show.
    EXPECT_EQ(sink.calls, calls);
}

TEST(BluetoothPortTest, APortWithoutWriteFunctionDropsItsOutput) {
    loadPortConfig();
    BluetoothConnectionController port("BluetoothLEConnectionController", "ble_a", {});
    port.processBuffer(std::string("print,/par/rcv/model\r\n"));
    // The same command gets a reply in the test above, so bytesOut leaves out dropped output.
    EXPECT_EQ(port.bytesOut(), 0u);
}

}  // namespace
