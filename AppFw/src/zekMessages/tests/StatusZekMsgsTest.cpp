#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZekTestUtil.h"
#include "zekMessages/StatusZekMsgs.h"
#include "zekMessages/ZekFrame.h"

using namespace TOLK;

namespace {

struct Agc {
    std::uint8_t id;
    std::int8_t gain;
    std::uint8_t var;
};

std::vector<std::uint8_t> receiverStatus(std::uint32_t tow, std::uint32_t upTime, std::uint8_t temperature,
                                         const std::vector<Agc>& agc) {
    sbf::BlockWriter w(4014, 2, tow, 2300);
    w.u4(16, upTime).u1(28, static_cast<std::uint8_t>(agc.size())).u1(31, temperature);
    for (std::size_t i = 0; i < agc.size(); ++i)
        w.u1(32 + 4 * i, agc[i].id).i1(33 + 4 * i, agc[i].gain).u1(34 + 4 * i, agc[i].var).u1(35 + 4 * i, 0);
    return w.finish();
}

std::vector<std::uint8_t> qualityInd(const std::vector<std::uint16_t>& indicators) {
    sbf::BlockWriter w(4082, 0, 0, 0);
    w.u1(14, static_cast<std::uint8_t>(indicators.size()));
    for (std::size_t i = 0; i < indicators.size(); ++i)
        w.u2(16 + 2 * i, indicators[i]);
    return w.finish();
}

// The text frame must carry its own length and checksum.
void expectTextFrame(const std::string& f, const std::string& id) {
    ASSERT_GE(f.size(), 8u);
    EXPECT_EQ(f.substr(0, 2), id);
    EXPECT_EQ(std::stoul(f.substr(2, 3), nullptr, 16), f.size() - 6);
    EXPECT_EQ(f.substr(f.size() - 3),
              hexOf(tolkChecksum(std::string_view(f).substr(0, f.size() - 3))) + "\n");
}

}  // namespace

TEST(StatusMsgs, XXWithoutAgcAndQualityCarryOver) {
    XXZekMsg xx([] { return std::string("1d02h03m04s"); });
    const auto status = receiverStatus(123456, 10, 100, {});
    const auto noQuality = qualityInd({0x0301});  // type 1 only: keeps the last quality (0)
    ASSERT_TRUE(xx.generateZekMessage(sbf::BlockView(status), sbf::BlockView(noQuality)));
    expectTextFrame(xx.zekMsg, "XX");
    EXPECT_EQ(xx.zekMsg.substr(5, xx.zekMsg.size() - 8), ",4,1d02h03m04s,   123456,0.0,0,,0,@");

    const auto quality = qualityInd({0x0201, 0x0A00});
    ASSERT_TRUE(xx.generateZekMessage(sbf::BlockView(status), sbf::BlockView(quality)));
    EXPECT_EQ(xx.zekMsg.substr(5, xx.zekMsg.size() - 8), ",4,1d02h03m04s,   123456,0.0,0,,10,@");
    ASSERT_TRUE(xx.generateZekMessage(sbf::BlockView(status), sbf::BlockView(noQuality)));
    EXPECT_NE(xx.zekMsg.find(",10,@"), std::string::npos);
}

TEST(StatusMsgs, XXAgcEntriesInCodeOrder) {
    XXZekMsg xx([] { return std::string("5s"); });
    // Front-end codes 0 (written 10), 3 (written 1) and a second code 3 that is ignored.
    const auto status = receiverStatus(1, 1, 125, {{0x20, -3, 0}, {3, 10, 200}, {0x23, 20, 100}});
    ASSERT_TRUE(xx.generateZekMessage(sbf::BlockView(status), sbf::BlockView(qualityInd({}))));
    expectTextFrame(xx.zekMsg, "XX");
    EXPECT_EQ(xx.zekMsg.substr(5, xx.zekMsg.size() - 8),
              ",4,5s,        1,25.0,2,{8192,138,5,1},{16384,125,5,10},,0,@");
}

TEST(StatusMsgs, BinaryXX) {
    xxZekMsg xx([] { return std::string(); });
    const auto status = receiverStatus(0x01020304, 7, 100, {{1, 0, 100}, {2, 1, 0}});
    ASSERT_TRUE(xx.generateZekMessage(sbf::BlockView(status), sbf::BlockView(qualityInd({0x0500}))));
    const std::string& f = xx.zekMsg;
    EXPECT_EQ(f.substr(0, 5), "xx02A");  // L = 42 with two entries
    ASSERT_EQ(f.size(), 5u + 41 + 2);
    EXPECT_EQ(bytesOf(f, 5, 6), (std::vector<int>{4, 3, 2, 1, 35, 0}));
    EXPECT_EQ(bytesOf(f, 11, 10),
              (std::vector<int>{0, 0x0A, 2, 0x00, 0x40, 0, 0, 128, 0, 5}));    // code 1 -> 2
    EXPECT_EQ(bytesOf(f, 21, 3), (std::vector<int>{0, 0x0A, 17}));             // code 2 -> 17
    EXPECT_EQ(bytesOf(f, 31, 6), (std::vector<int>{1, 6, 0, 0, 0, 0}));        // 0.0 degrees
    EXPECT_EQ(bytesOf(f, 37, 6), (std::vector<int>{2, 6, 0x58, 0x1B, 0, 0}));  // 7000 ms
    EXPECT_EQ(bytesOf(f, 43, 3), (std::vector<int>{0x0B, 3, 5}));
    EXPECT_EQ(static_cast<unsigned char>(f[46]), tolkChecksum(std::string_view(f).substr(0, 46)));
}

TEST(StatusMsgs, X1Bands) {
    X1ZekMsg x1;
    sbf::BlockWriter none(4092, 0, 0, 0);
    none.u1(14, 0).u1(16, 3);
    ASSERT_TRUE(x1.generateZekMessage(sbf::BlockView(none.finish())));
    expectTextFrame(x1.zekMsg, "X1");
    EXPECT_EQ(x1.zekMsg.substr(5, x1.zekMsg.size() - 8), ",0,3,0,@");

    sbf::BlockWriter one(4092, 0, 0, 0);
    one.u1(14, 1).u1(16, 0).u4(20, 1575420000).u2(24, 5).u1(26, 2);
    ASSERT_TRUE(x1.generateZekMessage(sbf::BlockView(one.finish())));
    expectTextFrame(x1.zekMsg, "X1");
    EXPECT_EQ(x1.zekMsg.substr(5, x1.zekMsg.size() - 8), ",0,0,1,{{1575420000,05,02}},@");

    // A count beyond the block's end lists only the bands that are there.
    sbf::BlockWriter cut(4092, 0, 0, 0);
    cut.u1(14, 9).u1(16, 0).u4(20, 1).u2(24, 2).u1(26, 3).reserve(28);
    const auto bytes = cut.finish();
    ASSERT_TRUE(x1.generateZekMessage(sbf::BlockView(bytes.data(), 28)));
    EXPECT_EQ(x1.zekMsg.substr(5, x1.zekMsg.size() - 8), ",0,0,9,{{1,02,03}},@");
}
