#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AdapterTestSupport.h"
#include "LogCapture.h"

using zek::bluetooth::BTstackAdapter;

// Bytes held by what operator new gave out (AllocationCounter.cpp).
extern std::atomic<long long> g_allocatedBytes;

namespace {

constexpr std::uint16_t kValue = 0x0010;
constexpr std::uint16_t kCccd = 0x0011;
constexpr std::uint16_t kName = 0x0020;

// A working adapter serving one notifying characteristic and one read/write attribute.
struct AttServer : bttest::WorkingAdapter {
    AttServer() {
        adapter->setAttCallbacks(
            [this](std::uint16_t h) { events.push_back("connected " + std::to_string(h)); },
            [this](std::uint16_t h) { events.push_back("disconnected " + std::to_string(h)); },
            [this](std::uint16_t h, std::uint16_t mtu) {
                events.push_back("mtu " + std::to_string(h) + " " + std::to_string(mtu));
            });
        adapter->setAttCharactersticCallbacks(kValue, kCccd, {}, {});
        adapter->setAttCharactersticCallbacks(
            kName, 0,
            [](std::uint16_t, std::uint16_t, std::uint16_t offset, std::uint8_t* buffer, std::uint16_t size) {
                const std::string name = "receiver";
                const std::size_t n =
                    offset < name.size() ? std::min<std::size_t>(size, name.size() - offset) : 0;
                std::copy(name.begin() + offset, name.begin() + offset + static_cast<std::ptrdiff_t>(n),
                          buffer);
                return static_cast<std::uint16_t>(n);
            },
            [this](std::uint16_t, std::uint16_t, std::uint16_t, const std::uint8_t* data,
                   std::uint16_t size) { events.push_back("written " + std::string(data, data + size)); });
        handle = stack.remoteAttConnect({0x22, 0, 0, 0, 0, 0x01});
        stack.settle();
    }
    void cccd(std::vector<std::uint8_t> value) {
        stack.remoteAttWrite(handle, kCccd, value);
        stack.settle();
    }
    void notify(const std::string& text) {
        adapter->sendAttData(handle, kValue, reinterpret_cast<const std::uint8_t*>(text.data()),
                             static_cast<unsigned>(text.size()));
        stack.settle();
    }
    std::vector<std::string> received() {
        std::vector<std::string> texts;
        for (const auto& bytes : stack.notificationsOn(handle, kValue)) {
            texts.emplace_back(bytes.begin(), bytes.end());
        }
        return texts;
    }

    std::uint16_t handle = 0;
    std::vector<std::string> events;  // on the loop thread while the test waits
};

}  // namespace

TEST_F(AttServer, NotificationsFlowOnlyWhileTheCccdEnablesThem) {
    EXPECT_TRUE(adapter->isAttServerConnection(handle));
    notify("before");
    cccd({0x01});  // one byte: nothing
    notify("still before");
    cccd({0x01, 0x00});
    notify("one");
    EXPECT_EQ(received(), std::vector<std::string>{"one"});

    // A second enable keeps what waits in the queue.
    stack.setAttCanSend(false);
    notify("waiting");
    cccd({0x01, 0x00});
    stack.setAttCanSend(true);
    stack.settle();
    EXPECT_EQ(received(), (std::vector<std::string>{"one", "waiting"}));

    // Indications count as off; off drops what waits.
    stack.setAttCanSend(false);
    notify("dropped");
    cccd({0x02, 0x00});
    stack.setAttCanSend(true);
    stack.settle();
    notify("also dropped");
    EXPECT_EQ(received(), (std::vector<std::string>{"one", "waiting"}));
}

TEST_F(AttServer, ANotificationCarriesAtMostTheMtu) {
    stack.remoteAttMtu(handle, 30);
    cccd({0x01, 0x00});
    notify(std::string(50, 'x'));
    notify("short");
    EXPECT_EQ(received(), (std::vector<std::string>{std::string(30, 'x'), "short"}));
}

// A peer that takes no notification: messages queue up to the bound and are dropped whole
// beyond it, said once; a message in pieces arrives with all of its pieces or none.
TEST_F(AttServer, APeerThatTakesNothingGetsWholeMessagesUpToTheBound) {
    testsupport::LogCapture log("BluetoothSubsystem");
    cccd({0x01, 0x00});
    stack.setAttCanSend(false);
    constexpr unsigned kPiece = 20;
    const std::string message = std::string(99, 'm') + "\n";
    std::size_t messages = 0;
    for (; messages < 5000; ++messages) {
        adapter->sendAttData(handle, kValue, reinterpret_cast<const std::uint8_t*>(message.data()),
                             static_cast<unsigned>(message.size()), kPiece);
    }
    stack.settle();
    EXPECT_EQ(log.count("messages beyond 65536 queued bytes are dropped whole"), 1u) << log.all();
    stack.setAttCanSend(true);
    stack.settle();
    std::string all;
    for (const auto& text : received()) {
        ASSERT_LE(text.size(), kPiece);
        all += text;
    }
    EXPECT_LE(all.size(), BTstackAdapter::kNotifyQueueLimit);
    EXPECT_GT(all.size(), BTstackAdapter::kNotifyQueueLimit - message.size());
    ASSERT_EQ(all.size() % message.size(), 0u);
    for (std::size_t at = 0; at < all.size(); at += message.size()) {
        ASSERT_EQ(all.compare(at, message.size(), message), 0) << "a message cut at " << at;
    }
}

// A queue at its bound, of messages in the 20-byte pieces of the smallest MTU, holds about what
// it queued, not a buffer for every piece.
TEST_F(AttServer, AFullNotifyingQueueHoldsAboutItsOwnBytes) {
    cccd({0x01, 0x00});
    stack.setAttCanSend(false);
    stack.settle();
    const std::string message = std::string(98, 'm') + "\r\n";
    const long long before = g_allocatedBytes.load();
    std::size_t queued = 0;
    for (; queued + message.size() <= BTstackAdapter::kNotifyQueueLimit; queued += message.size()) {
        adapter->sendAttData(handle, kValue, reinterpret_cast<const std::uint8_t*>(message.data()),
                             static_cast<unsigned>(message.size()), 20);
    }
    stack.settle();
    const long long held = g_allocatedBytes.load() - before;
    EXPECT_GE(held, static_cast<long long>(queued));
    EXPECT_LT(held, static_cast<long long>(queued + queued / 2)) << queued << " bytes queued";
}

TEST_F(AttServer, AttributesAreReadAndWrittenThroughTheirCallbacks) {
    EXPECT_EQ(stack.remoteAttRead(handle, kName, 0, 64),
              (std::vector<std::uint8_t>{'r', 'e', 'c', 'e', 'i', 'v', 'e', 'r'}));
    EXPECT_EQ(stack.remoteAttRead(handle, kName, 4, 2), (std::vector<std::uint8_t>{'i', 'v'}));
    EXPECT_TRUE(stack.remoteAttRead(handle, 0x0999, 0, 16).empty());
    stack.remoteAttWrite(handle, kName, {'h', 'i'});
    stack.remoteAttWrite(handle, 0x0999, {'x'});  // no callback, no CCCD: answered, nothing done
    stack.remoteAttMtu(handle, 185);
    stack.remoteAttDisconnect(handle);
    stack.settle();
    EXPECT_EQ(events, (std::vector<std::string>{"connected " + std::to_string(handle), "written hi",
                                                "mtu " + std::to_string(handle) + " 185",
                                                "disconnected " + std::to_string(handle)}));
    EXPECT_FALSE(adapter->isAttServerConnection(handle));
    notify("gone");
    EXPECT_TRUE(received().empty());
}

// Strangers that connect and stall hold at most the controller's count of links: each newcomer
// past it takes the place of the oldest link that has not paired, so a paired link (the owner's)
// keeps its place, the owner's device gets one however many strangers came first, and once
// every place is paired a newcomer is refused.
TEST_F(AttServer, LinksStayWithinTheControllersCountAndAPairedLinkKeepsItsPlace) {
    adapter->setPasskey("123456");
    stack.settle();
    const std::size_t count = BTstackAdapter::kDefaultLeLinks;
    const auto connect = [this](std::uint8_t n) {
        const std::uint16_t h = stack.remoteAttConnect({0x33, 0, 0, 0, static_cast<std::uint8_t>(n >> 8), n});
        stack.settle();
        stack.remoteAttWrite(h, kCccd, {0x01, 0x00});
        stack.settle();
        return h;
    };
    const auto open = [this](const std::vector<std::uint16_t>& handles) {
        std::size_t n = 0;
        for (const std::uint16_t h : handles)
            n += adapter->isAttServerConnection(h) ? 1 : 0;
        return n;
    };
    std::vector<std::uint16_t> strangers{handle};
    for (int i = 0; i < 200; ++i)
        strangers.push_back(connect(static_cast<std::uint8_t>(i)));
    EXPECT_EQ(open(strangers), count);
    EXPECT_TRUE(adapter->isAttServerConnection(strangers.back()));
    EXPECT_FALSE(adapter->isAttServerConnection(strangers.front()));
    EXPECT_FALSE(stack.callsStartingWith("gap_disconnect").empty());

    // The owner's device connects after them and pairs; more strangers never push it out.
    const std::uint16_t owner = connect(250);
    EXPECT_TRUE(adapter->isAttServerConnection(owner));
    stack.remoteLePair(owner, 123456);
    stack.settle();
    for (int i = 0; i < 50; ++i)
        strangers.push_back(connect(static_cast<std::uint8_t>(i)));
    EXPECT_TRUE(adapter->isAttServerConnection(owner));
    EXPECT_EQ(open(strangers) + 1, count);

    // Every place paired: a newcomer is refused and the paired links stay.
    std::vector<std::uint16_t> paired{owner};
    for (std::size_t i = 1; i < count; ++i) {
        const std::uint16_t h = connect(static_cast<std::uint8_t>(100 + i));
        stack.remoteLePair(h, 123456);
        stack.settle();
        paired.push_back(h);
    }
    EXPECT_EQ(open(paired), count);
    const std::uint16_t late = connect(240);
    EXPECT_FALSE(adapter->isAttServerConnection(late));
    EXPECT_EQ(open(paired), count);
}
