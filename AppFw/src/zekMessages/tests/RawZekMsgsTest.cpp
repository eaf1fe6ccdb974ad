#include <gtest/gtest.h>

#include "ZekTestUtil.h"
#include "zekMessages/RawZekMsgs.h"

using namespace TOLK;

namespace {
template <class M>
void expectRawTrailer(const M& m) {
    const std::size_t body = m.length + 3;
    ASSERT_EQ(m.zekMsg.size(), body + 3);
    const auto crc = tolkChecksum16(std::string_view(m.zekMsg).substr(0, body));
    EXPECT_EQ(m.cs, crc);
    EXPECT_EQ(bytesOf(m.zekMsg, body), (std::vector<int>{crc & 0xFF, crc >> 8, '\n'}));
}
}  // namespace

TEST(RawMsgs, EmptyLengths) {
    rSZekMsgType rs;
    rs.calcBodySize(rs.record);
    ASSERT_TRUE(rs.generateZekMessage());
    EXPECT_EQ(rs.zekMsg.size(), 10u);
    EXPECT_EQ(rs.zekMsg.substr(0, 5), "rS004");
    expectRawTrailer(rs);

    rDZekMsgType rd;
    rd.calcBodySize(rd.record);
    ASSERT_TRUE(rd.generateZekMessage());
    EXPECT_EQ(rd.zekMsg.substr(0, 5), "rD012");
    expectRawTrailer(rd);

    rXZekMsgType rx;
    rx.calcBodySize(rx.record);
    ASSERT_TRUE(rx.generateZekMessage());
    EXPECT_EQ(rx.zekMsg.substr(0, 5), "rX018");
    expectRawTrailer(rx);

    rVZekMsgType rv;
    rv.calcBodySize();
    ASSERT_TRUE(rv.generateZekMessage());
    EXPECT_EQ(rv.zekMsg.size(), 48u);
    EXPECT_EQ(rv.zekMsg.substr(0, 5), "rV02A");
    expectRawTrailer(rv);

    rEZekMsgType re;
    re.calcBodySize();
    ASSERT_TRUE(re.generateZekMessage());
    EXPECT_EQ(re.zekMsg.substr(0, 5), "rE00A");
    expectRawTrailer(re);  // covers 13 bytes
}

TEST(RawMsgs, RecordsLaidOutLittleEndian) {
    rSZekMsgType rs;
    rs.record.header = 0x0102;
    rSDataType::RawSlotsData sat;
    sat.svid = 7;
    sat.signalCountMinusOne = 1;
    sat.records.resize(2);
    sat.records[1] = {5, -2, 0x11223344, 0x5566, 0x7788, 0x99AABBCC};
    rs.record.satellites.push_back(sat);
    rs.calcBodySize(rs.record);
    EXPECT_EQ(rs.length, 2u + 2 + 30 + 2);
    ASSERT_TRUE(rs.generateZekMessage());
    EXPECT_EQ(bytesOf(rs.zekMsg, 5, 4), (std::vector<int>{0x02, 0x01, 7, 1}));
    EXPECT_EQ(bytesOf(rs.zekMsg, 24, 15), (std::vector<int>{5, 0xFE, 0xFF, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55,
                                                            0x88, 0x77, 0xCC, 0xBB, 0xAA, 0x99}));
    expectRawTrailer(rs);

    rDZekMsgType rd;
    rd.record.systemClockOffsets = {1};
    rDDataType::SvData sv;
    sv.extraSlots = 2;
    sv.slots.resize(3);
    rd.record.svData = {sv, sv};
    rd.record.numSvs = 1;  // only the first record is framed
    rd.calcBodySize(rd.record);
    EXPECT_EQ(rd.length, 16u + 2 + 6 + 42 + 2);
    ASSERT_TRUE(rd.generateZekMessage());
    expectRawTrailer(rd);

    rXZekMsgType rx;
    rXDataType::SvData xs;
    xs.signals.resize(2);
    rx.record.svData = {xs, xs, xs};
    rx.record.clockDrift = -1.0f;
    rx.numSvs = 2;
    rx.calcBodySize(rx.record);
    EXPECT_EQ(rx.length, 22u + 2 * (10 + 28) + 2);
    ASSERT_TRUE(rx.generateZekMessage());
    EXPECT_EQ(bytesOf(rx.zekMsg, 5 + 18, 4), (std::vector<int>{0, 0, 0x80, 0xBF}));
    expectRawTrailer(rx);
}
