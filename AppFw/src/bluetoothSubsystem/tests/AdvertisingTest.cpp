#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "AdapterTestSupport.h"
#include "config/WirelessRegSettings.h"

using zek::bluetooth::BTstackAdapter;
using PA = BTstackAdapter::PA_STATE;

namespace {

using Advertising = bttest::WorkingAdapter;

// The address is held in the order in which its text is written; a raw HCI event carries the same
// bytes reversed.
const std::array<std::uint8_t, 6> kBase{0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
const std::string kBaseText = "C0:FF:EE:00:00:01";

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace

TEST_F(Advertising, AdStructuresAreWrittenWholeAndReadWithinTheirBytes) {
    std::uint8_t buffer[255];
    // Type 0x09 is given first but 0x01 is written first: structures leave in order of type, not
    // of the initializer. The length byte counts the type as well, so the eight letters of the
    // name give 0x09.
    const std::size_t n =
        adapter->serializeAdvData({{0x09, bytesOf("receiver")}, {0x01, {0x06}}}, buffer, 255);
    EXPECT_EQ(
        std::vector<std::uint8_t>(buffer, buffer + n),
        (std::vector<std::uint8_t>{0x02, 0x01, 0x06, 0x09, 0x09, 'r', 'e', 'c', 'e', 'i', 'v', 'e', 'r'}));
    // 25 + 10 bytes into 31: only the first structure; nothing after it either.
    EXPECT_EQ(adapter->serializeAdvData(
                  {{0x01, std::vector<std::uint8_t>(23)}, {0x02, std::vector<std::uint8_t>(8)}, {0x03, {}}},
                  buffer, 31),
              25u);
    EXPECT_EQ(adapter->serializeAdvData({}, buffer, 31), 0u);
    // 255 data bytes and the type make 256, more than a one-byte length can say, so nothing is
    // written rather than a cut structure.
    EXPECT_EQ(adapter->serializeAdvData({{0xFF, std::vector<std::uint8_t>(255)}}, buffer, 255), 0u);

    // In the second case the length 0x05 promises a type and four bytes, but only the type and two
    // bytes follow; what was read before it is kept. A length of 1 covers the type alone and gives
    // an entry with empty data, while a lone length byte gives none.
    const struct {
        std::vector<std::uint8_t> air;
        BTstackAdapter::AdvData map;
    } cases[] = {
        {{0x03, 0x09, 'a', 'b', 0x02, 0x09, 'c'}, {{0x09, {'c'}}}},  // a later one of a type wins
        {{0x02, 0x01, 0x06, 0x05, 0xFF, 1, 2}, {{0x01, {0x06}}}},    // a structure past the end is not read
        {{0x02, 0x01, 0x06, 0x00, 0x02, 0x09, 'x'}, {{0x01, {0x06}}}},  // a zero length ends the data
        {{0x01, 0x09}, {{0x09, {}}}},
        {{}, {}},
        {{0xFF}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BTstackAdapter::deserializeAdvData(c.air.data(), static_cast<std::uint16_t>(c.air.size())),
                  c.map)
            << fmt::format("{:02X}", fmt::join(c.air, " "));
    }
}

TEST_F(Advertising, LegacyAndExtendedAdvertisingUseTheStoredParametersAndData) {
    adapter->setAdvertisementParams({0, 0, 160, 320});
    adapter->setAdvertisementData({{0x01, {0x06}}});
    adapter->setScanResponseData({{0x09, bytesOf("rx")}});
    adapter->setExtendedAdvertisementData({{0xFF, {0x34, 0x12, 'S'}}});
    adapter->enableAdvertising(true);
    adapter->enableExtendedAdvertising(true);
    // Enabling a running set hands over its data and starts it again on handle 0, without a second
    // setup call; the expected list therefore has one setup and two pairs of data and start.
    adapter->enableExtendedAdvertising(true);
    adapter->enableExtendedAdvertising(false);
    adapter->enableAdvertising(false);
    stack.settle();
    // The setup text contains the transmit power, so the expected text takes it from the same
    // settings instead of a fixed number.
    const int power = WirelessRegSettings::instance()->getBluetoothLEMaxTransmitPower();
    EXPECT_EQ(
        stack.calls(),
        (std::vector<std::string>{
            "gap_advertisements_set_params 160 320 0 0 00:00:00:00:00:00 7 0",
            "gap_advertisements_set_data 020106", "gap_scan_response_set_data 03097278",
            "gap_advertisements_enable 1",
            fmt::format(
                "gap_extended_advertising_setup 0001 160 320 7 0 0 00:00:00:00:00:00 0 {} 3 0 3 1 0 -> 0",
                power),
            "gap_extended_advertising_set_adv_data 0 04FF341253", "gap_extended_advertising_start 0 0 0",
            "gap_extended_advertising_set_adv_data 0 04FF341253", "gap_extended_advertising_start 0 0 0",
            "gap_extended_advertising_stop 0", "gap_advertisements_enable 0"}));
}

TEST_F(Advertising, PeriodicAdvertisingStartsTwoSecondsLaterAndTakesDataInOrder) {
    // The last number is the periodic interval in milliseconds. The controller counts in units of
    // 1.25 ms, so 1000 becomes the 800 expected below.
    adapter->setupPeriodicAdvertisements({{0xFF, {0x34, 0x12}}}, {100, 200, 1000});
    adapter->enablePeriodicAdvertising(true);
    stack.settle();
    stack.advanceTime(1000);
    EXPECT_TRUE(stack.callsStartingWith("gap_periodic").empty());
    // Brings the clock to 3000 ms, past the two-second delay; at 1000 ms no periodic call may have
    // been made.
    stack.advanceTime(2000);
    EXPECT_EQ(stack.callsStartingWith("gap_periodic"),
              (std::vector<std::string>{"gap_periodic_advertising_set_params 0 800 800 0",
                                        "gap_periodic_advertising_start 0 0"}));
    // The periodic train hangs on an extended advertising set, which carries the record given at
    // setup: length 3, type FF, two bytes.
    EXPECT_EQ(stack.callsStartingWith("gap_extended_advertising_set_adv_data"),
              std::vector<std::string>{"gap_extended_advertising_set_adv_data 0 03FF3412"});
    stack.clearCalls();
    const std::vector<std::uint8_t> big(300, 0xAB);
    adapter->setPeriodicAdvertisementData({{0x16, {1, 2}}});
    adapter->setPeriodicAdvertisementData(big.data(), 300);
    // A null pointer with length 0 is a valid empty chunk and reaches the stack as a call without
    // data, unlike the empty AdvData after it, which makes no call.
    adapter->setPeriodicAdvertisementData(nullptr, 0);
    adapter->setPeriodicAdvertisementData(BTstackAdapter::AdvData{});  // nothing to hand over
    adapter->enablePeriodicAdvertising(false);
    stack.settle();
    const std::vector<std::string> calls = stack.calls();
    // Three of the four setters make one call each and the disable makes two, for the periodic
    // train and then for the set that carried it. The assertion also guards the indexing that
    // follows.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0], "gap_periodic_advertising_set_data 0 03160102");
    std::string first255;  // the 255 bytes the buffer holds
    for (int k = 0; k < 255; ++k) {
        first255 += "AB";
    }
    EXPECT_EQ(calls[1], "gap_periodic_advertising_set_data 0 " + first255);
    EXPECT_EQ(calls[2], "gap_periodic_advertising_set_data 0 ");
    EXPECT_EQ(calls[3], "gap_periodic_advertising_stop 0");
    EXPECT_EQ(calls[4], "gap_extended_advertising_stop 0");
}

TEST_F(Advertising, SubscriptionScansSyncsFollowsTheSyncAndStops) {
    std::vector<PA> states;
    std::vector<std::string> data;
    // The callbacks append to vectors of this test, which are read only after settle() has let the
    // queued events through.
    adapter->setPeriodicAdvertisementCallback(
        [&](const std::uint8_t* bytes, std::uint16_t length, std::int8_t rssi) {
            data.push_back(std::string(bytes, bytes + length) + " " + std::to_string(rssi));
        },
        [&](PA state) { states.push_back(state); });
    adapter->subscribeToPeriodicAdvertisements(kBaseText);
    stack.settle();
    EXPECT_EQ(states, std::vector<PA>{PA::SCANNING});
    EXPECT_EQ(stack.calls(), (std::vector<std::string>{"gap_set_scan_phys 4", "gap_set_scan_params 1 48 48 0",
                                                       "gap_start_scan"}));
    stack.clearCalls();
    // Another device, then the base without periodic advertising, then the base with it.
    stack.remoteExtendedAdvertising({1, 2, 3, 4, 5, 6}, 3, 800, -50, {});
    // The two reports of the base differ in SID, 3 and 5. The sync calls below must name 5, which
    // shows that the report with interval 0 was passed over.
    stack.remoteExtendedAdvertising(kBase, 3, 0, -50, {});
    stack.remoteExtendedAdvertising(kBase, 5, 800, -50, {0x02, 0x01, 0x06});
    stack.settle();
    // The report's interval of 800 units of 1.25 ms is given back as 1000 ms.
    EXPECT_EQ(adapter->getPeriodicAdvertisementPeriod(), 1000);
    EXPECT_EQ(
        stack.calls(),
        (std::vector<std::string>{
            "gap_whitelist_add 0 " + kBaseText, "gap_set_scan_params 1 48 48 1",
            "gap_periodic_advertiser_list_clear", "gap_periodic_advertiser_list_add 0 " + kBaseText + " 5",
            "gap_periodic_advertising_create_sync 1 5 0 " + kBaseText + " 0 2000 0", "gap_start_scan"}));
    stack.remotePeriodicReport(0x0101, -40, bytesOf("early"));  // not synced yet: dropped
    // Status 0 means established. The handle 0x0101 ties the later reports and the loss to this
    // sync.
    stack.remoteSyncEstablished(0, 0x0101, 5, kBase);
    stack.remotePeriodicReport(0x0101, -40, bytesOf("rtcm"));
    stack.settle();
    EXPECT_EQ(states, (std::vector<PA>{PA::SCANNING, PA::SYNCING, PA::SYNCED}));
    EXPECT_EQ(data, std::vector<std::string>{"rtcm -40"});
    EXPECT_EQ(adapter->getPaState(), PA::SYNCED);

    // Lost: off, then a new sync with the same SID.
    stack.clearCalls();
    stack.remoteSyncLost(0x0101);
    stack.settle();
    EXPECT_EQ(states.back(), PA::SYNCING);
    // The owner is told of the loss as OFF before SYNCING, so the order of the last two states
    // counts, not just the final one.
    EXPECT_EQ(states[states.size() - 2], PA::OFF);
    EXPECT_EQ(stack.callsStartingWith("gap_periodic_advertising_create_sync").size(), 1u);
    // A failed establishment scans again.
    stack.remoteSyncEstablished(0x3E, 0xFFFF, 5, kBase);
    stack.settle();
    // The nonzero status 0x3E sends the adapter back to scanning instead of repeating the sync
    // with the known SID.
    EXPECT_EQ(states.back(), PA::SCANNING);

    // Unsubscribing while scanning only stops the scan.
    stack.clearCalls();
    adapter->unsubscribeFromPeriodicAdvertisements();
    stack.settle();
    // The full list is compared, so a call that cancels or ends a sync would fail here: none is
    // pending while scanning.
    EXPECT_EQ(stack.calls(), std::vector<std::string>{"gap_stop_scan"});
    EXPECT_EQ(states.back(), PA::OFF);
}

TEST_F(Advertising, ReportsThatClaimMoreThanTheEventHoldsAreNotRead) {
    adapter->subscribeToPeriodicAdvertisements(kBaseText);
    stack.settle();
    stack.clearCalls();
    // Two reports announced, one present with a data length past the end.
    std::vector<std::uint8_t> event{0x3E, 0,    0x0D, 2, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00,
                                    0xEE, 0xFF, 0xC0, 3, 3,    5,    0x7F, 0xC0, 0x20, 0x03,
                                    0,    0,    0,    0, 0,    0,    0,    40,   1,    2};
    // The outer length is made true, 30 - 2 = 28, so that only the inner claims are wrong: a
    // second report that is absent, and 40 data bytes where two follow. The address is the
    // subscribed base and the interval 0x0320 is 800, so a reader that accepted the report would
    // begin to sync.
    event[1] = static_cast<std::uint8_t>(event.size() - 2);
    stack.injectHciEvent(event);
    // The length of 1 covers the subevent code and nothing more.
    stack.injectHciEvent({0x3E, 1, 0x0F});  // periodic report without its fields
    stack.settle();
    // With no call made and the state still SCANNING, neither event was taken for the base.
    EXPECT_TRUE(stack.calls().empty());
    EXPECT_EQ(adapter->getPaState(), PA::SCANNING);
}

namespace {

// What a device in range sees advertised, without the handles (a reset gives new ones).
std::vector<std::string> onAir(const platform::bt::StandInStack::Advertising& now) {
    std::vector<std::string> seen;
    if (now.legacy) {
        seen.push_back(fmt::format("legacy {} {:02X} / {:02X}", now.legacyType, fmt::join(now.legacyData, ""),
                                   fmt::join(now.scanResponse, "")));
    }
    // One set can give two lines, its own data and its periodic train, since each is started
    // separately.
    for (const auto& [handle, set] : now.sets) {
        if (set.started) {
            seen.push_back(fmt::format("set {:04X} {:02X}", set.eventProperties, fmt::join(set.data, "")));
        }
        if (set.periodicStarted) {
            seen.push_back(fmt::format("periodic {:02X}", fmt::join(set.periodicData, "")));
        }
    }
    // The sets are walked by handle, and handles change over a reset; sorting lets two snapshots
    // be compared without regard to them.
    std::sort(seen.begin(), seen.end());
    return seen;
}

bool anyCallFailed(const std::vector<std::string>& calls) {
    // Searches the recorded texts for this one result. Other results, such as the "-> 0" of a
    // setup call, do not count.
    return std::any_of(calls.begin(), calls.end(),
                       [](const std::string& call) { return call.find(" -> 42") != std::string::npos; });
}

}  // namespace

TEST_F(Advertising, AResetSetsUpAgainWhatAdvertisedWithItsLatestData) {
    adapter->setAdvertisementParams({0, 0, 160, 240});
    adapter->setAdvertisementData({{0x01, {0x06}}});
    adapter->setScanResponseData({{0x09, bytesOf("rx")}});
    adapter->setExtendedAdvertisementData({{0xFF, {0x34, 0x12, 'S'}}});
    adapter->setupPeriodicAdvertisements({{0xFF, {0x34, 0x12, 1}}}, {500, 600, 100});
    adapter->enableAdvertising(true);
    adapter->enableExtendedAdvertising(true);
    adapter->enablePeriodicAdvertising(true);
    stack.settle();
    // Passes the two-second delay, so that the periodic train is on air before the reset.
    stack.advanceTime(3000);
    // A later record and a chunk, as the broadcast source hands them over.
    adapter->setPaExtendedAdvertisementData({{0xFF, {0x34, 0x12, 2}}});
    const std::uint8_t chunk[] = {0x03, 0xFF, 0x07};
    adapter->setPeriodicAdvertisementData(chunk, 3);
    stack.settle();
    const auto before = stack.advertising();
    const std::vector<std::string> seen = onAir(before);
    // Four lines: the legacy advertising, the extended set, the set that carries the periodic
    // train, and the train itself.
    ASSERT_EQ(seen.size(), 4u) << fmt::format("{}", fmt::join(seen, "; "));
    // The record ends in 02, not in the 01 given at setup, so the snapshot holds the latest data
    // and the comparison after the reset checks for that.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "set 0000 04FF341202"), seen.end());

    stack.clearCalls();
    adapter->doHciReset();
    stack.settle();
    const auto after = stack.advertising();
    // The clock is not moved after the reset, so the periodic train has to be back without waiting
    // the two seconds of a first start.
    EXPECT_EQ(onAir(after), onAir(before)) << "the same on air again";
    for (const auto& [handle, set] : after.sets) {
        EXPECT_EQ(before.sets.count(handle), 0u) << "sets made anew, no stale handle used: " << int(handle);
    }
    EXPECT_FALSE(anyCallFailed(stack.calls())) << fmt::format("{}", fmt::join(stack.calls(), "\n"));

    // Stopped after the reset, they stay stopped at the next one.
    adapter->enableAdvertising(false);
    adapter->enableExtendedAdvertising(false);
    adapter->enablePeriodicAdvertising(false);
    stack.settle();
    EXPECT_TRUE(onAir(stack.advertising()).empty());
    stack.clearCalls();
    adapter->doHciReset();
    stack.settle();
    EXPECT_TRUE(onAir(stack.advertising()).empty());
    // Beyond silence on air, the reset may not even hand over parameters or data for what was
    // stopped; the prefixes cover those calls too.
    EXPECT_TRUE(stack.callsStartingWith("gap_advertis").empty());
    EXPECT_TRUE(stack.callsStartingWith("gap_extended").empty());
    EXPECT_TRUE(stack.callsStartingWith("gap_periodic").empty());
}

TEST_F(Advertising, AStopQueuedWithTheResetWinsAndASwitchOffForgetsWhatRan) {
    adapter->setAdvertisementData({{0x01, {0x06}}});
    adapter->enableAdvertising(true);
    stack.settle();
    // Makes sure advertising really ran, as otherwise the check after the stop would pass without
    // proving anything.
    ASSERT_TRUE(stack.advertising().legacy);
    // The stop waits for the stack that the reset powers on again, and then wins.
    adapter->doHciReset();
    // There is no settle between the reset and this call, so the stop is requested before the
    // reset has been worked off.
    adapter->enableAdvertising(false);
    stack.settle();
    EXPECT_FALSE(stack.advertising().legacy);

    adapter->enableAdvertising(true);
    adapter->enableExtendedAdvertising(true);
    stack.settle();
    ASSERT_TRUE(stack.advertisesConnectable());
    // Unlike doHciReset, a stop followed by a start drops the memory of what advertised, so
    // nothing returns until it is enabled again.
    adapter->stop();
    adapter->start({});
    stack.settle();
    EXPECT_TRUE(onAir(stack.advertising()).empty()) << "switched off and on: the owners start again";
}
