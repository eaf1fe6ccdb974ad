#include <gtest/gtest.h>

#include <vector>

#include "Rtcm2TestStream.h"
#include "correctionsSubsystem/rtcm2/RTCM_Decoder.h"

namespace {

class Recording : public RTCM_Decoder_Client {
  public:
    void reset() override { ++resets; }
    void updateStatus(const RTCM_Decoder::RTCM_DEC_STATUS* s, tRcvPort) override { statuses.push_back(*s); }
    void update_Message_38(const MSG_VEPOS_GLN38& r, tRcvPort) override { m38.push_back(r); }
    void update_Message_39(const MSG_VEPOS_GLN39& r, tRcvPort) override { m39.push_back(r); }
    void update_Message_44(const MSG_VEPOS_GPS44& r, tRcvPort) override { m44.push_back(r); }
    void update_Message_48(const MSG_VEPOS_GLN48& r, tRcvPort) override { m48.push_back(r); }
    void update_Message_51(const MSG_VEPOS_GPS51& r, tRcvPort) override { m51.push_back(r); }
    void update_Message_52(const MSG_VEPOS_52& r, tRcvPort) override { m52.push_back(r); }
    void update_Message_53(const MSG_VEPOS_53& r, tRcvPort) override { m53.push_back(r); }
    void update_Message_54(const MSG_VEPOS_54& r, tRcvPort) override { m54.push_back(r); }
    void update_Message_55(const MSG_VEPOS_55& r, tRcvPort) override { m55.push_back(r); }
    void update_Message_56(const MSG_VEPOS_56& r, tRcvPort) override { m56.push_back(r); }
    void update_Message_57(const MSG_VEPOS_57& r, tRcvPort) override { m57.push_back(r); }
    void update_Message_58(const MSG_VEPOS_58& r, tRcvPort) override { m58.push_back(r); }
    int resets = 0;
    std::vector<RTCM_Decoder::RTCM_DEC_STATUS> statuses;
    std::vector<MSG_VEPOS_GLN38> m38;
    std::vector<MSG_VEPOS_GLN39> m39;
    std::vector<MSG_VEPOS_GPS44> m44;
    std::vector<MSG_VEPOS_GLN48> m48;
    std::vector<MSG_VEPOS_GPS51> m51;
    std::vector<MSG_VEPOS_52> m52;
    std::vector<MSG_VEPOS_53> m53;
    std::vector<MSG_VEPOS_54> m54;
    std::vector<MSG_VEPOS_55> m55;
    std::vector<MSG_VEPOS_56> m56;
    std::vector<MSG_VEPOS_57> m57;
    std::vector<MSG_VEPOS_58> m58;
};

struct Harness {
    Recording client;
    RTCM_Decoder kernel{nullptr, &client};
    NAV_Decoder front;
    Harness() { front.setDecoder(&kernel, RCV_PORT_DEFAULT); }
    void feed(const Rtcm2Stream& s) { feed(s.bytes()); }
    void feed(const std::vector<unsigned char>& b) { front.putData(b.data(), static_cast<int>(b.size())); }
};

// Bytes that end the stream so the last frame's tail is complete.
Rtcm2Stream& pad(Rtcm2Stream& s) {
    return s.word(0).word(0);
}

}  // namespace

TEST(Rtcm2Framing, HeaderFieldsAtEveryBitOffset) {
    for (int lead = 0; lead < 12; ++lead) {
        SCOPED_TRACE(lead);
        Harness h;
        Rtcm2Stream s(lead);
        s.frame(9, 268, 416, 1, 0, {0x123456, 0x654321}).frame(9, 268, 418, 2, 0, {});
        h.feed(pad(s));
        ASSERT_EQ(h.client.statuses.size(), 2u);
        const auto& st = h.client.statuses[0];
        EXPECT_EQ(st.header.msgType, 9);
        EXPECT_EQ(st.header.refStation, 268);
        EXPECT_EQ(st.header.zCount, 416);
        EXPECT_EQ(st.header.seqNo, 1);
        EXPECT_EQ(st.header.length, 2);
        EXPECT_EQ(st.wordOffset, lead % 6);
        EXPECT_EQ(h.client.statuses[1].framesReceived, 2);
        EXPECT_EQ(h.client.statuses[1].sequenceErrors, 0);
    }
}

TEST(Rtcm2Framing, ComplementedPreambleAfterAWordEndingInOne) {
    Rtcm2Stream s;
    // Find a lead word whose D30 is 1, so the header goes out complemented.
    std::uint32_t lead = 0;
    for (;; ++lead) {
        Rtcm2Stream probe;
        probe.word(lead);
        if (probe.lastBits() & 1) break;
    }
    s.word(lead).frame(3, 688, 100, 5, 0, {0xABCDEF});
    Harness h;
    h.feed(pad(s));
    ASSERT_EQ(h.client.statuses.size(), 1u);
    EXPECT_EQ(h.client.statuses[0].header.refStation, 688);
}

TEST(Rtcm2Framing, SequenceHealthAndShortTypes) {
    Harness h;
    Rtcm2Stream s;
    s.frame(1, 1, 0, 6, 0, {}).frame(1, 1, 0, 7, 0, {}).frame(1, 1, 0, 0, 0, {});
    s.frame(1, 1, 0, 7, 0, {}).frame(1, 1, 0, 1, 0, {});
    s.frame(34, 1, 0, 2, 0, {});
    // A GPS clock message from an unhealthy station is counted, not decoded.
    s.frame(51, 1, 10, 3, 7, DataWords().put(0, 8).put(0, 32).words());
    h.feed(pad(s));
    ASSERT_EQ(h.client.statuses.size(), 7u);
    EXPECT_EQ(h.client.statuses[2].sequenceErrors, 0);
    EXPECT_EQ(h.client.statuses[3].sequenceErrors, 1);  // 0 then 7
    EXPECT_EQ(h.client.statuses[4].sequenceErrors, 2);  // 7 then 1
    EXPECT_EQ(h.client.statuses[5].header.msgType, 65);
    EXPECT_TRUE(h.client.m51.empty());

    RTCM_Decoder::Set.acceptHealth6 = false;
    Rtcm2Stream s6;
    s6.frame(51, 1, 10, 4, 6, DataWords().put(0, 8).put(0, 32).words());
    h.feed(pad(s6));
    EXPECT_TRUE(h.client.m51.empty());
    RTCM_Decoder::initSet();
}

TEST(Rtcm2Framing, ParityFailureDropsTheFrameAndLowersQuality) {
    Harness h;
    Rtcm2Stream s;
    s.frame(1, 1, 0, 1, 0, {0x111111});
    s.word(0x66u << 16 | 1u << 10 | 1u).word(2u << 8 | 2u << 3).word(5).word(6, 4);  // second data word damaged
    s.frame(1, 1, 0, 3, 0, {});
    h.feed(pad(s));
    ASSERT_EQ(h.client.statuses.size(), 2u);
    EXPECT_EQ(h.client.statuses[1].header.seqNo, 3);
    // start-up, good, bad, good: 3 of 4.
    EXPECT_FLOAT_EQ(h.client.statuses[1].quality, 75.0f);
}

TEST(Rtcm2Framing, QualityAfterResetAndNineteenBadEvents) {
    Harness h;
    h.front.reset();
    EXPECT_EQ(h.client.resets, 1);
    for (int i = 0; i < 19; ++i) h.kernel.updateQuality(false);
    EXPECT_NEAR(h.kernel.quality(), 5.0f, 1e-4);
    h.kernel.updateQuality(false);
    EXPECT_NEAR(h.kernel.quality(), 5.0f * 19 / 20, 1e-4);
}

TEST(Rtcm2Framing, FewBytesWaitAndOtherBytesAreDropped) {
    Harness h;
    Rtcm2Stream s;
    s.frame(1, 1, 0, 1, 0, {});
    auto bytes = pad(s).bytes();
    std::vector<unsigned char> noisy;
    for (unsigned char b : bytes) {
        noisy.push_back(0x0A);
        noisy.push_back(b);
        noisy.push_back(0xC5);
    }
    h.feed(std::vector<unsigned char>(noisy.begin(), noisy.begin() + 30));
    EXPECT_TRUE(h.client.statuses.empty());
    h.feed(std::vector<unsigned char>(noisy.begin() + 30, noisy.end()));
    EXPECT_EQ(h.client.statuses.size(), 1u);
}

TEST(Rtcm2Service, GlonassClocksFollowTheMask) {
    Harness h;
    DataWords d;
    d.put(1, 2).put(2, 2).put(0, 20).put(0b10110000000000000000011u, 24);
    for (int i = 0; i < 5; ++i) d.put(1000u + static_cast<unsigned>(i), 18);
    Rtcm2Stream s;
    s.frame(39, 1, 1001, 1, 0, d.words());
    h.feed(pad(s));
    ASSERT_EQ(h.client.m39.size(), 1u);
    const auto& r = h.client.m39[0];
    EXPECT_EQ(r.time, 601);
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.source, 2);
    EXPECT_EQ(r.clk[1], 1001.0);
    EXPECT_EQ(r.clk[4], 1004.0);
    EXPECT_EQ(r.clk[5], 0.0);
    EXPECT_EQ(h.kernel.mask(1), 0b10110000000000000000011u);
}

TEST(Rtcm2Service, ClockMaskZeroLeavesNoValuesForType52) {
    Harness h;
    Rtcm2Stream s;
    s.frame(51, 1, 10, 1, 0, DataWords().put(0, 8).put(0, 32).words());
    s.frame(52, 1, 10, 2, 0, DataWords().put(0, 3).put(51, 6).put(9, 6).putSigned(-3, 9).words());
    h.feed(pad(s));
    ASSERT_EQ(h.client.m52.size(), 1u);
    EXPECT_EQ(h.client.m52[0].issue, 9);
    EXPECT_EQ(h.client.m52[0].values[0], 0);

    // With a mask of two satellites the values are read.
    Rtcm2Stream t;
    t.frame(51, 1, 10, 3, 0, DataWords().put(0, 8).put(0x5u, 32).put(7, 16).put(8, 16).words());
    t.frame(52, 1, 10, 4, 0, DataWords().put(0, 3).put(51, 6).put(9, 6).putSigned(-3, 9).putSigned(4, 9).words());
    t.frame(52, 1, 10, 5, 0, DataWords().put(1, 3).put(51, 6).put(9, 6).words());  // mismatch: dropped
    h.feed(pad(t));
    ASSERT_EQ(h.client.m52.size(), 2u);
    EXPECT_EQ(h.client.m52[1].values[0], -3);
    EXPECT_EQ(h.client.m52[1].values[1], 4);
    ASSERT_EQ(h.client.m51.size(), 2u);
    EXPECT_EQ(h.client.m51[1].clk[1], 8.0);
}

TEST(Rtcm2Service, MultiSystemMasksAndTables) {
    Harness h;
    Rtcm2Stream s;
    // Type 56 for code 3 with twelve mask bits: eight satellites decoded (a frame cannot hold more).
    DataWords d56;
    d56.put(0, 2).put(3, 3).put(0, 1).put(0xFFF00000u, 32);
    for (int k = 0; k < 8; ++k) d56.put(k & 1, 1).put(100 + k, 10).putSigned(-250, 14).putSigned(0, 14).putSigned(500, 14).putSigned(
        -16, 9).putSigned(0, 9).putSigned(0, 9);
    s.frame(56, 1, 0, 1, 0, d56.words());
    // Type 57 for code 2: stored as received, delivered shifted by 5 bits.
    DataWords d57;
    d57.put(0, 2).put(2, 3).put(0, 1).put(0x3u, 32).put(11, 16).put(12, 16);
    s.frame(57, 1, 0, 2, 0, d57.words());
    // Type 58: range 90, step 5: 19 values.
    DataWords d58;
    d58.put(0, 3).put(1, 3).put(10, 7).put(90, 7).put(5, 4);
    for (int i = 0; i < 19; ++i) d58.putSigned(i - 9, 8);
    s.frame(58, 1, 0, 3, 0, d58.words());
    // Type 38, satellite 1 with SF 0 and DX -1.
    DataWords d38;
    d38.put(0, 8).put(1, 24).put(3, 7).putSigned(-1, 13).putSigned(0, 13).putSigned(0, 13).putSigned(1, 6).put(0, 18).put(0, 1);
    s.frame(38, 1, 0, 4, 0, d38.words());
    h.feed(pad(s));

    ASSERT_EQ(h.client.m56.size(), 1u);
    const auto& r56 = h.client.m56[0];
    EXPECT_EQ(r56.iod[7], 107);
    EXPECT_DOUBLE_EQ(r56.px[0], -0.25);
    EXPECT_DOUBLE_EQ(r56.px[1], -1.0);
    EXPECT_DOUBLE_EQ(r56.rx[1], -16 / 16384.0);
    ASSERT_EQ(h.client.m57.size(), 1u);
    EXPECT_EQ(h.client.m57[0].mask, 0x3u << 5);
    EXPECT_EQ(h.kernel.mask(2), 0x3u);
    EXPECT_EQ(h.client.m57[0].clk[1], 12.0);
    ASSERT_EQ(h.client.m58.size(), 1u);
    EXPECT_EQ(h.client.m58[0].values[18], 9);
    EXPECT_EQ(h.client.m58[0].values[19], 0);
    ASSERT_EQ(h.client.m38.size(), 1u);
    EXPECT_DOUBLE_EQ(h.client.m38[0].dx[0], -0.0078125);
    EXPECT_DOUBLE_EQ(h.client.m38[0].ddx[0], 0.0001220703125);
}

TEST(Rtcm2Service, ShortFramesReadZerosAndFlagPresence) {
    Harness h;
    Rtcm2Stream s;
    // Type 44 with three data words: satellite 1 only.
    DataWords d44;
    d44.put(77, 8).putSigned(-32, 11).put(5, 5).put(1, 1).putSigned(64, 11).put(0, 1).putSigned(0, 11).putSigned(-128, 12);
    d44.put(0xFFFFFF, 24);
    s.frame(44, 1, 0, 1, 0, d44.words());
    // Type 53 claiming 35 satellites in a one-word frame.
    s.frame(53, 1, 0, 2, 0, DataWords().put(0, 2).put(1, 3).put(0, 3).put(0xFFFF, 16).words());
    h.feed(pad(s));
    ASSERT_EQ(h.client.m44.size(), 1u);
    const auto& r = h.client.m44[0];
    EXPECT_EQ(r.present[0], 1);
    EXPECT_EQ(r.present[1], 0);
    EXPECT_EQ(r.prn[0], 5);
    EXPECT_DOUBLE_EQ(r.dx[0], -1.0);
    EXPECT_DOUBLE_EQ(r.dt[0], -1.0);
    ASSERT_EQ(h.client.m53.size(), 1u);
    EXPECT_EQ(h.client.m53[0].values[0], 0.0f);
}
