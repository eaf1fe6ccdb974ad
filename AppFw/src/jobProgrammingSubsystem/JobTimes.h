#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

// GPS-scale instant: system clock seconds since 1970 plus the GPS-UTC leap seconds.
using GpsTimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

// A week clock addressed digit by digit (component index 0 seconds ones ... 5 hours tens, 6 day of
// week, 7 last digit of the week number), moved forward with carries.
class JobTimeClock {
  public:
    JobTimeClock(unsigned week, unsigned dayOfWeek, unsigned hours, unsigned minutes, unsigned seconds);
    explicit JobTimeClock(std::chrono::seconds duration);

    unsigned operator[](unsigned index) const;
    void increment(unsigned index, unsigned count);
    void incrementSeconds(unsigned n);
    void incrementSecondsOnes(unsigned n) { incrementSeconds(n); }
    void incrementSecondsTens(unsigned n) { incrementSeconds(10 * n); }
    void incrementMinutes(unsigned n);
    void incrementMinutesOnes(unsigned n) { incrementMinutes(n); }
    void incrementMinutesTens(unsigned n) { incrementMinutes(10 * n); }
    void incrementHours(unsigned n);
    void incrementHoursOnes(unsigned n) { incrementHours(n); }
    void incrementHoursTens(unsigned n) { incrementHours(10 * n); }
    void incrementDayOfWeek(unsigned n);
    void incrementWeekNumber(unsigned n) { weekNumber += n; }

    void set(unsigned index, unsigned value);
    void setSecondsOnes(unsigned v) { set(0, v); }
    void setSecondsTens(unsigned v) { set(1, v); }
    void setMinutesOnes(unsigned v) { set(2, v); }
    void setMinutesTens(unsigned v) { set(3, v); }
    void setHoursOnes(unsigned v) { set(4, v); }
    void setHoursTens(unsigned v) { set(5, v); }

    // Moves forward until digit `index` shows `value`; false when it already did.
    bool incrementToMatch(unsigned index, unsigned value);
    int getDeltaSeconds() const;
    unsigned calculateTotalSeconds() const;
    void reset();

    std::uint32_t seconds = 0;
    std::uint32_t minutes = 0;
    std::uint32_t hours = 0;
    std::uint32_t dayOfWeek = 0;
    std::uint32_t weekNumber = 0;
    std::uint32_t startTotalSeconds = 0;

  private:
    void carry();
};

// When something happens, as "7h30m2d": fields of one or two digits or '_' before d, h, m or s.
class TimeSpecification {
  public:
    static const std::string kDefaultTimeSpec;

    // Throws std::invalid_argument for a text outside the grammar; the components stay as they were.
    void initialize(const std::string& text);
    // The next selected instant after `now` (never `now` itself).
    GpsTimePoint getNextTimePoint(GpsTimePoint now) const;
    std::string toString() const { return spec; }

    static std::string ConvertNextTimePointToString(GpsTimePoint t);
    static std::string ConvertDurationToString(std::chrono::seconds d);

  private:
    std::string spec;
    std::array<bool, 8> wildcard{};
    std::array<std::uint8_t, 8> digit{};
};
