#include "jobProgrammingSubsystem/JobTimes.h"

#include <regex>
#include <stdexcept>

#include <fmt/format.h>

#include "tolkInterpreter/TolkParamValidator.h"

namespace {

constexpr std::int64_t kGpsEpoch = 315964800;  // 1980-01-06 00:00:00 on the 1970 scale
constexpr std::int64_t kDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

[[noreturn]] void badIndex() { throw std::out_of_range("Invalid time component index"); }

}  // namespace

JobTimeClock::JobTimeClock(unsigned week, unsigned dow, unsigned h, unsigned m, unsigned s)
    : seconds(s % 60), minutes(m % 60), hours(h % 24), dayOfWeek(dow % 7), weekNumber(week) {
    startTotalSeconds = calculateTotalSeconds();
}

JobTimeClock::JobTimeClock(std::chrono::seconds duration) {
    const std::int64_t d = duration.count();
    seconds = static_cast<std::uint32_t>(d % 60);
    minutes = static_cast<std::uint32_t>((d / 60) % 60);
    hours = static_cast<std::uint32_t>((d / 3600) % 24);
    dayOfWeek = static_cast<std::uint32_t>((d / 86400) % 7);
    weekNumber = static_cast<std::uint32_t>(d / 604800);
    startTotalSeconds = calculateTotalSeconds();
}

unsigned JobTimeClock::operator[](unsigned index) const {
    switch (index) {
        case 0: return seconds % 10;
        case 1: return seconds / 10;
        case 2: return minutes % 10;
        case 3: return minutes / 10;
        case 4: return hours % 10;
        case 5: return hours / 10;
        case 6: return dayOfWeek;
        case 7: return weekNumber % 10;
        default: badIndex();
    }
}

void JobTimeClock::carry() {
    minutes += seconds / 60;
    seconds %= 60;
    hours += minutes / 60;
    minutes %= 60;
    dayOfWeek += hours / 24;
    hours %= 24;
    weekNumber += dayOfWeek / 7;
    dayOfWeek %= 7;
}

void JobTimeClock::incrementSeconds(unsigned n) {
    seconds += n;
    carry();
}

void JobTimeClock::incrementMinutes(unsigned n) {
    minutes += n;
    carry();
}

void JobTimeClock::incrementHours(unsigned n) {
    hours += n;
    carry();
}

void JobTimeClock::incrementDayOfWeek(unsigned n) {
    dayOfWeek += n;
    carry();
}

void JobTimeClock::increment(unsigned index, unsigned count) {
    switch (index) {
        case 0: return incrementSeconds(count);
        case 1: return incrementSeconds(10 * count);
        case 2: return incrementMinutes(count);
        case 3: return incrementMinutes(10 * count);
        case 4: return incrementHours(count);
        case 5: return incrementHours(10 * count);
        case 6: return incrementDayOfWeek(count);
        case 7: return incrementWeekNumber(count);
        default: badIndex();
    }
}

void JobTimeClock::set(unsigned index, unsigned v) {
    switch (index) {
        case 0:
            if (v > 9) throw std::invalid_argument("Seconds ones digit must be 0-9");
            seconds = seconds / 10 * 10 + v;
            return;
        case 1:
            if (v > 5) throw std::invalid_argument("Seconds tens digit must be 0-5");
            seconds = seconds % 10 + 10 * v;
            return;
        case 2:
            if (v > 9) throw std::invalid_argument("Minutes ones digit must be 0-9");
            minutes = minutes / 10 * 10 + v;
            return;
        case 3:
            if (v > 5) throw std::invalid_argument("Minutes tens digit must be 0-5");
            minutes = minutes % 10 + 10 * v;
            return;
        case 4:
            if (v > 9) throw std::invalid_argument("Hours ones digit must be 0-9");
            if (hours / 10 == 2 && v > 3) throw std::invalid_argument("Hours cannot exceed 23");
            hours = hours / 10 * 10 + v;
            return;
        case 5:
            if (v > 2) throw std::invalid_argument("Hours tens digit must be 0-2");
            if (v == 2 && hours % 10 > 3) throw std::invalid_argument("Hours cannot exceed 23");
            hours = hours % 10 + 10 * v;
            return;
        case 6:
            if (v > 6) throw std::invalid_argument("Day of week must be 0-6");
            dayOfWeek = v;
            return;
        case 7:
            weekNumber = v;
            return;
        default: badIndex();
    }
}

bool JobTimeClock::incrementToMatch(unsigned index, unsigned value) {
    switch (index) {
        case 0:
        case 2:
        case 4:
            if (value > 9) throw std::invalid_argument("Digit value must be 0-9");
            break;
        case 1:
        case 3:
            if (value > 5) throw std::invalid_argument("Digit value must be 0-5");
            break;
        case 5:
            if (value > 2) throw std::invalid_argument("Hours tens digit must be 0-2");
            break;
        case 6:
            if (value > 6) throw std::invalid_argument("Day of week must be 0-6");
            break;
        case 7:
            break;
        default: badIndex();
    }
    const unsigned current = (*this)[index];
    if (current == value) {
        return false;
    }
    const bool below = value < current;
    switch (index) {
        case 0: seconds = seconds - current + value + (below ? 10 : 0); break;
        case 1: seconds = seconds % 10 + 10 * value + (below ? 60 : 0); break;
        case 2: minutes = minutes - current + value + (below ? 10 : 0); break;
        case 3: minutes = minutes % 10 + 10 * value + (below ? 60 : 0); break;
        case 4: hours = hours - current + value + (below ? 10 : 0); break;
        case 5: hours = hours % 10 + 10 * value + (below ? 24 : 0); break;
        case 6: dayOfWeek = value + (below ? 7 : 0); break;
        default: weekNumber = weekNumber - current + value; return true;
    }
    carry();
    return true;
}

int JobTimeClock::getDeltaSeconds() const {
    return static_cast<int>(calculateTotalSeconds() - startTotalSeconds);
}

unsigned JobTimeClock::calculateTotalSeconds() const {
    return weekNumber * 604800u + dayOfWeek * 86400u + hours * 3600u + minutes * 60u + seconds;
}

void JobTimeClock::reset() {
    seconds = minutes = hours = dayOfWeek = weekNumber = startTotalSeconds = 0;
}

const std::string TimeSpecification::kDefaultTimeSpec = "__d__h__m__s";

void TimeSpecification::initialize(const std::string& text) {
    spec = text.empty() ? kDefaultTimeSpec : text;
    if (!std::regex_match(spec, TimeSpecValidation::getParsingRegex())) {
        throw std::invalid_argument("Invalid time spec format. Expected 'XXdXXhXXmXXs' where X is a digit or '_'");
    }
    // Per unit (s, m, h, d) the ones and tens characters of the last field that supplied each.
    constexpr const char* kUnits = "smhd";
    std::array<char, 4> ones{};
    std::array<char, 4> tens{};
    std::size_t fieldStart = 0;
    for (std::size_t i = 0; i < spec.size(); ++i) {
        const char c = spec[i];
        if (c != 'd' && c != 'h' && c != 'm' && c != 's') {
            continue;
        }
        const auto unit = static_cast<std::size_t>(std::string_view(kUnits).find(c));
        ones[unit] = spec[i - 1];
        if (i - fieldStart == 2) {
            tens[unit] = spec[fieldStart];
        }
        fieldStart = i + 1;
    }
    std::array<bool, 8> wild{};
    std::array<std::uint8_t, 8> value{};
    auto setComponent = [&](unsigned index, char c) {
        wild[index] = c == '_';
        value[index] = wild[index] ? 0 : static_cast<std::uint8_t>(c - '0');
    };
    bool smallerGiven = false;
    for (unsigned unit = 0; unit < 4; ++unit) {
        const unsigned onesIndex = 2 * unit;
        const unsigned tensIndex = onesIndex + 1;
        if (ones[unit] != 0) {
            setComponent(onesIndex, ones[unit]);
            if (tens[unit] != 0) {
                setComponent(tensIndex, tens[unit]);
            } else {
                setComponent(tensIndex, (ones[unit] == '_' || unit == 3) ? '_' : '0');
            }
            smallerGiven = true;
        } else {
            setComponent(onesIndex, smallerGiven ? '_' : '0');
            setComponent(tensIndex, smallerGiven ? '_' : '0');
        }
    }
    // Days are written 1 (Sunday) to 7; a day 0 wraps to 255 and is refused by the search.
    if (!wild[6]) {
        value[6] = static_cast<std::uint8_t>(value[6] - 1);
    }
    wildcard = wild;
    digit = value;
}

GpsTimePoint TimeSpecification::getNextTimePoint(GpsTimePoint now) const {
    const std::int64_t t = now.time_since_epoch().count();
    const std::int64_t days = floorDiv(t - kGpsEpoch, kDay);
    const std::int64_t week = floorDiv(days, 7) & 0xffff;
    const std::int64_t dayOfWeek = days - 7 * floorDiv(days, 7);
    const std::int64_t timeOfDay = t - kDay * floorDiv(t, kDay);
    JobTimeClock clock(static_cast<unsigned>(week), static_cast<unsigned>(dayOfWeek),
                       static_cast<unsigned>(timeOfDay / 3600), static_cast<unsigned>(timeOfDay / 60 % 60),
                       static_cast<unsigned>(timeOfDay % 60));
    bool allTimeWild = true;
    for (unsigned i = 0; i <= 5; ++i) {
        allTimeWild = allTimeWild && wildcard[i];
    }
    if (allTimeWild) {
        return now + std::chrono::seconds(1);
    }
    bool moved = false;
    for (unsigned i = 0; i <= 6; ++i) {
        if (!wildcard[i]) {
            moved = clock.incrementToMatch(i, digit[i]) || moved;
            continue;
        }
        if (i <= 4) {
            bool higherDiffers = false;
            for (unsigned j = i + 1; j <= 5; ++j) {
                higherDiffers = higherDiffers || (!wildcard[j] && clock[j] != digit[j]);
            }
            if (higherDiffers) {
                moved = clock.incrementToMatch(i, 0) || moved;
                continue;
            }
        }
        if (!moved) {
            clock.increment(i, 1);
            moved = true;
        }
    }
    for (unsigned i = 0; i <= 6; ++i) {
        if (!wildcard[i]) {
            clock.incrementToMatch(i, digit[i]);
        }
    }
    if (const int delta = clock.getDeltaSeconds(); delta > 0) {
        return now + std::chrono::seconds(delta);
    }
    unsigned lowest = 7;
    for (unsigned i = 0; i <= 6 && lowest == 7; ++i) {
        if (wildcard[i]) {
            lowest = i;
        }
    }
    if (lowest < 7) {
        clock.increment(lowest, 1);
    } else {
        clock.incrementDayOfWeek(7);
    }
    return now + std::chrono::seconds(clock.getDeltaSeconds());
}

std::string TimeSpecification::ConvertNextTimePointToString(GpsTimePoint t) {
    const std::int64_t s = t.time_since_epoch().count();
    const std::int64_t days = floorDiv(s - kGpsEpoch, kDay);
    const std::int64_t day = days - 7 * floorDiv(days, 7) + 1;
    const std::int64_t tod = s - kDay * floorDiv(s, kDay);
    return fmt::format(" {:1d}d{:02d}h{:02d}m{:02d}s", day, tod / 3600, tod / 60 % 60, tod % 60);
}

std::string TimeSpecification::ConvertDurationToString(std::chrono::seconds d) {
    const JobTimeClock clock(d);
    if (clock.dayOfWeek == 0) {
        return fmt::format("__d{:02d}h{:02d}m{:02d}s", clock.hours, clock.minutes, clock.seconds);
    }
    return fmt::format(" {:1d}d{:02d}h{:02d}m{:02d}s", clock.dayOfWeek + 1, clock.hours, clock.minutes,
                       clock.seconds);
}
