/*
 * Checks the SBF library on blocks built in memory, so no log files are needed. BlockWriter makes
 * well-formed blocks, and the tests then read them back through BlockView, or alter copies and
 * pass them to checkBlock and the stream splitter. Expected results come from outside the code
 * under test: literal values, a plain bitwise CRC and carrier frequencies in MHz. The tests share
 * only the sampleBlock helper and no state, so they can run in any order.
 */
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "sbf/Sbf.h"

namespace {

// Different times give blocks that differ in their bytes, which lets the splitter test tell one
// from another.
std::vector<std::uint8_t> sampleBlock(std::uint32_t tow = 123456789, std::uint16_t wnc = 2123) {
    return sbf::BlockWriter(sbf::block::GPSUtc, 0, tow, wnc).i1(sbf::gps_utc::DeltaTLs, 18).reserve(37).finish();
}

TEST(SbfCrc, MatchesTheXmodemCheckValue) {
    // This CRC uses polynomial 0x1021 and starts from 0, which is why empty input gives 0 below.
    EXPECT_EQ(sbf::CRC_compute16CCITT("123456789", 9), 0x31C3);
    EXPECT_EQ(sbf::CRC_compute16CCITT("", 0), 0);
}

// Bit by bit, as the definition reads; every length up to a few eight-byte strides and any tail.
TEST(SbfCrc, AgreesWithTheBitwiseDefinitionAtEveryLength) {
    // 67 is eight strides of 8 plus 3, so the lengths from 0 to 67 meet every remainder from 0 to
    // 7 many times.
    std::vector<std::uint8_t> bytes(67);
    // A fixed seed gives the same bytes on each run, so a failing length can be reproduced. Bits
    // 16 to 23 are used because the low bits of such a generator repeat quickly.
    std::uint32_t seed = 12345;
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        std::uint16_t crc = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Each byte enters at the top of the register; the eight shifts then apply the
            // polynomial whenever a 1 leaves bit 15.
            crc = static_cast<std::uint16_t>(crc ^ (bytes[i] << 8));
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
        }
        EXPECT_EQ(sbf::CRC_compute16CCITT(bytes.data(), n), crc) << n << " bytes";
    }
}

TEST(SbfId, SplitsNumberAndRevision) {
    // The low 13 bits are the number and the top 3 the revision: 0x2FBB is 12219 = 8192 + 4027,
    // hence revision 1. In the same way 4014 + 8192 = 12206.
    EXPECT_EQ(sbf::blockNumber(0x2FBB), 4027);
    EXPECT_EQ(sbf::blockRevision(0x2FBB), 1);
    EXPECT_EQ(sbf::makeId(4014, 1), 12206);
}

TEST(SbfCheck, ClassifiesBlocks) {
    auto good = sampleBlock();
    ASSERT_EQ(good.size(), 40u);  // 37 bytes padded to a multiple of 4

    // The CRC is not recomputed after the change, so expecting BadLength also fixes the order: the
    // length is judged before the CRC.
    auto withLength = [&](std::uint16_t length) {
        auto b = good;
        sbf::putU2(b, sbf::kOffsetLength, length);
        return b;
    };
    auto badCrc = good;
    // One flipped bit beyond the header leaves sync and length valid, so only the CRC can reject
    // the block.
    badCrc[20] ^= 0x01;
    auto noSync = good;
    noSync[1] = 'A';

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // What checkBlock is told it may read, which can be less than the vector holds: 36 of 40
        // bytes must give NeedMore, not an error.
        std::size_t available;
        sbf::BlockCheck expected;
    };
    const Case cases[] = {
        {"good", good, good.size(), sbf::BlockCheck::Ok},
        {"length 10", withLength(10), good.size(), sbf::BlockCheck::BadLength},
        {"length 8", withLength(8), good.size(), sbf::BlockCheck::BadLength},
        {"length 4", withLength(4), good.size(), sbf::BlockCheck::BadLength},
        {"length 0", withLength(0), good.size(), sbf::BlockCheck::BadLength},
        {"cut short", good, good.size() - 4, sbf::BlockCheck::NeedMore},
        {"only the sync", good, 2, sbf::BlockCheck::NeedMore},
        {"bad crc", badCrc, badCrc.size(), sbf::BlockCheck::BadCrc},
        {"no sync", noSync, noSync.size(), sbf::BlockCheck::NoSync},
    };
    for (const auto& c : cases) {
        std::size_t length = 0;
        EXPECT_EQ(sbf::checkBlock(c.bytes.data(), c.available, &length), c.expected) << c.name;
        if (c.expected == sbf::BlockCheck::Ok) {
            EXPECT_EQ(length, c.bytes.size()) << c.name;
        }
    }
}

TEST(SbfView, ReadsFieldsLittleEndianAndChecksBounds) {
    auto block = sbf::BlockWriter(sbf::block::PVTGeodetic, 2, 1000, 2200)
                     .f8(16, -0.5)
                     .f4(40, 47.25f)
                     .u2(76, 0xBEEF)
                     .i4(80, -7)
                     .reserve(95)
                     .finish();
    ASSERT_EQ(block.size(), 96u);
    // The low byte of 0xBEEF comes first.
    EXPECT_EQ(block[76], 0xEF);
    EXPECT_EQ(block[77], 0xBE);

    sbf::BlockView v(block);
    EXPECT_EQ(v.number(), sbf::block::PVTGeodetic);
    EXPECT_EQ(v.revision(), 2);
    EXPECT_EQ(v.length(), 96);
    EXPECT_EQ(v.tow(), 1000u);
    EXPECT_EQ(v.wnc(), 2200);
    EXPECT_EQ(v.f8(16), -0.5);
    EXPECT_EQ(v.f4(40), 47.25f);
    EXPECT_EQ(v.u2(76), 0xBEEF);
    EXPECT_EQ(v.i4(80), -7);
    // Offset 92 takes bytes 92 to 95, the last four of 96; starting at 93 would need byte 96,
    // which is past the end.
    EXPECT_EQ(v.u4(92), 0u);
    EXPECT_FALSE(v.u4(93).has_value());
    EXPECT_FALSE(v.u1(96).has_value());
    // This offset is close to the largest size_t. Adding the field's 8 bytes wraps round to 4, so
    // a bounds check written as offset + size <= length would wrongly accept it.
    EXPECT_FALSE(v.f8(static_cast<std::size_t>(-4)).has_value());
    EXPECT_FALSE(v.sub(90, 7).has_value());
    ASSERT_TRUE(v.sub(90, 6).has_value());
    EXPECT_EQ(v.sub(90, 6)->size(), 6u);

    // With 10 bytes the ID at bytes 4 and 5 is readable, but the time of week at 8 to 11 is not,
    // even though the header still says 96.
    sbf::BlockView shortView(block.data(), 10);
    EXPECT_FALSE(shortView.tow().has_value());
    EXPECT_TRUE(shortView.id().has_value());
}

TEST(SbfView, DoNotUseValuesAreAbsent) {
    auto block = sampleBlock(sbf::kDnuU4, sbf::kDnuU2);
    sbf::BlockView v(block);
    EXPECT_FALSE(v.tow().has_value());
    EXPECT_FALSE(v.wnc().has_value());
    EXPECT_EQ(v.u4(sbf::kOffsetTow), sbf::kDnuU4);  // the raw reader still gives the bits
    EXPECT_FALSE(sbf::BlockView::valueOf(std::optional<double>(sbf::kDnuF8)).has_value());
    EXPECT_FALSE(sbf::BlockView::valueOf(std::optional<float>(sbf::kDnuF4)).has_value());
    EXPECT_FALSE(sbf::BlockView::valueOf(std::optional<std::int16_t>(sbf::kDnuI2)).has_value());
    // Only the exact do-not-use value is dropped; other extreme values come through unchanged.
    EXPECT_EQ(sbf::BlockView::valueOf(std::optional<std::int16_t>(-32767)), -32767);
}

TEST(SbfWavelength, CoversEverySignalWithACarrier) {
    struct Case {
        int signal;
        // The GLONASS frequency number, which shifts the carrier of signals 8 and 11: 1602 + (-7)
        // * 0.5625 = 1598.0625 MHz, and 1246 + 6 * 0.4375 = 1248.625 MHz.
        int k;
        double mhz;
    };
    const Case cases[] = {
        {0, 0, 1575.42},   {1, 0, 1575.42},   {2, 0, 1227.60},   {3, 0, 1227.60},   {4, 0, 1176.45},
        {5, 0, 1575.42},   {6, 0, 1575.42},   {7, 0, 1227.60},   {8, -7, 1598.0625}, {8, 6, 1605.375},
        {9, 0, 1602.0},    {10, 0, 1246.0},   {11, -7, 1242.9375}, {11, 6, 1248.625}, {12, 0, 1202.025},
        {13, 0, 1575.42},  {14, 0, 1176.45},  {15, 0, 1176.45},  {17, 0, 1575.42},  {19, 0, 1278.75},
        {20, 0, 1176.45},  {21, 0, 1207.14},  {22, 0, 1191.795}, {24, 0, 1575.42},  {25, 0, 1176.45},
        {26, 0, 1176.45},  {27, 0, 1278.75},  {28, 0, 1561.098}, {29, 0, 1207.14},  {30, 0, 1268.52},
        {32, 0, 1575.42},  {33, 0, 1575.42},  {34, 0, 1207.14},  {39, 0, 1176.45},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(sbf::GetWavelength_m(c.signal, c.k), 299792458.0 / (c.mhz * 1e6), 1e-12)
            << "signal " << c.signal << " k " << c.k;
    }
    // Non-GLONASS signals ignore the frequency number.
    EXPECT_EQ(sbf::GetWavelength_m(0, 5), sbf::GetWavelength_m(0, 0));
    for (int signal : {16, 18, 23, 31, 35, 36, 37, 38, 40, 63, -1}) {
        // Exactly 0.0 marks a number with no wavelength, so a result has to be tested before it is
        // used as a divisor.
        EXPECT_EQ(sbf::GetWavelength_m(signal, 0), 0.0) << "signal " << signal;
    }
}

TEST(SbfNames, MapBothWays) {
    EXPECT_EQ(sbf::blockNumberOf("EndOfMeas"), 5922);
    EXPECT_EQ(sbf::blockNumberOf("PVTGeodetic"), 4007);
    // Names are matched with case. An unknown name gives an empty optional, an unknown number an
    // empty string.
    EXPECT_FALSE(sbf::blockNumberOf("pvtgeodetic").has_value());
    EXPECT_FALSE(sbf::blockNumberOf("").has_value());
    EXPECT_EQ(sbf::blockName(4014), "ReceiverStatus");
    EXPECT_EQ(sbf::blockName(1), "");
}

TEST(SbfSplitter, SeparatesBlocksFromJunkInOrder) {
    auto a = sampleBlock(1000);
    auto b = sampleBlock(2000);
    auto damaged = sampleBlock(3000);
    damaged[30] ^= 0xFF;
    // The lone '$' stands right before the '$' that opens the first block, so the splitter must
    // give up a false start without losing the real one.
    std::vector<std::uint8_t> stream = {'U', 'S', 'B', '>', '$'};
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), damaged.begin(), damaged.end());
    stream.push_back('\n');
    stream.insert(stream.end(), b.begin(), b.end());
    stream.insert(stream.end(), a.begin(), a.begin() + 20);  // cut off at the end

    auto check = [&](const std::vector<sbf::StreamSplitter::Piece>& pieces) {
        // Leaves only this lambda when the count is wrong, before any piece is indexed.
        ASSERT_EQ(pieces.size(), 5u);
        EXPECT_FALSE(pieces[0].isBlock);
        EXPECT_EQ(pieces[0].bytes.size(), 5u);
        EXPECT_TRUE(pieces[1].isBlock);
        EXPECT_EQ(pieces[1].bytes, a);
        EXPECT_FALSE(pieces[2].isBlock);
        // The damaged block and the newline after it form one run of junk, 40 + 1 = 41 bytes.
        EXPECT_EQ(pieces[2].bytes.size(), damaged.size() + 1);
        EXPECT_EQ(pieces[3].bytes, b);
        EXPECT_FALSE(pieces[4].isBlock);
        EXPECT_EQ(pieces[4].bytes.size(), 20u);
    };
    check(sbf::splitStream(stream));

    // Byte by byte gives the same pieces.
    sbf::StreamSplitter splitter;
    std::vector<sbf::StreamSplitter::Piece> pieces;
    // Finished pieces are drained after each byte. flush() comes only after the last one, since it
    // gives out the 20 bytes still waiting for the rest of their block.
    for (auto byte : stream) {
        splitter.feed(&byte, 1);
        while (auto p = splitter.next()) pieces.push_back(std::move(*p));
    }
    while (auto p = splitter.flush()) pieces.push_back(std::move(*p));
    // Junk may come in several pieces when fed byte by byte; join neighbouring junk.
    std::vector<sbf::StreamSplitter::Piece> joined;
    for (auto& p : pieces) {
        // Only junk next to junk is merged; a valid block always starts a new entry, so the order
        // is kept.
        if (!p.isBlock && !joined.empty() && !joined.back().isBlock) {
            joined.back().bytes.insert(joined.back().bytes.end(), p.bytes.begin(), p.bytes.end());
        } else {
            joined.push_back(std::move(p));
        }
    }
    check(joined);
    EXPECT_EQ(splitter.blocks(), 2u);
    // 5 + 41 + 20 = 66 bytes, the same total however the junk was cut into pieces.
    EXPECT_EQ(splitter.droppedBytes(), 5u + damaged.size() + 1 + 20);
}

}  // namespace
