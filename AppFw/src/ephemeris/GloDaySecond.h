#pragma once

#include <cstdint>

#include "ephemeris/EphTime.h"

namespace util {

// GLONASS time: day counted from 1996-01-01 (day 1) and seconds of day. No leap seconds are handled
// here: callers hand in date-times already on the GLONASS scale (UTC(SU) + 3 h).
class GloDaySecond {
  public:
    GloDaySecond() = default;
    GloDaySecond(int day, double seconds) : day(day), seconds(seconds) {}

    static GloDaySecond fromDateTime(const DateTime& t);
    DateTime toDateTime() const;

    GloDaySecond addDays(int n) const { return GloDaySecond(day + n, seconds); }
    GloDaySecond addSeconds(double s) const;
    double secondsTo(const GloDaySecond& other) const {
        return (other.seconds - seconds) + (other.day - day) * 86400.0;
    }
    // Day within the four-year interval, 1 to 1461.
    GloDaySecond module() const { return GloDaySecond((day - 1) % 1461 + 1, seconds); }

    // Difference with days compared inside the four-year interval, so a boundary between the two
    // values costs nothing.
    double operator-(const GloDaySecond& other) const;

    int32_t day = 1;
    double seconds = 0.0;
};

}  // namespace util
