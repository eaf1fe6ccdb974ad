/*
 * Checks the coordinate conversions and the 16-bit CRC against a recorded SBF log, using values
 * the receiver itself stored. Both tests split the log into blocks and keep the valid ones. The
 * first pairs Cartesian and geodetic positions by time of week and converts the former to compare
 * with the latter. The second recomputes the CRC of every kept block. Each ends with an exact
 * count, so a log that yields no blocks cannot pass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "TestSupport.h"
#include "imuSubsystem/tools/rbuf.h"
#include "imuSubsystem/tools/xmutils.h"
#include "sbf/Sbf.h"

namespace {

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return testsupport::readRest<std::vector<std::uint8_t>>(in);
}

// Drops the pieces of the stream that are not blocks and keeps the rest in log order. The bytes
// are moved out of the split result, which the loop keeps alive until it ends.
std::vector<std::vector<std::uint8_t>> validBlocks(const std::string& path) {
    std::vector<std::vector<std::uint8_t>> blocks;
    for (auto& piece : sbf::splitStream(readBytes(path))) {
        if (piece.isBlock) {
            blocks.push_back(std::move(piece.bytes));
        }
    }
    return blocks;
}

const char* const kMosaicLog = "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";

}  // namespace

TEST(XmRealData, GeodeticConversionsMatchTheReceiversPvtGeodetic) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto blocks = validBlocks(data + kMosaicLog);
    // Keyed by time of week so the two block types can be paired whatever their order in the log;
    // a repeated time replaces the earlier entry.
    std::map<std::uint32_t, std::array<double, 3>> cartesian, geodetic;
    for (const auto& b : blocks) {
        const sbf::BlockView v(b);
        const auto number = v.number();
        const auto tow = v.tow();
        if (!number || !tow) {
            continue;
        }
        // Both position blocks hold their three doubles at the same offsets, so they are read once
        // before the type is looked at.
        const auto a = sbf::BlockView::valueOf(v.f8(16));
        const auto c = sbf::BlockView::valueOf(v.f8(24));
        const auto h = sbf::BlockView::valueOf(v.f8(32));
        if (!a || !c || !h) {
            continue;
        }
        if (*number == sbf::block::PVTCartesian) {
            cartesian[*tow] = {*a, *c, *h};
        } else if (*number == sbf::block::PVTGeodetic) {
            geodetic[*tow] = {*a, *c, *h};
        }
    }
    int compared = 0;
    double worst = 0;
    for (const auto& [tow, xyzArr] : cartesian) {
        const auto g = geodetic.find(tow);
        if (g == geodetic.end()) {
            continue;
        }
        double xyz[3] = {xyzArr[0], xyzArr[1], xyzArr[2]};
        double out[3][3];
        ecef2LLA(xyz, out[0]);
        ecef2LLAcombi(xyz, out[1]);
        ecef2LLArtk(xyz, out[2]);
        const double radius = 6378137.0;
        // All three conversions are held to the same reference, and only the largest error over
        // all epochs is kept.
        for (const auto& o : out) {
            // Horizontal error in metres from the angle differences, and the height error.
            const double north = (o[0] - g->second[0]) * radius;
            // Meridians converge towards the poles, so a longitude difference is scaled by the
            // cosine of the latitude.
            const double east = (o[1] - g->second[1]) * radius * std::cos(g->second[0]);
            worst = std::fmax(worst, std::sqrt(north * north + east * east + std::pow(o[2] - g->second[2], 2)));
        }
        ++compared;
    }
    EXPECT_EQ(compared, 42);
    EXPECT_LT(worst, 0.01);
}

TEST(XmRealData, Crc16MatchesEveryStoredSbfCrc) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto blocks = validBlocks(data + kMosaicLog);
    int compared = 0;
    for (const auto& b : blocks) {
        // The stored CRC is little-endian: bytes 0x34, 0x12 read as 0x1234.
        const std::uint16_t stored = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
        // The sum starts at byte 4, after the two leading bytes and the CRC field itself, hence
        // the length less 4.
        EXPECT_EQ(CRC2::crc16(0, b.data() + 4, static_cast<int>(b.size()) - 4), stored);
        ++compared;
    }
    EXPECT_EQ(compared, 1857);
}
