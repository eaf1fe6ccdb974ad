// "AB" and "BL" from BaseVectorCart: the worked examples, solution types, do-not-use values,
// malformed sub-blocks and the real log whose blocks hold no base vector.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ConverterTestSupport.h"
#include "RinexReference.h"
#include "sbfSubsystem/converters/SbfConverterAB.h"
#include "sbfSubsystem/converters/SbfConverterBL.h"

namespace baselinetest {

// The value SBF uses in floating-point fields for "do not use"; the converters must turn it into
// NaN.
constexpr double kDnu = -20000000000.0;

// A BaseVectorCart block with `n` sub-blocks of `sbLength` bytes; the first holds the mode and vector.
std::vector<std::uint8_t> baseVectorCart(std::uint32_t tow, std::uint16_t wnc, std::uint8_t n, std::uint8_t mode,
                                         double dx, double dy, double dz, std::uint8_t sbLength = 52) {
    sbf::BlockWriter w(4043, 0, tow, wnc);
    // Sub-blocks start at byte 16, so the mode lies 2 bytes and the vector 4 bytes into the first
    // one. The vector therefore needs a sub-block of at least 4 + 3 * 8 = 28 bytes.
    w.u1(14, n).u1(15, sbLength);
    if (n > 0)
        w.u1(18, mode).f8(20, dx).f8(28, dy).f8(36, dz);
    w.reserve(16 + std::size_t(n) * sbLength);
    return w.finish();
}

// Feeds blocks to both converters through one notification centre and gathers their messages, and
// the types they withdraw, in zek.
struct BaselineRig {
    convtest::ZekCentre zek;
    std::shared_ptr<zek::NotificationCenter> sbf = std::make_shared<zek::NotificationCenter>();
    SbfConverterBL bl;  // created first, as in the converter list
    SbfConverterAB ab;
    // BL subscribes first, which is why its message is expected ahead of AB's for the same block.
    BaselineRig() {
        bl.subscribe(sbf);
        ab.subscribe(sbf);
    }
    ~BaselineRig() {
        ab.unsubscribe(sbf);
        bl.unsubscribe(sbf);
    }
    // The flags travel beside the block, not in it; they change BL's solution type, for example
    // from 4 to 13 for mode 4.
    void post(std::vector<std::uint8_t> b, std::uint32_t flags = 0) {
        sbf->postNotification(convtest::notify<SbfNotificationBaseVectorCart>(std::move(b), flags));
    }
};

// 12:34:56 UTC: GPS time of week with 18 leap seconds on a Wednesday.
constexpr std::uint32_t kTow = (3 * 86400 + 12 * 3600 + 34 * 60 + 56 + 18) * 1000u;

TEST(SbfConverterBaseline, WorkedExamplesOfBothMessages) {
    BaselineRig rig;
    // AB reverses the vector's sign and rounds to four decimals, so 1.23456 becomes -1.2346, while
    // BL below keeps sign and full precision. The 18 leap seconds in kTow are taken off again to
    // reach 12:34:56. Two sub-blocks still give a single pair of messages.
    rig.post(baseVectorCart(kTow, 2300, 2, 4, 1.23456, -2.0, 3.5));
    auto posted = rig.zek.take();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(int(posted[0]->getType()), 160) << "BL before AB";
    EXPECT_EQ(posted[1]->getMessage(), "AB039,BASLIN,V,123456.00,V,R,-1.2346,2.0000,-3.5000,0.0000,@01\n");

    rig.post(baseVectorCart(123456000, 2300, 1, 4, 1.5, -2.25, 0.125));
    posted = rig.zek.take();
    ASSERT_EQ(posted.size(), 2u);
    // The length of 40 has to be given because the message contains zero bytes; without it the
    // string would end after "BL022".
    const std::string expected("\x42\x4C\x30\x32\x32"
                               "\x00\x00\x00\x00\x00\x00\xF8\x3F"
                               "\x00\x00\x00\x00\x00\x00\x02\xC0"
                               "\x00\x00\x00\x00\x00\x00\xC0\x3F"
                               "\x00\x00\xC0\x7F\x04\x40\xE2\x01\x00\x37\x0A",
                               40);
    EXPECT_EQ(posted[0]->getMessage(), expected);

    rig.post(baseVectorCart(sbf::kDnuU4, sbf::kDnuU2, 0, 0, 0, 0, 0));
    posted = rig.zek.take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->getMessage(), "AB019,BASLIN,N,000000.00,N,@AE\n");
    // The list was not cleared since the rig was built, so this also shows that the two earlier
    // blocks withdrew nothing.
    EXPECT_EQ(rig.zek.invalidated, std::vector<util::notification::TYPE>{util::notification::TYPE(160)});
}

TEST(SbfConverterBaseline, ModesSolutionTypesAndDoNotUseValues) {
    struct Case {
        std::uint8_t mode;
        std::uint32_t flags;
        char letter;
        int solType;  // -1: BL withdrawn
    };
    const Case cases[] = {{4, 0, 'R', 4},  {4, 1, 'R', 13}, {8, 1, 'F', 14}, {5, 0, 'F', 3}, {2, 0, 'C', 2},
                          {6, 0, 'C', 2},  {7, 0, 'R', 4},  {1, 0, 'A', -1}, {10, 0, 'Z', -1}, {3, 0, 'P', -1},
                          {9, 0, 'N', -1}, {0, 0, 'N', -1}, {15, 0, 'N', -1}};
    BaselineRig rig;
    for (const auto& c : cases) {
        rig.zek.invalidated.clear();
        // Tiny values show the sign rule of AB: 0.00001 reversed prints as -0.0000 and -0.00001 as
        // 0.0000. The unusable component prints as nan without suppressing the rest.
        rig.post(baseVectorCart(123456789, 2300, 1, c.mode, 0.00001, kDnu, -0.00001), c.flags);
        const auto posted = rig.zek.take();
        // AB is the last message whether or not BL was posted before it.
        const std::string ab = posted.back()->getMessage();
        // The first ",V," belongs to the time's validity at position 12. Searching from 20 skips
        // it and finds the baseline's, which is followed by the mode letter.
        EXPECT_EQ(ab.substr(ab.find(",V,", 20) + 3, 1), std::string(1, c.letter)) << int(c.mode) << " " << ab;
        EXPECT_NE(ab.find(",-0.0000,nan,0.0000,0.0000,@"), std::string::npos) << ab;
        if (c.solType < 0) {
            EXPECT_EQ(posted.size(), 1u) << int(c.mode);
            EXPECT_EQ(rig.zek.invalidated.size(), 1u) << int(c.mode);
            continue;
        }
        ASSERT_EQ(posted.size(), 2u) << int(c.mode);
        const std::string bl = posted[0]->getMessage();
        EXPECT_EQ(static_cast<unsigned char>(bl[33]), c.solType) << int(c.mode);
        // The time of week 123456789 ms is cut to whole seconds; rounding would give 123457.
        EXPECT_EQ(convtest::valueAt<std::int32_t>(bl, 34), 123456);
        EXPECT_TRUE(std::isnan(convtest::valueAt<double>(bl, 13)));
        EXPECT_EQ(convtest::valueAt<double>(bl, 5), 0.00001);
        convtest::expectFrame(bl, "BL022", 40);
    }
}

// N claims a sub-block that is too short or not there: AB's short form and BL withdrawn, logged;
// a BL without time is withdrawn too.
TEST(SbfConverterBaseline, MalformedSubBlocksCountAsNoBaseline) {
    BaselineRig rig;
    convtest::LogCapture abLog("SbfConverterAB");
    // The block has 68 bytes, while a sub-block length of 200 claims 216.
    auto past = baseVectorCart(kTow, 2300, 1, 4, 1, 2, 3);
    past[15] = 200;  // the sub-block reaches past the block
    // 27 bytes is one short of the 28 that the mode and vector need, the tightest case of a
    // sub-block that is too small.
    const std::vector<std::uint8_t> blocks[] = {baseVectorCart(kTow, 2300, 1, 4, 1, 2, 3, 27), past};
    for (const auto& b : blocks) {
        rig.zek.invalidated.clear();
        rig.post(b);
        const auto posted = rig.zek.take();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0]->getMessage().substr(5, 23), ",BASLIN,V,123456.00,N,@");
        EXPECT_EQ(rig.zek.invalidated.size(), 1u);
    }
    // Two bad blocks in a row give one log line, so a lasting problem does not flood the log.
    EXPECT_EQ(abLog.count("taken as holding no baseline"), 1) << "once a stretch";
    rig.zek.invalidated.clear();
    // Here only the time is missing: AB still reports the vector with its time marked N, but BL is
    // withdrawn.
    rig.post(baseVectorCart(sbf::kDnuU4, 2300, 1, 4, 1, 2, 3));
    const auto posted = rig.zek.take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0]->getMessage().find(",BASLIN,N,000000.00,V,R,-1.0000"), std::string::npos);
    EXPECT_EQ(rig.zek.invalidated.size(), 1u);
}

TEST(SbfConverterBaselineRealData, RealBlocksHoldNoBaseVector) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    BaselineRig rig;
    int blocks = 0;
    for (const auto& piece : sbf::splitStream(convtest::readBytes(data + "/sbf/snippets-mosaic-x5/x5_pvtcart_16epochs.sbf"))) {
        if (!piece.isBlock || sbf::BlockView(piece.bytes).number() != 4043)
            continue;
        ++blocks;
        rig.post(piece.bytes);
        const auto posted = rig.zek.take();
        ASSERT_EQ(posted.size(), 1u);
        const std::string ab = posted[0]->getMessage();
        EXPECT_EQ(ab.substr(0, 15), "AB019,BASLIN,V,");
        // The last 7 characters are ",N,@", two checksum digits and the newline, so the check does
        // not depend on the checksum.
        EXPECT_EQ(ab.substr(ab.size() - 7, 4), ",N,@") << ab;
    }
    EXPECT_EQ(blocks, 16);
    // One withdrawal per block, since the list is never cleared in this test.
    EXPECT_EQ(rig.zek.invalidated.size(), 16u);
}

}  // namespace baselinetest
