/*
 * Checks calendar dates, times of day and week-and-second counts, and the conversions between
 * them, against fixed values at their edges: the 1582 calendar reform, week ends, the 1024-week
 * roll-over and non-finite input. Days of the week run from 1 for Monday to 7 for Sunday. The
 * start of a week differs by type: GpsWeekSecond and getMsOfWeek count from Sunday,
 * DateTime::secondOfWeek from Monday.
 */
#include <chrono>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "util/GnssTime.h"

namespace {

using util::Date;
using util::DateTime;
using util::GpsWeekSecond;
using util::Time;

void expectDate(const Date& d, int y, int m, int day) {
    EXPECT_EQ(d.year(), y);
    EXPECT_EQ(d.month(), m);
    EXPECT_EQ(d.day(), day);
}

TEST(GnssDate, JulianDaysAcrossTheCalendarReform) {
    // 4 October 1582 is followed by 15 October, so the two have consecutive day numbers; a date in
    // the gap gives 0.
    EXPECT_EQ(Date(1582, 10, 4).julianDay(), 2299160);
    EXPECT_EQ(Date(1582, 10, 15).julianDay(), 2299161);
    EXPECT_EQ(Date(1582, 10, 10).julianDay(), 0);
    EXPECT_EQ(Date(2000, 1, 1).julianDay(), 2451545);
    // There is no year 0: year -1 comes directly before year 1.
    EXPECT_EQ(Date(-1, 1, 1).julianDay(), 1721058);
    expectDate(Date(1582, 10, 4).addDays(1), 1582, 10, 15);
    Date d;
    d.fromJulianDayNumber(1721058);
    expectDate(d, -1, 1, 1);
    EXPECT_EQ(Date(1980, 1, 6).dayOfWeek(), 7);
    EXPECT_EQ(Date(2024, 3, 1).dayOfYear(), 61);
    EXPECT_EQ(Date(2000, 1, 1).daysTo(Date(2000, 3, 1)), 60);
}

TEST(GnssDate, Validity) {
    struct Case {
        int y, m, d;
        bool valid;
    };
    // 1 January -4713 would be Julian day 0, the number also given for a date that does not exist,
    // so validity starts one day later.
    for (const Case& c : {Case{1582, 10, 10, false}, Case{1582, 10, 4, true}, Case{1582, 10, 15, true},
                          Case{-4713, 1, 1, false}, Case{-4713, 1, 2, true}, Case{0, 1, 1, false},
                          Case{1900, 2, 29, false}, Case{2000, 2, 29, true}, Case{2023, 2, 29, false},
                          Case{2023, 13, 1, false}, Case{2023, 4, 31, false}}) {
        EXPECT_EQ(Date::isValid(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
    }
    EXPECT_FALSE(Date::isLeapYear(1500));
    EXPECT_TRUE(Date::isLeapYear(2000));
}

TEST(GnssWeekSecond, DaysAndCalendar) {
    EXPECT_EQ(GpsWeekSecond(0, 0.0).dayOfWeek(), 7);
    EXPECT_EQ(GpsWeekSecond(0, 86400.0).dayOfWeek(), 1);
    const DateTime start = GpsWeekSecond(0, 0.0).toDateTime();
    expectDate(start.date(), 1980, 1, 6);
    EXPECT_EQ(start.time().toSecondOfDay(), 0.0);
    // Before the epoch of 6 January 1980 the week stays 0 and the seconds go negative: noon on the
    // day before is -43200.
    const GpsWeekSecond before = GpsWeekSecond::fromDateTime(DateTime(Date(1980, 1, 5), Time(12, 0, 0.0)));
    EXPECT_EQ(before.week(), 0);
    EXPECT_EQ(before.second(), -43200.0);
    // Galileo weeks count from 22 August 1999, so 29 August opens week 1. BeiDou time counts from
    // 1 January 2006.
    const GpsWeekSecond gal = GpsWeekSecond::getGalileoTime(DateTime(Date(1999, 8, 29), Time(0, 0, 1.0)));
    EXPECT_EQ(gal.week(), 1);
    EXPECT_EQ(gal.second(), 1.0);
    EXPECT_EQ(GpsWeekSecond::getBeidouTime(DateTime(Date(2006, 1, 1), Time(1, 0, 0.0))).second(), 3600.0);
}

TEST(GnssWeekSecond, ArithmeticAcrossWeeksAndRollOver) {
    const GpsWeekSecond next = GpsWeekSecond(5, 604799.0).addSeconds(2.0);
    EXPECT_EQ(next.week(), 6);
    EXPECT_EQ(next.second(), 1.0);
    const GpsWeekSecond back = GpsWeekSecond(1, 0.0).addSeconds(-604800.0);
    EXPECT_EQ(back.week(), 0);
    EXPECT_EQ(back.second(), 0.0);
    // Unfolded, this is 1024 weeks less 1 s. A difference is folded by 1024 weeks to the nearest
    // equivalent, hence -1; exactly 512 weeks stays positive.
    EXPECT_EQ(GpsWeekSecond(1023, 604799.0) - GpsWeekSecond(0, 0.0), -1.0);
    EXPECT_EQ(GpsWeekSecond(2047, 604799.0) - GpsWeekSecond(1024, 0.0), -1.0);
    EXPECT_EQ(GpsWeekSecond(512, 0.0) - GpsWeekSecond(0, 0.0), 512 * 604800.0);
    EXPECT_EQ(GpsWeekSecond(2050, 5.0).module().week(), 2);
    // The year picks the 1024-week cycle: week 0 becomes 2048 for 2019 but 1024 for 2000.
    EXPECT_EQ(GpsWeekSecond::fromModule(0, 0.0, 2019).week(), 2048);
    EXPECT_EQ(GpsWeekSecond::fromModule(0, 0.0, 2000).week(), 1024);
    EXPECT_EQ(GpsWeekSecond(3, 10.0).secondsTo(GpsWeekSecond(4, 0.0)), 604790.0);
}

TEST(GnssWeekSecond, HugeAndNonFiniteCountsAreSafe) {
    // Far jumps carry whole weeks at once.
    const GpsWeekSecond far = GpsWeekSecond(0, 0.0).addSeconds(604800.0 * 1000000 + 5);
    EXPECT_EQ(far.week(), 1000000);
    EXPECT_EQ(far.second(), 5.0);
    // Converting NaN or infinity to an integer is undefined in C++, so such a count must leave the
    // value as it was.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        const GpsWeekSecond g = GpsWeekSecond(7, 3.0).addSeconds(bad);
        EXPECT_EQ(g.week(), 7);
        EXPECT_EQ(g.second(), 3.0);
        const DateTime dt = DateTime(Date(2000, 1, 1), Time(1, 2, 3.0)).addSeconds(bad);
        EXPECT_EQ(dt, DateTime(Date(2000, 1, 1), Time(1, 2, 3.0)));
        EXPECT_EQ(Time(1, 2, 3.0).addSeconds(bad), Time(1, 2, 3.0));
    }
    const DateTime later = DateTime(Date(2000, 1, 1), Time(0, 0, 0.0)).addSeconds(86400.0 * 366 + 1);
    expectDate(later.date(), 2001, 1, 1);
    EXPECT_EQ(later.time().seconds(), 1.0);
}

TEST(GnssTimeOfDay, WrapAndSecondOfWeek) {
    // A Time has no date to carry into and wraps round; the DateTime below moves to the previous
    // day instead.
    const Time t = Time(0, 0, 0.0).addSeconds(-1.0);
    EXPECT_EQ(t, Time(23, 59, 59.0));
    const DateTime dt = DateTime(Date(2000, 1, 1), Time(0, 0, 0.0)).addSeconds(-1.0);
    expectDate(dt.date(), 1999, 12, 31);
    EXPECT_EQ(dt.time(), Time(23, 59, 59.0));
    EXPECT_EQ(DateTime(Date(2024, 3, 4), Time(0, 0, 0.0)).secondOfWeek(), 0.0);  // a Monday
    EXPECT_EQ(DateTime(Date(2024, 3, 10), Time(23, 59, 59.0)).secondOfWeek(), 604799.0);
    DateTime moved(Date(2024, 3, 6), Time(5, 0, 0.0));
    // The date stays in its Monday-based week: from Wednesday the 6th, one day and 60 s after
    // Monday the 4th is Tuesday the 5th, 00:01.
    moved.setSecondOfWeek(86400.0 + 60);
    expectDate(moved.date(), 2024, 3, 5);
    EXPECT_EQ(moved.time(), Time(0, 1, 0.0));
    Time ms;
    ms.fromMSecondOfDay(3723004);
    EXPECT_EQ(ms.hours(), 1);
    EXPECT_EQ(ms.minutes(), 2);
    EXPECT_NEAR(ms.seconds(), 3.004, 1e-12);
}

TEST(GnssTime, MillisecondOfWeek) {
    int ms = 0;
    EXPECT_TRUE(util::getMsOfWeek(2024, 3, 10, 1000, ms));  // a Sunday
    EXPECT_EQ(ms, 1000);
    EXPECT_TRUE(util::getMsOfWeek(2024, 3, 11, 0, ms));
    EXPECT_EQ(ms, 86400000);
    EXPECT_FALSE(util::getMsOfWeek(2023, 2, 29, 0, ms));
    EXPECT_EQ(ms, -1);
    // A day has 86400000 ms, so this count already belongs to the next day. On failure the output
    // is set to -1 and does not keep its old value.
    EXPECT_FALSE(util::getMsOfWeek(2024, 3, 10, 86400000, ms));
    EXPECT_EQ(ms, -1);
}

}  // namespace
