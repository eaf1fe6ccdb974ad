/*
 * Checks the converters that turn PVT, DOP and covariance blocks into the DP, DO, PI, PO, ST, TO,
 * SP, SV, VE, SG and VG frames. A test builds a rig around one converter, posts raw SBF blocks and
 * reads the frames back by type number and byte offset. DO, PI, ST, TO, SP and SV react to a
 * single block, while DP, PO, VE, SG and VG need two blocks with the same time stamp. The rules
 * that refine the solution type from the notification flags differ between converters, so their
 * case tables look alike but are not interchangeable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "ConverterTestSupport.h"
#include "sbfSubsystem/converters/SbfConverterDO.h"
#include "sbfSubsystem/converters/SbfConverterDP.h"
#include "sbfSubsystem/converters/SbfConverterPI.h"
#include "sbfSubsystem/converters/SbfConverterPO.h"
#include "sbfSubsystem/converters/SbfConverterPV.h"
#include "sbfSubsystem/converters/SbfConverterSG.h"
#include "sbfSubsystem/converters/SbfConverterSP.h"
#include "sbfSubsystem/converters/SbfConverterST.h"
#include "sbfSubsystem/converters/SbfConverterSV.h"
#include "sbfSubsystem/converters/SbfConverterTO.h"
#include "sbfSubsystem/converters/SbfConverterVG.h"
#include "sbfSubsystem/converters/SbfReceiverSolution.h"

namespace pvtfamily {

using Bytes = std::vector<std::uint8_t>;

// The y coordinate is negative so that a lost sign would show. The parameters z, drift and waCorr
// exist for the tests that need an unknown coordinate, an unknown drift or correction bits.
Bytes pvtBlock(std::uint32_t tow, std::uint8_t mode, std::uint8_t revision = 2, double z = 4.8e6,
               float drift = 0.5f, std::uint8_t waCorr = 0) {
    return sbf::BlockWriter(4006, revision, tow, 2100)
        .u1(14, mode)
        .f8(16, 4e6)
        .f8(24, -1e6)
        .f8(32, z)
        .f4(68, drift)
        .u1(75, waCorr)
        .reserve(96)
        .finish();
}
// The arguments are in the order of the DP frame, but the block stores TDOP first, at 18, then
// HDOP and VDOP. Values are in hundredths: 150 is read as 1.5.
Bytes dopBlock(std::uint32_t tow, std::uint16_t hdop, std::uint16_t vdop, std::uint16_t tdop) {
    return sbf::BlockWriter(4001, 0, tow, 2100).u2(18, tdop).u2(20, hdop).u2(22, vdop).reserve(32).finish();
}
Bytes posCovBlock(std::uint32_t tow, float a, float b, float c) {
    return sbf::BlockWriter(5905, 0, tow, 2100).f4(16, a).f4(20, b).f4(24, c).reserve(56).finish();
}
// A covariance block of any number with its Mode and the first three variances.
Bytes covBlock(std::uint16_t number, std::uint32_t tow, std::uint8_t mode, float a, float b, float c,
               std::uint8_t revision = 0) {
    // The mode sits in the covariance block as well, which lets SP, SV and SG find a solution type
    // without a PVT block.
    return sbf::BlockWriter(number, revision, tow, 2100).u1(14, mode).f4(16, a).f4(20, b).f4(24, c).reserve(56).finish();
}
// The cast makes fmt print a number from 0 to 255; a plain char would be taken as a character. The
// range from + count must lie within s.
std::string hexOf(const std::string& s, std::size_t from, std::size_t count) {
    std::string out;
    for (std::size_t i = from; i < from + count; ++i)
        out += fmt::format("{:02X}", static_cast<unsigned char>(s[i]));
    return out;
}

// The base class depends on C, so its members are found only through this->, and the template
// keyword is needed before post.
template <class C>
struct Rig : convtest::ConverterRig<C> {
    void pvt(Bytes b, std::uint32_t flags = 0) {
        this->template post<SbfNotificationPvtCartesian>(std::move(b), flags);
    }
};
using convtest::valueAt;

using convtest::expectFrame;

TEST(DopMessage, PairsDopWithTheSolutionTypeOfItsEpoch) {
    Rig<SbfConverterDP> rig;
    convtest::LogCapture log("SbfConverterDP", Poco::Message::PRIO_DEBUG);
    // HDOP is static and may hold a value from an earlier test, so it is set to a known start.
    SbfConverterDP::setHdop(0);
    EXPECT_EQ(SbfReceiverSolution().getHdop(), 0.0f);
    rig.post<SbfNotificationDop>(dopBlock(1000, 150, 210, 95));
    EXPECT_TRUE(rig.posted(172).empty());
    // HDOP is available to readers as soon as the DOP block arrives, before any DP frame can be
    // posted.
    EXPECT_FLOAT_EQ(SbfReceiverSolution().getHdop(), 1.5f);
    rig.pvt(pvtBlock(1000, 0xC4));  // only the low four bits count
    auto f = rig.posted(172);
    ASSERT_EQ(f.size(), 1u);
    // The header gives the length in hexadecimal: 0x0E is 14, and 5 + 14 + 1 closing byte make 20.
    // Three floats from byte 5 put the solution type at 17.
    expectFrame(f[0], "DP00E", 20);
    EXPECT_FLOAT_EQ(valueAt<float>(f[0], 5), 1.5f);
    EXPECT_FLOAT_EQ(valueAt<float>(f[0], 9), 2.1f);
    EXPECT_FLOAT_EQ(valueAt<float>(f[0], 13), 0.95f);
    EXPECT_EQ(f[0][17], 4);
    EXPECT_EQ(log.count("Data is not ready to publish: timestamp mismatch!"), 1);

    // The other order, the receiver's own solutions, and HDOP 0.
    struct Case {
        std::uint8_t mode;
        std::uint32_t flags;
        int solType;
    } cases[] = {{4, 0x0C, 15}, {5, 0x01, 14}, {4, 0x01, 13}, {1, 0x01, 1}, {1, 0x20, 18}, {10, 0, 17}};
    // Here the PVT comes first and the DOP second. Flag 0x01 changes only some modes: mode 5
    // becomes 14 and mode 4 becomes 13, but mode 1 stays 1.
    std::uint32_t tow = 2000;
    for (const auto& c : cases) {
        tow += 100;
        rig.pvt(pvtBlock(tow, c.mode), c.flags);
        rig.post<SbfNotificationDop>(dopBlock(tow, 0, 100, 100));
        f = rig.posted(172);
        ASSERT_EQ(f.size(), 1u) << int(c.mode);
        EXPECT_EQ(f[0][17], c.solType) << int(c.mode) << " " << c.flags;
        // An HDOP of 0 is a value like any other: it is posted and does not hold the frame back.
        EXPECT_EQ(valueAt<float>(f[0], 5), 0.0f);
    }
    EXPECT_EQ(SbfConverterDP::getHdop(), 0.0f);
}

TEST(DopMessage, NoSolutionWithdrawsAndRefusedBlocksNeverPost) {
    Rig<SbfConverterDP> rig;
    convtest::LogCapture log("SbfConverterDP", Poco::Message::PRIO_INFORMATION);
    rig.post<SbfNotificationDop>(dopBlock(1000, 100, 100, 100));
    // Mode 3 counts as no solution for DP, so the complete epoch withdraws type 172 instead of
    // posting.
    rig.pvt(pvtBlock(1000, 3));  // fixed location
    EXPECT_TRUE(rig.posted(172).empty());
    ASSERT_EQ(rig.zek.invalidated.size(), 1u);
    EXPECT_EQ(rig.zek.invalidated[0], util::notification::TYPE(172));
    EXPECT_EQ(log.count("Invalid solution type!"), 1);

    rig.pvt(pvtBlock(1100, 1));
    rig.post<SbfNotificationDop>(dopBlock(1100, 120, 100, 100));
    EXPECT_EQ(rig.posted(172).size(), 1u);
    // An unknown revision keeps reading Mode; a short DOP block of the epoch posts nothing.
    rig.pvt(pvtBlock(1200, 4, 3));
    rig.post<SbfNotificationDop>(sbf::BlockWriter(4001, 0, 1200, 2100).u2(18, 300).reserve(20).finish());
    EXPECT_TRUE(rig.posted(172).empty());
    // The short block ends where HDOP would begin, so the 1.2 of the previous epoch must survive.
    EXPECT_FLOAT_EQ(SbfConverterDP::getHdop(), 1.2f);
    rig.post<SbfNotificationDop>(dopBlock(1200, 300, 100, 100));
    const auto f = rig.posted(172);
    ASSERT_EQ(f.size(), 1u);
    // Mode 4 comes from the revision 3 block, which was kept while the short DOP block was
    // refused.
    EXPECT_EQ(f[0][17], 4);
}

TEST(ClockDriftMessage, EveryBlockWithAKnownDriftPostsIt) {
    Rig<SbfConverterDO> rig;
    convtest::LogCapture log("SbfConverterDO", Poco::Message::PRIO_WARNING);
    rig.pvt(pvtBlock(1000, 1, 2, 4.8e6, 0.5f));
    // The same time stamp posts again because DO has no epoch gate, and a drift of 0 is a known
    // value.
    rig.pvt(pvtBlock(1000, 1, 0, 4.8e6, 0.0f));
    auto f = rig.posted(171);
    ASSERT_EQ(f.size(), 2u);
    expectFrame(f[0], "DO005", 11);
    // The block gives the drift in parts per million: 0.5 becomes 0.5e-6. Exact comparison works
    // because the test does the same float multiplication.
    EXPECT_EQ(valueAt<float>(f[0], 5), 0.5f * 1e-6f);
    EXPECT_EQ(valueAt<float>(f[1], 5), 0.0f);

    // An unknown drift withdraws the last DO, whereas the refused blocks further down leave it
    // standing.
    rig.pvt(pvtBlock(1100, 1, 2, 4.8e6, sbf::kDnuF4));
    EXPECT_TRUE(rig.posted(171).empty());
    ASSERT_EQ(rig.zek.invalidated.size(), 1u);
    EXPECT_EQ(rig.zek.invalidated[0], util::notification::TYPE(171));
    EXPECT_EQ(log.count("DO value is unknown"), 1);
    // Too short for the drift, or another block under this class: nothing, nothing withdrawn.
    rig.pvt(sbf::BlockWriter(4006, 2, 1200, 2100).u1(14, 1).reserve(68).finish());
    rig.pvt(dopBlock(1200, 1, 1, 1));
    EXPECT_TRUE(rig.posted(171).empty());
    EXPECT_EQ(rig.zek.invalidated.size(), 1u);
}

TEST(PositionInfoMessage, FlagsFromModeCorrectionInfoAndNotification) {
    Rig<SbfConverterPI> rig;
    // Correction bit 0x20 alone clears 0x0001 for mode 4, while 0x40 sets it even for mode 1 and
    // wins when both are present, as in the 0x60 row. For mode 5 with flags 0x82 the result is
    // 0x0001 from the mode plus 0x0010 from the flags.
    struct Case {
        std::uint8_t mode;
        std::uint8_t waCorr;
        std::uint32_t flags;
        std::uint16_t bfield;
    } cases[] = {{4, 0, 0, 0x0001},    {4, 0x20, 0, 0},  {1, 0x40, 0, 0x0001}, {2, 0, 0, 0x0400},
                 {6, 0, 0, 0x0200},    {10, 0, 0, 0},    {5, 0, 0x82, 0x0011}, {8, 0x60, 0, 0x0001}};
    std::uint32_t tow = 1000;
    for (const auto& c : cases) {
        rig.pvt(pvtBlock(tow += 100, c.mode, 2, 4.8e6, 0.5f, c.waCorr), c.flags);
        const auto f = rig.posted(212);
        ASSERT_EQ(f.size(), 1u);
        expectFrame(f[0], "PI003", 9);
        EXPECT_EQ(valueAt<std::uint16_t>(f[0], 5), c.bfield) << int(c.mode) << " " << int(c.waCorr);
    }
    convtest::LogCapture log("SbfConverterPI", Poco::Message::PRIO_ERROR);
    // PI refuses an unknown revision altogether, whereas DP and PO go on converting it.
    rig.pvt(pvtBlock(tow += 100, 4, 3));
    EXPECT_TRUE(rig.posted(212).empty());
    EXPECT_EQ(log.count("Unknown PVT Cartesian"), 1);
    // Do-not-use values still give a PI.
    rig.pvt(pvtBlock(tow += 100, 4, 2, sbf::kDnuF8, sbf::kDnuF4));
    EXPECT_EQ(rig.posted(212).size(), 1u);
}

TEST(CartesianPositionMessage, PairsPositionAndSigmaOfOneEpoch) {
    Rig<SbfConverterPO> rig;
    convtest::LogCapture log("SbfConverterPO", Poco::Message::PRIO_DEBUG);
    rig.post<SbfNotificationPosCovCartesian>(posCovBlock(1000, 1, 2, 6));
    // The covariance is already waiting, so this block completes the epoch. Its flags 0x18 contain
    // two marks and decide the type checked at byte 33.
    rig.pvt(pvtBlock(1000, 5), 0x18);
    auto f = rig.posted(214);
    ASSERT_EQ(f.size(), 1u);
    expectFrame(f[0], "PO01E", 36);
    EXPECT_EQ(valueAt<double>(f[0], 5), 4e6);
    EXPECT_EQ(valueAt<double>(f[0], 13), -1e6);
    EXPECT_EQ(valueAt<double>(f[0], 21), 4.8e6);
    EXPECT_FLOAT_EQ(valueAt<float>(f[0], 29), 3.0f);
    EXPECT_EQ(f[0][33], 16);  // 0x08 before 0x10
    EXPECT_EQ(log.count("SbfConverterPO::convertSbfBlock<SbfNotificationPosCovCartesian> - Data is not ready"), 1);

    // Unknown variances count as 0, a negative sum gives NaN, and both still post.
    rig.pvt(pvtBlock(1100, 8));
    rig.post<SbfNotificationPosCovCartesian>(posCovBlock(1100, sbf::kDnuF4, sbf::kDnuF4, sbf::kDnuF4));
    // A second covariance of the same epoch opens the gate again, which is why two frames are
    // expected for one PVT.
    rig.post<SbfNotificationPosCovCartesian>(posCovBlock(1100, -1, -1, -1));
    f = rig.posted(214);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(valueAt<float>(f[0], 29), 0.0f);
    EXPECT_EQ(f[0][33], 3);
    EXPECT_TRUE(std::isnan(valueAt<float>(f[1], 29)));
    // Revision 3 is converted like revision 0.
    rig.pvt(pvtBlock(1200, 1, 3));
    rig.post<SbfNotificationPosCovCartesian>(posCovBlock(1200, 1, 1, 1));
    EXPECT_EQ(rig.posted(214).size(), 1u);
}

TEST(CartesianPositionMessage, InvalidPositionWithdrawsAndRefusedBlocksNeverPost) {
    Rig<SbfConverterPO> rig;
    rig.pvt(pvtBlock(1000, 3));
    rig.post<SbfNotificationPosCovCartesian>(posCovBlock(1000, 1, 1, 1));
    // An unknown z is treated like a missing solution: each of the two epochs withdraws once.
    rig.pvt(pvtBlock(1100, 1, 2, sbf::kDnuF8));
    rig.post<SbfNotificationPosCovCartesian>(posCovBlock(1100, 1, 1, 1));
    EXPECT_TRUE(rig.posted(214).empty());
    ASSERT_EQ(rig.zek.invalidated.size(), 2u);
    EXPECT_EQ(rig.zek.invalidated[1], util::notification::TYPE(214));

    rig.pvt(pvtBlock(1200, 1));
    rig.post<SbfNotificationPosCovCartesian>(posCovBlock(1200, 1, 1, 1));
    EXPECT_EQ(rig.posted(214).size(), 1u);
    // Held values are not posted again by a block of another number or a short one.
    rig.post<SbfNotificationPosCovCartesian>(posCovBlock(1200, 1, 1, 1));
    // Throws away the repeat that the block above has just posted, so that the final check sees
    // only what the refused blocks cause.
    rig.posted(214);
    rig.post<SbfNotificationPosCovCartesian>(sbf::BlockWriter(5906, 0, 1200, 2100).reserve(56).finish());
    rig.pvt(sbf::BlockWriter(4006, 2, 1200, 2100).u1(14, 1).reserve(32).finish());
    EXPECT_TRUE(rig.posted(214).empty());
}

// The payload is the time of day in 4 bytes, the solution type, and two correction ages of one
// byte each. A block of 84 bytes contains every field set here and is still refused, so the length
// check asks for more than these fields.
TEST(SolutionTimeMessage, TimeTypeAndCorrectionAgeOfEveryBlock) {
    Rig<SbfConverterST> rig;
    // Time is reduced to the day: 345600000 ms is exactly four days, so 0. An unknown week makes
    // it FFFFFFFF even when the time of week is known. Ages go from hundredths to tenths of a
    // second: 150 gives 0x0F, 19 is cut to 1, and 2551 stops at 0xFF. Mode 1 reports no age, and
    // mode 10 fills the second age byte only when flag 0x40 is set.
    struct Case {
        std::uint8_t mode;
        std::uint32_t flags;
        std::uint32_t tow;
        std::uint16_t wnc;
        std::uint16_t age;
        const char* payload;
        unsigned cs;
    } cases[] = {
        {4, 0, 345600000, 2100, 150, "00000000040F0F", 0x70},
        {1, 0, 1000, 2100, 300, "E803000001" "0000", 0xF7},
        {0, 0, 0xFFFFFFFF, 2100, 0, "FFFFFFFF000000", 0xBD},
        {10, 0x10, 86399999, 2100, 65535, "FF5B260511FFFF", 0x2E},
        {10, 0x10, 1000, 2100, 250, "E80300001119" "00", 0x62},
        {10, 0x50, 1000, 2100, 250, "E80300001119" "19", 0},
        {5, 0x01, 1000, 2100, 0, "E80300000E0000", 0},
        {4, 0x01, 1000, 2100, 2550, "E80300000DFFFF", 0},
        {4, 0, 1000, 2100, 2551, "E803000004FFFF", 0},
        {0x84, 0, 1000, 2100, 19, "E80300000401" "01", 0},
        {1, 0x04, 1000, 2100, 300, "E80300000F0000", 0},
        {3, 0, 1000, 65535, 300, "FFFFFFFF000000", 0},
    };
    for (const auto& c : cases) {
        rig.pvt(sbf::BlockWriter(4006, 2, c.tow, c.wnc).u1(14, c.mode).u2(78, c.age).reserve(96).finish(), c.flags);
        const auto f = rig.posted(238);
        ASSERT_EQ(f.size(), 1u);
        expectFrame(f[0], "ST008", 14);
        EXPECT_EQ(hexOf(f[0], 5, 7), c.payload) << int(c.mode) << " " << c.flags;
        // A 0 in the table marks a row without a literal checksum to compare.
        if (c.cs) {
            EXPECT_EQ(static_cast<unsigned char>(f[0][12]), c.cs);
        }
    }
    // Too short for what the dump reads, or another block: nothing.
    rig.pvt(sbf::BlockWriter(4006, 2, 1000, 2100).u1(14, 1).reserve(84).finish());
    rig.pvt(dopBlock(1000, 1, 1, 1));
    EXPECT_TRUE(rig.posted(238).empty());
}

TEST(ClockOffsetMessage, BiasInSecondsAndUnknownBiasWithdrawn) {
    Rig<SbfConverterTO> rig;
    convtest::LogCapture log("SbfConverterTO", Poco::Message::PRIO_WARNING);
    // Only the bias changes between the blocks; the time stays at 1000, which shows that TO posts
    // without waiting for a new epoch.
    const auto withBias = [](double bias) {
        return sbf::BlockWriter(4006, 0, 1000, 2100).u1(14, 1).f8(60, bias).reserve(88).finish();
    };
    // The block gives the bias in milliseconds. 1.0 becomes 0.001 s, whose little-endian double is
    // FCA9F1D24D62503F, and a bias of 0 is posted as a real value.
    struct Case {
        double bias;
        const char* payload;
        unsigned cs;
    } cases[] = {{1.0, "FCA9F1D24D62503F", 0x1B}, {-0.5, "FCA9F1D24D6240BF", 0x18}, {0.0, "0000000000000000", 0xF5}};
    for (const auto& c : cases) {
        rig.pvt(withBias(c.bias));
        const auto f = rig.posted(241);
        ASSERT_EQ(f.size(), 1u);
        expectFrame(f[0], "TO009", 15);
        EXPECT_EQ(hexOf(f[0], 5, 8), c.payload);
        EXPECT_EQ(static_cast<unsigned char>(f[0][13]), c.cs);
    }
    rig.pvt(withBias(sbf::kDnuF8));
    EXPECT_TRUE(rig.posted(241).empty());
    ASSERT_EQ(rig.zek.invalidated.size(), 1u);
    EXPECT_EQ(rig.zek.invalidated[0], util::notification::TYPE(241));
    EXPECT_EQ(log.count("TO value is unknown"), 1);
    // This bias lies just beside the do-not-use value, so the test for unknown must be exact; a
    // tolerance would swallow it.
    rig.pvt(withBias(-19999999999.9));
    const auto f = rig.posted(241);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NEAR(valueAt<double>(f[0], 5), -19999999.9999, 1e-6);
}

TEST(PositionCovarianceMessage, TenCovariancesAndTheRefinedSolutionType) {
    Rig<SbfConverterSP> rig;
    rig.post<SbfNotificationPosCovCartesian>(
        covBlock(5905, 1000, 1, sbf::kDnuF4, sbf::kDnuF4, sbf::kDnuF4));  // the rest stays 0
    auto f = rig.posted(236);
    ASSERT_EQ(f.size(), 1u);
    // 0x2A is 42, and 5 + 42 + 1 make 48. Ten floats from byte 5 put the solution type at 45.
    expectFrame(f[0], "SP02A", 48);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hexOf(f[0], 5 + 4 * i, 4), "0000C07F");
    EXPECT_EQ(valueAt<float>(f[0], 17), 0.0f);
    // For SP the marks 0x04 to 0x20 count only with mode 10, so mode 1 with 0x04 stays 1. Among
    // them 0x10 beats 0x20: flags 0x30 give 17.
    struct Case {
        std::uint8_t mode;
        std::uint32_t flags;
        int solType;
    } cases[] = {{10, 0x04, 15}, {10, 0x08, 16}, {10, 0x30, 17}, {10, 0x20, 18}, {10, 0, 17},
                 {1, 0x04, 1},   {4, 0x01, 13},  {5, 0x01, 14},  {0, 0, 0}};
    for (const auto& c : cases) {
        rig.post<SbfNotificationPosCovCartesian>(covBlock(5905, 1000, c.mode, 1, 2, 3), c.flags);
        f = rig.posted(236);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0][45], c.solType) << int(c.mode) << " " << c.flags;
        EXPECT_EQ(valueAt<float>(f[0], 13), 3.0f);
    }
}

// SV and VE: the PV converter keeps the PVTCartesian that VE pairs with.
struct VelocityRig : Rig<SbfConverterSV> {
    // SbfConverterSV does not store the PVT itself, so without this second converter on the same
    // centre no VE would be posted.
    SbfConverterPV pv;
    VelocityRig() { pv.subscribe(sbf); }
    ~VelocityRig() { pv.unsubscribe(sbf); }
    void pvtWithVelocity(std::uint32_t tow, float vx, float vy, float vz) {
        pvt(sbf::BlockWriter(4006, 2, tow, 2100).u1(14, 1).f4(44, vx).f4(48, vy).f4(52, vz).reserve(96).finish());
    }
};

TEST(VelocityMessages, CovarianceEveryBlockAndVelocityOfTheSameEpoch) {
    VelocityRig rig;
    convtest::LogCapture log("SbfConverterSV", Poco::Message::PRIO_INFORMATION);
    rig.pvtWithVelocity(1000, 3, 4, sbf::kDnuF4);
    rig.post<SbfNotificationVelCovCartesian>(covBlock(5907, 1000, 1, 1, sbf::kDnuF4, 4));
    rig.post<SbfNotificationVelCovCartesian>(covBlock(5907, 1000, 1, 1, 4, 4));
    const auto all = rig.zek.take();
    // The covariance block triggers both frames, and a second one of the same epoch triggers both
    // again.
    ASSERT_EQ(all.size(), 4u);  // SV, VE, SV, VE, in that order
    EXPECT_EQ(all[0]->getType(), util::notification::TYPE(239));
    EXPECT_EQ(all[1]->getType(), util::notification::TYPE(245));
    expectFrame(all[0]->getMessage(), "SV02A", 48);
    EXPECT_EQ(valueAt<float>(all[0]->getMessage(), 9), 0.0f);  // do-not-use as 0
    const std::string ve1 = all[1]->getMessage();
    const std::string ve2 = all[3]->getMessage();
    expectFrame(ve1, "VE012", 24);
    EXPECT_EQ(valueAt<float>(ve1, 5), 3.0f);
    EXPECT_EQ(valueAt<float>(ve1, 9), 4.0f);
    EXPECT_TRUE(std::isnan(valueAt<float>(ve1, 13)));
    EXPECT_TRUE(std::isnan(valueAt<float>(ve1, 17)));  // raw sum with the do-not-use term
    // With all variances known the sum is 1 + 4 + 4 = 9. SV above turns an unknown variance into
    // 0, but VE adds it as it stands, and the negative sum gives NaN.
    EXPECT_EQ(valueAt<float>(ve2, 17), 3.0f);
    // VE takes over the time stamp of the SV posted just before it.
    EXPECT_EQ(all[3]->getTimestamp(), all[2]->getTimestamp());

    // The two frames of one block can differ: mode 1 with 0x08 gives 1 in SV, which heeds that
    // mark only for mode 10, and 16 in VE, which heeds it for mode 1 too. Mode 3 still posts both,
    // with type 0.
    struct Case {
        std::uint8_t mode;
        std::uint32_t flags;
        int sv;
        int ve;
    } cases[] = {{10, 0x20, 18, 18}, {10, 0x30, 17, 17}, {1, 0x08, 1, 16}, {4, 0x01, 13, 13}, {8, 0x01, 14, 14},
                 {3, 0, 0, 0}};
    std::uint32_t tow = 2000;
    for (const auto& c : cases) {
        rig.pvtWithVelocity(tow += 100, 1, 1, 1);
        // The PVT above has mode 1 in every round, so the types checked below can only come from
        // this covariance block and its flags.
        rig.post<SbfNotificationVelCovCartesian>(covBlock(5907, tow, c.mode, 1, 1, 1), c.flags);
        std::vector<std::string> sv, ve;
        // Whatever is not type 239 lands in ve, so the size checks below would also catch a stray
        // notification.
        for (auto& n : rig.zek.take())
            (n->getType() == util::notification::TYPE(239) ? sv : ve).push_back(n->getMessage());
        ASSERT_EQ(sv.size(), 1u);
        ASSERT_EQ(ve.size(), 1u);
        EXPECT_EQ(sv[0][45], c.sv) << int(c.mode) << " " << c.flags;
        EXPECT_EQ(ve[0][21], c.ve) << int(c.mode) << " " << c.flags;
    }
    // A VelCovCartesian ahead of its epoch's PVTCartesian: SV only, and the mismatch named.
    rig.post<SbfNotificationVelCovCartesian>(covBlock(5907, 9000, 1, 1, 1, 1));
    EXPECT_EQ(rig.posted(239).size(), 1u);
    EXPECT_TRUE(rig.posted(245).empty());
    EXPECT_EQ(log.count("_lastPVTCartesian_2_2_t_Input and _lastVelCovCartesian3 is not at same time stamp."), 1);
}

TEST(GeodeticRmsMessage, PairsPositionAndVelocityCovariancesOfOneEpoch) {
    Rig<SbfConverterSG> rig;
    rig.post<SbfNotificationPosCovGeodetic>(covBlock(5906, 1000, 1, 4, 5, 9));
    EXPECT_TRUE(rig.posted(234).empty());
    // The first two variances form the horizontal part and the third the vertical: sqrt(4 + 5) and
    // sqrt(9) for position, sqrt(0 + 4) and sqrt(-1) for velocity. The unknown term counts as 0,
    // while a negative variance gives NaN.
    rig.post<SbfNotificationVelCovGeodetic>(covBlock(5908, 1000, 0, sbf::kDnuF4, 4, -1));
    auto f = rig.posted(234);
    ASSERT_EQ(f.size(), 1u);
    expectFrame(f[0], "SG012", 24);
    EXPECT_EQ(valueAt<float>(f[0], 5), 3.0f);
    EXPECT_EQ(valueAt<float>(f[0], 9), 3.0f);
    EXPECT_EQ(valueAt<float>(f[0], 13), 2.0f);
    EXPECT_TRUE(std::isnan(valueAt<float>(f[0], 17)));
    // The type comes from the position covariance; the velocity block carried mode 0.
    EXPECT_EQ(f[0][21], 1);

    // No solution withdraws; the receiver's own marks apply whatever the mode.
    rig.post<SbfNotificationVelCovGeodetic>(covBlock(5908, 1100, 0, 1, 1, 1));
    rig.post<SbfNotificationPosCovGeodetic>(covBlock(5906, 1100, 3, 1, 1, 1));
    EXPECT_TRUE(rig.posted(234).empty());
    ASSERT_EQ(rig.zek.invalidated.size(), 1u);
    EXPECT_EQ(rig.zek.invalidated[0], util::notification::TYPE(234));
    // Mode 0 alone would mean no solution, but flag 0x04 turns it into type 15, and the velocity
    // covariance held for 1100 completes the epoch.
    rig.post<SbfNotificationPosCovGeodetic>(covBlock(5906, 1100, 0, 1, 1, 1), 0x04);
    f = rig.posted(234);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0][21], 15);
    // A block of another number under this class is not an epoch of its own.
    rig.post<SbfNotificationPosCovGeodetic>(covBlock(5905, 1100, 1, 1, 1, 1));
    EXPECT_TRUE(rig.posted(234).empty());
}

TEST(GeodeticVelocityMessage, VelocityOfPvtGeodeticWithTheSigmaOfItsEpoch) {
    Rig<SbfConverterVG> rig;
    // Captures by reference, so rig must outlive the lambda. The third velocity is negative to
    // show that its sign reaches the frame unchanged.
    const auto geo = [&](std::uint32_t tow, std::uint8_t mode, std::uint8_t revision, std::uint32_t flags,
                         float vn = 1) {
        rig.post<SbfNotificationPvtGeodetic>(
            sbf::BlockWriter(4007, revision, tow, 2100).u1(14, mode).f4(44, vn).f4(48, 2).f4(52, -3).reserve(96).finish(),
            flags);
    };
    geo(1000, 4, 2, 0x01, sbf::kDnuF4);
    // The unknown third variance counts as 0: sqrt(0.04 + 0.05) = 0.3.
    rig.post<SbfNotificationVelCovGeodetic>(covBlock(5908, 1000, 4, 0.04f, 0.05f, sbf::kDnuF4));
    auto f = rig.posted(246);
    ASSERT_EQ(f.size(), 1u);
    expectFrame(f[0], "VG012", 24);
    EXPECT_EQ(valueAt<float>(f[0], 5), 0.0f);  // do-not-use as 0
    EXPECT_EQ(valueAt<float>(f[0], 9), 2.0f);
    EXPECT_EQ(valueAt<float>(f[0], 13), -3.0f);
    EXPECT_FLOAT_EQ(valueAt<float>(f[0], 17), 0.3f);
    EXPECT_EQ(f[0][21], 13);
    // Flag 0x01 turns mode 4 into 13 only for revision 2, as above; revisions 0 and 1 keep 4. The
    // marks 0x08 and 0x20 work at revision 0 too, and revision 3 is still converted.
    struct Case {
        std::uint8_t mode;
        std::uint8_t revision;
        std::uint32_t flags;
        int solType;
    } cases[] = {{4, 0, 0x01, 4}, {4, 1, 0x01, 4}, {1, 0, 0x08, 16}, {10, 2, 0x30, 17}, {10, 0, 0x20, 18},
                 {1, 3, 0, 1}};
    std::uint32_t tow = 2000;
    for (const auto& c : cases) {
        // The covariance goes first here, the reverse of the opening case, so the gate is tested
        // from both sides. tow is advanced in this call and reused by the next.
        rig.post<SbfNotificationVelCovGeodetic>(covBlock(5908, tow += 100, 0, 1, 1, 1));
        geo(tow, c.mode, c.revision, c.flags);
        f = rig.posted(246);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0][21], c.solType) << int(c.mode) << " rev " << int(c.revision);
    }
    // A PVTGeodetic without its covariance block gives nothing; nor does a short one.
    geo(tow += 100, 1, 2, 0);
    rig.post<SbfNotificationVelCovGeodetic>(covBlock(5908, tow, 0, 1, 1, 1, 0));
    // One frame for the two blocks means that the PVTGeodetic alone posted nothing.
    EXPECT_EQ(rig.posted(246).size(), 1u);
    // The block ends before the second velocity component at 48. Both held inputs have this time
    // stamp, so a refused block that reached the gate would post them again.
    rig.post<SbfNotificationPvtGeodetic>(sbf::BlockWriter(4007, 2, tow, 2100).u1(14, 1).reserve(48).finish());
    EXPECT_TRUE(rig.posted(246).empty());
}

}  // namespace pvtfamily
