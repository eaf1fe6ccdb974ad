#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "AdapterTestSupport.h"
#include "bluetoothSubsystem/BtUtils.h"

using zek::bluetooth::BTstackAdapter;

namespace {

// A working adapter with its inquiry and scan results noted as text.
struct InquiryScan : bttest::WorkingAdapter {
    InquiryScan() {
        adapter->setInquiryCallbacks(
            [this](const BTstackAdapter::InquiryResult& r) {
                notes.push_back(fmt::format("found {} {:06X} {} eir {:02X}{:02X}",
                                            zek::bluetooth::utils::btaddr_to_str(r.address), r.classOfDevice,
                                            r.rssi, r.eir[0], r.eir[239]));
            },
            [this] { notes.push_back("inquiry done"); });
        adapter->setScanCallbacks(
            [this](const BTstackAdapter::ScanResult& r) {
                notes.push_back(fmt::format("scanned {} {} {}",
                                            zek::bluetooth::utils::btaddr_to_str(r.address), r.rssi,
                                            r.dataLength));
            },
            [this] { notes.push_back("scan done"); });
    }
    std::vector<std::string> taken() { return std::exchange(notes, {}); }
    // Touched on the loop thread while the test waits in settle or advanceTime.
    std::vector<std::string> notes;
};

}  // namespace

TEST_F(InquiryScan, AnInquiryReportsEveryResponderAndEndsAfterItsPeriod) {
    for (std::uint8_t i = 1; i <= 5; ++i) {
        std::vector<std::uint8_t> eir(240, i);
        stack.addInquiryResponder({0x10, 0, 0, 0, 0, i}, 0x11F00, static_cast<std::int8_t>(-40 - i), eir);
    }
    adapter->startInquiry(10);
    stack.settle();
    EXPECT_EQ(stack.callsStartingWith("gap_inquiry_start"), std::vector<std::string>{"gap_inquiry_start 7"});
    std::vector<std::string> found = taken();
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0], "found 10:00:00:00:00:01 011F00 -41 eir 0101");
    EXPECT_EQ(found[4], "found 10:00:00:00:00:05 011F00 -45 eir 0505");
    stack.advanceTime(7 * 1280 + 99);
    EXPECT_TRUE(taken().empty());
    stack.advanceTime(1);
    EXPECT_EQ(taken(), std::vector<std::string>{"inquiry done"});

    // Events too short for a result give none; a short EIR leaves the rest of the record as it was.
    stack.injectHciEvent({0x2F, 0xFF, 1, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0});
    std::vector<std::uint8_t> shortEir{0x2F, 0xFF, 1,    1,    2,    3, 4, 5,    6,
                                       1,    0,    0x00, 0x1F, 0x01, 0, 0, 0xC4, 0xAA};
    stack.injectHciEvent(shortEir);
    stack.settle();
    EXPECT_EQ(taken(), std::vector<std::string>{"found 06:05:04:03:02:01 011F00 -60 eir AA00"});
    BTstackAdapter::InquiryResult result;
    EXPECT_FALSE(BTstackAdapter::parseExtendedInquiryResult(shortEir.data(), 16, result));
}

TEST_F(InquiryScan, AnInquiryPutsAnUnconnectedClientsAttemptsAfterIt) {
    adapter->startRfcommClient("00:1A:7D:DA:71:13", "", 1, BTstackAdapter::ANY, false);
    stack.settle();
    ASSERT_EQ(stack.callsStartingWith("rfcomm_create_channel").size(), 1u);  // failed: retry in 5 s
    adapter->startInquiry(10);
    stack.settle();
    stack.advanceTime(10000);
    EXPECT_EQ(stack.callsStartingWith("rfcomm_create_channel").size(), 1u);
    stack.advanceTime(2000);
    EXPECT_EQ(stack.callsStartingWith("rfcomm_create_channel").size(), 2u);

    // Connected: its tasks stay as they are.
    stack.addRemoteServer({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}, 1, "");
    stack.advanceTime(6000);
    ASSERT_EQ(stack.openChannels().size(), 1u);
    int kept = 0;
    adapter->scheduleBTstackExecution([&] { return ++kept, true; }, 3000,
                                      BTstackAdapter::RFCOMM_CLIENT_CONNECT);
    adapter->startInquiry(5);
    stack.advanceTime(5000);
    EXPECT_EQ(kept, 1);
}

TEST_F(InquiryScan, OwnEirDataReplacesOnlyTheBytesGiven) {
    std::vector<std::uint8_t> full(300, 0x11);
    adapter->setEirData(full.data(), 300);
    const std::uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    adapter->setEirData(ten, 10);
    stack.settle();
    std::vector<std::uint8_t> expected(240, 0x11);
    std::copy(ten, ten + 10, expected.begin());
    EXPECT_EQ(stack.extendedInquiryResponse(), expected);
}

TEST_F(InquiryScan, ScansReportWhileActiveAndCompleteOnTimeOrWhenStopped) {
    // No duration: the completion step is due at once, in the pass that started the scan.
    adapter->startScan(0);
    stack.settle();
    EXPECT_EQ(stack.calls(), (std::vector<std::string>{"gap_set_scan_phys 5", "gap_set_scan_params 1 48 48 0",
                                                       "gap_start_scan", "gap_stop_scan"}));
    EXPECT_EQ(taken(), std::vector<std::string>{"scan done"});

    adapter->startScan(1);
    stack.settle();
    stack.remoteExtendedAdvertising({1, 2, 3, 4, 5, 6}, 1, 0, -55, {0x02, 0x01, 0x06});
    stack.settle();
    EXPECT_EQ(taken(), std::vector<std::string>{"scanned 01:02:03:04:05:06 -55 3"});
    stack.advanceTime(2000);
    EXPECT_EQ(taken(), std::vector<std::string>{"scan done"});
    stack.remoteExtendedAdvertising({1, 2, 3, 4, 5, 6}, 1, 0, -55, {});
    stack.settle();
    EXPECT_TRUE(taken().empty());

    // A stop completes a long scan at once; its own completion still comes later and ends the
    // scan started in between.
    stack.clearCalls();
    adapter->startScan(30);
    stack.settle();
    adapter->stopScan();
    stack.settle();
    EXPECT_EQ(taken(), std::vector<std::string>{"scan done"});
    adapter->startScan(60);
    stack.advanceTime(31000);
    EXPECT_EQ(taken(), std::vector<std::string>{"scan done"});
    EXPECT_EQ(stack.callsStartingWith("gap_stop_scan").size(), 2u);
}

TEST_F(InquiryScan, AResetLeavesTheInquiryTheScanAndTheSubscriptionRunning) {
    using PA = BTstackAdapter::PA_STATE;
    std::vector<PA> states;
    adapter->setPeriodicAdvertisementCallback({}, [&](PA state) { states.push_back(state); });
    const std::array<std::uint8_t, 6> base{0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
    adapter->subscribeToPeriodicAdvertisements("C0:FF:EE:00:00:01");
    stack.settle();
    stack.remoteExtendedAdvertising(base, 5, 800, -50, {});
    stack.remoteSyncEstablished(0, 0x0101, 5, base);
    stack.addInquiryResponder({0x10, 0, 0, 0, 0, 1}, 0x11F00, -40, std::vector<std::uint8_t>(240, 1));
    adapter->startInquiry(10);
    adapter->startScan(30);
    stack.settle();
    ASSERT_EQ(adapter->getPaState(), PA::SYNCED);
    taken();
    stack.clearCalls();

    adapter->doHciReset();
    stack.settle();
    EXPECT_TRUE(stack.leScanning());
    EXPECT_EQ(stack.callsStartingWith("gap_inquiry_start"), std::vector<std::string>{"gap_inquiry_start 7"});
    EXPECT_EQ(
        stack.callsStartingWith("gap_periodic_advertising_create_sync"),
        std::vector<std::string>{"gap_periodic_advertising_create_sync 1 5 0 C0:FF:EE:00:00:01 0 2000 0"});
    EXPECT_EQ(states.back(), PA::SYNCING) << "as after a lost sync";
    EXPECT_EQ(states[states.size() - 2], PA::OFF);
    EXPECT_EQ(taken(), std::vector<std::string>{"found 10:00:00:00:00:01 011F00 -40 eir 0101"});
    // The inquiry still ends when its period does, and says so.
    stack.advanceTime(7 * 1280 + 100);
    EXPECT_EQ(taken(), std::vector<std::string>{"inquiry done"});

    // What has ended stays ended at the next reset.
    adapter->unsubscribeFromPeriodicAdvertisements();
    adapter->stopScan();
    stack.settle();
    taken();
    stack.clearCalls();
    adapter->doHciReset();
    stack.settle();
    EXPECT_FALSE(stack.leScanning());
    EXPECT_TRUE(stack.callsStartingWith("gap_inquiry_start").empty());
    EXPECT_TRUE(stack.callsStartingWith("gap_start_scan").empty());
}
