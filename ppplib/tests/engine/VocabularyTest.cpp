/*
 * Pins down the basic definitions that the engine's other code builds on: carrier wavelengths,
 * satellite numbering, bit sets and calendar time. Most checks compare one conversion with a known
 * number, chosen at the edges where a range ends, a word is full or the calendar jumps. The time
 * tests build their values through one small helper, and no state passes between tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DayTime.h"
#include "ztk/main/ztk/measurements/rtkppp_utils.h"
#include "ztk/main/ztk/measurements/ztk_types.h"
#include "zest/zest/utx/utx_BitSet.h"

namespace {

TEST(PppVocabulary, CarriersAndChannelSteps) {
    struct Case {
        int system, band, channel;
        double mhz;
    };
    // For GLONASS the third number is the frequency channel: 1602 - 7 * 0.5625 = 1598.0625 and
    // 1246 + 6 * 0.4375 = 1248.625. The third GLONASS band ignores it. For BeiDou and Galileo it
    // selects another carrier within the band.
    const Case cases[] = {
        {types::GPS, 0, 0, 1575.42},       {types::GPS, 1, 0, 1227.60},       {types::GPS, 2, 0, 1176.45},
        {types::GLONASS, 0, 0, 1602.0},    {types::GLONASS, 0, -7, 1598.0625}, {types::GLONASS, 0, 6, 1605.375},
        {types::GLONASS, 1, 0, 1246.0},    {types::GLONASS, 1, 6, 1248.625},  {types::GLONASS, 2, 5, 1202.025},
        {types::BEIDOU, 0, 0, 1561.098},   {types::BEIDOU, 0, 1, 1575.42},    {types::BEIDOU, 1, 0, 1207.14},
        {types::BEIDOU, 1, 1, 1176.45},    {types::BEIDOU, 2, 0, 1268.52},    {types::GALILEO, 0, 0, 1575.42},
        {types::GALILEO, 1, 0, 1176.45},   {types::GALILEO, 1, 1, 1191.795},  {types::GALILEO, 1, 2, 1207.14},
        {types::GALILEO, 2, 0, 1278.75},
    };
    for (const Case& c : cases) {
        const double lambda = types::waveLength(c.system, c.band, c.channel);
        EXPECT_NEAR(types::SPEED_OF_LIGHT / lambda / 1e6, c.mhz, 1e-9)
            << "system " << c.system << " band " << c.band << " channel " << c.channel;
    }
    EXPECT_DOUBLE_EQ(types::nominalWaveLength(types::GLONASS, 1), 0.2406038988764045);
    EXPECT_DOUBLE_EQ(types::nominalWaveLength(types::BEIDOU, 0), 0.19203948631027648);
    // The step is relative to the carrier, 0.5625 / 1602, not a frequency or a length.
    EXPECT_DOUBLE_EQ(types::channelStep(types::GLONASS, 0), 0.00035112359550561797);
}

TEST(PppVocabulary, SystemCodesAndGpsLikeNumbers) {
    EXPECT_EQ(types::systemOfCode(6), types::GLONASS);
    EXPECT_EQ(types::systemOfCode(7), types::BEIDOU);
    EXPECT_EQ(types::systemOfCode(8), types::GALILEO);
    // Codes without a system of their own fall back to GPS.
    for (int code : {0, 4, 5, 9, 16}) {
        EXPECT_EQ(types::systemOfCode(code), types::GPS) << code;
    }
    // Numbers up to 32 stay as they are and 72 to 81 follow on as 33 to 42; 0 marks a number
    // outside both ranges.
    EXPECT_EQ(types::gpsChanToInner(50), 0);
    EXPECT_EQ(types::gpsChanToInner(32), 32);
    EXPECT_EQ(types::gpsChanToInner(72), 33);
    EXPECT_EQ(types::gpsChanToInner(81), 42);
    EXPECT_EQ(types::gpsInnerToChan(33), 72);
    // Inner numbers from 33 map to PRN by adding 160, up to 202; 43 is past the end and gives 0.
    EXPECT_EQ(types::gpsInnerToPrn(33), 193);
    EXPECT_EQ(types::gpsInnerToPrn(42), 202);
    EXPECT_EQ(types::gpsInnerToPrn(43), 0);
    EXPECT_EQ(types::Frequency::of(types::L2, types::PROTECTED), types::Frequency::L2_PROTECTED);
}

TEST(PppVocabulary, BitSets) {
    rtkppp_utils::EnumSet<types::Combination::Type, unsigned int> comb;
    comb.set(types::Combination::IONO_FREE);
    comb.set(types::Combination::MELBOURNE_WUEBBENA);
    EXPECT_EQ(comb.word(), types::Combination::IMPOSED);
    EXPECT_FALSE(comb.test(types::Combination::WIDE_LANE));
    rtkppp_utils::EnumSet<int, unsigned int> all(0xFFFFFFFFu);
    EXPECT_TRUE(all.test(31));
    // Bits past the word must read as false; shifting a 32-bit value by 32 or more is undefined in
    // C++.
    EXPECT_FALSE(all.test(32));
    EXPECT_FALSE(all.test(40));

    rtkppp_utils::BitSet<UsedCorrEnum, unsigned int> used(USED_CORR_RESET);
    // The reset value is not empty: the wind-up bit is already set in it.
    EXPECT_TRUE(used.test(USED_CORR_WIND_UP));
    EXPECT_FALSE(used.test(USED_CORR_SERVICE_IONO));

    utx::BitSet<256, unsigned long long, unsigned int> big;
    EXPECT_FALSE(big.any());
    // The bits sit at word edges: 63 is the top bit of word 0, 64 the lowest of word 1 and 255 the
    // top of word 3.
    big.set(0);
    big.set(63);
    big.set(64);
    big.set(255);
    EXPECT_EQ(big.words[0], 0x8000000000000001ull);
    EXPECT_EQ(big.words[1], 1ull);
    EXPECT_EQ(big.words[3], 0x8000000000000000ull);
    EXPECT_TRUE(big.test(255));
    EXPECT_FALSE(big.test(254));
    big.clear();
    EXPECT_FALSE(big.any());
}

// Takes year, month, day and milliseconds of the day. setTime wants the month last, so the
// arguments are reordered here.
DayTime at(int y, int mo, int d, long ms) {
    DayTime t;
    t.setTime(y, d, ms, mo);
    return t;
}

TEST(PppDayTime, BrokenDownTimeAndDayNumbers) {
    // 45296500 ms are 12 h, 34 min and 56.5 s.
    const DayTime t = at(2024, 3, 15, 45296500);
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(t.minute, 34);
    EXPECT_NEAR(t.second, 56.5, 1e-6);

    struct Case {
        int y, m, d;
        long jd;
    };
    // 4 and 15 October 1582 are consecutive days in the calendar change, and a date in the gap
    // gives 0. 1900 and 2100 are not leap years.
    const Case days[] = {{2000, 1, 1, 2451545}, {1900, 3, 1, 2415080}, {2100, 3, 1, 2488129},
                         {1980, 1, 6, 2444245}, {1582, 10, 15, 2299161}, {1582, 10, 4, 2299160},
                         {1582, 10, 10, 0}, {1000, 1, 1, 2086308}};
    for (const Case& c : days) {
        EXPECT_EQ(DayTime::julianDay(c.y, c.m, c.d), c.jd) << c.y << "-" << c.m << "-" << c.d;
    }
    EXPECT_DOUBLE_EQ(at(1980, 1, 6, 0).getMJulianDate(), DayTime::GPS_EPOCH_MJD);
    // Julian days begin at noon, so noon gives a whole number.
    EXPECT_DOUBLE_EQ(at(2000, 1, 1, 43200000).getJulianDate(), 2451545.0);
    EXPECT_DOUBLE_EQ(at(2024, 12, 31, 0).getDOY(), 366.0);
    EXPECT_DOUBLE_EQ(at(2023, 12, 31, 0).getDOY(), 365.0);
    EXPECT_DOUBLE_EQ(at(2100, 3, 1, 0).getDOY(), 60.0);
    // The day of year starts at 1 and carries no fraction for the time of day.
    EXPECT_DOUBLE_EQ(at(2024, 1, 1, 5).getDOY(), 1.0);
}

TEST(PppDayTime, ComparisonAndDifference) {
    DayTime a = at(2024, 3, 15, 1000);
    DayTime b = a;
    // Times half a millisecond apart count as equal, times 2 ms apart do not.
    b.second += 0.0005;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a <= b && a >= b);
    EXPECT_FALSE(a < b);
    b.second = a.second + 0.002;
    EXPECT_TRUE(a < b && a != b && b > a && a <= b);
    EXPECT_EQ(DayTime::compare(b, a), 1);
    // The minute decides before the seconds; msOfDay is not compared.
    DayTime c = a;
    c.minute = 1;
    c.second = 0.0;
    c.msOfDay = 0;
    EXPECT_TRUE(a < c);

    // The difference must carry over midnight: 0.1 s on each side.
    EXPECT_NEAR(at(2024, 3, 16, 100) - at(2024, 3, 15, 86399900), 0.2, 1e-9);
    // 2024 is a leap year, so 29 February lies in between.
    EXPECT_NEAR(at(2024, 3, 1, 0) - at(2024, 2, 28, 0), 2 * 86400.0, 1e-9);
}

}  // namespace
