#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "AdapterTestSupport.h"
#include "LogCapture.h"
#include "bluetoothSubsystem/BleBroadcastListener.h"
#include "bluetoothSubsystem/BleBroadcastSource.h"
#include "bluetoothSubsystem/BleClient.h"
#include "bluetoothSubsystem/BleFL2ExtAdvData.h"
#include "bluetoothSubsystem/BleProfile.h"
#include "bluetoothSubsystem/BleService.h"
#include "bluetoothSubsystem/FarselTimePosObserver.h"

using platform::bt::StandInStack;
using zek::bluetooth::BTstackAdapter;
namespace ble = zek::bluetooth::ble;
namespace profile = zek::bluetooth::ble::profile;

namespace {

const std::array<std::uint8_t, 6> kBleApp{0x5A, 0x01, 0x02, 0x03, 0x04, 0x05};
// The same address as the text below: the stack takes the bytes, configure() takes the text. The
// two must change together, or the client looks for a peer that is not there.
const std::array<std::uint8_t, 6> kOtherReceiver{0x00, 0x1A, 0x7D, 0x00, 0x00, 0x02};
const std::string kOtherReceiverText = "00:1A:7D:00:00:02";

std::vector<std::uint8_t> bytesOfText(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    // Takes two digits at a time, so "0B09" becomes 0x0B, 0x09. A single digit left at the end is
    // skipped, and an empty text gives no bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The text a port would get, collected on the loop thread.
struct Received {
    // Guards text, which the loop thread appends to while the test thread reads it through get().
    std::mutex m;
    std::string text;
    void operator()(const std::uint8_t* data, unsigned length) {
        std::lock_guard<std::mutex> lock(m);
        text.append(data, data + length);
    }
    // Drops the leading number, so that one collector fits callbacks with and without it.
    void operator()(std::uint16_t, const std::uint8_t* data, unsigned length) { (*this)(data, length); }
    std::string get() {
        std::lock_guard<std::mutex> lock(m);
        return text;
    }
};

struct BleClasses : bttest::WorkingAdapter {
    // A phone of the streaming service: connects, exchanges an MTU, enables notifications.
    std::uint16_t phone(std::uint16_t mtu) {
        const std::uint16_t handle = stack.remoteAttConnect(kBleApp);
        stack.remoteAttMtu(handle, mtu);
        // The value 1, low byte first, enables notifications in a client characteristic
        // configuration; without it a server may not notify this phone.
        stack.remoteAttWrite(handle, profile::kTxCccd, {0x01, 0x00});
        stack.settle();
        return handle;
    }
    void write(std::uint16_t handle, const std::string& text) {
        stack.remoteAttWrite(handle, profile::kRxValue, bytesOfText(text));
        stack.settle();
    }
    // The notifications a phone got, each no longer than the largest allowed.
    Received rx;
    // Declared after rx and so destroyed before it, as the service may hold a reference to rx as
    // its callback. It exists in every test of the fixture but serves nothing until
    // startService().
    ble::BleService service{*adapter};

    // Joins the pieces again, so that a test can compare the whole text whatever the cuts. largest
    // is the MTU less the 3 bytes of the notification header: 47 for an MTU of 50, 20 for 23.
    std::string notified(std::uint16_t handle, std::size_t largest) {
        std::string text;
        for (const auto& bytes : stack.notificationsOn(handle, profile::kTxValue)) {
            EXPECT_LE(bytes.size(), largest);
            text.append(bytes.begin(), bytes.end());
        }
        return text;
    }
    // The streaming service, its received bytes going to rx.
    void startService(const std::string& name, const std::string& pin) {
        // Passed by reference because the mutex makes Received impossible to copy, and because the
        // test has to read the very object that the service fills.
        service.setRxStreamingCallback(std::ref(rx));
        service.configure(name, pin, false);
        service.start();
        stack.settle();
    }
    // Another receiver whose streaming service starts at 0x0040 (RX 0x0042, TX 0x0044).
    void otherReceiverStreams() {
        StandInStack::RemoteService streaming;
        streaming.start = 0x0040;
        streaming.end = 0x0045;
        streaming.uuid128 = profile::kStreamingServiceUuid;
        // The MTU of 23 leaves 20 bytes for one write, the bound that the client tests check.
        stack.addGattPeer(kOtherReceiver, {streaming}, 23);
    }
    void out(const std::string& text) {
        service.sendStreamingOutData(reinterpret_cast<const std::uint8_t*>(text.data()),
                                     static_cast<unsigned>(text.size()));
        stack.settle();
    }
};

}  // namespace

// The scan response reads as a length of 0x0B, type 0x09 and the ten characters of "RX5 1234-L": 1
// + 10 = 11. The advertisement starts with the three bytes of the flags, then 0x11 and 0x06 for a
// 16-byte UUID with its type.
TEST_F(BleClasses, AnOpenServiceHearsWritesAndNotifiesWithinTheMtu) {
    startService("RX5 1234-L", "");
    // Flags and the service UUID advertised, the name in the scan response.
    EXPECT_EQ(stack.callsStartingWith("gap_scan_response_set_data"),
              std::vector<std::string>{"gap_scan_response_set_data 0B0952583520313233342D4C"});
    const auto information =
        stack.callsStartingWith("device_information_service_server_set_software_revision");
    ASSERT_EQ(information.size(), 1u);
    // The trailing space matters: a call recorded with an empty version would look exactly like
    // this.
    EXPECT_NE(information[0], "device_information_service_server_set_software_revision ") << "the version";
    const auto adv = stack.callsStartingWith("gap_advertisements_set_data");
    ASSERT_EQ(adv.size(), 1u);
    // 28 characters of call name and space plus 12 hex digits, so the comparison ends at the first
    // byte of the UUID.
    EXPECT_EQ(adv[0].substr(0, 40), "gap_advertisements_set_data 0201061106F1");

    const std::uint16_t handle = phone(50);
    const auto name = stack.remoteAttRead(handle, profile::kDeviceNameValue, 0, 64);
    EXPECT_EQ(std::string(name.begin(), name.end()), "RX5 1234-L");
    write(handle, "print,/par/rcv/model\r\n");
    EXPECT_EQ(rx.get(), "print,/par/rcv/model\r\n");

    // 2 + 200 + 2 = 204 bytes, which at 47 bytes apiece need at least five notifications.
    const std::string reply = "RE" + std::string(200, 'r') + "\r\n";
    out(reply);
    EXPECT_EQ(notified(handle, 47), reply) << "pieces of the MTU less 3, nothing cut";

    service.stop();
    stack.settle();
    EXPECT_FALSE(stack.callsStartingWith("gap_disconnect").empty()) << "a stop drops the links";
}

// What passes before the right passkey is dropped and not kept for later: after the pairing rx
// holds just "paired", and the phone has got just "served". A pairing with the wrong number counts
// as none, in both directions.
TEST_F(BleClasses, WithAPasskeyOnlyAPasskeyPairedLinkIsServed) {
    startService("rx", "123456");
    const std::uint16_t handle = phone(23);
    write(handle, "unpaired");
    out("secret");
    stack.remoteLePair(handle, 654321);  // wrong passkey
    stack.settle();
    write(handle, "wrong key");
    out("secret");
    EXPECT_EQ(rx.get(), "");
    EXPECT_EQ(notified(handle, 20), "");

    stack.remoteLePair(handle, 123456);
    stack.settle();
    write(handle, "paired");
    out("served");
    EXPECT_EQ(rx.get(), "paired");
    EXPECT_EQ(notified(handle, 20), "served");

    // A new passkey while running drops the links admitted under the old one.
    stack.clearCalls();
    // Called without stop() or start(): the new passkey reaches the stack and the old link is cut
    // while the service runs on.
    service.configure("rx", "777777", false);
    stack.settle();
    EXPECT_EQ(stack.callsStartingWith("gap_disconnect"),
              std::vector<std::string>{fmt::format("gap_disconnect {:04X}", handle)});
    EXPECT_EQ(stack.callsStartingWith("sm_use_fixed_passkey_in_display_role"),
              std::vector<std::string>{"sm_use_fixed_passkey_in_display_role 777777"});
}

// Checks both directions on one link: commands go out as writes to handle 0x0042, data comes in as
// notifications from 0x0044. Streaming counts as on once the link is up and its notifications are
// enabled, and stop() ends both the streaming and the link.
TEST_F(BleClasses, TheClientStreamsToAndFromTheOtherReceiversService) {
    otherReceiverStreams();
    ble::BleClient client(*adapter);
    client.setRxStreamingCallback(std::ref(rx));
    client.configure(kOtherReceiverText, "", false);
    EXPECT_FALSE(client.isStreaming());
    client.start();
    stack.settle();
    const std::uint16_t handle = stack.gattConnectionTo(kOtherReceiver);
    // 0xFFFF is the stack's answer for "no connection", so a usable handle has to differ from it.
    ASSERT_NE(handle, 0xFFFF);
    EXPECT_TRUE(client.isStreaming());
    EXPECT_EQ(stack.gattConfigurationOf(handle, 0x0044), 1);

    const std::string command(50, 'c');
    client.sendStreamingOutData(reinterpret_cast<const std::uint8_t*>(command.data()), 50);
    stack.settle();
    std::string written;
    // 50 bytes at no more than 20 each need at least three writes; joined again they must equal
    // the command.
    for (const auto& piece : stack.gattWritesOn(handle, 0x0042)) {
        EXPECT_LE(piece.size(), 20u);
        written.append(piece.begin(), piece.end());
    }
    EXPECT_EQ(written, command) << "nothing cut at the write length";
    stack.remoteGattNotify(handle, 0x0044, bytesOfText("$GPGGA"));
    stack.settle();
    EXPECT_EQ(rx.get(), "$GPGGA");

    client.stop();
    stack.settle();
    EXPECT_FALSE(client.isStreaming());
    EXPECT_EQ(stack.gattConnectionTo(kOtherReceiver), 0xFFFF);
}

// A peer that grants no write while 10 MB are streamed to it: what waits stays within the bound,
// in whole messages and in order, and the drops are said once.
TEST_F(BleClasses, AClientWhosePeerGrantsNoWriteKeepsWholeMessagesWithinTheBound) {
    otherReceiverStreams();
    ble::BleClient client(*adapter);
    // After the client, whose logger set-up would take the channel back.
    testsupport::LogCapture log("BluetoothSubsystem");
    client.configure(kOtherReceiverText, "", false);
    client.start();
    stack.settle();
    const std::uint16_t handle = stack.gattConnectionTo(kOtherReceiver);
    ASSERT_TRUE(client.isStreaming());

    // Switched off after the client is streaming, so that connecting and enabling notifications
    // still had their writes granted.
    stack.setGattCanWrite(false);
    constexpr std::size_t kMessage = 100;
    // 10485760 / 100 gives 104857 messages, so their numbers fit the eight digits that each
    // message starts with.
    constexpr std::size_t kMessages = 10 * 1024 * 1024 / kMessage;
    const auto message = [](std::size_t n) {
        // 8 digits, 91 letters and the line end make exactly 100 bytes. The number in front shows
        // later which messages were kept.
        return fmt::format("{:08}{}\n", n, std::string(kMessage - 9, 'm'));
    };
    for (std::size_t n = 0; n < kMessages; ++n) {
        const std::string text = message(n);
        client.sendStreamingOutData(reinterpret_cast<const std::uint8_t*>(text.data()), kMessage);
    }
    stack.settle();
    EXPECT_TRUE(stack.gattWritesOn(handle, 0x0042).empty());
    // One line for the whole blockage, although nearly all of the messages are refused one by one.
    EXPECT_EQ(log.count("Bluetooth LE client write queue: the peer does not take what is sent"), 1u)
        << log.all();

    stack.setGattCanWrite(true);
    stack.settle();
    std::string all;
    for (const auto& piece : stack.gattWritesOn(handle, 0x0042)) {
        ASSERT_LE(piece.size(), 20u);
        all.append(piece.begin(), piece.end());
    }
    EXPECT_LE(all.size(), BTstackAdapter::kGattWriteQueueLimit);
    // The queue fills until the next whole message no longer fits, so less than one message of
    // room may be left.
    EXPECT_GT(all.size(), BTstackAdapter::kGattWriteQueueLimit - kMessage);
    ASSERT_EQ(all.size() % kMessage, 0u);
    // The messages must count up from 0 without a gap: the oldest are kept and new ones are turned
    // away, unlike the broadcast source, which drops its oldest bytes.
    for (std::size_t at = 0; at < all.size(); at += kMessage) {
        ASSERT_EQ(all.compare(at, kMessage, message(at / kMessage)), 0) << "a message cut or lost at " << at;
    }

    // Taken again once the peer grants.
    const std::string after = message(kMessages);
    client.sendStreamingOutData(reinterpret_cast<const std::uint8_t*>(after.data()), kMessage);
    stack.settle();
    std::string tail;
    for (const auto& piece : stack.gattWritesOn(handle, 0x0042)) {
        tail.append(piece.begin(), piece.end());
    }
    // gattWritesOn() returns the earlier writes too, so the new message is what follows the first
    // all.size() bytes.
    EXPECT_EQ(tail.substr(all.size()), after);
    client.stop();
    stack.settle();
}

// The peer can be reached but has no services. The client must end the link itself and not report
// streaming, rather than hold a connection that carries nothing. The true passed to configure()
// asks for long range.
TEST_F(BleClasses, TheClientLeavesADeviceWithoutTheStreamingService) {
    stack.addGattPeer(kOtherReceiver, {}, 100);
    ble::BleClient client(*adapter);
    client.configure(kOtherReceiverText, "", true);
    client.start();
    stack.settle();
    EXPECT_FALSE(client.isStreaming());
    EXPECT_EQ(stack.gattConnectionTo(kOtherReceiver), 0xFFFF);
    EXPECT_FALSE(stack.callsStartingWith("gap_set_connection_phys 4").empty()) << "long range: LE Coded";
}

// Follows 700 bytes from the source through the recorded periodic data into a listener. They make
// chunks of 246 + 246 + 208 bytes, and with 6 bytes around the payload a full chunk takes 252.
TEST_F(BleClasses, TheBroadcastCarriesThePortsBytesInChunksThatTheListenerTakesOnce) {
    zek::bluetooth::FarselTimePosObserver observer;
    ble::BleBroadcastSource source(observer, *adapter);
    source.configure("BASE-L", 10);
    source.setBasePoint(0.9, 0.2, 100.5);
    source.start();
    stack.settle();
    std::string data;
    for (int i = 0; i < 700; ++i) {
        // The alphabet repeats every 26 bytes, and 246 is not a multiple of 26, so a chunk that is
        // lost, doubled or swapped changes the text.
        data.push_back(static_cast<char>('a' + i % 26));
    }
    source.sendBroadcastData(reinterpret_cast<const std::uint8_t*>(data.data()), 700);
    stack.advanceTime(2200);
    EXPECT_TRUE(stack.callsStartingWith("gap_periodic_advertising_set_data").empty())
        << "nothing before the periodic advertising runs";
    stack.advanceTime(1000);

    // The record on the set's extended advertising reads back as an FL2 base.
    const auto records = stack.callsStartingWith("gap_extended_advertising_set_adv_data");
    ASSERT_FALSE(records.empty());
    // The advertising bytes are the last argument of the recorded call, hence the cut after the
    // last space. The latest record is the one that counts.
    const auto recordBytes = fromHex(records.back().substr(records.back().rfind(' ') + 1));
    const auto ad = BTstackAdapter::parseAdvertisementData(recordBytes.data(),
                                                           static_cast<std::uint16_t>(recordBytes.size()));
    ASSERT_EQ(ad.count(0xFF), 1u);
    ble::BleFL2ExtAdvData record;
    ASSERT_TRUE(record.parseFromArray(ad.at(0xFF).data(), static_cast<unsigned>(ad.at(0xFF).size())));
    EXPECT_DOUBLE_EQ(record.position[3], 0.9);
    EXPECT_DOUBLE_EQ(record.position[5], 100.5);
    EXPECT_EQ(std::string(ad.at(0x09).begin(), ad.at(0x09).end()), "BASE-L");

    // A rover follows the base; each chunk comes twice, as periodic advertising repeats it.
    ble::BleBroadcastListener listener(*adapter);
    listener.setRxBroadcastCallback(std::ref(rx));
    listener.configure("00:1A:7D:DA:71:13");
    EXPECT_EQ(std::get<0>(listener.getPaState()), "off");
    listener.start();
    stack.settle();
    // The same address as the text given to configure(), now as the bytes the stack reports; the
    // listener follows the base it was configured for.
    const std::array<std::uint8_t, 6> base{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    stack.remoteExtendedAdvertising(base, 2, 80, -60, {});
    stack.remoteSyncEstablished(0, 0x0202, 2, base);
    stack.settle();
    // The signal strength stays 0 until the first periodic report, which brings the -45 checked
    // further down.
    EXPECT_EQ(listener.getPaState(),
              std::make_tuple(std::string("synced"), std::string("00:1A:7D:DA:71:13"), std::int8_t{0}));
    const auto chunks = stack.callsStartingWith("gap_periodic_advertising_set_data");
    ASSERT_EQ(chunks.size(), 3u) << "700 bytes in chunks of at most 246";
    for (const std::string& call : chunks) {
        const auto bytes = fromHex(call.substr(call.rfind(' ') + 1));
        EXPECT_LE(bytes.size(), 252u);
        stack.remotePeriodicReport(0x0202, -45, bytes);
        // The repeat must add nothing to rx, or the text would be longer than data.
        stack.remotePeriodicReport(0x0202, -45, bytes);
    }
    // Well formed, with length 3, type 0xFF and two bytes, but not one of the source's chunks, so
    // the listener has to pass over it without output.
    stack.remotePeriodicReport(0x0202, -45, {0x03, 0xFF, 0x12, 0x34});  // not ours
    stack.settle();
    EXPECT_EQ(rx.get(), data);
    EXPECT_EQ(std::get<2>(listener.getPaState()), -45);

    listener.stop();
    source.stop();
    stack.settle();
    EXPECT_EQ(std::get<0>(listener.getPaState()), "off");
    EXPECT_EQ(stack.callsStartingWith("gap_periodic_advertising_stop").size(), 1u);
}

// Both objects are started once, before the reset, and have to put their advertising back by
// themselves. The old phone's link does not survive, so a new phone connects and must be served as
// the first one was.
TEST_F(BleClasses, TheServiceAndTheBroadcastCarryOnAfterAControllerReset) {
    startService("RX5 1234-L", "");
    zek::bluetooth::FarselTimePosObserver observer;
    ble::BleBroadcastSource source(observer, *adapter);
    source.configure("BASE-L", 10);
    source.start();
    stack.settle();
    stack.advanceTime(3000);
    const std::uint16_t before = phone(23);

    // As the boot's transmit-power change does: the controller comes back empty.
    adapter->doHciReset();
    stack.settle();
    EXPECT_TRUE(stack.notificationsOn(before, profile::kTxValue).empty());
    ASSERT_TRUE(stack.advertisesConnectable()) << "the service is found again";
    const std::uint16_t handle = phone(23);
    write(handle, "print\r\n");
    EXPECT_EQ(rx.get(), "print\r\n");
    out("RE002\r\n");
    EXPECT_EQ(notified(handle, 20), "RE002\r\n");

    const std::string data = "rtcm after the reset";
    source.sendBroadcastData(reinterpret_cast<const std::uint8_t*>(data.data()),
                             static_cast<unsigned>(data.size()));
    stack.advanceTime(600);
    std::vector<std::uint8_t> carried;
    // Looks for the set whose periodic advertising runs, without relying on its handle. If none
    // runs, carried stays empty and the check below stops the test.
    for (const auto& [setHandle, set] : stack.advertising().sets) {
        if (set.periodicStarted) {
            carried = set.periodicData;
        }
    }
    const auto chunk = profile::decodeBroadcastChunk(carried.data(), carried.size());
    ASSERT_TRUE(chunk) << "the periodic train runs again";
    EXPECT_EQ(std::string(chunk->payload, chunk->payload + chunk->length), data);
    source.stop();
    stack.settle();
}

// The client gets no second start(): it must notice the loss, connect again within 6000 ms of the
// manual clock and enable notifications anew, as the setting belonged to the old link. The stream
// callback set before the reset stays in use.
TEST_F(BleClasses, TheClientStreamsAgainAfterAControllerReset) {
    otherReceiverStreams();
    ble::BleClient client(*adapter);
    client.setRxStreamingCallback(std::ref(rx));
    client.configure(kOtherReceiverText, "", false);
    client.start();
    stack.settle();
    ASSERT_TRUE(client.isStreaming());

    adapter->doHciReset();
    stack.settle();
    EXPECT_FALSE(client.isStreaming());
    stack.advanceTime(6000);
    const std::uint16_t handle = stack.gattConnectionTo(kOtherReceiver);
    ASSERT_NE(handle, 0xFFFF);
    EXPECT_TRUE(client.isStreaming());
    EXPECT_EQ(stack.gattConfigurationOf(handle, 0x0044), 1) << "notifications enabled on the new link";
    stack.remoteGattNotify(handle, 0x0044, bytesOfText("$GPGGA"));
    stack.settle();
    EXPECT_EQ(rx.get(), "$GPGGA");
    client.stop();
    stack.settle();
}

TEST(BleProfile, ChunksReadOnlyWithinTheirBytes) {
    const std::uint8_t payload[3] = {1, 2, 3};
    const auto chunk = profile::encodeBroadcastChunk(7, payload, 3);
    // Tries each shorter length from 0 up to one byte less than the whole; a decoder that trusted
    // the length inside the chunk would accept some of them and read past the end.
    for (std::size_t cut = 0; cut < chunk.size(); ++cut) {
        EXPECT_FALSE(profile::decodeBroadcastChunk(chunk.data(), cut)) << cut;
    }
    const auto whole = profile::decodeBroadcastChunk(chunk.data(), chunk.size());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->sequence, 7);
    EXPECT_EQ(std::vector<std::uint8_t>(whole->payload, whole->payload + whole->length),
              (std::vector<std::uint8_t>{1, 2, 3}));
    std::vector<std::uint8_t> big(400, 9);
    // An oversized payload is cut to what one chunk holds, so 400 bytes still give 252. A caller
    // with more data has to split it beforehand.
    EXPECT_EQ(profile::encodeBroadcastChunk(1, big.data(), big.size()).size(), 252u);
}

TEST_F(BleClasses, ABroadcastFedFasterThanItCarriesDropsTheOldestBytes) {
    zek::bluetooth::FarselTimePosObserver observer;
    ble::BleBroadcastSource source(observer, *adapter);
    source.configure("BASE-L", 10);
    source.start();
    stack.settle();  // the timer is armed on the loop's clock before it moves
    // Exceeds the bound by 1000 bytes in a single call, so the source has to drop within one
    // message.
    std::vector<std::uint8_t> data(ble::BleBroadcastSource::kMaxPending + 1000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Multiplying by 7 and keeping the low byte repeats after 256 steps, and 1000 is not a
        // multiple of 256. The byte at 1000 is therefore 88 where the byte at 0 is 0, and a wrong
        // starting point shows.
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    source.sendBroadcastData(data.data(), static_cast<unsigned>(data.size()));
    // Read without settling the loop first: the bytes are dropped and counted inside
    // sendBroadcastData() itself.
    EXPECT_EQ(source.droppedBytes(), 1000u);
    // Far enough for the first chunk and too short for the second, so the single call below shows
    // where the kept bytes begin.
    stack.advanceTime(2300);
    const auto chunks = stack.callsStartingWith("gap_periodic_advertising_set_data");
    ASSERT_EQ(chunks.size(), 1u);
    const auto bytes = fromHex(chunks[0].substr(chunks[0].rfind(' ') + 1));
    const auto chunk = profile::decodeBroadcastChunk(bytes.data(), bytes.size());
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->length, profile::kMaxChunkPayload);
    // The first chunk starts at byte 1000: the oldest bytes went and the newest stayed.
    EXPECT_TRUE(std::equal(chunk->payload, chunk->payload + chunk->length, data.begin() + 1000));
}
