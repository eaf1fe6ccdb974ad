#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "AdapterTestSupport.h"
#include "config/WirelessRegSettings.h"

using platform::bt::StandInStack;
using zek::bluetooth::BTstackAdapter;

namespace {

const std::array<std::uint8_t, 6> kLePhone{0x44, 0x55, 0x66, 0x77, 0x88, 0x99};

struct LeLink : bttest::WorkingAdapter {
    std::vector<std::string> phys;
    std::vector<std::uint32_t> intervals;
    // Guards both lists while the callbacks append. The tests read them without the lock, so they
    // must do so only after settle() has returned.
    std::mutex m;

    // Must run before a link comes up: the interval test expects the interval of the connection
    // itself as its first entry, and the PHY test the first report of the client's link.
    void watch() {
        adapter->setLECallbacks(
            [this](std::uint32_t us) {
                std::lock_guard<std::mutex> lock(m);
                intervals.push_back(us);
            },
            [this](std::uint16_t, BTstackAdapter::LE_PHY tx, BTstackAdapter::LE_PHY rx) {
                std::lock_guard<std::mutex> lock(m);
                // LE_PHY turns into its number here, so entries read like "2/2". The handle is
                // dropped, and reports of different connections share one list.
                phys.push_back(std::to_string(tx) + "/" + std::to_string(rx));
            });
    }
    // The controller's answer to LE Read PHY.
    void readPhy(std::uint16_t handle, std::uint8_t tx, std::uint8_t rx) {
        // The length 8 counts what follows it: one command credit, the opcode 0x2030 low octet
        // first, status 0, the handle low octet first, then both PHYs. Handle 0x0777 goes in as 77
        // 07.
        stack.injectHciEvent({platform::bt::HCI_EVENT_COMMAND_COMPLETE, 8, 1, 0x30, 0x20, 0,
                              static_cast<std::uint8_t>(handle & 0xFF),
                              static_cast<std::uint8_t>(handle >> 8), tx, rx});
        stack.settle();
    }
};

}  // namespace

TEST_F(LeLink, IntervalsOutsideTheWindowAskForItsBounds) {
    watch();
    // The link counts intervals in units of 1250 us, so 7500 to 7500 is the window 6 to 6. A link
    // that opens at 6 lies inside it and draws no request.
    adapter->setLEconnectionInterval(7500, 7500);
    stack.setLeConnectionInterval(6);
    const std::uint16_t handle = stack.remoteAttConnect(kLePhone);
    stack.settle();
    EXPECT_TRUE(stack.callsStartingWith("gap_request_connection_parameter_update").empty());
    // 24 units are 30000 us, outside the window. The adapter asks for 6 to 6 and still reports the
    // interval it was given.
    stack.remoteLeConnectionUpdate(handle, 24);
    stack.settle();
    EXPECT_EQ(stack.callsStartingWith("gap_request_connection_parameter_update"),
              std::vector<std::string>{"gap_request_connection_parameter_update " +
                                       fmt::format("{:04X}", handle) + " 6 6 0 500"});
    EXPECT_EQ(intervals, (std::vector<std::uint32_t>{7500, 30000}));
}

TEST_F(LeLink, PhyReportsMapTheirValuesAndTheClientIsMovedToCodedPhy) {
    watch();
    const std::array<std::uint8_t, 6> peer{0xC0, 1, 2, 3, 4, 5};
    stack.addGattPeer(peer, {}, 23);
    stack.setLePhy(3, 3);
    adapter->startGattClient("C0:01:02:03:04:05", true);
    stack.settle();
    const std::uint16_t handle = stack.gattConnectionTo(peer);
    // 0xFFFF stands for no connection; the commands expected below are built from this handle, so
    // the test ends here without one.
    ASSERT_NE(handle, 0xFFFF);
    EXPECT_EQ(
        stack.callsStartingWith("hci_send_cmd 2030"),
        std::vector<std::string>{fmt::format("hci_send_cmd 2030 {:02X}{:02X}", handle & 0xFF, handle >> 8)})
        << "the client's PHYs are read once it connects";
    EXPECT_TRUE(stack.callsStartingWith("hci_send_cmd 2032").empty()) << "LE Coded both ways already";

    // Coded PHY in one direction is not enough: transmit at 1 makes the adapter ask for a change.
    // After the handle come 00, the masks 04 and 04, and the options 2 as 02 00.
    readPhy(handle, 1, 3);
    EXPECT_EQ(stack.callsStartingWith("hci_send_cmd 2032"),
              std::vector<std::string>{
                  fmt::format("hci_send_cmd 2032 {:02X}{:02X}0004040200", handle & 0xFF, handle >> 8)});

    // Not the client's connection: reported, never forced.
    readPhy(0x0777, 2, 4);
    EXPECT_EQ(stack.callsStartingWith("hci_send_cmd 2032").size(), 1u);
    // Raw 1, 2 and 3 are reported as 0, 1 and 2, and raw 4 falls back to 0. So 3/3 gives "2/2",
    // 1/3 gives "0/2" and 2/4 gives "1/0".
    EXPECT_EQ(phys, (std::vector<std::string>{"2/2", "0/2", "1/0"}));
}

TEST_F(LeLink, TheBrEdrLimitIsSentOnceAndAppliedByAReset) {
    EXPECT_TRUE(stack.callsStartingWith("hci_send_cmd FCEE").empty());
    adapter->setBrEdrMaxTxPower(19);
    stack.settle();
    EXPECT_TRUE(stack.callsStartingWith("hci_send_cmd").empty()) << "the stored value queues nothing";

    // A new regulatory limit goes out when the stack is ready; the controller refuses it and is
    // reset all the same, and the ready stack after that reset sends nothing more.
    WirelessRegSettings::instance()->setBluetoothBrEdrMaxTransmitPower(10);
    stack.setVendorCommandStatus(0xFCEE, 0x12);
    // This reset is the first off and on; the refused command brings the second. That is why four
    // power calls and two LE limits are expected below, but one FCEE command, with 10 as 0A.
    adapter->doHciReset();
    stack.settle();
    stack.advanceTime(5000);
    // The settings instance is shared by the whole process, so the limit is put back for the tests
    // that run later.
    WirelessRegSettings::instance()->setBluetoothBrEdrMaxTransmitPower(bttest::kBrEdrPower);
    EXPECT_EQ(stack.callsStartingWith("hci_send_cmd FCEE"),
              std::vector<std::string>{"hci_send_cmd FCEE 010A"});
    EXPECT_EQ(stack.callsStartingWith("hci_power_control"),
              (std::vector<std::string>{"hci_power_control 0", "hci_power_control 1", "hci_power_control 0",
                                        "hci_power_control 1"}));
    // The LE limit goes at every power-on: three octets, power, 1, power.
    EXPECT_EQ(stack.callsStartingWith("hci_send_cmd FC87"),
              std::vector<std::string>(2, "hci_send_cmd FC87 130113"));
}

TEST_F(LeLink, AResetAfterAStopLeavesTheControllerOff) {
    // The limit's completion comes in after the owner switched Bluetooth off.
    adapter->stop();
    // Length 4 covers the credit, the opcode 0xFCEE low octet first and status 0. After stop()
    // neither this completion nor doHciReset() may power the controller up, so a single
    // "hci_power_control 0" remains.
    stack.injectHciEvent({platform::bt::HCI_EVENT_COMMAND_COMPLETE, 4, 1, 0xEE, 0xFC, 0});
    stack.settle();
    adapter->doHciReset();
    stack.settle();
    EXPECT_EQ(stack.callsStartingWith("hci_power_control"), std::vector<std::string>{"hci_power_control 0"});
}

TEST_F(LeLink, PanRegistersItsRecordAndBnepCarriesOnePacketAtATime) {
    std::vector<std::string> bnep;
    adapter->setBnepCallbacks([&](const std::string& name) { bnep.push_back("up " + name); },
                              [&](const std::string& name) { bnep.push_back("down " + name); });
    // An empty record still starts the server call but registers nothing with SDP.
    adapter->startPanServer({});
    stack.settle();
    EXPECT_TRUE(stack.callsStartingWith("sdp_register_service").empty());
    adapter->startPanServer({0x35, 0x03, 0x09, 0x00, 0x01});
    stack.settle();
    EXPECT_EQ(stack.callsStartingWith("sdp_register_service").size(), 1u);
    adapter->stopPanServer();
    stack.settle();
    EXPECT_EQ(stack.callsStartingWith("sdp_unregister_service").size(), 1u);

    const std::uint16_t cid = stack.remoteBnepConnect(kLePhone);
    // The second peer gets no "up" of its own, and the packet sent below reaches the first channel
    // alone.
    const std::uint16_t second = stack.remoteBnepConnect({1, 2, 3, 4, 5, 6});
    stack.settle();
    EXPECT_TRUE(stack.networkUp());
    EXPECT_EQ(bnep, std::vector<std::string>{"up bnep0"}) << "one channel only";

    // Longer than one BNEP packet may be here: of the 2000 bytes, 1691 go out, in a single packet.
    stack.networkPacketOut(std::vector<std::uint8_t>(2000, 0xAB));
    stack.settle();
    ASSERT_EQ(stack.bnepSentOn(cid).size(), 1u);
    EXPECT_EQ(stack.bnepSentOn(cid)[0].size(), 1691u);
    EXPECT_TRUE(stack.bnepSentOn(second).empty());

    // The second channel ends first and must add no "down"; the end of the first takes the network
    // down.
    stack.remoteBnepDisconnect(second);
    stack.remoteBnepDisconnect(cid);
    stack.settle();
    EXPECT_FALSE(stack.networkUp());
    EXPECT_EQ(bnep, (std::vector<std::string>{"up bnep0", "down bnep0"}));
}

TEST_F(LeLink, DeviceInformationIsPublishedWithoutTheFourthText) {
    // Six texts go in and five are set: the fourth is skipped without shifting the fifth and
    // sixth, which still land as hardware and software revision. The comparison also fixes the
    // order, with the init call first.
    adapter->setDeviceInformationData({"Maker", "RX5", "1234", "hidden", "B", "4.2"});
    stack.settle();
    EXPECT_EQ(stack.callsStartingWith("device_information"),
              (std::vector<std::string>{"device_information_service_server_init",
                                        "device_information_service_server_set_manufacturer_name Maker",
                                        "device_information_service_server_set_model_number RX5",
                                        "device_information_service_server_set_serial_number 1234",
                                        "device_information_service_server_set_hardware_revision B",
                                        "device_information_service_server_set_software_revision 4.2"}));
}
