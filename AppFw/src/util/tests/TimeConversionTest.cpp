#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/TimeConversion.h"

namespace {

using namespace std::chrono;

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
    EXPECT_EQ(TimeConversion::convertTimeStampToTOW(epoch), 18000u);
    EXPECT_EQ(TimeConversion::gpsToPocoTimestamp(0, 0).epochMicroseconds(), 315964800000000LL);
    EXPECT_EQ(TimeConversion::gpsToPocoTimestamp(1, 1).epochMicroseconds(), 316569600001000LL);
    EXPECT_EQ(TimeConversion::makeTimePoint(0, 0, 0, 0, 0).time_since_epoch().count(), 315964800);
    const auto [week, ms] = TimeConversion::getGpsTime();
    EXPECT_GT(week, 2000u);
    EXPECT_LT(ms, 604800000u);
}

TEST(TimeConversion, CalendarTimeIsTakenAsUtcWhateverTheZone) {
    ZoneGuard zone("CET-1");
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
    std::thread([&text] { text = TimeConversion::convertTowWncToUtcHhmmss(19000, 0); }).join();
    EXPECT_EQ(text, "000000.00");
    EXPECT_EQ(TimeConversion::convertTowWncToUtcHhmmss(19000, 0), "000000.00");
    TimeConversion::_leap_mS = 18000;
}

TEST(TimeFormat, Texts) {
    EXPECT_EQ(utils::time::uptimeToString(0), "0d00h00m00s");
    EXPECT_EQ(utils::time::uptimeToString(90061), "1d01h01m01s");
    EXPECT_EQ(utils::time::uptimeToString(31536000), "1y0d00h00m00s");
    EXPECT_EQ(utils::time::uptimeToString(31535999), "364d23h59m59s");
    const utils::time::time_point t{seconds(315964800) + milliseconds(5)};
    EXPECT_EQ(utils::time::formatTimePoint(t, "%Y-%m-%d %H:%M:%S"), "1980-01-06 00:00:00");
    ZoneGuard zone("UTC0");
    EXPECT_EQ(utils::time::formatTimePointWithMs(t, "%H:%M:%S"), "00:00:00.005");
    EXPECT_EQ(utils::time::formatTimeChange(t, t, "%H:%M"), "00:00 \u2192 00:00");
}

}  // namespace
