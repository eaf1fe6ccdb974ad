/*
 * Checks how the wireless limits and the country code are loaded from a small TOML file and
 * written back on each set. The fixture gives each test its own folder; tests write the file by
 * hand, build a store on it and compare the getters or the file's exact text. The last test stands
 * apart from the fixture and puts a FIFO or a link at the file's path, with the work on a second
 * thread so that a blocked open is noticed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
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
    // An empty path means there is nowhere to save: the set returns false, yet the getter gives
    // the new value.
    WirelessRegSettings store([] { return std::string(); });
    EXPECT_EQ(store.getBluetoothBrEdrMaxTransmitPower(), 20);
    EXPECT_EQ(store.getBluetoothLEMaxTransmitPower(), 19);
    EXPECT_EQ(store.getBluetoothFeLoss(), -1);
    EXPECT_EQ(store.getWiFiCountryCode(), "global(00)");
    EXPECT_FALSE(store.setBluetoothFeLoss(3));
    EXPECT_EQ(store.getBluetoothFeLoss(), 3);
}

TEST_F(WirelessRegFile, LoadTakesOnlyValuesOfTheRightKind) {
    // A float counts only when it is whole (12.0 gives 12, 12.5 leaves the default 20), 3000000000
    // does not fit a 32-bit int, and true reads as 1. A bad value costs only its own key; text
    // that does not parse leaves all defaults.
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
    // This equals the default but is written all the same: a key is held once it was set or
    // loaded, whatever its value.
    store.setWiFiCountryCode("global(00)");
    EXPECT_EQ(read(), "max_ble_tx_pwr = 10\nwifi_country = 'global(00)'\n");

    // Unknown keys of the file and a broken file are replaced whole.
    write("other = 1\nbt_fe_loss = -1\n");
    auto again = load();
    again.setBluetoothBrEdrMaxTransmitPower(20);
    again.setBluetoothLEMaxTransmitPower(19);
    again.setWiFiCountryCode("global(00)");
    // Keys come out in alphabetical order, not in the order of the sets; bt_fe_loss is there
    // because the file held it, though -1 is its default.
    EXPECT_EQ(read(), "bt_fe_loss = -1\nmax_ble_tx_pwr = 19\nmax_bt_tx_pwr = 20\nwifi_country = 'global(00)'\n");

    // A single quote needs the double-quoted form, and loads back unchanged.
    again.setWiFiCountryCode("it's");
    EXPECT_NE(read().find("wifi_country = \"it's\""), std::string::npos) << read();
    EXPECT_EQ(load().getWiFiCountryCode(), "it's");
}

}  // namespace

// A FIFO at the file holds neither the load nor a set, and a link there is never written through:
// the set makes the file afresh.
TEST(WirelessRegFileNames, AFifoOrALinkAtTheFileHoldsNothingAndIsNotWrittenThrough) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a FIFO");
        testsupport::TempDir dir{"wireless-reg"};
        const std::string path = dir / "wireless_reg.toml";
        const std::string outside = dir / "outside.toml";
        testsupport::writeFile(outside, "wifi_country = \"DE\"\n");
        if (link) {
            std::filesystem::create_symlink(outside, path);
        } else {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        WirelessRegSettings store([&] { return path; });
        auto done = std::async(std::launch::async, [&] {
            store.initFromStorage();
            return store.setBluetoothFeLoss(3);
        });
        if (done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            // Opening for both reading and writing does not wait on Linux and gives a blocked
            // reader or writer its other end. It has to come before get(), which would otherwise
            // never return.
            const int peer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
            ::close(peer);
            done.get();
            FAIL() << "it waited on the FIFO";
        }
        EXPECT_TRUE(done.get());
        EXPECT_EQ(testsupport::readFile(outside), "wifi_country = \"DE\"\n");
        // symlink_status does not follow a link, so this fails if the link is still there, even
        // though its target is a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_NE(testsupport::readFile(path).find("bt_fe_loss = 3"), std::string::npos);
    }
}
