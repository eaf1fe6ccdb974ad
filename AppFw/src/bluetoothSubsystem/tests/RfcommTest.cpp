#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "AdapterTestSupport.h"
#include "LogCapture.h"
#include "bluetoothSubsystem/BTstackAdapter.h"
#include "btstack/StandInStack.h"

using platform::bt::StandInStack;
using zek::bluetooth::BTstackAdapter;

namespace {

const std::array<std::uint8_t, 6> kPhone{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
const std::array<std::uint8_t, 6> kTablet{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
// The text form of kPhone, in upper case as the adapter reports it. The two must change together,
// or the expected lines no longer match.
const std::string kPhoneText = "00:1A:7D:DA:71:13";

// A working adapter on a stand-in stack, with every RFCOMM callback recorded as a line of text.
struct Rfcomm : bttest::WorkingAdapter {
    // The base class has made the adapter by now, and the members below are ready before this body
    // runs, so the callbacks can use them. Setting them here means no server or client starts
    // unheard.
    Rfcomm() {
        adapter->setRfcommCallbacks(
            [this](std::uint16_t channel, std::uint16_t cid, std::uint16_t, bool incoming,
                   const std::string& address) {
                // Gives lines such as "opened 1 <cid> in 00:1A:7D:DA:71:13", with "out" for a
                // channel our client opened. The unnamed third number is left out of the line.
                note("opened " + std::to_string(channel) + " " + std::to_string(cid) +
                     (incoming ? " in " : " out ") + address);
            },
            [this](std::int16_t cid) { note("closed " + std::to_string(cid)); },
            [this](std::uint16_t cid, const std::uint8_t* data, std::uint16_t length) {
                // Built from the pointer and the length, so data needs no terminating zero and may
                // contain zeros.
                note("data " + std::to_string(cid) + " " + std::string(data, data + length));
            },
            [this](std::uint16_t cid, std::uint8_t status) {
                note("status " + std::to_string(cid) + " " + std::to_string(status));
            },
            [this](std::uint16_t channel, bool, const std::string& address, std::uint8_t status) {
                note("failed " + std::to_string(channel) + " " + address + " " + std::to_string(status));
            });
    }
    void note(const std::string& line) {
        std::lock_guard<std::mutex> lock(notesMutex);
        notes.push_back(line);
    }
    // Hands over the lines and leaves the list empty under one lock, so no line is lost or
    // returned twice. Tests also call it without using the result, to discard the lines of their
    // setup.
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(notesMutex);
        return std::exchange(notes, {});
    }
    // The record is not empty, so the server is also registered with SDP. A maxIncoming of 0 sets
    // no limit: the test that stops a server has two incoming channels on one started this way.
    void serve(std::uint16_t channel, bool secured = false, int maxIncoming = 0) {
        adapter->startRfcommServer(channel, {0x35, 0x03}, secured, BTstackAdapter::ANY, maxIncoming, false);
        stack.settle();
    }
    // The returned id does not mean an open channel: it is also set when the connection is
    // declined or the pairing fails. Check openChannels() for success.
    std::uint16_t connect(const std::array<std::uint8_t, 6>& address, std::uint8_t channel,
                          const std::string& pin = {}) {
        const std::uint16_t cid = stack.remoteConnect(address, channel, pin);
        stack.settle();
        return cid;
    }

    std::mutex notesMutex;
    std::vector<std::string> notes;
};

}  // namespace

// Follows one channel from opening to closing and pins down what sendRfcommData() returns: the
// number of bytes taken, 0 for an empty send even with a null pointer, and -1 for an id that is
// unknown or already closed.
TEST_F(Rfcomm, APhoneOpensAServerChannelAndDataFlowsBothWays) {
    serve(1);
    EXPECT_EQ(stack.callsStartingWith("rfcomm_"),
              (std::vector<std::string>{"rfcomm_set_required_security_level 0",
                                        "rfcomm_register_service 1 65535"}));
    EXPECT_EQ(stack.callsStartingWith("sdp_register_service").size(), 1u);
    const std::uint16_t cid = connect(kPhone, 1);
    ASSERT_NE(cid, 0);
    stack.remoteSend(cid, {'h', 'i'});
    stack.settle();
    EXPECT_EQ(taken(), (std::vector<std::string>{"opened 1 " + std::to_string(cid) + " in " + kPhoneText,
                                                 "data " + std::to_string(cid) + " hi"}));

    const std::string reply = "RE002%%\r\n";
    EXPECT_EQ(adapter->sendRfcommData(cid, reinterpret_cast<const std::uint8_t*>(reply.data()),
                                      static_cast<unsigned>(reply.size())),
              static_cast<int>(reply.size()));
    EXPECT_EQ(adapter->sendRfcommData(cid, nullptr, 0), 0);
    EXPECT_EQ(adapter->sendRfcommData(0x7777, reinterpret_cast<const std::uint8_t*>("x"), 1), -1);
    stack.settle();
    const std::vector<std::uint8_t> sent = stack.sentOn(cid);
    EXPECT_EQ(std::string(sent.begin(), sent.end()), reply);

    stack.remoteDisconnect(cid);
    stack.settle();
    EXPECT_EQ(taken(), std::vector<std::string>{"closed " + std::to_string(cid)});
    EXPECT_EQ(adapter->sendRfcommData(cid, reinterpret_cast<const std::uint8_t*>("x"), 1), -1);
}

TEST_F(Rfcomm, SendsGoOutInFramesAndTheBufferGrowsUpToItsCeiling) {
    serve(1);
    // With frames of 990 bytes, 2000 bytes must leave as 990, 990 and 20.
    stack.setRemoteFrameSize(990);
    const std::uint16_t cid = connect(kPhone, 1);
    std::vector<std::uint8_t> bytes(2000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The low octet of i * 7 repeats after 256 bytes. As 990 is no multiple of 256, swapped
        // frames would not compare equal.
        bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    EXPECT_EQ(adapter->sendRfcommData(cid, bytes.data(), 2000), 2000);
    stack.settle();
    EXPECT_EQ(stack.sendSizesOn(cid), (std::vector<std::size_t>{990, 990, 20}));
    EXPECT_EQ(stack.sentOn(cid), bytes);
    EXPECT_TRUE(stack.callsStartingWith("rfcomm_send ").empty()) << "no send was refused";

    // Past the 8192 bytes of storage: all taken. Past 1 MiB at once: dropped whole.
    std::vector<std::uint8_t> big(10000, 0x5A);
    // Taking more than the starting storage shows that the buffer grows: the result must be the
    // full 10000, not a part.
    EXPECT_EQ(adapter->sendRfcommData(cid, big.data(), 10000), 10000);
    std::vector<std::uint8_t> huge(2 * 1048576, 0xA5);
    const int hugeTaken = adapter->sendRfcommData(cid, huge.data(), static_cast<unsigned>(huge.size()));
    // 2 MiB is over the ceiling whatever is still queued, so the result is 0 and not one byte of
    // it may turn up at the peer; the total stays at 12000.
    EXPECT_EQ(hugeTaken, 0);
    stack.settle();
    EXPECT_EQ(stack.sentOn(cid).size(), 2000u + 10000u);

    // A send the stack refuses keeps its bytes; they go out at a later grant.
    stack.setRefuseSends(true);
    // Taken by the adapter although the stack refuses the send: the return value says the bytes
    // are queued, not that they have left.
    EXPECT_EQ(adapter->sendRfcommData(cid, bytes.data(), 50), 50);
    stack.settle();
    EXPECT_EQ(stack.callsStartingWith("rfcomm_send ").size(), 1u);
    stack.setRefuseSends(false);
    stack.advanceTime(2000);
    // hugeTaken is 0, so the sum is 2000 + 10000 + 50 = 12050. More would mean that the refused
    // bytes went out twice, less that they were lost.
    EXPECT_EQ(stack.sentOn(cid).size(), 2000u + 10000u + static_cast<std::size_t>(hugeTaken) + 50u);
}

// A peer that takes nothing: messages fill the buffer up to its ceiling and are then dropped
// whole, said once; what reaches the peer later is a run of whole messages.
TEST_F(Rfcomm, APeerThatTakesNothingGetsWholeMessagesUpToTheCeiling) {
    testsupport::LogCapture log("BluetoothSubsystem");
    serve(1);
    const std::uint16_t cid = connect(kPhone, 1);
    // From here nothing leaves the buffer, so the number of messages taken measures its ceiling.
    stack.setRefuseSends(true);
    constexpr std::size_t kMessage = 1000;
    // This local hides the fixture's taken() for the rest of the test.
    std::size_t taken = 0;
    std::size_t refused = 0;
    // 3000 messages make 3000000 bytes. At most 1048 of them, 1048000 bytes, fit under 1048576, so
    // the later ones are sure to meet a full buffer.
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::uint8_t> message(kMessage, static_cast<std::uint8_t>(i));
        // Marks the end of a message. A cut or partly dropped message would shift the later marks
        // off the multiples of 1000 checked below.
        message.back() = '\n';
        const int n = adapter->sendRfcommData(cid, message.data(), kMessage);
        ASSERT_TRUE(n == 0 || n == static_cast<int>(kMessage)) << n << " bytes of a message taken";
        (n == 0 ? refused : taken) += 1;
    }
    stack.settle();
    EXPECT_LE(taken * kMessage, BTstackAdapter::kSendFifoCeiling);
    EXPECT_GT(refused, 0u);
    // Well over a thousand messages are dropped, yet the log may hold this line once only.
    EXPECT_EQ(log.count("messages beyond 1048576 queued bytes are dropped whole"), 1u) << log.all();
    stack.setRefuseSends(false);
    stack.advanceTime(2000);
    const auto sent = stack.sentOn(cid);
    ASSERT_EQ(sent.size() % kMessage, 0u);
    for (std::size_t at = 0; at < sent.size(); at += kMessage) {
        ASSERT_EQ(sent[at + kMessage - 1], '\n') << "a message cut at " << at;
    }
}

TEST_F(Rfcomm, PortStatusMapsToAndFromTheModemSignals) {
    serve(1);
    const std::uint16_t cid = connect(kPhone, 1);
    taken();
    // Status 4 sets 0x40, 3 sets 0x0C, and 15 adds 0x80 for its bit 8, which makes 0xCC. The last
    // status sent is the one compared, since the channel keeps a list of them.
    for (const auto& [status, signals] :
         std::vector<std::pair<std::uint8_t, std::uint8_t>>{{3, 0x0C}, {15, 0xCC}, {4, 0x40}, {0, 0x00}}) {
        adapter->changePortStatus(cid, status);
        stack.settle();
        EXPECT_EQ(stack.modemStatusesOn(cid).back(), signals) << int(status);
    }
    // 0x84 is 0x80 and 0x04, reported as 8 and 2, so 10. 0x33 has none of the bits 0x04, 0x08,
    // 0x40 and 0x80 and is still reported, as 0.
    stack.remoteModemStatus(cid, 0x84);
    stack.remoteModemStatus(cid, 0x33);  // signals without a port status bit
    stack.settle();
    EXPECT_EQ(taken(), (std::vector<std::string>{"status " + std::to_string(cid) + " 10",
                                                 "status " + std::to_string(cid) + " 0"}));
}

TEST_F(Rfcomm, DiscoverabilityFollowsTheOpenChannels) {
    serve(1);  // discoverable since the stack came up
    // Discoverable while fewer than two channels are open: the first connection changes nothing,
    // the second switches it off, and a drop back to one switches it on again.
    adapter->setDiscoverabilityThreshold(2);
    stack.clearCalls();
    const std::uint16_t first = connect(kPhone, 1);
    EXPECT_TRUE(stack.callsStartingWith("gap_discoverable_control").empty());
    connect(kTablet, 1);
    EXPECT_EQ(stack.callsStartingWith("gap_discoverable_control"),
              std::vector<std::string>{"gap_discoverable_control 0"});
    stack.clearCalls();
    stack.remoteDisconnect(first);
    stack.settle();
    EXPECT_EQ(stack.callsStartingWith("gap_discoverable_control"),
              std::vector<std::string>{"gap_discoverable_control 1"});

    // Threshold 0: never discoverable from here.
    adapter->setDiscoverabilityThreshold(0);
    stack.clearCalls();
    connect(kPhone, 1);
    EXPECT_EQ(stack.callsStartingWith("gap_discoverable_control"),
              std::vector<std::string>{"gap_discoverable_control 0"});
}

TEST_F(Rfcomm, StoppingAServerDropsOnlyItsIncomingChannels) {
    serve(2);
    stack.addRemoteServer(kTablet, 2, "");
    const std::uint16_t in1 = connect(kPhone, 2);
    const std::uint16_t in2 = connect(kTablet, 2);
    // Our own client uses the same channel number 2 towards the tablet. This shows that the
    // server's stop picks channels by direction, not by number alone.
    adapter->startRfcommClient("11:22:33:44:55:66", "", 2, BTstackAdapter::ANY, false);
    stack.settle();
    ASSERT_EQ(stack.openChannels().size(), 3u);
    taken();
    stack.clearCalls();
    adapter->stopRfcommServer(2);
    stack.settle();
    // The service goes first, so no new connection can come in while the open ones are being
    // dropped, in the order they were opened. The one channel left is the client's.
    EXPECT_EQ(
        stack.callsStartingWith("rfcomm_"),
        (std::vector<std::string>{"rfcomm_unregister_service 2", fmt::format("rfcomm_disconnect {:04X}", in1),
                                  fmt::format("rfcomm_disconnect {:04X}", in2)}));
    EXPECT_EQ(stack.openChannels().size(), 1u);
}

TEST_F(Rfcomm, AServerLimitDeclinesTheConnectionBeyondIt) {
    serve(3, false, 1);
    connect(kPhone, 3);
    const std::uint16_t second = connect(kTablet, 3);
    // The declined connection has an id too, which ties the refusal to the tablet and not to the
    // phone.
    EXPECT_EQ(stack.callsStartingWith("rfcomm_decline_connection"),
              std::vector<std::string>{fmt::format("rfcomm_decline_connection {:04X}", second)});
    EXPECT_EQ(stack.openChannels().size(), 1u);
}

TEST_F(Rfcomm, TheClientRetriesFailuresAfterFiveSecondsButNotItsOwnClose) {
    adapter->startRfcommClient(kPhoneText, "", 1, BTstackAdapter::ANY, false);
    stack.settle();
    EXPECT_EQ(taken(), std::vector<std::string>{"failed 1 " + kPhoneText + " 4"});
    EXPECT_EQ(stack.callsStartingWith("rfcomm_create_channel").size(), 1u);
    // No second attempt is recorded at 5000 ms; it comes within the next 1000. The phone's server
    // is added in between, so that this attempt succeeds.
    stack.advanceTime(5000);
    EXPECT_EQ(stack.callsStartingWith("rfcomm_create_channel").size(), 1u);
    stack.addRemoteServer(kPhone, 1, "");
    stack.advanceTime(1000);
    EXPECT_EQ(stack.callsStartingWith("rfcomm_create_channel").size(), 2u);
    const std::vector<std::string> opened = taken();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].rfind("opened 1 ", 0), 0u) << opened[0];
    EXPECT_NE(opened[0].find(" out " + kPhoneText), std::string::npos) << opened[0];

    // The peer closes: reconnect. We stop the client: no reconnect.
    const std::uint16_t cid = stack.openChannels().at(0);
    stack.remoteDisconnect(cid);
    stack.settle();
    // 6000 ms leaves room for the five seconds and the attempt itself, which makes the third
    // create call.
    stack.advanceTime(6000);
    EXPECT_EQ(stack.callsStartingWith("rfcomm_create_channel").size(), 3u);
    // Stopping the client closes its channel as well. That close must not count as a failure:
    // after 30 s, several times the retry delay, there is still no fourth call.
    adapter->stopRfcommClient(1);
    stack.settle();
    EXPECT_TRUE(stack.openChannels().empty());
    stack.advanceTime(30000);
    EXPECT_EQ(stack.callsStartingWith("rfcomm_create_channel").size(), 3u);
}

TEST_F(Rfcomm, AControllerResetDropsTheClientsLinkAndItConnectsAgain) {
    stack.addRemoteServer(kPhone, 1, "");
    adapter->startRfcommClient(kPhoneText, "", 1, BTstackAdapter::ANY, false);
    stack.settle();
    ASSERT_EQ(stack.openChannels().size(), 1u);
    const std::uint16_t first = stack.openChannels().at(0);
    taken();
    // The peer does not disconnect here. The reset itself ends the channel, and the owner must
    // still hear "closed" for the old id before the client opens a new one.
    adapter->doHciReset();
    stack.settle();
    EXPECT_EQ(taken(), std::vector<std::string>{"closed " + std::to_string(first)});
    stack.advanceTime(6000);
    ASSERT_EQ(stack.openChannels().size(), 1u) << "the client connects again";
    const std::vector<std::string> opened = taken();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find(" out " + kPhoneText), std::string::npos) << opened[0];

    // Switched off, the link goes and nothing comes back.
    adapter->stop();
    stack.settle();
    // Far longer than the delay before a reconnect, so a retry left pending by stop() would show
    // up as an open channel.
    stack.advanceTime(30000);
    EXPECT_TRUE(stack.openChannels().empty());
}

TEST_F(Rfcomm, OnlyTheConfiguredPinAnswersAPairing) {
    const std::string pinCalls = "gap_pin_code_";
    // No device PIN set: a secured server under SSP pairs without one; under legacy pairing the
    // request is refused.
    adapter->setDevicePincode("1234");
    adapter->doHciReset();
    stack.settle();
    serve(1, true);
    stack.clearCalls();
    // The adapter answers with its own PIN, not the one the phone used, so a response is recorded
    // and the pairing then fails. The id is set all the same; the failed pairing and the empty
    // channel list are the proof.
    EXPECT_EQ(connect(kPhone, 1, "0000") != 0, true);
    EXPECT_EQ(stack.callsStartingWith(pinCalls),
              std::vector<std::string>{"gap_pin_code_response " + kPhoneText});
    EXPECT_EQ(stack.failedPairings(), 1u);
    EXPECT_TRUE(stack.openChannels().empty());
    const std::uint16_t bonded = connect(kPhone, 1, "1234");
    EXPECT_EQ(stack.openChannels().size(), 1u);
    // Bonded now: the phone comes back without a PIN.
    stack.remoteDisconnect(bonded);
    stack.clearCalls();
    // No PIN is passed this time. The link opens on the key kept from the pairing before, so no
    // PIN request reaches the adapter.
    connect(kPhone, 1);
    EXPECT_EQ(stack.openChannels().size(), 1u);
    EXPECT_TRUE(stack.callsStartingWith(pinCalls).empty());

    // Our client pairs with its own PIN; a wrong one fails with authentication failure.
    stack.addRemoteServer(kTablet, 1, "9999");
    // The client's "1111" does not match the server's "9999". This failure is the second of the
    // test, and the count runs on from the phone's.
    adapter->startRfcommClient("11:22:33:44:55:66", "1111", 1, BTstackAdapter::ANY, false);
    stack.settle();
    EXPECT_EQ(stack.failedPairings(), 2u);
    const std::vector<std::string> events = taken();
    EXPECT_EQ(events.back(), "failed 1 11:22:33:44:55:66 5");
    // A failed client would be tried again later; stopped, it cannot mix its own pairing with the
    // tablet's incoming one below.
    adapter->stopRfcommClient(1);

    // With no PIN configured, a request is refused and the PIN text reaches no call record.
    adapter->setDevicePincode("");
    stack.clearCalls();
    // The tablet has no key from its failed pairing, so it has to ask for a PIN.
    connect(kTablet, 1, "1234");
    EXPECT_EQ(stack.callsStartingWith(pinCalls),
              std::vector<std::string>{"gap_pin_code_negative 11:22:33:44:55:66"});
    for (const std::string& call : stack.calls()) {
        EXPECT_EQ(call.find("1234"), std::string::npos) << call;
    }
}

TEST_F(Rfcomm, LinksArePolledForRssiAndRolesAndKeepTheirEdrSetting) {
    std::vector<std::string> links;
    adapter->setLinkStatusCallback([&](std::uint16_t handle, std::int8_t rssi, const std::string& role) {
        links.push_back(fmt::format("{:04X} {} {}", handle, rssi, role));
    });
    // An empty record starts the server without an SDP entry. MASTER is the role it wants on its
    // links, and the final true leads to the 040F command checked below.
    adapter->startRfcommServer(2, {}, false, BTstackAdapter::MASTER, 0, true);
    stack.settle();
    EXPECT_TRUE(stack.callsStartingWith("sdp_register_service").empty());
    stack.setRemoteRssi(-71);
    const std::uint16_t cid = connect(kPhone, 2);
    ASSERT_NE(cid, 0);
    const std::vector<std::string> edr = stack.callsStartingWith("hci_send_cmd 040F");
    ASSERT_EQ(edr.size(), 1u);
    EXPECT_EQ(edr[0].substr(edr[0].size() - 4), "1EFF");
    stack.clearCalls();
    // The first tick reads RSSI and transmit power at once and asks for the server's role; the
    // reads repeat every 11 s and 31 s, the role is asked for once.
    stack.advanceTime(12000);
    ASSERT_EQ(links.size(), 2u);
    // The first four characters are the handle in hex, which is cut off. The link starts as slave
    // and is reported as master once the role request has gone through.
    EXPECT_EQ(links.front().substr(4), " -71 slave");
    EXPECT_EQ(links.back().substr(4), " -71 master");
    EXPECT_EQ(stack.callsStartingWith("gap_request_role"),
              std::vector<std::string>{"gap_request_role " + kPhoneText + " 0"});
    // 42 s have now passed. With the first tick at 1 s, RSSI is read at 1, 12, 23 and 34 s, four
    // times, and transmit power at 1 and 32 s, twice.
    stack.advanceTime(30000);
    EXPECT_EQ(stack.callsStartingWith("gap_read_rssi").size(), 4u);
    EXPECT_EQ(stack.callsStartingWith("hci_send_cmd 0C2D").size(), 2u);
    EXPECT_EQ(stack.callsStartingWith("gap_request_role").size(), 1u);
}

TEST_F(Rfcomm, APairingWhoseKeyCannotBeSavedGetsNoLink) {
    // Sets the disk space kept free, in MB, for as long as the object lives. The destructor puts
    // 16 back even when the test ends early, since the setting is shared with other tests.
    struct Reserve {
        explicit Reserve(std::uint64_t mb) { ConfigUtil::getInstance().setUInt64(kKey, mb, false); }
        ~Reserve() { ConfigUtil::getInstance().setUInt64(kKey, 16, false); }
        const char* const kKey = "velcor_config.dtp_reserve_mb";
    };
    adapter->setDevicePincode("1234");
    adapter->doHciReset();
    stack.settle();
    serve(1, true);
    {
        // More reserve than the disk has: the pairing succeeds, the key cannot be kept.
        Reserve full(1ull << 24);
        // The PIN is right, so the pairing itself works. The connection is declined afterwards,
        // because a link without a saved key would leave the phone believing in a bond the adapter
        // does not hold.
        const std::uint16_t cid = connect(kPhone, 1, "1234");
        EXPECT_EQ(stack.callsStartingWith("rfcomm_decline_connection"),
                  std::vector<std::string>{fmt::format("rfcomm_decline_connection {:04X}", cid)});
        EXPECT_TRUE(stack.openChannels().empty());
        // Not bonded: the next try is asked for the PIN again.
        stack.clearCalls();
        connect(kPhone, 1, "1234");
        // One PIN call on the second try shows that the unsaved key was not kept in memory either.
        EXPECT_EQ(stack.callsStartingWith("gap_pin_code_").size(), 1u);
        EXPECT_TRUE(stack.openChannels().empty());
    }
    // With 16 MB of reserve the key can be written, and the same pairing now ends in an open
    // channel: the earlier refusals leave no lasting block on the phone.
    Reserve room(16);
    connect(kPhone, 1, "1234");
    EXPECT_EQ(stack.openChannels().size(), 1u);
}
