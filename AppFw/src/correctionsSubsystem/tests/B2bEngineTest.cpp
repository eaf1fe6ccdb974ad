#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "RecordingRtcm3Client.h"
#include "Rtcm3TestFrames.h"
#include "correctionsSubsystem/b2b/BeiDouB2bEngine.h"

namespace b2bengine {

// A B2b frame as the module delivers it: satellite number (6 bits), 6 reserved bits, then the
// message type and data, i.e. the body of a 4077 frame after its message number.
std::vector<unsigned> navFrame(unsigned prn, const std::vector<std::uint8_t>& rtcm, bool flag25 = false) {
    std::vector<unsigned> w(16, 0);
    auto setBit = [&](int at) { w[at / 32] |= 1u << (31 - at % 32); };
    for (int i = 0; i < 6; ++i) {
        if (prn >> (5 - i) & 1u) setBit(i);
    }
    if (flag25) w[0] |= 1u << 25;
    const int bodyBits = static_cast<int>(rtcm.size() - 6) * 8 - 12;
    for (int i = 0; i < std::min(bodyBits, B2bConverter::kMessageBits); ++i) {
        const int src = 3 * 8 + 12 + i;
        if (rtcm[src / 8] >> (7 - src % 8) & 1u) setBit(12 + i);
    }
    return w;
}

// Mask with IOD SSR 1, IODP 5: BeiDou 1..40.
std::vector<std::uint8_t> mask() {
    FrameBuilder b(4077);
    b.put(1, 6).put(1000, 17).put(0, 4).put(1, 2).put(5, 4);
    const std::uint64_t bds = ((1ull << 40) - 1) << 23;
    b.put(static_cast<std::uint32_t>(bds >> 32), 31).put(static_cast<std::uint32_t>(bds), 32);
    b.put(0, 37 * 3);
    return b.frame();
}

std::vector<std::uint8_t> orbits() {
    FrameBuilder b(4077);
    b.put(2, 6).put(86390, 17).put(0, 4).put(1, 2);
    for (unsigned slot : {5u, 7u, 20u, 0u, 0u, 0u}) {  // six blocks, slot 0 empty
        b.put(slot, 9).put(100 + slot, 10).put(0, 3).putSigned(10, 15).putSigned(-1, 13).putSigned(2, 13).put(9, 6);
    }
    return b.frame();
}

struct B2bHarness {
    Rtcm3Harness h;
    BeiDouB2bEngine engine{std::shared_ptr<NAV_Decoder>(&h.front, [](NAV_Decoder*) {})};
    void put(unsigned prn, const std::vector<std::uint8_t>& rtcm, bool flag25 = false) {
        const auto w = navFrame(prn, rtcm, flag25);
        engine.putData(w.data(), prn, static_cast<int>(w.size()));
    }
};

}  // namespace b2bengine
using namespace b2bengine;

TEST(B2bEngine, FramesReachTheSsrDecoderAsTheirRtcmForm) {
    Rtcm3Harness direct;
    direct.feed(mask());
    direct.feed(orbits());
    B2bHarness e;
    e.put(59, mask());
    e.put(59, orbits());
    ASSERT_EQ(direct.client.orbits.size(), 1u);
    ASSERT_EQ(e.h.client.orbits.size(), 1u);
    const auto& a = direct.client.orbits[0].rec;
    const auto& b = e.h.client.orbits[0].rec;
    ASSERT_EQ(b.numSat, 3);
    EXPECT_EQ(b.epochTime, a.epochTime);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.sat[i].sat, a.sat[i].sat);
        EXPECT_EQ(b.sat[i].iod, a.sat[i].iod);
        EXPECT_DOUBLE_EQ(b.sat[i].radial, a.sat[i].radial);
    }
    EXPECT_EQ(e.h.kernel.decodeErrors(), 0u);
}

TEST(B2bEngine, FrameLayout) {
    B2bConverter c;
    const auto w = navFrame(3, orbits());
    ASSERT_EQ(c.putdata(3, 0, w.data(), 16), 1);
    ASSERT_EQ(c.total, 66);
    EXPECT_EQ(c.frame[0], 0xD3);
    EXPECT_EQ(c.frame[1], 0);
    EXPECT_EQ(c.frame[2], 60);
    EXPECT_EQ((c.frame[3] << 4) | (c.frame[4] >> 4), 4077);
    // Message type 2 follows the message number; the 6 fill bits after the 462 copied ones are zero.
    EXPECT_EQ(((c.frame[4] & 0x0F) << 2) | (c.frame[5] >> 6), 2);
    EXPECT_EQ(c.frame[62] & 0x3F, 0);
    const unsigned crc = crc24q(0, reinterpret_cast<const char*>(c.frame), 63 * 8);
    EXPECT_EQ((c.frame[63] << 16) | (c.frame[64] << 8) | c.frame[65], static_cast<int>(crc));
}

TEST(B2bEngine, SatelliteSelection) {
    B2bConverter c;
    const auto w = navFrame(59, mask());
    // The first frame is taken whatever its satellite; another satellite right after is not.
    EXPECT_EQ(c.putdata(59, 0, w.data(), 16), 1);
    EXPECT_EQ(c.putdata(60, 0, w.data(), 16), 0);
    EXPECT_EQ(c.total, 0);
    EXPECT_EQ(c.putdata(59, 0, w.data(), 16), 1);  // the current one resets the count
    for (int i = 1; i <= 30; ++i) {
        EXPECT_EQ(c.putdata(60, 0, w.data(), 16), 0) << i;
    }
    EXPECT_EQ(c.putdata(60, 0, w.data(), 16), 1);  // the 31st in a row
    EXPECT_EQ(c.currentPrn, 60);
    EXPECT_EQ(c.putdata(59, 0, w.data(), 16), 0);
    // A later time than 5 s after the last converted frame switches at once.
    EXPECT_EQ(c.checkBdsInfo({59, 6}), 1);
    EXPECT_EQ(c.currentPrn, 59);

    // Bit 25 of the first word, and frames too short to hold the message, are dropped.
    B2bConverter d;
    const auto flagged = navFrame(59, mask(), true);
    EXPECT_EQ(d.putdata(59, 0, flagged.data(), 16), 0);
    EXPECT_EQ(d.putdata(59, 0, w.data(), 14), 0);
    EXPECT_EQ(d.currentPrn, 0);
    EXPECT_EQ(d.putdata(59, 0, w.data(), 15), 1);
}
