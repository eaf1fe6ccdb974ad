#include <stdexcept>

#include <gtest/gtest.h>

#include "ZekTestUtil.h"
#include "zekMessages/ZekMsgBuilders.h"

using namespace TOLK;

TEST(FixedRecordMsg, ReceiverTimeFrameAndComparison) {
    RcvTimeZekMsg a, b;
    EXPECT_TRUE(a.hasEqualData(b));  // both untouched
    a.data.timeOfDay = 0x01020304;
    ASSERT_TRUE(a.generateZekMessage());
    EXPECT_EQ(a.zekMsg.size(), 11u);
    EXPECT_EQ(a.zekMsg.substr(0, 5), "~~005");
    EXPECT_EQ(bytesOf(a.zekMsg, 5, 4), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(static_cast<unsigned char>(a.zekMsg[9]), tolkChecksum(std::string_view(a.zekMsg).substr(0, 9)));
    EXPECT_EQ(a.zekMsg.back(), '\n');

    // Same time of day, but one generated and one not: the checksum bytes differ.
    b.data.timeOfDay = a.data.timeOfDay;
    EXPECT_FALSE(b.hasEqualData(a));
    b.copy(a);
    EXPECT_TRUE(b.hasEqualData(a));
    EXPECT_EQ(b.zekMsg, a.zekMsg);
}

TEST(FixedRecordMsg, DateLeavesValidityOut) {
    RcvDateZekMsg d;
    d.data.year = 2026;
    d.data.month = 12;
    d.data.day = 17;
    d.data.base = 1;
    d.data.valid = 1;
    ASSERT_TRUE(d.generateZekMessage());
    EXPECT_EQ(d.zekMsg.substr(0, 5), "RD006");
    EXPECT_EQ(bytesOf(d.zekMsg, 5), (std::vector<int>{2026 & 0xFF, 2026 >> 8, 12, 17, 1, d.data.cs, '\n'}));

    EpochEndZekMsg ee;
    ASSERT_TRUE(ee.generateZekMessage());
    EXPECT_EQ(ee.zekMsg.size(), 7u);
    EXPECT_EQ(ee.zekMsg.substr(0, 5), "||001");
}

TEST(HandBuiltMsg, LengthsFollowTheirRules) {
    EventZekMsg ev;
    ev.calcBodySize();
    ASSERT_TRUE(ev.generateZekMessage());
    EXPECT_EQ(ev.length, 6);
    EXPECT_EQ(ev.zekMsg.size(), 5u + 5 + 2);

    ev.text = std::string(70, 'x');  // longer than the field: cut at 64
    ev.calcBodySize();
    ASSERT_TRUE(ev.generateZekMessage());
    EXPECT_EQ(ev.zekMsg.substr(0, 5), "==046");
    EXPECT_EQ(ev.zekMsg.size(), 5u + 5 + 64 + 2);

    BBZekMsg bb;
    bb.calcBodySize();
    ASSERT_TRUE(bb.generateZekMessage());
    EXPECT_EQ(bb.zekMsg.substr(0, 5), "BB013");
    EXPECT_EQ(bb.zekMsg.size(), 5u + 18 + 2);

    RefStationZekMsg rn;
    rn.calcBodySize();
    ASSERT_TRUE(rn.generateZekMessage());
    EXPECT_EQ(bytesOf(rn.zekMsg), (std::vector<int>{0x52, 0x4E, 0x30, 0x30, 0x33, 0, 0, 0x4C, 0x0A}));

    SolutionTimeZekMsg st;
    st.time = 1;
    st.calcBodySize();
    ASSERT_TRUE(st.generateZekMessage());
    EXPECT_EQ(st.zekMsg.size(), 5u + 7 + 2);

    PWZekMsg pw;
    pw.externalVoltage = 1.0f;  // 0x3F800000
    pw.calcBodySize();
    ASSERT_TRUE(pw.generateZekMessage());
    EXPECT_EQ(pw.zekMsg.substr(0, 5), "PW011");
    EXPECT_EQ(pw.zekMsg.size(), 5u + 16 + 2);
    EXPECT_EQ(bytesOf(pw.zekMsg, 7, 4), (std::vector<int>{0, 0, 0x80, 0x3F}));
}

TEST(HandBuiltMsg, NavStatusChecksItsCount) {
    NavStatusZekMsg ss;
    ss.status = {1, 2, 3};
    ss.satCount = 2;
    ss.solType = 9;
    ss.calcBodySize();
    ASSERT_TRUE(ss.generateZekMessage());
    EXPECT_EQ(bytesOf(ss.zekMsg, 0, 8), (std::vector<int>{'S', 'S', '0', '0', '4', 1, 2, 9}));
    EXPECT_EQ(ss.cs, static_cast<unsigned char>(ss.zekMsg[8]));

    ss.satCount = 4;
    ss.calcBodySize();
    EXPECT_THROW(ss.generateZekMessage(), std::out_of_range);
}

TEST(FileIdMsg, PadsAndCutsTheText) {
    RVFileIdZekMsg rv;
    rv.generateZekMessage();
    EXPECT_EQ(rv.zekMsg.size(), 2u + 3 + 5 + 80 + 2);
    EXPECT_EQ(rv.zekMsg.substr(0, 10), "RV055RLOGF");
    EXPECT_EQ(rv.zekMsg.substr(10, 35), " RVS Stellan Quor Receiver Log File");
    EXPECT_EQ(rv.zekMsg.substr(45, 45), std::string(45, ' '));
    EXPECT_EQ(rv.zekMsg.substr(90), "\r\n");

    rv.text = std::string(80, 'a');
    rv.generateZekMessage();
    EXPECT_EQ(rv.zekMsg.substr(10, 80), std::string(80, 'a'));
    rv.text = std::string(85, 'b');
    rv.generateZekMessage();
    EXPECT_EQ(rv.zekMsg.size(), 92u);
    rv.text = std::string("ab\0cd", 5);
    rv.generateZekMessage();
    EXPECT_EQ(rv.zekMsg.substr(10, 4), "ab  ");
}

TEST(WrappedMsg, FramesDataAsText) {
    WrappingDataZekMsg w;
    w.marker = 'R';
    w.data = {0xD3, 0x00, 0x13};
    ASSERT_TRUE(w.generateZekMessage());
    EXPECT_EQ(w.zekMsg.substr(0, 6), ">>006R");
    EXPECT_EQ(w.zekMsg.substr(9), hexOf(tolkChecksum(std::string_view(w.zekMsg).substr(0, 9))) + "\n");

    w.data.assign(0xFFD, 0);  // L = 0x1000
    EXPECT_FALSE(w.generateZekMessage());
    EXPECT_TRUE(w.zekMsg.empty());
}

TEST(TextMsg, EmptyBodyAndResetAndOversize) {
    CLZekMsg cl;
    cl.length = 2;
    ASSERT_TRUE(cl.generateZekMessage());
    EXPECT_EQ(cl.zekMsg, "CL002" + hexOf(tolkChecksum(std::string_view("CL002"))) + "\n");

    TXZekMsg tx;
    tx.setBody(",hello");
    ASSERT_TRUE(tx.generateZekMessage());
    EXPECT_EQ(tx.zekMsg.substr(0, 11), "TX008,hello");
    tx.reset();
    EXPECT_EQ(tx.length, 0);
    EXPECT_TRUE(tx.zekMsg.empty() && tx.body.empty());

    tx.setBody(std::string(0x1000, 'x'));
    EXPECT_FALSE(tx.generateZekMessage());
    EXPECT_TRUE(tx.zekMsg.empty());
    tx.setBody(std::string(70000, 'x'));  // must not wrap into a small length
    EXPECT_FALSE(tx.generateZekMessage());
}
