/*
 * Checks the conversions between GPS time, UTC, local time and text, and the calendar arithmetic
 * of zek::civil beneath them. Expected values are literal Unix seconds or microseconds, and the
 * last test takes the C library as its reference instead. The time zone and the leap-second values
 * are shared by the whole process, so a test that changes one puts a known value back before the
 * next runs.
 */
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/TimeConversion.h"
#include "util/CivilTime.h"

namespace {

using namespace std::chrono;

// Sets the process's time zone for one scope. The destructor sets UTC0, not the zone it found, so
// guards do not nest back to an outer zone. tzset makes the C library take up the changed
// variable.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
};

TEST(TimeConversion, GpsTimeFromUtc) {
    const timespec epoch{315964800, 0};
    // 315964800 is 1980-01-06 00:00:00 UTC, where GPS time starts. Today's 18 leap seconds are
    // added even to that date, hence 18000 ms into the week.
    EXPECT_EQ(TimeConversion::convertTimeStampToTOW(epoch), 18000u);
    EXPECT_EQ(TimeConversion::gpsToPocoTimestamp(0, 0).epochMicroseconds(), 315964800000000LL);
    // One week and one millisecond: 315964800 + 604800 = 316569600 s, then 1000 microseconds. This
    // direction takes off no leap seconds.
    EXPECT_EQ(TimeConversion::gpsToPocoTimestamp(1, 1).epochMicroseconds(), 316569600001000LL);
    EXPECT_EQ(TimeConversion::makeTimePoint(0, 0, 0, 0, 0).time_since_epoch().count(), 315964800);
    const auto [week, ms] = TimeConversion::getGpsTime();
    // Week 2000 began in May 2018, so this needs a machine whose clock is set. A week has
    // 604800000 ms, which the time of week never reaches.
    EXPECT_GT(week, 2000u);
    EXPECT_LT(ms, 604800000u);
}

TEST(TimeConversion, CalendarTimeIsTakenAsUtcWhateverTheZone) {
    ZoneGuard zone("CET-1");
    // Arguments run day, month, year. The result is the start of GPS time plus 18 leap seconds;
    // read as local time in this zone, it would be 3600 s less.
    EXPECT_EQ(TimeConversion::utcTimeToGpsPocoTimestamp(6, 1, 1980, 0, 0, 0, 0).epochMicroseconds(),
              315964818000000LL);
    EXPECT_EQ(TimeConversion::utcTimeToGpsPocoTimestamp(6, 1, 1980, 0, 0, 1, 250).epochMicroseconds(),
              315964819250000LL);
}

TEST(TimeConversion, HhmmssRoundsBeforeCarrying) {
    struct Case {
        unsigned tow;
        const char* text;
    };
    // After the 18000 ms of leap seconds, 59.996 s rounds to 60.00 and must carry into the minute,
    // never print as 60. 86399.996 s carries through to midnight, and 3661.994 s rounds down to
    // 01:01:01.99.
    for (const Case& c :
         {Case{18000, "000000.00"}, Case{18700, "000000.70"}, Case{18000 + 59996, "000100.00"},
          Case{18000 + 86399996, "000000.00"}, Case{18000 + 3661994, "010101.99"}}) {
        EXPECT_EQ(TimeConversion::convertTowWncToUtcHhmmss(c.tow, 0), c.text) << c.tow;
    }
}

TEST(TimeConversion, LeapSecondsAreSharedAcrossThreads) {
    EXPECT_EQ(TimeConversion::_leap_S.load(), 18u);
    // Set on one thread (as the SBF thread does from GPSUtc), used on another.
    std::thread([] { TimeConversion::_leap_mS = 19000; }).join();
    std::string text;
    // 19000 ms less the new 19000 gives midnight. A value kept per thread would still be 18000
    // here and give 000001.00.
    std::thread([&text] { text = TimeConversion::convertTowWncToUtcHhmmss(19000, 0); }).join();
    EXPECT_EQ(text, "000000.00");
    EXPECT_EQ(TimeConversion::convertTowWncToUtcHhmmss(19000, 0), "000000.00");
    // The value outlives this test, and others count on 18 seconds.
    TimeConversion::_leap_mS = 18000;
}

TEST(TimeFormat, Texts) {
    EXPECT_EQ(utils::time::uptimeToString(0), "0d00h00m00s");
    EXPECT_EQ(utils::time::uptimeToString(90061), "1d01h01m01s");
    // A year is 365 days, 31536000 s, and its field appears only once it is reached: one second
    // less reads 364d.
    EXPECT_EQ(utils::time::uptimeToString(31536000), "1y0d00h00m00s");
    EXPECT_EQ(utils::time::uptimeToString(31535999), "364d23h59m59s");
    const utils::time::time_point t{seconds(315964800) + milliseconds(5)};
    EXPECT_EQ(utils::time::formatTimePoint(t, "%Y-%m-%d %H:%M:%S"), "1980-01-06 00:00:00");
    // formatTimePointWithMs writes local time, so the zone is fixed before its text is compared.
    ZoneGuard zone("UTC0");
    EXPECT_EQ(utils::time::formatTimePointWithMs(t, "%H:%M:%S"), "00:00:00.005");
    EXPECT_EQ(utils::time::formatTimeChange(t, t, "%H:%M"), "00:00 \u2192 00:00");
}

// Around the ends of a 32-bit time_t and past 2100, which is no leap year.
TEST(CivilTime, DatesPast2038And2100) {
    struct Case {
        int year, month, day, hour, minute, second;
        std::int64_t unix;
        int weekday, yearDay;
    };
    // The cases stand on either side of 2147483647, the last second of a signed 32-bit count, and
    // end at 2^32. 2100-02-28 and 2100-03-01 are 86400 s apart, so no 29th lies between. Weekdays
    // count from Sunday as 0, and days of the year from 0.
    for (const Case& c : {Case{1980, 1, 6, 0, 0, 0, 315964800LL, 0, 5}, Case{2038, 1, 19, 3, 14, 7, 2147483647LL, 2, 18},
                          Case{2038, 1, 19, 3, 14, 8, 2147483648LL, 2, 18}, Case{2040, 2, 29, 12, 0, 0, 2214129600LL, 3, 59},
                          Case{2099, 12, 31, 23, 59, 59, 4102444799LL, 4, 364}, Case{2100, 2, 28, 0, 0, 0, 4107456000LL, 0, 58},
                          Case{2100, 3, 1, 0, 0, 0, 4107542400LL, 1, 59}, Case{2106, 2, 7, 6, 28, 16, 4294967296LL, 0, 37}}) {
        EXPECT_EQ(zek::civil::secondsFromUtc(c.year, c.month, c.day, c.hour, c.minute, c.second), c.unix) << c.year;
        const std::tm tm = zek::civil::utcFromSeconds(c.unix);
        EXPECT_EQ(tm.tm_year + 1900, c.year);
        EXPECT_EQ(tm.tm_mon + 1, c.month);
        EXPECT_EQ(tm.tm_mday, c.day);
        EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, c.hour * 3600 + c.minute * 60 + c.second);
        EXPECT_EQ(tm.tm_wday, c.weekday) << c.year;
        EXPECT_EQ(tm.tm_yday, c.yearDay) << c.year;
    }
    // Fields out of range carry as timegm's do: month 13 is January of the next year, day 0 the last of the month before.
    EXPECT_EQ(zek::civil::secondsFromUtc(2037, 13, 19, 3, 14, 8), 2147483648LL);
    EXPECT_EQ(zek::civil::secondsFromUtc(2100, 3, 0, 0, 0, 0), 4107456000LL);
    // -1 is an ordinary result here, the last second of 1969, and not a sign of failure as it can
    // be from mktime.
    EXPECT_EQ(zek::civil::secondsFromUtc(1970, 1, 1, 0, 0, -1), -1);
    EXPECT_EQ(zek::civil::utcFromSeconds(-1).tm_year, 69);

    // The conversions built on it, with the GPS week past 2038 (week 3138 is 2040-02-29).
    EXPECT_EQ(TimeConversion::utcTimeToGpsPocoTimestamp(29, 2, 2040, 12, 0, 0, 500).epochMicroseconds(),
              2214129618500000LL);
    // 302418000 ms less 18000 is 302400000, three and a half days after Sunday midnight: Wednesday
    // noon.
    EXPECT_EQ(TimeConversion::convertTowWncToUtcHhmmss(302418000, 3138), "120000.00");
    const utils::time::time_point late{seconds(4107542400LL)};
    EXPECT_EQ(utils::time::formatTimePoint(late, "%Y-%m-%d %H:%M:%S %a %j"), "2100-03-01 00:00:00 Mon 060");
}

// Local times past 2038 in a zone with summer time: on the board's 32-bit time_t as on a 64-bit one.
TEST(CivilTime, LocalTimesPast2038) {
    // In this POSIX form -1 means one hour east of Greenwich. Summer time runs from the last
    // Sunday of March to the last Sunday of October, where the change comes at 3:00 local time.
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        std::int64_t utc;
        const char* local;
    };
    // The last two cases are neighbouring seconds across the spring change: 01:59:59 CET is
    // followed by 03:00:00 CEST.
    for (const Case& c :
         {Case{2147483647LL, "CET 2038-01-19 04:14:07"}, Case{2147483648LL, "CET 2038-01-19 04:14:08"},
          Case{2224749600LL, "CEST 2040-07-01 12:00:00"}, Case{4102441199LL, "CET 2099-12-31 23:59:59"},
          Case{2153350800LL, "CEST 2038-03-28 03:00:00"}, Case{2153350799LL, "CET 2038-03-28 01:59:59"}}) {
        const utils::time::time_point tp{seconds(c.utc) + milliseconds(250)};
        EXPECT_EQ(utils::time::formatTimePointWithMs(tp, "%Z %Y-%m-%d %H:%M:%S"),
                  std::string(c.local) + ".250");
        const std::tm tm = zek::civil::localFromSeconds(c.utc);
        // The way back gets no summer-time flag, so it must find the offset from the date. No case
        // falls in the repeated hour of autumn, where one local time stands for two instants.
        EXPECT_EQ(zek::civil::secondsFromLocal(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                               tm.tm_min, tm.tm_sec),
                  c.utc)
            << c.utc;
    }
    // The milliseconds of a time before 1970 count forward from its whole second.
    ZoneGuard utc("UTC0");
    // -750 ms is second -1 plus 250 ms; division towards zero would give second 0 and a negative
    // rest.
    EXPECT_EQ(utils::time::formatTimePointWithMs(utils::time::time_point{milliseconds(-750)}, "%H:%M:%S"),
              "23:59:59.250");
}

// Where the C library's time_t is 64 bits, its gmtime is the reference for every day to 2200.
TEST(CivilTime, AgreesWithTheCLibrary) {
    if (sizeof(std::time_t) < 8) {
        GTEST_SKIP() << "32-bit time_t";
    }
    // Starts ten years of 365 days before 1970. The extra 3607 s in the step moves the time of day
    // along, so the samples do not all fall at the same hour.
    for (std::int64_t s = -86400LL * 3650; s < 7258118400LL; s += 86400 + 3607) {
        const std::time_t t = static_cast<std::time_t>(s);
        std::tm ref{};
        ASSERT_NE(::gmtime_r(&t, &ref), nullptr);
        const std::tm tm = zek::civil::utcFromSeconds(s);
        // Stops at the first difference; an EXPECT could report some 84,000 of them.
        ASSERT_TRUE(tm.tm_year == ref.tm_year && tm.tm_mon == ref.tm_mon && tm.tm_mday == ref.tm_mday &&
                    tm.tm_hour == ref.tm_hour && tm.tm_min == ref.tm_min && tm.tm_sec == ref.tm_sec &&
                    tm.tm_wday == ref.tm_wday && tm.tm_yday == ref.tm_yday)
            << s;
        // Fed from the reference's fields, so an error in utcFromSeconds cannot hide one in the
        // opposite direction.
        ASSERT_EQ(zek::civil::secondsFromUtc(ref.tm_year + 1900, ref.tm_mon + 1, ref.tm_mday, ref.tm_hour, ref.tm_min,
                                             ref.tm_sec),
                  s);
    }
}

}  // namespace
