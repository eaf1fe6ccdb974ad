// Rewriting of GGA, RMC, VTG and GLL with the receiver's own solution.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "nmeaSubsystem/NmeaNotificationPublisher.h"
#include "util/TimeConversion.h"

namespace {

// The rewriters below combine two inputs: the position arrives in radians and the speed in metres
// per second, so 10 m/s becomes 19.4384 knots or 36.0000 km/h.
constexpr double kRadToDeg = 57.29577951308232;
constexpr float kKnotsPerMs = 1.94384f;
constexpr float kKmhPerMs = 3.6f;

// Fields of a sentence before its '*', into `fields` (whose strings keep their room). Every comma
// ends a field; an empty last field is not one.
std::vector<std::string>& splitFields(const std::string& text, std::vector<std::string>& fields) {
    const std::string_view body = std::string_view(text).substr(0, text.find('*'));
    std::size_t count = 0;
    const auto put = [&](std::string_view field) {
        // Strings left from the previous sentence are overwritten in place, and a new one is added
        // only when this sentence has more fields than there are strings so far.
        if (count == fields.size())
            fields.emplace_back();
        fields[count++].assign(field.data(), field.size());
    };
    std::size_t start = 0;
    while (start < body.size()) {
        const std::size_t comma = body.find(',', start);
        if (comma == std::string_view::npos) {
            put(body.substr(start));
            break;
        }
        put(body.substr(start, comma - start));
        start = comma + 1;
    }
    // Drops the leftovers of a longer earlier sentence. Callers rely on the size being exactly
    // this sentence's field count, since they check it before indexing.
    fields.resize(count);
    return fields;
}

// The sentence of `fields` with its checksum, into `text`.
void joinSentence(const std::vector<std::string>& fields, std::string& text) {
    text.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i)
            text += ',';
        text += fields[i];
    }
    // The checksum is taken while the text still ends before the '*'; appending the '*' first
    // would hand over a different text.
    const std::string cs = NmeaMsgNotification::calculateChecksum(text);
    text += '*';
    text += cs;
    text += "\r\n";
}

// The leading decimal number of a field, if there is one.
std::optional<double> leadingNumber(const std::string& field) {
    const char* begin = field.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    // strtod leaves `end` at the start when it converts nothing, which tells "no number" from a
    // genuine 0. Trailing characters are ignored, so "12.5x" reads as 12.5.
    if (end == begin)
        return std::nullopt;
    return v;
}

std::optional<float> leadingFloat(const std::string& field) {
    const auto v = leadingNumber(field);
    if (!v)
        return std::nullopt;
    return static_cast<float>(*v);
}

// ddmm.mmmmmmm / dddmm.mmmmmmm; minutes that round to 60 carry into the degrees.
std::string coordinate(double degrees, int degreeDigits) {
    // The sign is dropped here because the hemisphere letter carries it. With two degree digits,
    // 48.5 gives 48 whole degrees and 0.5 * 60 minutes, so "4830.0000000"; with three, 7.25 gives
    // "00715.0000000".
    const double a = std::fabs(degrees);
    long whole = static_cast<long>(std::floor(a));
    std::string minutes = fmt::format("{:010.7f}", (a - static_cast<double>(whole)) * 60.0);
    // The text is tested rather than the number, because only formatting rounds 59.99999999 up to
    // "60.0000000". In that case 48 degrees becomes "4900.0000000".
    if (minutes.compare(0, 3, "60.") == 0) {
        ++whole;
        minutes = "00.0000000";
    }
    return fmt::format("{:0{}d}", whole, degreeDigits) + minutes;
}

// The GGA quality digit for a solution type, which is the index into the table: type 3 gives "5",
// type 4 gives "4". Type 0 and types past the end give "0", on which modifyGGAMsg leaves the
// sentence alone.
const char* ggaQuality(unsigned solutionType) {
    static const char* const table[] = {"0", "1", "2", "5", "4", "7", "4", "1", "6", "8",
                                        "4", "5", "2", "4", "5", "2", "5", "4", "2"};
    return solutionType < std::size(table) ? table[solutionType] : "0";
}

// Latitude, N/S, longitude, E/W from field `at` on, when the solution has a position; else the
// module's fields stay.
void putPosition(std::vector<std::string>& f, std::size_t at, const ReceiverSolutionIF& s) {
    // An exact zero in either coordinate counts as no position, as does NaN. The caller must have
    // made sure that fields `at` to `at` + 3 exist.
    const double lat = s.getLat();
    const double lon = s.getLon();
    if (lat == 0 || lon == 0 || std::isnan(lat) || std::isnan(lon))
        return;
    const double latDeg = lat * kRadToDeg;
    const double lonDeg = lon * kRadToDeg;
    f[at] = coordinate(latDeg, 2);
    f[at + 1].assign(1, latDeg >= 0 ? 'N' : 'S');
    f[at + 2] = coordinate(lonDeg, 3);
    f[at + 3].assign(1, lonDeg >= 0 ? 'E' : 'W');
}

// A mode the solution can stand for: status A, else V and mode N.
bool knownMode(const std::string& mode) {
    return mode == "A" || mode == "D" || mode == "F" || mode == "R" || mode == "P";
}

// The inner braces take the decimals from the second argument, so fixed(1.25, 3) gives "1.250".
std::string fixed(double v, int decimals) {
    return fmt::format("{:.{}f}", v, decimals);
}

// GPS time of day in ms of a "hhmmss.ss" field; -1 when it holds no time.
std::int64_t gpsMsOfDay(const std::string& field) {
    if (field.size() < 6)
        return -1;
    int part[3];
    for (int i = 0; i < 3; ++i) {
        const char a = field[2 * i], b = field[2 * i + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9')
            return -1;
        part[i] = (a - '0') * 10 + (b - '0');
    }
    // Second 60 is accepted, as UTC has it during a leap second.
    if (part[0] > 23 || part[1] > 59 || part[2] > 60)
        return -1;
    std::int64_t ms = ((part[0] * 60 + part[1]) * 60 + part[2]) * 1000LL;
    if (field.size() > 7 && field[6] == '.') {
        int scale = 100;
        // At most three decimals count, worth 100, 10 and 1 ms: ".25" adds 200 + 50, and further
        // digits are ignored.
        for (std::size_t i = 7; i < field.size() && i < 10; ++i, scale /= 10) {
            if (field[i] < '0' || field[i] > '9')
                return -1;
            ms += (field[i] - '0') * scale;
        }
    }
    constexpr std::int64_t kDayMs = 86400000;
    // The leap offset takes the sentence's UTC to GPS time, and the remainder wraps it past
    // midnight. With an offset of 18000 ms, "235950.00" is 86390000 + 18000, which wraps to 8000.
    return (ms + static_cast<std::int64_t>(TimeConversion::_leap_mS.load())) % kDayMs;
}

// One epoch's solution; HDOP (its own block, sent after the position) from the source.
class EpochView : public ReceiverSolutionIF {
  public:
    // Both references are kept, not copied, so the view follows whatever the optional holds later.
    // The getters dereference it unchecked: use the view only while the optional has a value.
    EpochView(const std::optional<EpochSolution>& epoch, ReceiverSolutionIF& source)
        : _epoch(epoch), _source(source) {}
    double getLat() const override { return _epoch->lat; }
    double getLon() const override { return _epoch->lon; }
    double getAlt() const override { return _epoch->alt; }
    unsigned getNumberSV() const override { return _epoch->numberSV; }
    unsigned getSolutionType() const override { return _epoch->solutionType; }
    float getSOG() const override { return _epoch->sog; }
    std::string getNMEAModeIndicator() const override { return _epoch->mode; }
    float getHdop() const override { return _source.getHdop(); }

  private:
    const std::optional<EpochSolution>& _epoch;
    ReceiverSolutionIF& _source;
};

}  // namespace

// An unreadable time skips the lookup; otherwise this may block for up to kEpochWait. The view is
// built once over _pinned, so assigning _pinned is enough to move it to another epoch. A returned
// view therefore changes with the next call and must not be kept across sentences.
ReceiverSolutionIF& NmeaNotificationPublisher::solutionAt(const std::string& timeField) {
    ReceiverSolutionIF& source = solution();
    const std::int64_t t = gpsMsOfDay(timeField);
    _pinned = t < 0 ? std::nullopt : source.epochSolution(t, kEpochWait);
    if (!_pinned)
        return source;
    if (!_pinnedView)
        _pinnedView = std::make_unique<EpochView>(_pinned, source);
    return *_pinnedView;
}

// Works on the split fields and swaps the joined text in at the end, so both early returns leave
// the module's sentence untouched. Time is field 1, position 2 to 5, quality 6, satellites 7, HDOP
// 8, altitude 9 with its unit in 10, and separation 11.
void NmeaNotificationPublisher::modifyGGAMsg(NmeaNotification<6>* n) {
    auto& f = splitFields(n->getMessage(), _fields);
    // Fourteen fields suffice, because an empty last field is not counted by splitFields; the
    // resize before joining puts it back.
    if (f.size() <= 13)
        return;
    ReceiverSolutionIF& s = solutionAt(f[1]);
    const char* quality = ggaQuality(s.getSolutionType());
    if (std::string_view(quality) == "0")
        return;  // no solution of our own: keep the module's sentence
    f[6].assign(quality);

    // Stays 0 when the field is empty or unreadable, so the solution's altitude is then written
    // unreduced.
    double separation = 0;
    if (!f[11].empty()) {
        if (auto v = leadingNumber(f[11]))
            separation = *v;
        else
            _badSeparation.occurs(_logger, [&] {
                return fmt::format("Invalid geoidal separation in original GGA: '{}'", f[11]);
            });
    }

    const double lat = s.getLat();
    const double lon = s.getLon();
    const bool noPosition = lat == 0 || lon == 0 || std::isnan(lat) || std::isnan(lon);
    if (noPosition) {
        // No position yet (the first epochs after start): a null fix, not a fix without a place.
        _noPosition.occurs(
            _logger, [&] { return fmt::format("Invalid coordinates: latRad = {}, lonRad = {}", lat, lon); });
        // Replaces the quality set above, so that a sentence without coordinates does not claim a
        // fix.
        f[6].assign(1, '0');
        f[2].clear();
        f[3].clear();
        f[4].clear();
        f[5].clear();
    } else {
        putPosition(f, 2, s);
    }
    f[7] = std::to_string(s.getNumberSV());
    f[8] = fixed(s.getHdop(), 1);
    const double alt = s.getAlt();
    if (std::isnan(alt) || noPosition) {
        f[9].clear();
        f[10].clear();
    } else {
        // The solution's altitude less the module's separation: 250 with a separation of 47.5
        // gives "202.5000". Field 11 keeps the module's text, so the two fields still add up to
        // the solution's altitude.
        f[9] = fixed(alt - separation, 4);
        f[10].assign(1, 'M');
    }
    if (f.size() < 15)
        f.resize(15);
    joinSentence(f, _sentence);
    n->swapText(_sentence);
}

// Position, speed, status and mode come from the solution of the sentence's time; the course stays
// the module's own, only reformatted. NaN marks a missing value and is written as an empty field.
void NmeaNotificationPublisher::modifyRMCmsg(NmeaNotification<4>* n) {
    auto& f = splitFields(n->getMessage(), _fields);
    if (f.size() <= 12)
        return;
    ReceiverSolutionIF& s = solutionAt(f[1]);
    const float sog = s.getSOG();
    const float knots = sog * kKnotsPerMs;

    float course = std::numeric_limits<float>::quiet_NaN();
    if (!f[8].empty()) {
        if (auto v = leadingFloat(f[8]))
            course = *v;
        else
            _badCourse.occurs(_logger);
    }
    // Kept for modifyVTGmsg, which writes this course instead of its own, so an RMC has to be
    // handled before the VTG that goes with it. An RMC without a course stores NaN and empties the
    // VTG course too.
    _trueCourse = course;
    f[7] = std::isnan(sog) ? std::string() : fixed(knots, 4);
    f[8] = std::isnan(course) ? std::string() : fixed(course, 3);
    if (!f[10].empty()) {
        if (auto v = leadingFloat(f[10]))
            f[10] = fixed(*v, 3);  // unparsable: left as written
    }

    // The place of the epoch's own solution, which the status and mode below speak for.
    putPosition(f, 3, s);
    const std::string mode = s.getNMEAModeIndicator();
    const bool known = knownMode(mode);
    // Status and mode are set from the same test so they cannot disagree: "R" gives A and R, while
    // "E" or an empty mode gives V and N.
    f[2].assign(1, known ? 'A' : 'V');
    f[12] = known ? mode : std::string(1, 'N');
    joinSentence(f, _sentence);
    n->swapText(_sentence);
}

// VTG has no time field to look an epoch up by, so speed and mode come from solution() without
// waiting. The course is the one remembered from the last RMC.
void NmeaNotificationPublisher::modifyVTGmsg(NmeaNotification<9>* n) {
    auto& f = splitFields(n->getMessage(), _fields);
    if (f.size() <= 9)
        return;
    ReceiverSolutionIF& s = solution();
    f[1] = std::isnan(_trueCourse) ? std::string() : fixed(_trueCourse, 3);
    const auto magnetic = f[3].empty() ? std::nullopt : leadingFloat(f[3]);
    // A magnetic course that does not read is cleared, unlike the variation in RMC, which is then
    // left as written.
    f[3] = magnetic ? fixed(*magnetic, 3) : std::string();

    const float sog = s.getSOG();
    const float knots = sog * kKnotsPerMs;
    const float kmh = sog * kKmhPerMs;
    f[5] = std::isnan(sog) ? std::string() : fixed(knots, 4);
    f[7] = std::isnan(sog) ? std::string() : fixed(kmh, 4);
    // The unit letters are filled in even where the value before them is empty; letters already
    // there are kept.
    if (f[2].empty())
        f[2].assign(1, 'T');
    if (f[4].empty())
        f[4].assign(1, 'M');
    if (f[6].empty())
        f[6].assign(1, 'N');
    if (f[8].empty())
        f[8].assign(1, 'K');
    const std::string mode = s.getNMEAModeIndicator();
    f[9] = mode.empty() ? std::string(1, 'N') : mode;
    joinSentence(f, _sentence);
    n->swapText(_sentence);
    if (_logger.debug())
        _logger.debug(
            fmt::format("VTG modified using trueCourse: {:.3f}, speedKnots: {:.4f}", _trueCourse, knots));
}

// GLL carries its time in field 5, after the position in 1 to 4. Without a position in the
// solution, the module's coordinates stay while status and mode are still replaced.
void NmeaNotificationPublisher::modifyGLLmsg(NmeaNotification<5>* n) {
    auto& f = splitFields(n->getMessage(), _fields);
    if (f.size() <= 7)
        return;
    ReceiverSolutionIF& s = solutionAt(f[5]);
    putPosition(f, 1, s);
    f[7] = s.getNMEAModeIndicator();
    // Reads the mode just stored in field 7, so it has to follow that assignment.
    f[6].assign(1, knownMode(f[7]) ? 'A' : 'V');
    joinSentence(f, _sentence);
    n->swapText(_sentence);
}
