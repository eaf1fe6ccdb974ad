/*
 * Turns GGA and ZDA records into NMEA sentences in the caller's buffer. The encode functions push
 * fields in sentence order through an OBufferR and end with finish. Times and angles pass through
 * timeOf and angleOf first, so rounding cannot print a 60. A push that does not fit sets cut_,
 * which nothing resets, so single pushes need no check and finish turns the failure into 0.
 */
#include "nexus/formats/nmea/nmea-encode.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nexus/formats/checksum/xor8.h"

namespace nexus::formats::nmea {

namespace {

constexpr double rad2deg = 57.29577951308232;

// Bounded text appender over the caller's buffer; remembers whether anything was cut.
class OBufferR {
public:
    OBufferR(char* buffer, int size) : buffer_(buffer), size_(size) {
        if (size_ > 0) buffer_[0] = 0;
    }

    // The attribute counts this as argument 1, so fmt is number 2 and the values start at 3.
    __attribute__((format(printf, 2, 3))) void push(const char* fmt, ...) {
        if (size_ <= 0) {
            cut_ = true;
            return;
        }
        va_list args;
        va_start(args, fmt);
        const int room = size_ - where_;
        const int n = std::vsnprintf(buffer_ + where_, static_cast<std::size_t>(room), fmt, args);
        va_end(args);
        // vsnprintf answers the length the text needs without its terminator, so n equal to room
        // is already one byte too long.
        if (n < 0 || n >= room) {
            where_ = size_ - 1;
            cut_ = true;
        } else {
            where_ += n;
        }
        buffer_[where_] = 0;
    }

    void pushChecksum() {
        if (cut_) return;
        // Skips the $ and covers the where_ - 1 bytes after it, so it has to run before the * is
        // added.
        const std::uint8_t cs = xor8(buffer_ + 1, where_ - 1, 0);
        push("*%02X", cs);
    }

    // The sentence's length, or 0 with an empty text when it did not fit.
    int finish() {
        if (!cut_) return where_;
        if (size_ > 0) buffer_[0] = 0;
        return 0;
    }

private:
    char* buffer_;
    int size_;
    int where_ = 0;
    bool cut_ = false;
};

// Time of day; seconds that print as 60.00 carry into the minute (and on into the hour and day).
struct TimeHMS {
    unsigned hour;
    unsigned minute;
    double second;
};

TimeHMS timeOf(double utc) {
    TimeHMS t;
    t.hour = static_cast<unsigned>(utc / 3600.0);
    // Needs the hour before its reduction modulo 24: 86400 s gives hour 24 and r 0, and hour 0
    // only afterwards.
    double r = utc - 3600.0 * t.hour;
    t.minute = static_cast<unsigned>(r / 60.0);
    t.second = r - 60.0 * t.minute;
    t.hour %= 24;
    char text[32];
    std::snprintf(text, sizeof text, "%05.2f", t.second);
    // Compares the printed form, because 59.996 is below 60 yet prints as 60.00; the format must
    // stay the same as in pushTime.
    if (std::strcmp(text, "60.00") == 0) {
        t.second = 0.0;
        if (++t.minute == 60) {
            t.minute = 0;
            if (++t.hour == 24) t.hour = 0;
        }
    }
    return t;
}

// Degrees and minutes; minutes that print as 60.0000000 carry into the degrees.
struct Angle {
    double minutes;
    int degrees;
    char direction;
};

Angle angleOf(double angle, char positive, char negative) {
    Angle a;
    // The sign survives only in direction: -0.5 rad splits into 28 degrees, 38.8733854 minutes and
    // the negative letter.
    const double d = std::fabs(angle * rad2deg);
    a.degrees = static_cast<int>(d);
    a.minutes = (d - a.degrees) * 60.0;
    a.direction = angle >= 0 ? positive : negative;
    char text[32];
    std::snprintf(text, sizeof text, "%010.7f", a.minutes);
    if (std::strncmp(text, "60.", 3) == 0) {
        a.minutes = 0.0;
        ++a.degrees;
    }
    return a;
}

void pushTime(OBufferR& out, double utc) {
    const TimeHMS t = timeOf(utc);
    out.push("%02u%02u%05.2f,", t.hour, t.minute, t.second);
}

}  // namespace

int encode(char* dst, int size, const DataGGA& gga) {
    OBufferR out(dst, size);
    if (gga.qualityIndicator == 0) {
        // G^P^G^G^A is 0x56 and the 14 commas cancel out in pairs, so the checksum can be part of
        // the constant.
        out.push("%s", "$GPGGA,,,,,,,,,,,,,,*56");
        return out.finish();
    }
    out.push("%s", "$GPGGA,");
    pushTime(out, gga.utc);
    const Angle lat = angleOf(gga.latitude, 'N', 'S');
    out.push("%02d%010.7f,%c,", lat.degrees, lat.minutes, lat.direction);
    const Angle lon = angleOf(gga.longitude, 'E', 'W');
    out.push("%03d%010.7f,%c,", lon.degrees, lon.minutes, lon.direction);
    out.push("%d,", gga.qualityIndicator);
    out.push("%02d,", gga.satellitesInUse);
    // NaN fails this test as well and leaves the field empty; the lone comma keeps the later
    // fields in place.
    if (gga.hdop >= 0) {
        out.push("%2.1f,", static_cast<double>(gga.hdop));
    } else {
        out.push(",");
    }
    out.push("%.4f,M,", gga.altitude);
    // A geoid separation below the ellipsoid is negative; only NaN means not available.
    if (!std::isnan(gga.geoidSeparation)) {
        out.push("%.3f,M,", static_cast<double>(gga.geoidSeparation));
    } else {
        // Value and unit are both left empty, hence two commas.
        out.push(",,");
    }
    if (gga.ageOfDifferentialData >= 0) {
        out.push("%2.1f,", static_cast<double>(gga.ageOfDifferentialData));
    } else {
        out.push(",");
    }
    // The last field, so no comma follows; shorter numbers are padded with blanks, 17 to two
    // blanks and 17.
    if (gga.referenceStationId >= 0) out.push("%4d", gga.referenceStationId);
    out.pushChecksum();
    return out.finish();
}

int encode(char* dst, int size, const DataZDA& zda) {
    OBufferR out(dst, size);
    out.push("%s", "$GPZDA,");
    pushTime(out, zda.utc);
    out.push("%02d,%02d,%04d,", zda.day, zda.month, zda.year);
    out.push("%02d,%02d", zda.timeZoneHours, zda.timeZoneMinutes);
    out.pushChecksum();
    return out.finish();
}

}  // namespace nexus::formats::nmea
