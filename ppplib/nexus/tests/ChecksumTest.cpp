/*
 * Checks the four checksum functions against fixed values, then against other implementations on
 * seeded random bytes, and last against the checksums stored in recorded RTCM, SBF and NMEA data.
 * The tests on recorded data also fix the number of frames, blocks or sentences, so a loop that
 * finds too few fails instead of passing unnoticed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "RealStreams.h"
#include "TestSupport.h"
#include "nexus/formats/checksum/crc16.h"
#include "nexus/formats/checksum/crc24q.h"
#include "nexus/formats/checksum/crc8zek.h"
#include "nexus/formats/checksum/xor8.h"
#include "sbf/Sbf.h"
#include "zekMessages/ZekFrame.h"

using namespace nexus::formats;

namespace {
const std::uint8_t* u8(const char* s) { return reinterpret_cast<const std::uint8_t*>(s); }
}  // namespace

TEST(NexusChecksums, PublishedCheckValues) {
    const char* digits = "123456789";
    EXPECT_EQ(crc16(u8(digits), 9, 0), 0x31C3);
    EXPECT_EQ(crc16(u8(digits), 9, 0xFFFF), 0x29B1);
    EXPECT_EQ(crc24q(u8(digits), 9, 0), 0xCDE703u);
    // Step by step from 0: 0x61 becomes 0x85, then 0x85 ^ 0x62 = 0xE7 becomes 0x9F, and 0x9F ^
    // 0x63 = 0xFC becomes 0xF3.
    EXPECT_EQ(crc8zek(u8("abc"), 3, 0), 0xF3);
    EXPECT_EQ(xor8(u8("abc"), 3, 0), 0x60);
    // Without u8 the literal selects the const char* overload.
    EXPECT_EQ(xor8("abc", 3, 0), 0x60);
    // A count of 0 gives the initial value back.
    EXPECT_EQ(crc16(u8(digits), 0, 0x1234), 0x1234);
    EXPECT_EQ(crc24q(u8(digits), 0, 0xABCDEFu), 0xABCDEFu);
    EXPECT_EQ(crc8zek(u8(digits), 0, 0x5A), 0x5A);
    EXPECT_EQ(xor8(u8(digits), 0, 0x5A), 0x5A);
    // Pieces chain into the whole.
    EXPECT_EQ(crc16(u8(digits + 4), 5, crc16(u8(digits), 4, 0)), 0x31C3);
    EXPECT_EQ(crc24q(u8(digits + 2), 7, crc24q(u8(digits), 2, 0)), 0xCDE703u);
}

TEST(NexusChecksums, AgreeWithTheProjectsOwnOnRandomData) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 255);
    // Lengths just below, at and just above 8 and 16 cover the point where xor8 changes from
    // eight-byte words to single bytes.
    for (int n : {1, 7, 8, 9, 15, 16, 17, 63, 1000}) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> d(static_cast<std::size_t>(n));
        for (auto& b : d) b = static_cast<std::uint8_t>(byte(rng));
        EXPECT_EQ(crc16(d.data(), n, 0), sbf::CRC_compute16CCITT(d.data(), d.size()));
        // The overload that takes the seed first wants its length in bits, hence the factor 8.
        EXPECT_EQ(crc24q(d.data(), n, 0), crc24q(0u, reinterpret_cast<const char*>(d.data()), unsigned(n) * 8));
        EXPECT_EQ(crc8zek(d.data(), n, 0), TOLK::tolkChecksum(d.data(), n));
        std::uint8_t x = 0;
        for (auto b : d) x ^= b;
        EXPECT_EQ(xor8(d.data(), n, 0x3C), x ^ 0x3C);
        // x ^ d[0] takes the first byte back out of x; with n = 1 the count is 0 and both sides
        // are 0.
        EXPECT_EQ(xor8(d.data() + 1, n - 1, 0), x ^ d[0]);  // unaligned start
    }
}

TEST(NexusChecksums, EveryRtcmFrameOfRealStreams) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    struct Source {
        const char* file;
        std::size_t frames;
    };
    for (const Source src : {Source{nexustest::kMsm7File, 292}, Source{nexustest::kSsrFile, 7537}}) {
        SCOPED_TRACE(src.file);
        const auto frames = nexustest::rtcmFrames(nexustest::readBytes(data + src.file));
        ASSERT_EQ(frames.size(), src.frames);
        for (const auto& f : frames) {
            const int n = static_cast<int>(f.size()) - 3;
            // The last three bytes of a frame are its CRC, high byte first: 0x12 0x34 0x56 reads
            // as 0x123456.
            const std::uint32_t stored = (std::uint32_t(f[n]) << 16) | (std::uint32_t(f[n + 1]) << 8) | f[n + 2];
            ASSERT_EQ(crc24q(f.data(), n, 0), stored);
            ASSERT_EQ(crc24q(f.data(), n + 3, 0), 0u);  // a frame with its CRC leaves nothing
        }
    }
}

TEST(NexusChecksums, EverySbfBlockOfARealLog) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto bytes = nexustest::readBytes(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
    ASSERT_FALSE(bytes.empty());
    sbf::StreamSplitter splitter;
    splitter.feed(bytes.data(), bytes.size());
    int blocks = 0;
    while (auto piece = splitter.next()) {
        if (!piece->isBlock) continue;
        const auto& b = piece->bytes;
        // Bytes 2 and 3 hold the CRC, low byte first, so 0x34 0x12 reads as 0x1234; it covers the
        // block from byte 4 to its end.
        const std::uint16_t stored = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
        ASSERT_EQ(crc16(b.data() + 4, static_cast<int>(b.size()) - 4, 0), stored) << "block " << blocks;
        ++blocks;
    }
    EXPECT_EQ(blocks, 1857);
}

TEST(NexusChecksums, EveryNmeaSentenceOfARealLog) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    std::ifstream in(data + "/nmea/nmea_mosaic_2020-09-18_all-sentences.nmea");
    ASSERT_TRUE(in);
    std::string line;
    int sentences = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto star = line.rfind('*');
        if (line.empty() || line[0] != '$' || star == std::string::npos) continue;
        const unsigned stored = static_cast<unsigned>(std::stoul(line.substr(star + 1, 2), nullptr, 16));
        // star is an index, so star - 1 is the number of characters between $ and *: with the * at
        // 20 there are 19.
        ASSERT_EQ(xor8(line.data() + 1, static_cast<int>(star) - 1, 0), stored) << line;
        ++sentences;
    }
    EXPECT_EQ(sentences, 1372);
}
