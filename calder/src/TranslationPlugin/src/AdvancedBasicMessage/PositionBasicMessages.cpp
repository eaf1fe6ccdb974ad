/*
 * Decodes fixed-size bodies of position, velocity, error, dilution and status messages into
 * records, and turns angles and codes into display text. Each setValue accepts one exact body
 * size, reads fields at fixed offsets, marks the record valid, calls validateCache and emits
 * m_signal. The record is a local variable, so slots must copy what they want to keep beyond the
 * call. The degreesToString overloads build on each other, from numbers to separate texts to one
 * string.
 */
#include "AdvancedBasicMessage/PositionBasicMessages.h"

#include <cmath>
#include <cstdio>

#include "AdvancedBasicMessage/ByteReader.h"
#include "logger/log.h"

using advanced_message::f32;
using advanced_message::f64;
using basic_message_param_funcs::makeParameter;

namespace {
// The parameters are added in the order listed, which in these constructors is the order of the
// fields in the body.
void declare(BasicMessage& m, const char* name, std::initializer_list<std::pair<const char*, const char*>> params) {
    m.setName(name);
    for (const auto& [n, t] : params) m.addParameter(makeParameter(n, t, false, -1));
}
}  // namespace

XyzPositionBasicMessage::XyzPositionBasicMessage() {
    declare(*this, "rvs/PO", {{"x", "f8"}, {"y", "f8"}, {"z", "f8"}, {"sigma", "f4"}, {"solType", "u1"}});
}

void XyzPositionBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    // Three 8-byte values, a 4-byte sigma and the type byte make 29; one more byte counts in the
    // size but is not read. The check also covers the offsets used below.
    if (body.size() != 30) return;
    almanac_data::Position::_XYZ r;
    r.x = f64(&body[0]);
    r.y = f64(&body[8]);
    r.z = f64(&body[16]);
    r.sigma = f32(&body[24]);
    r.solType = static_cast<almanac_data::ESolutionType>(body[28]);
    r.valid = true;
    validateCache();
    zek::log::debug(ZEK_LOG_LOC, "XyzPositionBasicMessage: LOADED");
    // Comes last so that slots, which run inside this call, get a completely filled record.
    m_signal(r);
}

GeoPositionBasicMessage::GeoPositionBasicMessage() {
    declare(*this, "rvs/PG", {{"lat", "f8"}, {"lon", "f8"}, {"alt", "f8"}, {"sigma", "f4"}, {"solType", "u1"}});
}

void GeoPositionBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    // The layout is that of rvs/PO, with lat, lon and alt in the places of x, y and z.
    if (body.size() != 30) return;
    almanac_data::Position::_GEO r;
    r.lat = f64(&body[0]);
    r.lon = f64(&body[8]);
    r.alt = f64(&body[16]);
    r.sigma = f32(&body[24]);
    r.solType = static_cast<almanac_data::ESolutionType>(body[28]);
    r.valid = true;
    validateCache();
    zek::log::debug(ZEK_LOG_LOC, "GeoPositionBasicMessage: LOADED");
    m_signal(r);
}

GeoVelocityBasicMessage::GeoVelocityBasicMessage() {
    declare(*this, "rvs/VG", {{"lat", "f4"}, {"lon", "f4"}, {"alt", "f4"}, {"sigma", "f4"}, {"solType", "u1"}});
}

void GeoVelocityBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    // The three components take 4 bytes each here, so the type byte lies at 16 and the size is 4 *
    // 4 + 2 = 18.
    if (body.size() != 18) return;
    almanac_data::Position::_VEL r;
    r.lat = f32(&body[0]);
    r.lon = f32(&body[4]);
    r.alt = f32(&body[8]);
    r.sigma = f32(&body[12]);
    r.solType = static_cast<almanac_data::ESolutionType>(body[16]);
    r.valid = true;
    validateCache();
    zek::log::debug(ZEK_LOG_LOC, "GeoVelocityBasicMessage: LOADED");
    m_signal(r);
}

PositionErrorsBasicMessage::PositionErrorsBasicMessage() {
    declare(*this, "rvs/SG", {{"hpos", "f4"}, {"vpos", "f4"}, {"hvel", "f4"}, {"vvel", "f4"}, {"solType", "u1"}});
}

void PositionErrorsBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    // The last two bytes, the first of them declared as solType, count in the size but are not
    // copied to the record.
    if (body.size() != 18) return;
    almanac_data::Position::_RMS r;
    r.hpos = f32(&body[0]);
    r.vpos = f32(&body[4]);
    r.hvel = f32(&body[8]);
    r.vvel = f32(&body[12]);
    r.valid = true;
    validateCache();
    zek::log::debug(ZEK_LOG_LOC, "PositionErrorsBasicMessage: LOADED");
    m_signal(r);
}

DilutionOfPrecisionBasicMessage::DilutionOfPrecisionBasicMessage() {
    declare(*this, "rvs/DP", {{"hdop", "f4"}, {"vdop", "f4"}, {"tdop", "f4"}, {"solType", "u1"}});
}

void DilutionOfPrecisionBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    if (body.size() != 14) return;
    almanac_data::Position::_DOP r;
    r.hdop = f32(&body[0]);
    r.vdop = f32(&body[4]);
    // Computed from the two values before it rather than read: 0.6 and 0.8 give 1.0. The third
    // float of the body, tdop, is not read.
    r.pdop = std::sqrt(r.hdop * r.hdop + r.vdop * r.vdop);
    r.valid = true;
    validateCache();
    zek::log::debug(ZEK_LOG_LOC, "DilutionOfPrecisionBasicMessage: LOADED");
    m_signal(r);
}

StatusOfSolutionBasicMessage::StatusOfSolutionBasicMessage() { declare(*this, "rvs/PI", {{"bfield", "u2"}}); }

void StatusOfSolutionBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    // Two bytes of bit field and one more. A wrong size is logged here, while the other decoders
    // drop such a body silently.
    if (body.size() != 3) {
        zek::log::warn(ZEK_LOG_LOC, "Invalid size of data={}", body.size());
        return;
    }
    almanac_data::Position::_PI r;
    r.bfield = advanced_message::u16(&body[0]);
    r.valid = true;
    validateCache();
    zek::log::debug(ZEK_LOG_LOC, "StatusOfSolution: bBitField={:#04x}", r.bfield);
    m_signal(r);
}

namespace position_message_funcs {

void degreesToString(const double& value, const bool& isLatitude, int& degrees, int& minutes, double& seconds,
                     std::string& hemisphere) {
    // Zero counts as positive and gives N or E; NaN fails the comparison and gives S or W.
    const bool positive = value >= 0;
    hemisphere = isLatitude ? (positive ? "N" : "S") : (positive ? "E" : "W");
    const double a = std::fabs(value);
    // Non-finite or huge angles give zeros rather than an undefined conversion.
    const double whole = std::isfinite(a) && a < 2147483647.0 ? std::trunc(a) : 0.0;
    degrees = static_cast<int>(whole);
    const double f = std::isfinite(a) && a < 2147483647.0 ? a - whole : 0.0;
    // Truncating leaves the remainder to the seconds: for 33.8688 the fraction 0.8688 gives 52
    // minutes, and 3127.68 - 3120 leaves 7.68 seconds.
    minutes = static_cast<int>(std::trunc(f * 60));
    seconds = f * 3600 - minutes * 60;
}

// Takes the numbers from the overload above and turns them into text, with five decimals for the
// seconds.
void degreesToString(const double& value, const bool& isLatitude, std::string& degrees, std::string& minutes,
                     std::string& seconds, std::string& hemisphere) {
    int d = 0;
    int m = 0;
    double s = 0;
    degreesToString(value, isLatitude, d, m, s, hemisphere);
    degrees = std::to_string(d);
    minutes = std::to_string(m);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.5f", s);
    seconds = buf;
}

// The hemisphere letter leads and stands in for the sign: a latitude of -33.8688 becomes
// S33d52m7.68000s.
void degreesToString(const double& value, const bool& isLatitude, std::string& text) {
    std::string d, m, s, h;
    degreesToString(value, isLatitude, d, m, s, h);
    text = h + d + "d" + m + "m" + s + "s";
}

// Converts to degrees first, as the overloads expect them: a longitude of 0.5 radians is about
// 28.64789 degrees and gives E28d38m52.40312s.
std::string radiansToDegreesString(const double& radians, bool isLatitude) {
    std::string text;
    degreesToString(radians * 180 / 3.141592653589793, isLatitude, text);
    return text;
}

// Scales up, rounds halves away from zero and scales back: 12.3456 with 2 decimals becomes 1235 /
// 100 = 12.35.
double roundNumberOfDecimals(const double& value, const int& decimals) {
    const double p = std::pow(10.0, decimals);
    return std::round(value * p) / p;
}

std::string solutionTypeToString(almanac_data::ESolutionType type) {
    static const char* const texts[] = {"No Solution",   "Standalone",     "DGNSS",       "RTK Float",
                                        "RTK Fixed",     "Entered Value",  "",            "",
                                        "",              "DION",           "OmniStar HP", "OmniStar XP",
                                        "OmniStar VBS",  "Spectrum Fixed", "Spectrum Float", "PPP Convergence",
                                        "PPP-N",         "PPP-F",          "PPP-L"};
    // As an unsigned number a negative code becomes huge, so one comparison guards both ends. The
    // empty texts at 6 to 8 keep later codes in place, so that 9 gives "DION".
    const auto n = static_cast<std::uint32_t>(type);
    return n < sizeof texts / sizeof texts[0] ? texts[n] : "";
}

std::vector<std::string> getPositioningTechniquesUsed(almanac_data::Position::_PI pi, almanac_data::ESolutionType type) {
    std::vector<std::string> out;
    // The caller gets an empty list here, just as for a valid record with no known bit set; only
    // the log tells them apart.
    if (!pi.valid) {
        zek::log::warn(ZEK_LOG_LOC, "rvs/PI message is not valid");
        return out;
    }
    // Bit 1 has no fixed text: its null pointer makes the loop choose by solution type. Bits
    // missing from the table are ignored.
    const std::pair<int, const char*> bits[] = {{0, "Network"}, {1, nullptr}, {2, "W-L"},  {3, "I-F"},
                                                {4, "Lumet"},   {9, "SBAS"},  {10, "Local Base"}};
    for (const auto& [bit, text] : bits) {
        // The texts come out in table order: a bfield of 0x0205 has bits 0, 2 and 9 set and gives
        // Network, W-L and SBAS.
        if ((pi.bfield >> bit & 1U) == 0) continue;
        out.emplace_back(text ? text : (type == almanac_data::esoDion ? "Local" : "Smooth"));
    }
    return out;
}

}  // namespace position_message_funcs
