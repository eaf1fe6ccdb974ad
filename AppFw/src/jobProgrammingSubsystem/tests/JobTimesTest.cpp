/*
 * Pins down how a TimeSpecification text picks the next matching GPS time, using fixed points in
 * one GPS week. The cases take each text through initialize and then getNextTimePoint, since some
 * bad texts fail in the first call and others only in the second. The last test covers
 * JobTimeClock's digit steps and the text forms of time points and durations.
 */
#include "jobProgrammingSubsystem/JobTimes.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// Day 0 is Sunday of GPS week 2000.
GpsTimePoint gpsAt(int day, int h, int m, int s) {
    // Days past 6 run on into the next week, so kTue + 7 is the Tuesday after.
    return GpsTimePoint(std::chrono::seconds(315964800LL + 2000LL * 604800 + day * 86400LL + h * 3600 + m * 60 + s));
}

// These count from 0, the day digit in a specification from 1: "3d" is Tuesday, kTue is 2.
constexpr int kSun = 0, kMon = 1, kTue = 2, kWed = 3, kSat = 6;

struct NextCase {
    const char* spec;
    GpsTimePoint now;
    GpsTimePoint next;
};

TEST(TimeSpecificationTest, NextTimePointOfTheCommonForms) {
    // Units above the highest one given stay free and those below the lowest become zero: "30m" at
    // 10:45:00 gives 11:30:00. The result is strictly later than now, so "30m" at 10:30:00 also
    // gives 11:30:00. A lone digit has a tens digit of 0, while '_' leaves the tens free: from
    // 10:07:30, "5s" gives 10:08:05 but "_5s" gives 10:07:35.
    const NextCase cases[] = {
        {"30m", gpsAt(kTue, 10, 45, 0), gpsAt(kTue, 11, 30, 0)},
        {"30m", gpsAt(kTue, 10, 30, 0), gpsAt(kTue, 11, 30, 0)},
        {"12h", gpsAt(kTue, 12, 0, 0), gpsAt(kWed, 12, 0, 0)},
        {"12h", gpsAt(kTue, 9, 0, 0), gpsAt(kTue, 12, 0, 0)},
        {"3d", gpsAt(kTue, 10, 0, 0), gpsAt(kTue + 7, 0, 0, 0)},
        {"3d", gpsAt(kTue, 0, 0, 0), gpsAt(kTue + 7, 0, 0, 0)},
        {"5s", gpsAt(kTue, 10, 7, 30), gpsAt(kTue, 10, 8, 5)},
        {"7h30m2d", gpsAt(kMon, 7, 29, 59), gpsAt(kMon, 7, 30, 0)},
        {"7h30m2d", gpsAt(kMon, 7, 30, 0), gpsAt(kMon + 7, 7, 30, 0)},
        {"1d", gpsAt(kTue, 5, 0, 0), gpsAt(kSun + 7, 0, 0, 0)},
        {"7d", gpsAt(kTue, 5, 0, 0), gpsAt(kSat, 0, 0, 0)},
        {"12d", gpsAt(kTue, 5, 0, 0), gpsAt(kMon + 7, 0, 0, 0)},
        {"_5s", gpsAt(kTue, 10, 7, 30), gpsAt(kTue, 10, 7, 35)},
        {"_m", gpsAt(kTue, 10, 7, 30), gpsAt(kTue, 10, 8, 0)},
        {"", gpsAt(kTue, 10, 7, 30), gpsAt(kTue, 10, 7, 31)},
        {"__d__h__m__s", gpsAt(kSat, 23, 59, 59), gpsAt(kSat + 1, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        TimeSpecification spec;
        spec.initialize(c.spec);
        EXPECT_EQ(spec.getNextTimePoint(c.now).time_since_epoch().count(), c.next.time_since_epoch().count())
            << c.spec;
    }
}

TEST(TimeSpecificationTest, RepeatedUnitsKeepTheLastCharacterGiven) {
    TimeSpecification a;
    // The second "5" replaces only the ones digit of 12, leaving 15; in the reverse order both
    // digits are replaced, leaving 12.
    a.initialize("12s5s");
    EXPECT_EQ(a.getNextTimePoint(gpsAt(kTue, 1, 0, 0)).time_since_epoch().count(),
              gpsAt(kTue, 1, 0, 15).time_since_epoch().count());
    TimeSpecification b;
    b.initialize("5s12s");
    EXPECT_EQ(b.getNextTimePoint(gpsAt(kTue, 1, 0, 0)).time_since_epoch().count(),
              gpsAt(kTue, 1, 0, 12).time_since_epoch().count());
    TimeSpecification empty;
    empty.initialize("");
    EXPECT_EQ(empty.toString(), "__d__h__m__s");
}

TEST(TimeSpecificationTest, RefusedTexts) {
    for (const char* text : {"abc", "5x", "123s", "5 s", "5S"}) {
        TimeSpecification spec;
        try {
            spec.initialize(text);
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Invalid time spec format. Expected 'XXdXXhXXmXXs' where X is a digit or '_'");
        }
    }
    // These have a valid form, so initialize takes them; the value is refused only when a time is
    // asked for. That is why initialize stands outside the try block below.
    const std::pair<const char*, const char*> unreachable[] = {
        {"70s", "Digit value must be 0-5"},
        {"30h", "Hours tens digit must be 0-2"},
        {"8d", "Day of week must be 0-6"},
        {"0d", "Day of week must be 0-6"},
    };
    for (const auto& [text, message] : unreachable) {
        TimeSpecification spec;
        spec.initialize(text);
        try {
            spec.getNextTimePoint(gpsAt(kTue, 1, 0, 0));
            ADD_FAILURE() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), message) << text;
        }
    }
}

TEST(TimeSpecificationTest, ClockAndTexts) {
    JobTimeClock clock(10, 6, 23, 59, 59);
    clock.incrementSeconds(1);
    // One second past the last of day 6 carries through every field into week 11.
    EXPECT_EQ(clock.weekNumber, 11u);
    EXPECT_EQ(clock.dayOfWeek + clock.hours + clock.minutes + clock.seconds, 0u);
    EXPECT_EQ(clock.getDeltaSeconds(), 1);

    JobTimeClock c(0, 0, 10, 47, 12);
    // Position 3 is the tens digit of the minutes. Going from 4 to 2 takes 40 minutes, so 10:47:12
    // becomes 11:27:12 and the lower digits stay.
    EXPECT_TRUE(c.incrementToMatch(3, 2));
    EXPECT_EQ(c.hours, 11u);
    EXPECT_EQ(c.minutes, 27u);
    EXPECT_EQ(c.seconds, 12u);
    JobTimeClock d(0, 0, 10, 47, 12);
    // The digit is 4 already: false means that the clock did not move.
    EXPECT_FALSE(d.incrementToMatch(3, 4));
    EXPECT_EQ(d.getDeltaSeconds(), 0);
    EXPECT_THROW(d.set(8, 0), std::out_of_range);

    EXPECT_EQ(TimeSpecification::ConvertNextTimePointToString(gpsAt(kSun, 0, 0, 0)), " 1d00h00m00s");
    EXPECT_EQ(TimeSpecification::ConvertNextTimePointToString(gpsAt(kTue, 14, 5, 0)), " 3d14h05m00s");
    EXPECT_EQ(TimeSpecification::ConvertDurationToString(std::chrono::seconds(0)), "__d00h00m00s");
    // 3725 s is 3600 + 2 * 60 + 5; a duration under a day shows its days as "__".
    EXPECT_EQ(TimeSpecification::ConvertDurationToString(std::chrono::seconds(3725)), "__d01h02m05s");
}

}  // namespace
