/*
 * Builds three kinds of NMEA sentence from the public members of their formatter objects. Each
 * formMsg() puts a SentenceWriter over the caller's buffer, writes the header, then the fields in
 * their fixed order, and leaves the checksum and line ending to finishSentence(). A missing value
 * leaves its field empty while its commas are still written, because a receiver finds fields by
 * counting commas. The print() methods are separate from this path and log the raw members through
 * XmLogger.
 */
#include "imuSubsystem/tools/xmnmea.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "imuSubsystem/tools/xmlog.h"

namespace {

// The longest text of one numeric field; longer values are left empty.
constexpr int kMaxFieldLength = 20;

// Appends to a sentence without passing its bound.
class SentenceWriter {
public:
    // The writer does not own the buffer and takes its size on trust: it must hold
    // kMaxSentenceLength characters. The terminator written here makes it valid text from the
    // start.
    explicit SentenceWriter(char* out) : _out(out) { _out[0] = '\0'; }

    void text(const char* t) {
        const int n = static_cast<int>(std::strlen(t));
        // A text goes in whole or not at all. The strict comparison keeps a place for the
        // terminator: at position 250 five characters still fit, six do not.
        if (_pos + n < XMNmeaFormatter::kMaxSentenceLength) {
            std::memcpy(_out + _pos, t, static_cast<size_t>(n) + 1);
            _pos += n;
        }
    }
    // One printf field; empty when the text would be longer than a field may be.
    void field(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char tmp[kMaxFieldLength + 1];
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(tmp, sizeof(tmp), fmt, args);
        va_end(args);
        // vsnprintf returns the length the full text would have, so a cut is noticed here. Twenty
        // characters pass; with 21 the field stays empty, because a shortened number would read as
        // a different, valid-looking value.
        if (n >= 0 && n <= kMaxFieldLength) {
            text(tmp);
        }
    }
    // A double field: empty when not finite.
    void number(const char* fmt, double v) {
        // Without this test printf would put "nan" or "inf" into the sentence.
        if (std::isfinite(v)) {
            field(fmt, v);
        }
    }
    char* end() { return _out + _pos; }
    int length() const { return _pos; }
    // Counts in characters that a helper has already written at end(). Skipping this call would
    // let the next text overwrite them.
    void advance(int n) { _pos += n; }

private:
    char* _out;
    int _pos = 0;
};

void writeTime(SentenceWriter& w, int msec) {
    int h, m;
    double s;
    XMNmeaFormatter::convertMsecToHHMMSS(msec, h, m, s);
    // Two digits each for hours and minutes, then seconds padded to five characters: 3661500 ms
    // becomes "010101.50".
    w.field("%02d%02d%05.2f", h, m, s);
    w.text(",");
}

int finishSentence(SentenceWriter& w) {
    // The sum is taken over the sentence from its first character and must be computed before the
    // asterisk and the digits are appended. Each helper writes at the current end, so every result
    // is counted in before the next one runs.
    const unsigned char cs = XMNmeaFormatter::calcCS(w.end() - w.length(), w.length());
    w.advance(XMNmeaFormatter::addPreCheckSumSeparatorAsterisk(w.end()));
    w.advance(XMNmeaFormatter::addCheckSumWithEndingToMsg(w.end(), cs));
    return w.length();
}

void nmeaLog(const std::string& s) { XmLogger::information(s); }

}  // namespace

XMNmeaFormatter::XMNmeaFormatter() { std::strcpy(_header, "$NMEA"); }

void XMNmeaFormatter::setHeader(const char* header) {
    // A null or too long header is ignored and the previous one stays. This keeps the strcpy
    // inside _header and the header inside the size used by addHeaderWithSeparatorCommaToMsg().
    if (header != nullptr && std::strlen(header) <= static_cast<size_t>(kMaxHeaderLength)) {
        std::strcpy(_header, header);
    }
}

int XMNmeaFormatter::addHeaderWithSeparatorCommaToMsg(char* msg) const {
    // The size covers the longest header, the comma and the terminator. The result is the number
    // of characters without the terminator, 7 for "$GPGGA".
    return std::snprintf(msg, kMaxHeaderLength + 2, "%s,", _header);
}

int XMNmeaFormatter::addPreCheckSumSeparatorAsterisk(char* msg) {
    msg[0] = '*';
    msg[1] = '\0';
    return 1;
}

// XOR of all characters except the '$' and '*' delimiters, which NMEA leaves out of the sum. For
// "$A,*" it is 0x41 ^ 0x2C = 0x6D.
unsigned char XMNmeaFormatter::calcCS(const char* msg, int n) {
    unsigned char cs = 0;
    for (int i = 0; i < n; ++i) {
        if (msg[i] != '$' && msg[i] != '*') {
            cs = static_cast<unsigned char>(cs ^ static_cast<unsigned char>(msg[i]));
        }
    }
    return cs;
}

int XMNmeaFormatter::addCheckSumWithEndingToMsg(char* msg, unsigned char cs) {
    // Five places: two hex digits, CR, LF and the terminator. An unsigned char never needs more
    // than two digits, so the returned 4 always matches what was written.
    std::snprintf(msg, 5, "%02X\r\n", cs);
    return 4;
}

void XMNmeaFormatter::convertMsecToHHMMSS(int msec, int& hours, int& minutes, double& seconds) {
    // Whole days are dropped first: 90061500 ms leaves 3661500, which splits into 1 h, 1 min and
    // 1.5 s.
    const int t = msec % 86400000;
    hours = t / 3600000;
    minutes = (t % 3600000) / 60000;
    seconds = ((t % 3600000) % 60000) * 0.001;
}

XMNmeaGGAFormatter::XMNmeaGGAFormatter() {
    setHeader("$GPGGA");
    // The header is set outside init(), so a later init() resets the values but keeps a header
    // chosen with setHeader().
    init();
}

void XMNmeaGGAFormatter::init() {
    utcTime_msec = 0;
    latitude_deg = 0;
    longitude_deg = 0;
    solutionType = 0;
    numOfSatellites = 0;
    hdop = 1000000.0;
    altitude_m = 0;
    geoidalSeparation_m = 0;
    diffGpsAge_sec = 0;
    refStationID = 0;
}

// Splits the absolute value and returns the hemisphere apart from it: -33.25 gives 33 degrees, 15
// minutes and sign -1. Zero counts as positive, so the equator is sent as N.
void XMNmeaGGAFormatter::convertLatitudeToDegAndMinFormat(double latitude, int& deg, double& min, signed char& sign) {
    const double a = std::fabs(latitude);
    deg = static_cast<int>(a);
    min = (a - deg) * 60.0;
    sign = latitude >= 0 ? 1 : -1;
}

void XMNmeaGGAFormatter::convertLongitudeToDegAndMinFormat(double longitude, int& deg, double& min,
                                                           signed char& sign) {
    // Brings the 0 to 360 convention to a signed angle first: 200 becomes -160 and is sent as 160
    // degrees W.
    convertLatitudeToDegAndMinFormat(longitude > 180.0 ? longitude - 360.0 : longitude, deg, min, sign);
}

int XMNmeaGGAFormatter::formMsg(char* msg) {
    SentenceWriter w(msg);
    w.advance(addHeaderWithSeparatorCommaToMsg(w.end()));
    writeTime(w, utcTime_msec);
    // Without a solution only the time, type 0 and satellite count 00 are sent; the position
    // members are not read, so stale values in them cannot reach the receiver.
    if (solutionType == 0) {
        w.text(",,,,0,00,,,,,,,");
        return finishSentence(w);
    }
    int deg;
    double min;
    signed char sign;
    // The range test comes before the conversion because casting a non-finite or huge double to
    // int is undefined.
    if (std::isfinite(latitude_deg) && std::fabs(latitude_deg) <= 90.0) {
        convertLatitudeToDegAndMinFormat(latitude_deg, deg, min, sign);
        // Degrees and minutes run together without a separator, so both need leading zeros: 7
        // degrees 5.5 minutes north is "0705.5000000,N".
        w.field("%02d%010.7f,%c", deg, min, sign > 0 ? 'N' : 'S');
        w.text(",");
    } else {
        // Stands for two empty fields, the value and its hemisphere letter, so that the following
        // fields keep their places.
        w.text(",,");
    }
    if (std::isfinite(longitude_deg) && std::fabs(longitude_deg) <= 360.0) {
        convertLongitudeToDegAndMinFormat(longitude_deg, deg, min, sign);
        w.field("%03d%010.7f,%c", deg, min, sign > 0 ? 'E' : 'W');
        w.text(",");
    } else {
        w.text(",,");
    }
    w.field("%d", solutionType);
    w.text(",");
    w.field("%02d", numOfSatellites);
    w.text(",");
    w.number("%.2f", hdop);
    w.text(",");
    w.number("%.4f", altitude_m);
    // Everything after the altitude is fixed text; the separation, age and station members are not
    // read here.
    w.text(",M,0.0,M,0.0,0000");
    return finishSentence(w);
}

void XMNmeaGGAFormatter::print() {
    nmeaLog("===== XMNmeaGGAFormatter =====\n");
    nmeaLog(format_string("header = %s\n", header()));
    nmeaLog(format_string("utcTime_msec = %d\n", utcTime_msec));
    nmeaLog(format_string("latitude_deg = %.8f\n", latitude_deg));
    nmeaLog(format_string("longitude_deg = %.8f\n", longitude_deg));
    nmeaLog(format_string("solutionType = %d\n", solutionType));
    nmeaLog(format_string("numOfSatellites = %d\n", numOfSatellites));
    nmeaLog(format_string("hdop = %.3f\n", hdop));
    nmeaLog(format_string("altitude_m = %.3f\n", altitude_m));
    nmeaLog(format_string("geoidalSeparation_m = %.3f\n", geoidalSeparation_m));
    nmeaLog(format_string("diffGpsAge_sec = %.3f\n", diffGpsAge_sec));
    nmeaLog(format_string("refStationID = %d\n", refStationID));
    nmeaLog("==============================\n");
}

XMNmeaVTGFormatter::XMNmeaVTGFormatter() {
    setHeader("$GPVTG");
    init();
}

void XMNmeaVTGFormatter::init() {
    trueCourse_deg = 0;
    magnCourse_deg = 0;
    horizontalSpeed_mps = 0;
    // A formatter that nobody has filled therefore sends a sentence with empty values and mode
    // 'N'.
    positioningMode = kNotValid;
}

char XMNmeaVTGFormatter::getCharForPositioningMode(VTGPositioningMode mode) {
    static const char kChars[] = "ADEMSNP";
    // The enum value is the index into the table, so the letters must stay in the order of
    // VTGPositioningMode. A value outside 0 to 6 is reported as not valid.
    return (mode >= 0 && mode <= 6) ? kChars[mode] : 'N';
}

int XMNmeaVTGFormatter::formMsg(char* msg) {
    SentenceWriter w(msg);
    w.advance(addHeaderWithSeparatorCommaToMsg(w.end()));
    if (positioningMode == kNotValid) {
        w.text(",,,,,,,");
    } else {
        // Moves a negative course up by one turn, so -90 is sent as 270.000. Only one turn is
        // added; the course must be above -360.
        w.number("%03.3f", trueCourse_deg < 0 ? trueCourse_deg + 360.0 : trueCourse_deg);
        w.text(",T,");
        w.number("%03.3f", magnCourse_deg < 0 ? magnCourse_deg + 360.0 : magnCourse_deg);
        w.text(",M,");
        // The same speed is sent twice, in knots and in km/h: 10 m/s gives 19.4384 and 36.0000.
        w.number("%.4f", horizontalSpeed_mps * 1.9438444924);
        w.text(",N,");
        w.number("%.4f", horizontalSpeed_mps * 3.6);
        w.text(",K,");
    }
    // The mode letter needs its own terminator, since text() measures its argument with strlen.
    const char mode[2] = {getCharForPositioningMode(positioningMode), '\0'};
    w.text(mode);
    return finishSentence(w);
}

void XMNmeaVTGFormatter::print() {
    nmeaLog("===== XMNmeaVTGFormatter =====\n");
    nmeaLog(format_string("header = %s\n", header()));
    nmeaLog(format_string("trueCourse_deg = %.3f\n", trueCourse_deg));
    nmeaLog(format_string("magnCourse_deg = %.3f\n", magnCourse_deg));
    nmeaLog(format_string("horizontalSpeed_mps = %.3f\n", horizontalSpeed_mps));
    nmeaLog(format_string("positioningMode = '%c'\n", getCharForPositioningMode(positioningMode)));
    nmeaLog("==============================\n");
}

XMNmeaAttitudeFormatter::XMNmeaAttitudeFormatter() {
    setHeader("$PZEKR");
    init();
}

void XMNmeaAttitudeFormatter::init() {
    attitudeDataType = kV3D;
    utcTime_msec = 0;
    attitudeSolutionType = kNone;
    positioningMode = static_cast<PositioningMode>(0);
    heading_deg = pitch_deg = roll_deg = 0;
    // Large starting errors keep an unfilled solution from looking precise.
    headingRms_deg = pitchRms_deg = rollRms_deg = 1000.0;
    distBetweenAntennas_m = 0;
    azimuthOffset_deg = 0;
    numOfGpsSats = numOfGlonassSats = numOfBeidouSats = numOfGalileoSats = numOfSbasSats = 0;
}

char XMNmeaAttitudeFormatter::getCharForAttitudeSolutionType(AttitudeSolutionType type) {
    return type == kV ? 'V' : type == kX ? 'X' : 'N';
}

char XMNmeaAttitudeFormatter::getCharForPositioningMode(PositioningMode mode) {
    static const char kChars[] = "ADLCFRTGSXBP";
    // Modes count from 1 here, unlike the VTG table: 1 is 'A', 12 is 'P'. The starting value 0 and
    // anything else outside the range give 'N'.
    return (mode >= 1 && mode <= 12) ? kChars[mode - 1] : 'N';
}

// Writes exactly three characters and no terminator, so the caller must supply one or print them
// singly. An unknown type gives "NNN".
void XMNmeaAttitudeFormatter::fillAttitudeDataTypeFormatter(AttitudeDataType type, char* three) {
    const char* t = type == kVHD ? "VHD" : type == kV3D ? "V3D" : "NNN";
    std::memcpy(three, t, 3);
}

int XMNmeaAttitudeFormatter::formMsg(char* msg) {
    SentenceWriter w(msg);
    w.advance(addHeaderWithSeparatorCommaToMsg(w.end()));
    // The helper fills the first three places; the comma and terminator are already behind them.
    char type[5] = {0, 0, 0, ',', '\0'};
    fillAttitudeDataTypeFormatter(attitudeDataType, type);
    w.text(type);
    writeTime(w, utcTime_msec);
    const char modes[5] = {getCharForAttitudeSolutionType(attitudeSolutionType), ',',
                           getCharForPositioningMode(positioningMode), ',', '\0'};
    w.text(modes);
    const bool known = attitudeDataType == kVHD || attitudeDataType == kV3D;
    // Without an attitude solution the angles, their errors and the satellite counts are all left
    // out, whatever the members hold.
    if (attitudeSolutionType == kNone) {
        w.text(known ? ",,,,,,,,,," : ",");
        return finishSentence(w);
    }
    // The two data types differ in content and order. This one has pitch straight after heading,
    // then the antenna distance, and ends with the azimuth offset; it carries no roll.
    if (attitudeDataType == kVHD) {
        w.number("%.3f", heading_deg);
        w.text(",");
        w.number("%.3f", pitch_deg);
        w.text(",");
        w.number("%.3f", distBetweenAntennas_m);
        w.text(",");
        w.number("%.2f", headingRms_deg);
        w.text(",");
        w.number("%.2f", pitchRms_deg);
        w.text(",");
        w.number("%.1f", azimuthOffset_deg);
        w.text(",");
    } else if (attitudeDataType == kV3D) {
        // Roll comes before pitch here, and the errors follow in the same order. Swapping the two
        // would still give a well-formed sentence with wrong meaning.
        w.number("%.3f", heading_deg);
        w.text(",");
        w.number("%.3f", roll_deg);
        w.text(",");
        w.number("%.3f", pitch_deg);
        w.text(",");
        w.number("%.2f", headingRms_deg);
        w.text(",");
        w.number("%.2f", rollRms_deg);
        w.text(",");
        w.number("%.2f", pitchRms_deg);
        w.text(",");
    } else {
        w.text(",");
    }
    // The casts make the arguments match %lu on platforms where uint32_t is not unsigned long. Ten
    // digits and a comma stay below the field limit.
    w.field("%lu,", static_cast<unsigned long>(numOfGpsSats));
    w.field("%lu,", static_cast<unsigned long>(numOfGlonassSats));
    w.field("%lu,", static_cast<unsigned long>(numOfBeidouSats));
    w.field("%lu,", static_cast<unsigned long>(numOfGalileoSats));
    w.field("%lu", static_cast<unsigned long>(numOfSbasSats));
    return finishSentence(w);
}

void XMNmeaAttitudeFormatter::print() {
    // There is no terminator in this array, so it is printed character by character below.
    char type[3];
    fillAttitudeDataTypeFormatter(attitudeDataType, type);
    nmeaLog("===== XMNmeaAttitudeFormatter =====\n");
    nmeaLog(format_string("header = %s\n", header()));
    nmeaLog(format_string("attitudeDataType formatter = '%c%c%c'\n", type[0], type[1], type[2]));
    nmeaLog(format_string("utcTime_msec = %d\n", utcTime_msec));
    nmeaLog(format_string("attitudeSolutionType = '%c'\n", getCharForAttitudeSolutionType(attitudeSolutionType)));
    nmeaLog(format_string("positioningMode = '%c'\n", getCharForPositioningMode(positioningMode)));
    nmeaLog(format_string("heading_deg = %.3f\n", heading_deg));
    nmeaLog(format_string("pitch_deg = %.3f\n", pitch_deg));
    nmeaLog(format_string("roll_deg = %.3f\n", roll_deg));
    nmeaLog(format_string("headingRms_deg = %.3f\n", headingRms_deg));
    nmeaLog(format_string("pitchRms_deg = %.3f\n", pitchRms_deg));
    nmeaLog(format_string("rollRms_deg = %.3f\n", rollRms_deg));
    nmeaLog(format_string("distBetweenAntennas_m = %.3f\n", distBetweenAntennas_m));
    nmeaLog(format_string("azimuthOffset_deg = %.3f\n", azimuthOffset_deg));
    nmeaLog(format_string("numOfGpsSats = %lu\n", static_cast<unsigned long>(numOfGpsSats)));
    nmeaLog(format_string("numOfGlonassSats = %lu\n", static_cast<unsigned long>(numOfGlonassSats)));
    nmeaLog(format_string("numOfBeidouSats = %lu\n", static_cast<unsigned long>(numOfBeidouSats)));
    nmeaLog(format_string("numOfGalileoSats = %lu\n", static_cast<unsigned long>(numOfGalileoSats)));
    nmeaLog(format_string("numOfSbasSats = %lu\n", static_cast<unsigned long>(numOfSbasSats)));
    nmeaLog("===================================\n");
}
