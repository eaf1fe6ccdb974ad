// /par/bt and /par/wlan: live adapter state, regulatory limits, settings, and secrets never shown.
#include <string>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "TestTerminal.h"
#include "bluetoothSubsystem/BTstackAdapter.h"
#include "btstack/StandInStack.h"
#include "config/ConfigUtil.h"
#include "tolkInterpreter/PrintParNodes.h"

using tolk::remote::print::trimTrailing;

namespace {

// Settings are changed in the singleton configuration, so the fixture undoes them after each test
// and the tests stay independent of their order.
class PrintParBtWlan : public ::testing::Test {
  protected:
    void SetUp() override { printtest::loadConfig(); }
    // Back to the shared configuration's values.
    void TearDown() override {
        ConfigUtil& c = ConfigUtil::getInstance();
        // These two are removed, not reset: the tests start by expecting the answers of a missing
        // key, "n" for the client's enable and empty text for the Wi-Fi mode.
        c.remove("par.bt.client");
        c.remove("par.wlan.mode");
        for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"par.bt.device.name", "rx"}, {"par.bt.device.mode", "on"}, {"par.bt.device.pincode", "4711"},
                 {"par.bt.svc.a.pos.geo", "{W84}"}, {"par.wlan.ap.name", "ap"}, {"par.wlan.ap.ip", "1.2.3.4"},
                 {"par.wlan.ap.mask", "255.0.0.0"}, {"par.wlan.ap.hidessid", "off"}, {"par.wlan.ap.passwd", "wpw"},
                 {"par.wlan.client.passwd", "wcpw"}}) {
            // The pair of calls covers both a key that a test removed and one whose value it
            // changed.
            c.addString(key, value);
            c.setString(key, value, false);
        }
    }
    std::string answer(const std::string& path, int verbose = 0) { return printtest::printedAt(term, path, verbose); }
    // Uses the same pair of calls as TearDown. A test that stores a new key here must also have it
    // restored or removed there, or the value leaks into later tests.
    void store(const std::string& key, const std::string& value) {
        ConfigUtil& c = ConfigUtil::getInstance();
        c.addString(key, value);
        c.setString(key, value, false);
    }
    TestTerminal term;
};

}  // namespace

TEST_F(PrintParBtWlan, BluetoothDeviceStateAndService) {
    store("par.bt.device.name", "quor");
    store("par.bt.device.mode", "on");
    store("par.bt.device.pincode", "4711");
    // The node leaves the pin code out without failing, while asking for that leaf directly is
    // refused with 7 below. No stack has reported yet, so the address is zeros and the state is
    // empty.
    EXPECT_EQ(answer("/par/bt/device", 1), "0:={addr=\"00:00:00:00:00:00\",mode=on,name=quor,txpower={20,20}}");
    EXPECT_EQ(answer("/par/bt/device/pincode"), "7:");
    EXPECT_EQ(answer("/par/bt/cur/state"), "0:");

    EXPECT_EQ(answer("/par/bt/client/enable"), "0:n");
    // The value is matched without regard to this capital letter: "On" prints as y. A missing key
    // printed as n just before.
    store("par.bt.client.enable", "On");
    EXPECT_EQ(answer("/par/bt/client/enable"), "0:y");

    // With the key gone the position leaf fails with 27 and gives no text.
    ConfigUtil::getInstance().remove("par.bt.svc");
    EXPECT_EQ(answer("/par/bt/svc/a/pos/geo"), "27:");
    // The line end and tab behind the stored text are cut off before printing. A text made up of
    // nothing else, as in the next case, is left as it is.
    store("par.bt.svc.a.pos.geo", "{W84,N1,E2,+3}\n\t");
    EXPECT_EQ(answer("/par/bt/svc/a/pos/geo"), "0:{W84,N1,E2,+3}");
    store("par.bt.svc.a.pos.geo", "\n");
    EXPECT_EQ(answer("/par/bt/svc/a/pos/geo"), "0:\n");
    store("par.bt.svc.a.pos.geo", "{W84}");
    const std::string whole = answer("/par/bt", 1);
    EXPECT_EQ(whole.rfind("0:={client={enable=y},cur={state=},device={addr=", 0), 0u) << whole;
    // Searches the whole node's text for the stored pin code, so a leak through any child would be
    // found.
    EXPECT_EQ(whole.find("4711"), std::string::npos) << whole;

    // The stack reports ready: the adapter's state and the address it read.
    zek::bluetooth::BTstackAdapter::instance();
    // The bytes print in array order as two upper-case hex digits, 0x0A first and 0x5F last, with
    // quotes around the whole.
    const std::uint8_t address[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    platform::bt::standInStack().reportWorking(address);
    EXPECT_EQ(answer("/par/bt/cur/state"), "0:ready");
    EXPECT_EQ(answer("/par/bt/device/addr"), "0:\"0A:1B:2C:3D:4E:5F\"");
    EXPECT_EQ(answer("/par/bt/cur/state/x"), "3:");
}

// Goes from missing values to a real interface and then to the passwords. The steps build on each
// other: the first answers need a configuration without mode and interface.
TEST_F(PrintParBtWlan, WifiModeInterfacesAndSecrets) {
    EXPECT_EQ(answer("/par/wlan/mode"), "0:");
    store("par.wlan.mode", "false");
    EXPECT_EQ(answer("/par/wlan/mode"), "0:off");
    // No interface configured: the missing-value texts.
    EXPECT_EQ(answer("/par/wlan/mac"), "0:00:00:00:00:00:00");
    // The placeholder address comes in quotes, while the address read from an interface further
    // down is printed without them.
    EXPECT_EQ(answer("/par/wlan/client/addr"), "0:\"0.0.0.0\"");
    EXPECT_EQ(answer("/par/wlan/country"), "0:\"global(00)\"");

    // The loopback interface as the client's: its address, and no hardware address.
    ConfigUtil::getInstance().addString("wlan_config.cli_if", "lo");
    // Loopback has a fixed address and needs no wireless hardware, so the lookup gives the same
    // result on different machines.
    ConfigUtil::getInstance().setString("wlan_config.cli_if", "lo", false);
    store("par.wlan.mode", "client");
    EXPECT_EQ(answer("/par/wlan/client/addr"), "0:127.0.0.1");
    EXPECT_EQ(answer("/par/wlan/mac"), "0:00:00:00:00:00:00");
    // TearDown does not cover this section, so the test removes it itself.
    ConfigUtil::getInstance().remove("wlan_config");

    // The value is built from the key, such as "vmask" for mask, so a leaf that reads the wrong
    // key shows up in the comparison.
    for (const char* key : {"name", "ip", "mask", "hidessid"}) {
        store(std::string("par.wlan.ap.") + key, std::string("v") + key);
    }
    // Both passwords get the same text, so one search of the whole Wi-Fi print below checks for
    // the two of them.
    store("par.wlan.ap.passwd", "Mk7qZw");
    store("par.wlan.client.passwd", "Mk7qZw");
    // The password is missing from the node's list and does not make the print fail; addressed
    // directly it is refused with 7.
    EXPECT_EQ(answer("/par/wlan/ap", 1), "0:={hidessid=vhidessid,ip=vip,mask=vmask,name=vname}");
    EXPECT_EQ(answer("/par/wlan/ap/passwd"), "7:");
    EXPECT_EQ(answer("/par/wlan/client/passwd"), "7:");
    const std::string whole = answer("/par/wlan", 1);
    EXPECT_EQ(whole.find("Mk7qZw"), std::string::npos) << whole;
    EXPECT_EQ(whole.rfind("0:={ap={", 0), 0u) << whole;
}

// Only characters at the end are cut, so the tab inside "a\tb\n" stays. A text consisting of
// nothing but such characters is returned unchanged, and an empty one is accepted.
TEST(PrintParBtParts, TrimTrailing) {
    for (const auto& [in, out] : std::initializer_list<std::pair<std::string, std::string>>{
             {"a\n\t", "a"}, {"a\tb\n", "a\tb"}, {"\n", "\n"}, {"", ""}, {"a", "a"}}) {
        std::string text = in;
        trimTrailing(text, "\n\t");
        EXPECT_EQ(text, out);
    }
}
