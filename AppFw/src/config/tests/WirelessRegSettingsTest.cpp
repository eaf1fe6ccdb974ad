#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/WirelessRegSettings.h"

namespace {

class WirelessRegFile : public ::testing::Test {
  protected:
    WirelessRegSettings load() {
        return WirelessRegSettings([this] { return path; });
    }
    void write(const std::string& text) { testsupport::writeFile(path, text); }
    std::string read() const { return testsupport::readFile(path); }

    testsupport::TempDir dir{"wireless-reg"};
    std::string path = dir.path() + "/wireless_reg.toml";
};

TEST_F(WirelessRegFile, WithoutALocationDefaultsHoldAndSetsStayInMemory) {
    WirelessRegSettings store([] { return std::string(); });
    EXPECT_EQ(store.getBluetoothBrEdrMaxTransmitPower(), 20);
    EXPECT_EQ(store.getBluetoothLEMaxTransmitPower(), 19);
    EXPECT_EQ(store.getBluetoothFeLoss(), -1);
    EXPECT_EQ(store.getWiFiCountryCode(), "global(00)");
    EXPECT_FALSE(store.setBluetoothFeLoss(3));
    EXPECT_EQ(store.getBluetoothFeLoss(), 3);
}

TEST_F(WirelessRegFile, LoadTakesOnlyValuesOfTheRightKind) {
    const struct {
        const char* file;
        int brEdr;
        const char* country;
    } cases[] = {
        {"max_bt_tx_pwr = 12.0\n", 12, "global(00)"},
        {"max_bt_tx_pwr = 12.5\n", 20, "global(00)"},
        {"max_bt_tx_pwr = 3000000000\n", 20, "global(00)"},
        {"max_bt_tx_pwr = true\n", 1, "global(00)"},
        {"wifi_country = 5\n", 20, "global(00)"},
        {"wifi_country = 'DE'\nmax_bt_tx_pwr = -4\n", -4, "DE"},
        {"this is [ not toml", 20, "global(00)"},
    };
    for (const auto& c : cases) {
        write(c.file);
        const auto store = load();
        EXPECT_EQ(store.getBluetoothBrEdrMaxTransmitPower(), c.brEdr) << c.file;
        EXPECT_EQ(store.getWiFiCountryCode(), c.country) << c.file;
        EXPECT_EQ(store.getBluetoothLEMaxTransmitPower(), 19) << c.file;
    }
}

TEST_F(WirelessRegFile, EachSetRewritesTheFileWithHeldKeysOnly) {
    auto store = load();
    EXPECT_TRUE(store.setBluetoothLEMaxTransmitPower(10));
    EXPECT_EQ(read(), "max_ble_tx_pwr = 10\n");
    store.setWiFiCountryCode("global(00)");
    EXPECT_EQ(read(), "max_ble_tx_pwr = 10\nwifi_country = 'global(00)'\n");

    // Unknown keys of the file and a broken file are replaced whole.
    write("other = 1\nbt_fe_loss = -1\n");
    auto again = load();
    again.setBluetoothBrEdrMaxTransmitPower(20);
    again.setBluetoothLEMaxTransmitPower(19);
    again.setWiFiCountryCode("global(00)");
    EXPECT_EQ(read(), "bt_fe_loss = -1\nmax_ble_tx_pwr = 19\nmax_bt_tx_pwr = 20\nwifi_country = 'global(00)'\n");

    // A single quote needs the double-quoted form, and loads back unchanged.
    again.setWiFiCountryCode("it's");
    EXPECT_NE(read().find("wifi_country = \"it's\""), std::string::npos) << read();
    EXPECT_EQ(load().getWiFiCountryCode(), "it's");
}

}  // namespace
