#include <gtest/gtest.h>

#include <vector>

#include "ZekTestUtil.h"
#include "zekMessages/ZekFrame.h"
#include "zekMessages/ZekMsgTypes.h"

using namespace TOLK;

TEST(ZekChecksum, HandWorkedValues) {
    const unsigned char one = 0x01;
    EXPECT_EQ(tolkChecksum(nullptr, 0), 0);
    EXPECT_EQ(tolkChecksum(&one, 1), 0x04);
    EXPECT_EQ(tolkChecksum(std::string_view("abc")), 0xF3);
    // High bits wrap round into the low bits.
    const unsigned char high = 0xC0;
    EXPECT_EQ(tolkChecksum(&high, 1), 0x03);
}

// Byte by byte as the frame defines it (rotate left by two, then add the byte), at every length
// up to a few eight-byte strides, so that every tail and lane is met.
TEST(ZekChecksum, AgreesWithTheBytewiseDefinitionAtEveryLength) {
    std::vector<unsigned char> bytes(67);
    std::uint32_t seed = 7;
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    const auto rotl2 = [](unsigned char c) { return static_cast<unsigned char>((c << 2) | (c >> 6)); };
    for (int n = 0; n <= static_cast<int>(bytes.size()); ++n) {
        unsigned char c = 0;
        for (int i = 0; i < n; ++i)
            c = static_cast<unsigned char>(rotl2(c) ^ bytes[static_cast<std::size_t>(i)]);
        EXPECT_EQ(tolkChecksum(bytes.data(), n), rotl2(c)) << n << " bytes";
    }
}

TEST(ZekChecksum, Crc16IsXmodem) {
    EXPECT_EQ(tolkChecksum16(nullptr, 0), 0);
    EXPECT_EQ(tolkChecksum16(std::string_view("123456789")), 0x31C3);
    EXPECT_EQ(tolkChecksum16(std::string_view("A")), 0x58E5);
}

TEST(ZekFrame, HeaderAndTrailers) {
    std::string f;
    char digits[3];
    ASSERT_TRUE(appendZekHeader(f, "PV", 0xABC, digits));
    EXPECT_EQ(f, "PVABC");
    EXPECT_EQ(std::string(digits, 3), "ABC");

    // Binary: checksum over identifier, digits and payload (L = 5, 4 payload bytes: 9 bytes).
    f.clear();
    appendZekHeader(f, "XY", 5);
    f += std::string("\x01\x02\x03\x04", 4);
    const unsigned char expected = tolkChecksum(std::string_view(f));
    EXPECT_EQ(appendBinaryTrailer(f), expected);
    EXPECT_EQ(f.size(), 11u);
    EXPECT_EQ(bytesOf(f, 9), (std::vector<int>{expected, '\n'}));

    // Text: body of three bytes gives L = 5, "005", checksum over 8 bytes as two hex digits.
    f.clear();
    appendZekHeader(f, "DL", 5);
    f += "abc";
    const unsigned char textCs = tolkChecksum(std::string_view("DL005abc"));
    appendTextTrailer(f);
    EXPECT_EQ(f, "DL005abc" + hexOf(textCs) + "\n");

    // Raw: CRC low byte first.
    f = "rE00A12345678";
    const std::uint16_t crc = tolkChecksum16(std::string_view(f));
    appendRawTrailer(f);
    EXPECT_EQ(bytesOf(f, 13), (std::vector<int>{crc & 0xFF, crc >> 8, '\n'}));
}

TEST(ZekFrame, LengthBeyondTwelveBitsIsRefused) {
    std::string f = "keep";
    EXPECT_TRUE(appendZekHeader(f, "TX", 0xFFF));
    EXPECT_EQ(f, "keepTXFFF");
    f = "keep";
    EXPECT_FALSE(appendZekHeader(f, "TX", 0x1000));
    EXPECT_EQ(f, "keep");
}

TEST(ZekMsgTypes, DescriptorTable) {
    EXPECT_EQ(ZekMsgTypes::all().size(), 151u);
    EXPECT_EQ(ZekMsgTypes::ZEK_PV.idView(), "PV");
    EXPECT_EQ(ZekMsgTypes::ZEK_PV.fixedLength, 46u);
    EXPECT_EQ(ZekMsgTypes::ZEK_RT.idView(), "~~");
    EXPECT_EQ(ZekMsgTypes::ZEK_EE.idView(), "||");
    EXPECT_EQ(ZekMsgTypes::ZEK_EE.fixedLength, 1u);
    EXPECT_EQ(ZekMsgTypes::ZEK_EV.idView(), "==");
    EXPECT_EQ(ZekMsgTypes::ZEK_BS.idView(), "Bs");
    EXPECT_EQ(ZekMsgTypes::ZEK_SS.fixedLength, 2u);
    EXPECT_EQ(ZekMsgTypes::ZEK_SS.itemSize, 1u);
    EXPECT_EQ(ZekMsgTypes::ZEK_FI.itemSize, 5u);
    EXPECT_EQ(ZekMsgTypes::find("::"), &ZekMsgTypes::ZEK_ET);
    EXPECT_EQ(ZekMsgTypes::find("cc")->itemSize, 2u);
    EXPECT_EQ(ZekMsgTypes::find("CC")->itemSize, 6u);
    EXPECT_EQ(ZekMsgTypes::find("BS"), nullptr);  // the text message "BS" has no record
    EXPECT_EQ(ZekMsgTypes::find("wd")->fixedLength, 0u);
}
