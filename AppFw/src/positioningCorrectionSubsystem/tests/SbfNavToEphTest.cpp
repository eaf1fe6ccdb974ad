/*
 * Checks the conversion of SBF navigation blocks into ephemeris records, first on synthetic blocks
 * and then on a recorded file. Bytes are wrapped in an SbfNotification, and the record type passed
 * to convert selects which kind of block is accepted. The result is the satellite number within
 * its system, or nothing. The synthetic tests cover number ranges, rejected blocks, field rules
 * and delivery into a store, while the last test compares real blocks with a RINEX reference.
 */
#include "positioningCorrectionSubsystem/navigation/SbfNavToEph.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "RinexTestData.h"
#include "TestSupport.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"

namespace {

using Block = std::vector<std::uint8_t>;

// The bytes are copied into shared ownership, so the caller's block may be a temporary. AutoPtr
// takes over the reference that the new notification starts with.
Poco::AutoPtr<SbfNotification> navNotification(const Block& bytes) {
    return Poco::AutoPtr<SbfNotification>(new SbfNotification(std::make_shared<Block>(bytes), Poco::Timestamp()));
}

// Writes only the satellite number into the body, which is enough for tests of numbering and
// length.
Block navBlock(std::uint16_t number, std::uint8_t svid, std::size_t length, std::uint32_t tow = 345600000) {
    return sbf::BlockWriter(number, 0, tow, 2316).u1(14, svid).reserve(length).finish();
}

template <class T>
std::optional<std::uint8_t> converted(const Block& b, T& record) {
    // The local pointer keeps the notification alive while convert reads it through a raw pointer.
    auto n = navNotification(b);
    return convert(n.get(), record);
}

TEST(SbfNavToEph, SatelliteNumbersByRange) {
    // The rows sit on the edges of the ranges. GLONASS 38 to 61 gives 1 to 24, 62 gives none, and
    // later numbers subtract 38, so 65 becomes 27. BeiDou subtracts 140 up to 180 and 182 from 223
    // on, so 223 becomes 41 and 245 becomes 63.
    const struct {
        std::uint16_t block;
        std::uint8_t svid;
        int number;  // 0: none
    } cases[] = {
        {4004, 62, 0},  {4004, 65, 27},  {4004, 38, 1},  {4004, 61, 24},  {4004, 68, 30}, {4004, 69, 0},
        {4002, 70, 0},  {4002, 107, 0},  {4002, 71, 1},  {4002, 106, 36}, {4081, 200, 0}, {4081, 223, 41},
        {4081, 141, 1}, {4081, 180, 40}, {4081, 245, 63}, {4081, 246, 0}, {5891, 7, 7},   {5891, 0, 0},
    };
    for (const auto& c : cases) {
        std::optional<std::uint8_t> got;
        // The lengths here are long enough for the block in question, so a missing result can only
        // come from the satellite number.
        if (c.block == 4004) {
            GlnEphData r;
            got = converted(navBlock(c.block, c.svid, 96), r);
        } else if (c.block == 4002) {
            GalEphData r;
            got = converted(navBlock(c.block, c.svid, 152), r);
        } else if (c.block == 4081) {
            BdsEphData r;
            got = converted(navBlock(c.block, c.svid, 140), r);
        } else {
            GpsEphData r;
            got = converted(navBlock(c.block, c.svid, 140), r);
        }
        // Valid numbers start at 1, which leaves 0 free to stand for no result.
        EXPECT_EQ(got.value_or(0), c.number) << c.block << " svid " << int(c.svid);
    }
}

TEST(SbfNavToEph, ShortOrOtherBlocksGiveNoRecord) {
    GpsEphData gps;
    // A marker value that shows whether a refused block has touched the caller's record.
    gps.toe = 1234;
    const std::pair<Block, const char*> cases[] = {
        {navBlock(5891, 5, 132), "GPSNav ending before IDOT"},
        {navBlock(4002, 75, 140), "GALNav ending before BGD_L1E5b"},
        {navBlock(4004, 40, 92), "GLONav ending before N_T"},
        {navBlock(4006, 5, 140), "another block"},
        {Block{'$', '@', 0, 0}, "a block shorter than its header"},
    };
    for (const auto& [b, what] : cases) {
        GpsEphData g = gps;
        GalEphData e;
        GlnEphData r;
        // Each block is offered to three converters, and the expression is false only if all of
        // them refuse it. A short GPS block must therefore not pass as another system's either.
        EXPECT_FALSE(converted(b, g) || converted(b, e) || converted(b, r)) << what;
        EXPECT_EQ(g.toe, 1234) << what;
    }
    // A null notification is a valid argument and gives no record.
    EXPECT_FALSE(convert(nullptr, gps));
}

TEST(SbfNavToEph, FieldRules) {
    GlnEphData glo;
    ASSERT_TRUE(converted(sbf::BlockWriter(4004, 0, 0, 2316)
                              .u1(14, 40).u1(15, 3).u4(76, 86000).u2(86, 30).i2(92, -2)
                              .u1(82, 7).u1(83, 3).u1(85, 6).u1(90, 3).reserve(96).finish(),
                          glo));
    // 86000 plus the three hours of Moscow time is 96800, which passes the end of the day and
    // wraps to 10400.
    EXPECT_EQ(glo.toe, 10400);
    // The block carries 30 minutes, the record holds seconds.
    EXPECT_EQ(glo.tb, 1800);
    EXPECT_EQ(glo.nt, -2);
    // The frequency number is stored with an offset of 8, so 3 means channel -5.
    EXPECT_EQ(glo.fcn, -5);
    // Three block fields packed into one value, here 3 + 4 + 32 = 39.
    EXPECT_EQ(glo.flags, 3 | 1 << 2 | 2 << 4);
    EXPECT_EQ(glo.health, 1);

    GalEphData gal;
    ASSERT_TRUE(converted(sbf::BlockWriter(4002, 0, 0, 2316)
                              .u1(14, 80).u1(15, 16).u2(130, 0x0135).f4(136, 1.5e-9f).f4(140, sbf::kDnuF4)
                              .reserve(152).finish(),
                          gal));
    EXPECT_EQ(gal.health, 1);
    EXPECT_EQ(gal.dvs, 2);
    // Source 16 is F/NAV, which the record codes as 4.
    EXPECT_EQ(gal.navSource, 4);
    EXPECT_FLOAT_EQ(gal.bgdE1E5a, 1.5e-9f);
    // A do-not-use value becomes zero, so the sentinel never enters a clock correction as if it
    // were a delay.
    EXPECT_EQ(gal.bgdE1E5b, 0.0f);
    EXPECT_EQ(gal.week, 2316 & 0xFFF);

    GpsEphData gps;
    ASSERT_TRUE(converted(sbf::BlockWriter(5891, 0, 345601999, 2316)
                              .u1(14, 12).u1(18, 6).u1(21, 3).u1(26, 2).f4(52, 1e-9f).f8(56, 0.25)
                              .reserve(140).finish(),
                          gps));
    // Milliseconds are cut, not rounded: 345601999 ms gives 345601 s.
    EXPECT_EQ(gps.rxTow, 345601);
    EXPECT_EQ(gps.week, 2316);
    // Only the low bits of the flag bytes count: 6 gives 2, 3 gives 1, and the 2 written for the
    // fit interval gives 0.
    EXPECT_EQ(gps.codeOnL2, 2);
    EXPECT_EQ(gps.l2PDataFlag, 1);
    EXPECT_EQ(gps.fitInterval, 0u);
    // Angles arrive in semicircles and are scaled by the value of pi that the GPS interface
    // specification prescribes. A more precise pi would shift the orbit away from what the
    // satellite broadcast.
    EXPECT_DOUBLE_EQ(gps.m0, 0.25 * 3.1415926535898);
    EXPECT_DOUBLE_EQ(gps.deltaN, static_cast<double>(1e-9f) * 3.1415926535898);

    BdsEphData bds;
    ASSERT_TRUE(converted(sbf::BlockWriter(4081, 0, 0, 2316)
                              .u1(14, 150).u2(16, 960).f4(24, 2.5e-9f).reserve(140).finish(),
                          bds));
    // The week comes from the block's body, not its header: 960 is the BeiDou week that matches
    // GPS week 2316, 1356 weeks later in origin.
    EXPECT_EQ(bds.week, 960);
    // Scaled to nanoseconds in single precision and widened afterwards. The comparison is exact,
    // so multiplying in double would fail it.
    EXPECT_EQ(bds.tgd1, static_cast<double>(2.5e-9f * 1e9f));

    // Into a store: the record under its number, nothing for a block of another kind.
    struct Store : SvEphClient {
        // Each system adds its own hundred to the number, so one list shows both which overload
        // was called and for which satellite.
        void put(int sv, const GpsEphData&) override { got.push_back(sv); }
        void put(int sv, const GlnEphData&) override { got.push_back(100 + sv); }
        void put(int, const SbasEphData&) override {}
        void put(int sv, const BdsEphData&) override { got.push_back(300 + sv); }
        void put(int sv, const GalEphData&) override { got.push_back(200 + sv); }
        void put(int, const IrnssEphData&) override {}
        void put(int, const BdsEphDataCnav&) override {}
        void setSbasId(int, SbasSys) override {}
        std::vector<int> got;
    } store;
    std::mutex mutex;
    auto gln = navNotification(navBlock(4004, 65, 96));
    EXPECT_TRUE(putSbfEph<GlnEphData>(gln.get(), store, mutex));
    // The same GLONASS block asked for as GPS must be refused and must leave the store alone.
    EXPECT_FALSE(putSbfEph<GpsEphData>(gln.get(), store, mutex));
    EXPECT_TRUE(putSbfEphAny(navNotification(navBlock(4081, 223, 140)).get(), store));
    EXPECT_FALSE(putSbfEphAny(navNotification(navBlock(4007, 223, 140)).get(), store));
    // 127 is GLONASS 27 and 341 is BeiDou 41. Comparing the whole list also proves that the two
    // refused calls stored nothing.
    EXPECT_EQ(store.got, (std::vector<int>{127, 341}));
}

// Equal at the twelve significant digits that RINEX prints.
::testing::AssertionResult printedEqual(double ours, double rinex) {
    // The relative part allows about 5e-8 on a value of 5153. The tiny constant keeps the bound
    // above zero when the reference is 0.
    if (std::fabs(ours - rinex) <= 1e-11 * std::fabs(rinex) + 1e-30)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ours << " vs " << rinex;
}

// The navigation blocks of a collection of real blocks against convbin's RINEX of the same file.
TEST(SbfNavToEphRealData, MatchesConvbinFieldByField) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    std::ifstream in(dir + "/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf", std::ios::binary);
    ASSERT_TRUE(in.good());
    const auto bytes = testsupport::readRest<Block>(in);
    const rinex::NavFile nav = rinex::readNav(dir + "/reference/sbf_mosaic_one-of-each-block_libsbf-mega-test.convbin.nav");
    // A satellite can appear with several records, so the number alone would not find the right
    // one. A repeated pair keeps the last record read.
    std::map<std::pair<int, int>, GpsEphData> gpsRef;  // (prn, toe)
    std::map<std::pair<int, int>, GalEphData> galRef;
    std::map<std::pair<int, int>, int> galSource;  // the data-source field as convbin wrote it
    std::map<std::pair<int, int>, GlnEphData> gloRef;
    for (const auto& r : nav.records) {
        if (r.sys == 'G')
            gpsRef[{r.prn, rinex::toGps(r).toe}] = rinex::toGps(r);
        else if (r.sys == 'E') {
            galRef[{r.prn, rinex::toGal(r).toe}] = rinex::toGal(r);
            galSource[{r.prn, rinex::toGal(r).toe}] = static_cast<int>(r.v[20]);
        }
        else if (r.sys == 'R')
            gloRef[{r.prn, rinex::toGln(r, nav.leapSeconds).toe}] = rinex::toGln(r, nav.leapSeconds);
    }
    int gps = 0, gal = 0, glo = 0, bds = 0, values = 0;
    // Counts each comparison, so the end of the test can prove that the loops really ran.
    auto same = [&values](double a, double b) {
        ++values;
        return printedEqual(a, b);
    };
    // The bound is about one step of a 24-bit float mantissa, 2^-23 or 1.19e-7 relative.
    auto sameFloat = [&values](double a, double b) {
        ++values;
        if (std::fabs(a - b) <= 1.2e-7 * std::fabs(b) + 1e-30)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << a << " vs " << b;
    };
    for (const auto& piece : sbf::splitStream(bytes)) {
        if (!piece.isBlock)
            continue;
        auto n = navNotification(piece.bytes);
        GpsEphData g{};
        GalEphData e{};
        GlnEphData r{};
        BdsEphData c{};
        // At most one branch runs for a block, because convert refuses blocks of another kind. A
        // block refused by all four is passed over silently, which is why the totals are checked
        // at the end.
        if (const auto sv = convert(n.get(), g)) {
            // The lookup uses the converted toe, so a wrong toe already fails here. The assertion
            // has to stop the test before the end iterator is dereferenced.
            const auto ref = gpsRef.find({*sv, g.toe});
            ASSERT_NE(ref, gpsRef.end()) << "G" << int(*sv) << " toe " << g.toe;
            const GpsEphData& x = ref->second;
            EXPECT_EQ(g.week, x.week);
            EXPECT_EQ(g.iode, x.iode);
            EXPECT_EQ(g.iodc, x.iodc);
            EXPECT_EQ(g.toc, x.toc);
            EXPECT_EQ(g.health, x.health);
            EXPECT_EQ(g.codeOnL2, x.codeOnL2);
            EXPECT_EQ(g.l2PDataFlag, x.l2PDataFlag);
            for (auto [a, b] : {std::pair{g.af0, x.af0}, {g.af1, x.af1}, {g.af2, x.af2}, {g.tgd, x.tgd},
                                {g.crs, x.crs}, {g.deltaN, x.deltaN}, {g.m0, x.m0}, {g.cuc, x.cuc},
                                {g.ecc, x.ecc}, {g.cus, x.cus}, {g.sqrtA, x.sqrtA}, {g.cic, x.cic},
                                {g.omega0, x.omega0}, {g.cis, x.cis}, {g.i0, x.i0}, {g.crc, x.crc},
                                {g.omega, x.omega}, {g.omegaDot, x.omegaDot}, {g.idot, x.idot}})
                EXPECT_TRUE(same(a, b)) << "G" << int(*sv);
            ++gps;
        } else if (const auto sv = convert(n.get(), e)) {
            const auto ref = galRef.find({*sv, e.toe});
            ASSERT_NE(ref, galRef.end()) << "E" << int(*sv) << " toe " << e.toe;
            const GalEphData& x = ref->second;
            EXPECT_EQ(e.week % 1024, x.week % 1024);  // the block's GPS week, RINEX's Galileo week
            EXPECT_EQ(e.iodNav, x.iodNav);
            EXPECT_EQ(e.toc, x.toc);
            // convbin writes the block's Source number as it stands (2 I/NAV, 16 F/NAV).
            const int source = galSource[ref->first];
            // I/NAV and F/NAV map to 3 and 4, any other source to 0.
            EXPECT_EQ(e.navSource, source == 2 ? 3 : source == 16 ? 4 : 0);
            for (auto [a, b] : {std::pair<double, double>{e.af0, x.af0}, {e.af1, x.af1}, {e.af2, x.af2},
                                {e.bgdE1E5a, x.bgdE1E5a}, {e.m0, x.m0}, {e.deltaN, x.deltaN}, {e.ecc, x.ecc},
                                {e.sqrtA, x.sqrtA}, {e.omega0, x.omega0}, {e.i0, x.i0}, {e.omega, x.omega},
                                {e.omegaDot, x.omegaDot}, {e.idot, x.idot}, {e.cuc, x.cuc}, {e.cus, x.cus},
                                {e.crc, x.crc}, {e.crs, x.crs}, {e.cic, x.cic}, {e.cis, x.cis}})
                EXPECT_TRUE(same(a, b)) << "E" << int(*sv);
            ++gal;
        } else if (const auto sv = convert(n.get(), r)) {
            const auto ref = gloRef.find({*sv, r.toe});
            ASSERT_NE(ref, gloRef.end()) << "R" << int(*sv) << " toe " << r.toe;
            const GlnEphData& x = ref->second;
            EXPECT_EQ(r.fcn, x.fcn);
            EXPECT_EQ(r.tb, x.tb);
            EXPECT_EQ(r.dataAge, x.dataAge);
            for (auto [a, b] : {std::pair<double, double>{r.x, x.x}, {r.y, x.y}, {r.z, x.z}})
                EXPECT_TRUE(same(a, b)) << "R" << int(*sv);
            // The block carries these in single precision; convbin takes them from the raw strings.
            for (auto [a, b] : {std::pair<double, double>{r.tauN, x.tauN}, {r.gammaN, x.gammaN}, {r.vx, x.vx},
                                {r.vy, x.vy}, {r.vz, x.vz}, {r.ax, x.ax}, {r.ay, x.ay}, {r.az, x.az}})
                EXPECT_TRUE(sameFloat(a, b)) << "R" << int(*sv);
            ++glo;
        } else if (const auto sv = convert(n.get(), c)) {
            // Not in convbin's output: plausible values only.
            EXPECT_TRUE(*sv >= 1 && *sv <= 63);
            // The square root of the semi-major axis in metres. 5000 to 6600 spans 25000 to 43560
            // km, which takes in both the medium and the geosynchronous BeiDou orbits.
            EXPECT_GT(c.sqrtA, 5000.0);
            EXPECT_LT(c.sqrtA, 6600.0);
            EXPECT_GE(c.ecc, 0.0);
            EXPECT_LT(c.ecc, 0.05);
            EXPECT_LT(c.toe, 604800);
            EXPECT_LT(std::fabs(c.i0), 1.2);
            EXPECT_GT(c.week, 700);
            ++bds;
        }
    }
    // Exact totals for this file. A converter that began to refuse good blocks would pass all
    // comparisons above and be caught only here.
    EXPECT_EQ(gps, 10);
    EXPECT_EQ(gal, 12);
    EXPECT_EQ(glo, 10);
    EXPECT_EQ(bds, 13);
    // 19 values per GPS and Galileo record and 3 + 8 per GLONASS record make at least 528.
    EXPECT_GE(values, 10 * 19 + 12 * 19 + 10 * 11);
}

}  // namespace
