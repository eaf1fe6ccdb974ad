/*
 * Feeds hand-built SBF blocks to the PV, PG and RD converters and checks the frames, withdrawals
 * and log lines that come out. The fixtures post blocks on a private notification centre that the
 * converter subscribes to, and collect the results from convtest::ZekCentre. PV needs three blocks
 * with one time stamp and PG two before a frame goes out, so the tests move the time of week on to
 * start a new epoch. Much converter state is static and outlives a fixture, so no test may assume
 * a fresh start. The date tests also call the RD conversion directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ConverterTestSupport.h"
#include "sbfSubsystem/converters/SbfConverterPG.h"
#include "sbfSubsystem/converters/SbfConverterPV.h"
#include "sbfSubsystem/converters/SbfConverterRD.h"
#include "sbfSubsystem/converters/SbfReceiverSolution.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const util::notification::TYPE kPV = util::notification::TYPE(215);
const util::notification::TYPE kPG = util::notification::TYPE(211);
const util::notification::TYPE kRD = util::notification::TYPE(224);

// Builds the value from the highest byte down, so the frame is read as little-endian whatever the
// host's byte order. The cast to unsigned char is needed because a negative char would sign-extend
// and overwrite the bytes already shifted in. The caller must make sure that off + 8 stays within
// s.
double f64At(const std::string& s, std::size_t off) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(s[off + i]);
    double v;
    // Copying the bits avoids the aliasing and alignment trouble of a pointer cast.
    std::memcpy(&v, &bits, 8);
    return v;
}
// Four-byte counterpart of f64At: the bytes 00 00 40 40 become 0x40400000, which is 3.0f.
float f32At(const std::string& s, std::size_t off) {
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(s[off + i]);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// The defaults give a usable position, and the velocity 4, 3 gives a ground speed of exactly 5. A
// test overrides only the field it is about; refId 0 stands for no base.
Bytes pvtCartesian(std::uint32_t tow, std::uint8_t mode, double x = 4e6, std::uint8_t revision = 2,
                   std::uint16_t refId = 0, float vx = 4, float vy = 3) {
    return sbf::BlockWriter(4006, revision, tow, 2100)
        .u1(14, mode)
        .f8(16, x)
        .f8(24, 1e6)
        .f8(32, 4.8e6)
        .f4(44, vx)
        .f4(48, vy)
        .f4(52, 1)
        .u1(74, 17)
        .u2(76, refId)
        .reserve(96)
        .finish();
}
// Position and velocity covariance blocks share this layout and differ only in the block number.
// The converters derive sigma from a + b + c.
Bytes cov(std::uint16_t number, std::uint32_t tow, float a, float b, float c) {
    return sbf::BlockWriter(number, 0, tow, 2100).f4(16, a).f4(20, b).f4(24, c).reserve(56).finish();
}

// The destructor body runs before the members are destroyed, so pv is unsubscribed while both it
// and the centre still exist.
struct PvFixture : ::testing::Test {
    convtest::ZekCentre zek;
    std::shared_ptr<zek::NotificationCenter> sbf = std::make_shared<zek::NotificationCenter>();
    SbfConverterPV pv;
    PvFixture() { pv.subscribe(sbf); }
    ~PvFixture() override { pv.unsubscribe(sbf); }
    // The flags travel in the notification beside the block, not inside it, and the solution type
    // depends on both.
    void pvt(Bytes b, std::uint32_t flags = 0) {
        sbf->postNotification(convtest::notify<SbfNotificationPvtCartesian>(std::move(b), flags));
    }
    // The default variances add up to 9, so the position sigma is 3.
    void posCov(std::uint32_t tow, float a = 1, float b = 2, float c = 6) {
        sbf->postNotification(convtest::notify<SbfNotificationPosCovCartesian>(cov(5905, tow, a, b, c)));
    }
    void velCov(std::uint32_t tow, float a = 4, float b = 5, float c = 7) {
        sbf->postNotification(convtest::notify<SbfNotificationVelCovCartesian>(cov(5907, tow, a, b, c)));
    }
    // Empties the centre as it filters: a second call sees only what was posted since the first,
    // and notifications of other types are dropped.
    std::vector<std::string> posted(util::notification::TYPE t) {
        std::vector<std::string> out;
        for (auto& n : zek.take())
            if (n->getType() == t)
                out.push_back(n->getMessage());
        return out;
    }
};

TEST_F(PvFixture, OneEpochPostsOnceWhenTheLastInputArrives) {
    convtest::LogCapture log("SbfConverterPV", Poco::Message::PRIO_DEBUG);
    pvt(pvtCartesian(1000, 4));
    EXPECT_EQ(SbfConverterPV::getNMEAModeIndicator(), "R");
    EXPECT_EQ(SbfConverterPV::getSolutionType(), 4);
    posCov(1000);
    EXPECT_TRUE(posted(kPV).empty());
    velCov(1000, 4, 5, sbf::kDnuF4);
    const auto texts = posted(kPV);
    ASSERT_EQ(texts.size(), 1u);
    const std::string& f = texts[0];
    // The last three header characters are the hexadecimal length: 0x2E is 46, and 5 header bytes
    // + 46 + 1 closing byte make 52.
    ASSERT_EQ(f.size(), 52u);
    EXPECT_EQ(f.substr(0, 5), "PV02E");
    EXPECT_DOUBLE_EQ(f64At(f, 5), 4e6);
    EXPECT_FLOAT_EQ(f32At(f, 29), 3.0f);   // sqrt(1 + 2 + 6)
    EXPECT_FLOAT_EQ(f32At(f, 45), 3.0f);   // sqrt(4 + 5), the do-not-use term as 0
    EXPECT_EQ(f[49], 4);
    // The checksum covers the header as well as the payload, that is bytes 0 to 49.
    EXPECT_EQ(static_cast<unsigned char>(f[50]), TOLK::tolkChecksum(f.substr(0, 50)));
    // The PVT and the position covariance each arrive while another input is missing, which gives
    // two lines; the velocity covariance completes the epoch and logs none.
    EXPECT_EQ(log.count("Data is not ready to publish: timestamp mismatch!"), 2);
    EXPECT_FLOAT_EQ(SbfConverterPV::getSOG(), 5.0f);
    // A default-built object sees the values because it reads what the converters share, not a
    // copy handed to it.
    const SbfReceiverSolution solution;
    EXPECT_EQ(solution.getNumberSV(), 17u);
    EXPECT_EQ(solution.getSolutionType(), 4u);
    EXPECT_EQ(solution.getNMEAModeIndicator(), "R");
    ASSERT_TRUE(SbfConverterPV::getLastPVTCartesian_2_2_t());
    EXPECT_EQ(SbfConverterPV::getLastPVTCartesian_2_2_t()->TOW(), 1000u);

    // A further block of the same epoch posts again; the next epoch waits for all three.
    posCov(1000);
    EXPECT_EQ(posted(kPV).size(), 1u);
    pvt(pvtCartesian(1100, 4));
    // The position covariance held is still that of 1000, so two inputs at 1100 do not open the
    // gate.
    velCov(1100);
    EXPECT_TRUE(posted(kPV).empty());
}

// The base id goes to its writer when it changes; the do-not-use value 65535 means no base, 0.
TEST_F(PvFixture, TheBaseIdReachesItsWriterAndDoNotUseMeansNone) {
    // The lambda captures nothing, so it can only reach a variable with static storage. That also
    // means the contents survive a repeated run, hence the clear().
    static std::vector<std::uint16_t> written;
    written.clear();
    SbfConverterPV::setBaseIdWriter([](std::uint16_t id) { written.push_back(id); });
    // The ids 25, 25, 65535, 0, 7 give three writes: the second 25 is a repeat, 65535 becomes 0,
    // and the real 0 after it is then no change. No covariance is posted, so the writer does not
    // wait for a complete epoch.
    pvt(pvtCartesian(1000, 4, 4e6, 2, 25));
    pvt(pvtCartesian(1100, 4, 4e6, 2, 25));
    pvt(pvtCartesian(1200, 4, 4e6, 2, 65535));
    pvt(pvtCartesian(1300, 4, 4e6, 2, 0));
    pvt(pvtCartesian(1400, 4, 4e6, 2, 7));
    // The writer is shared by the whole class and would otherwise go on being called by later
    // tests.
    SbfConverterPV::setBaseIdWriter(nullptr);
    EXPECT_EQ(written, (std::vector<std::uint16_t>{25, 0, 7}));
}

TEST_F(PvFixture, SolutionTypeFromModeAndFlags) {
    // The rows with two flags fix the precedence: 0x0C gives 15, so 0x04 beats 0x08, and 0x18
    // gives 16, so 0x08 beats 0x10. The NMEA letter follows the mode alone: mode 1 with 0x10 is
    // type 17 but still "A".
    struct Case {
        std::uint8_t mode;
        std::uint32_t flags;
        unsigned solType;
        const char* nmea;
    } cases[] = {{4, 0x0C, 15, "R"}, {4, 0x18, 16, "R"}, {1, 0x10, 17, "A"}, {5, 0, 3, "F"},
                 {10, 0, 17, "P"},   {6, 0, 2, "D"},     {8, 0, 3, "F"},     {7, 0, 4, "R"}};
    std::uint32_t tow = 5000;
    for (const auto& c : cases) {
        // A new time makes the blocks held from the previous case stale, so a case posts exactly
        // once, on its third block.
        tow += 100;
        pvt(pvtCartesian(tow, c.mode), c.flags);
        posCov(tow);
        velCov(tow);
        const auto texts = posted(kPV);
        ASSERT_EQ(texts.size(), 1u) << unsigned(c.mode);
        EXPECT_EQ(static_cast<unsigned char>(texts[0][49]), c.solType) << unsigned(c.mode);
        EXPECT_EQ(SbfConverterPV::getNMEAModeIndicator(), c.nmea);
        EXPECT_EQ(SbfConverterPV::getSolutionType(), c.solType);
    }
}

TEST_F(PvFixture, InvalidPositionPostsNothingAndNoSolutionWithdraws) {
    convtest::LogCapture log("SbfConverterPV", Poco::Message::PRIO_INFORMATION);
    // Both x and vx are unknown here. The ground speed takes vx as 0, so it is sqrt(0 + 9) = 3,
    // while the message field itself becomes NaN.
    pvt(pvtCartesian(2000, 1, sbf::kDnuF8, 2, 0, sbf::kDnuF4, 3));
    posCov(2000);
    velCov(2000);
    EXPECT_TRUE(posted(kPV).empty());
    // An unknown coordinate only holds the PV back. It takes a mode without a solution, as in the
    // next epoch, to withdraw the one already published.
    EXPECT_TRUE(zek.invalidated.empty());
    EXPECT_GE(log.count("not valid x y z value!"), 1);
    EXPECT_FLOAT_EQ(SbfConverterPV::getSOG(), 3.0f);
    EXPECT_TRUE(std::isnan(pv.message().data.vx));

    pvt(pvtCartesian(2100, 3));
    posCov(2100);
    velCov(2100);
    EXPECT_TRUE(posted(kPV).empty());
    EXPECT_EQ(SbfConverterPV::getNMEAModeIndicator(), "N");
    ASSERT_FALSE(zek.invalidated.empty());
    EXPECT_EQ(zek.invalidated.back(), kPV);
}

TEST_F(PvFixture, WrongBlockNumberIsIgnoredAndNeverPostsHeldValues) {
    convtest::LogCapture log("SbfConverterPV", Poco::Message::PRIO_DEBUG);
    pvt(pvtCartesian(3000, 1));
    posCov(3000);
    velCov(3000);
    // This post shows that the three held inputs agree on 3000, so a refused block that still
    // reached the gate would post them a second time.
    EXPECT_EQ(posted(kPV).size(), 1u);
    // A block of another number under the VelCov class, then a too-short PvtCartesian.
    sbf->postNotification(convtest::notify<SbfNotificationVelCovCartesian>(cov(5905, 3000, 1, 1, 1)));
    pvt(sbf::BlockWriter(4006, 2, 3000, 2100).u1(14, 1).reserve(40).finish());
    EXPECT_TRUE(posted(kPV).empty());
    EXPECT_EQ(log.count("Unexpected block header ID: 5905"), 1);
    // The logged ID is the raw header field, which carries the revision above the 13 bits of the
    // number: 4006 + 2 * 8192 = 20390.
    EXPECT_EQ(log.count("Unexpected block header ID: 20390"), 1);
}

// The last PvtCartesian is kept in one copy refilled each epoch, except while a reader holds it:
// what the reader took never changes.
TEST_F(PvFixture, KeptPvtCopyIsRefilledOnlyWhenNobodyHoldsIt) {
    pvt(pvtCartesian(5000, 4));
    // Holding this pointer is what forces the converter to use another object for the next epoch.
    auto held = SbfConverterPV::getLastPVTCartesian_2_2_t();
    ASSERT_TRUE(held);
    pvt(pvtCartesian(5100, 4));
    auto next = SbfConverterPV::getLastPVTCartesian_2_2_t();
    EXPECT_NE(next.get(), held.get());
    EXPECT_EQ(held->TOW(), 5000u);
    EXPECT_EQ(next->TOW(), 5100u);
    // A raw pointer keeps the address without counting as a holder. Once both shared pointers are
    // reset, the converter is the only owner and may refill the object.
    const auto* refilled = next.get();
    held.reset();
    next.reset();
    pvt(pvtCartesian(5200, 4));
    EXPECT_EQ(SbfConverterPV::getLastPVTCartesian_2_2_t().get(), refilled);
    EXPECT_EQ(SbfConverterPV::getLastPVTCartesian_2_2_t()->TOW(), 5200u);
}

TEST_F(PvFixture, UnknownRevisionStillConvertedButNotCopied) {
    convtest::LogCapture log("SbfConverterPV", Poco::Message::PRIO_ERROR);
    // The kept copy is static and may come from another test, so it is compared with its earlier
    // state, not with null.
    const auto before = SbfConverterPV::getLastPVTCartesian_2_0_t();
    pvt(pvtCartesian(4000, 1, 4e6, 3, 77));
    EXPECT_EQ(log.count("Unknown PVT Cartesian! NOT HANDLED PROPERLY!"), 1);
    EXPECT_EQ(SbfConverterPV::getLastPVTCartesian_2_0_t(), before);
    EXPECT_EQ(SbfConverterPV::lastBaseID, 77);
}

struct PgFixture : ::testing::Test {
    convtest::ZekCentre zek;
    std::shared_ptr<zek::NotificationCenter> sbf = std::make_shared<zek::NotificationCenter>();
    SbfConverterPG pg;
    PgFixture() { pg.subscribe(sbf); }
    ~PgFixture() override { pg.unsubscribe(sbf); }
    // The number can be set so that a different block can be sent under the PvtGeodetic class.
    void geo(std::uint32_t tow, std::uint8_t mode, double lat = 0.5, std::uint32_t flags = 0,
             std::uint8_t revision = 2, std::uint16_t number = 4007) {
        sbf->postNotification(convtest::notify<SbfNotificationPvtGeodetic>(
            sbf::BlockWriter(number, revision, tow, 2100)
                .u1(14, mode)
                .f8(16, lat)
                .f8(24, 0.25)
                .f8(32, 100.0)
                .reserve(96)
                .finish(),
            flags));
    }
    void geoCov(std::uint32_t tow, float a, float b, float c) {
        sbf->postNotification(convtest::notify<SbfNotificationPosCovGeodetic>(cov(5906, tow, a, b, c)));
    }
    std::vector<std::string> posted() {
        std::vector<std::string> out;
        for (auto& n : zek.take())
            if (n->getType() == kPG)
                out.push_back(n->getMessage());
        return out;
    }
};

TEST_F(PgFixture, EpochInEitherOrderPostsTheFrame) {
    // The covariance comes first here. Its unknown third variance counts as 0, so sigma is
    // sqrt(0.0002), about 0.0141.
    geoCov(1000, 0.0001f, 0.0001f, sbf::kDnuF4);
    geo(1000, 4);
    auto texts = posted();
    ASSERT_EQ(texts.size(), 1u);
    const std::string& f = texts[0];
    ASSERT_EQ(f.size(), 36u);
    EXPECT_EQ(f.substr(0, 5), "PG01E");
    EXPECT_DOUBLE_EQ(f64At(f, 5), 0.5);
    EXPECT_DOUBLE_EQ(f64At(f, 13), 0.25);
    EXPECT_DOUBLE_EQ(f64At(f, 21), 100.0);
    EXPECT_NEAR(f32At(f, 29), std::sqrt(0.0002f), 1e-7);
    EXPECT_EQ(f[33], 4);
    EXPECT_EQ(static_cast<unsigned char>(f[34]), TOLK::tolkChecksum(f.substr(0, 34)));
    EXPECT_EQ(f[35], '\n');
    EXPECT_DOUBLE_EQ(SbfConverterPG::getLat(), 0.5);
    // What the NMEA rewriting reads.
    const SbfReceiverSolution solution;
    EXPECT_DOUBLE_EQ(solution.getLat(), 0.5);
    EXPECT_DOUBLE_EQ(solution.getLon(), 0.25);
    EXPECT_DOUBLE_EQ(solution.getAlt(), 100.0);

    // 0x14 sets both 0x04 and 0x10; the 15 expected below shows that 0x04 is looked at first.
    geo(1100, 4, 0.5, 0x14);
    EXPECT_TRUE(posted().empty());
    geoCov(1100, -1, -1, -1);  // negative sum: NaN sigma, still posted
    texts = posted();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0][33], 15);
    EXPECT_TRUE(std::isnan(f32At(texts[0], 29)));
}

TEST_F(PgFixture, InvalidOrNoSolutionWithdrawsAndWrongNumberIsIgnored) {
    geo(2000, 3);
    geoCov(2000, 1, 1, 1);
    EXPECT_TRUE(posted().empty());
    ASSERT_EQ(zek.invalidated.size(), 1u);
    // Unlike PV, PG withdraws for an unknown coordinate too, and the shared latitude turns into
    // NaN instead of keeping its old value.
    geo(2100, 1, sbf::kDnuF8);
    geoCov(2100, 1, 1, 1);
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(zek.invalidated.size(), 2u);
    EXPECT_TRUE(std::isnan(SbfConverterPG::getLat()));
    // Revision 3 is used like revision 0.
    geo(2200, 10, 0.1, 0, 3);
    geoCov(2200, 1, 1, 1);
    EXPECT_EQ(posted().size(), 1u);
    // A block of another number does not run the gate.
    geo(2200, 10, 0.1, 0, 0, 4006);
    // Both held inputs still carry 2200, so running the gate would post a second frame.
    EXPECT_TRUE(posted().empty());
}

// Week 1024 must give 1999, not 1980 again. The last two rows are one millisecond apart across the
// end of a week; subtracting leap seconds would wrongly put the second of them on the 23rd.
TEST(ReceiverDate, DatesInGpsTimeWithoutRollOver) {
    struct Case {
        std::uint16_t wnc;
        std::uint32_t tow;
        int y, m, d;
    } cases[] = {{0, 0, 1980, 1, 6},           {2086, 345600000u, 2020, 1, 2}, {1024, 0, 1999, 8, 22},
                 {2380, 604799999u, 2025, 8, 23}, {2381, 0, 2025, 8, 24}};
    for (const auto& c : cases) {
        TOLK::RcvDateZekMsg rd;
        SbfConverterRD::convertSbfToRD(sbf::BlockView(sbf::BlockWriter(5922, 0, c.tow, c.wnc).finish()), &rd);
        EXPECT_EQ(rd.data.valid, 1);
        EXPECT_EQ((std::vector<int>{rd.data.year, rd.data.month, rd.data.day}), (std::vector<int>{c.y, c.m, c.d}));
    }
    TOLK::RcvDateZekMsg rd;
    SbfConverterRD::convertSbfToRD(sbf::BlockView(sbf::BlockWriter(5922, 0, 0, 2380).finish()), &rd);
    // The length is given because the text contains a zero byte, at which the constructor would
    // otherwise stop. E9 07 is 0x07E9 = 2025, then month 8 and day 0x11 = 17.
    const std::string expected("RD006\xE9\x07\x08\x11\x00\xD8\x0A", 12);
    EXPECT_EQ(rd.zekMsg, expected);
    // The same message is reused on purpose: an unknown time of week clears valid but leaves the
    // earlier frame in place, so only valid tells whether the conversion worked.
    SbfConverterRD::convertSbfToRD(sbf::BlockView(sbf::BlockWriter(5922, 0, sbf::kDnuU4, 2380).finish()), &rd);
    EXPECT_EQ(rd.data.valid, 0);
    EXPECT_EQ(rd.zekMsg, expected);
}

TEST(ReceiverDate, PostsOnlyWhenTheDateChanges) {
    convtest::ZekCentre zek;
    auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    SbfConverterRD rd;
    convtest::LogCapture log("SbfConverterRD_", Poco::Message::PRIO_DEBUG);
    rd.subscribe(sbfCentre);
    auto eom = [&](std::uint32_t tow, std::uint16_t wnc) {
        sbfCentre->postNotification(
            convtest::notify<SbfNotificationEndOfMeas>(sbf::BlockWriter(5922, 0, tow, wnc).finish()));
    };
    eom(604799000u, 2380);
    eom(604799000u, 2380);  // same time stamp: nothing, not even the trace
    eom(604799500u, 2380);
    eom(sbf::kDnuU4, 2380);
    // The first moment of the next week is a new date, so this block posts again.
    eom(0, 2381);
    rd.unsubscribe(sbfCentre);
    std::vector<std::string> texts;
    for (auto& n : zek.take())
        if (n->getType() == kRD)
            texts.push_back(n->getMessage());
    ASSERT_EQ(texts.size(), 2u);
    // Byte 8 is the day, after 5 header bytes, 2 for the year and 1 for the month.
    EXPECT_EQ(texts[0][8], 23);
    EXPECT_EQ(texts[1][8], 24);
    // The first, third and last blocks are traced. The repeated time stamp and the unknown time of
    // week leave no trace.
    EXPECT_EQ(log.count("TOLK RD Date:"), 3);
    EXPECT_EQ(log.count("same as previous message, not publishing"), 1);
}

}  // namespace
