#include "bluetoothSubsystem/BtUtils.h"

#include <array>

#include <gtest/gtest.h>

using namespace zek::bluetooth::utils;

TEST(BtUtils, AddressTextsReadByteByByteInTextOrder) {
    using Bytes = std::array<std::uint8_t, 6>;
    const struct {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"00:1A:7D:DA:71:13", {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}},
        {"AA-BB-CC-DD-EE-FF", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"", {0, 0, 0, 0, 0, 0}},
        {"12:34:zz:56:78:9a", {0x12, 0x34, 0, 0, 0, 0}},  // a number that cannot be read ends it
        {"1ff:2", {0xFF, 0x02, 0, 0, 0, 0}},              // low byte of a long number
        {"a:b:c:d:e:f", {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
    };
    for (const auto& c : cases) {
        Bytes bytes;
        bytes.fill(0x55);
        str_to_btaddr(c.text, bytes.data());
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
    const Bytes address{0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    EXPECT_EQ(btaddr_to_str(address.data()), "00:1A:7D:DA:71:13");
    const Bytes zeros{}, ones{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, almost{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_FALSE(is_valid_bt_addr(zeros.data()));
    EXPECT_FALSE(is_valid_bt_addr(ones.data()));
    EXPECT_TRUE(is_valid_bt_addr(almost.data()));
}

TEST(BtUtils, RolesUnitsAndUuids) {
    EXPECT_EQ(role_to_str(0), "master");
    EXPECT_EQ(role_to_str(1), "slave");
    EXPECT_EQ(role_to_str(2), "invalid");
    EXPECT_EQ(to_625_us_units(100), 160);
    EXPECT_EQ(to_1250_us_units(100), 80);
    EXPECT_EQ(to_625_us_units(1), 1);
    EXPECT_EQ(to_625_us_units(65535), static_cast<std::uint16_t>(65535u * 1000u / 625u));
    const std::uint8_t spp[16] = {0x00, 0x00, 0x11, 0x01, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};
    EXPECT_EQ(uuid128_to_str(spp), "00001101-0000-1000-8000-00805F9B34FB");
}
