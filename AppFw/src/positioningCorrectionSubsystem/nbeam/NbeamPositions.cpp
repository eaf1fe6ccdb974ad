#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "config/ConfigUtil.h"

namespace nbeam {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The text of an element as typed: numbers keep all their digits.
std::string textOf(const tolk::type& item) {
    if ((item.kind == tolk::type::INT || item.kind == tolk::type::REAL) && !item.orig_str().empty()) {
        return item.orig_str();
    }
    return item.to_string();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

const char* skipBlanks(const char* p) {
    while (*p != '\0' && isBlank(*p)) {
        ++p;
    }
    return p;
}

// Reads one number with strtod; false when none starts here or it overflows.
bool readNumber(const char*& p, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(p, &end);
    if (end == p || errno == ERANGE) {
        return false;
    }
    p = end;
    return true;
}

}  // namespace

int getDouble(const std::string& text, double& out, double lo, double hi) {
    const char* p = text.c_str();
    double value = 0.0;
    if (!readNumber(p, value)) {
        return 7;
    }
    // "nan" and "inf" read as numbers, but are no value.
    if (*p != '\0' || !std::isfinite(value)) {
        return 7;
    }
    out = value;
    return (lo > value || value > hi) ? 5 : 0;
}

namespace ldrppc {

bool readFixedAngle(const char* text, double& degrees, const char* hemispheres) {
    const char* p = skipBlanks(text);
    std::size_t digits = 0;
    while (p[digits] >= '0' && p[digits] <= '9') {
        ++digits;
    }
    double whole = 0.0;
    if (digits > 2) {
        if (digits - 2 > 9) {
            return false;
        }
        whole = std::atof(std::string(p, digits - 2).c_str());
        p += digits - 2;
    }
    double minutes = 0.0;
    if (!readNumber(p, minutes)) {
        return false;
    }
    double total = whole + minutes / 60.0;
    p = skipBlanks(p);
    const bool letters = hemispheres != nullptr && std::strlen(hemispheres) >= 2;
    if (*p != '\0') {
        if (!letters || (*p != hemispheres[0] && *p != hemispheres[1]) || *skipBlanks(p + 1) != '\0') {
            return false;
        }
        if (*p == hemispheres[1]) {
            total = -total;
        }
    }
    degrees = total;
    return true;
}

bool readAngle(const char* text, double& degrees, const char* hemispheres) {
    const bool letters = hemispheres != nullptr && std::strlen(hemispheres) >= 2;
    const char* p = skipBlanks(text);
    if (*p == 'x') {
        return readFixedAngle(p + 1, degrees, hemispheres);
    }
    degrees = 0.0;
    bool prefix = false;
    bool negative = false;
    if (letters && (*p == hemispheres[0] || *p == hemispheres[1])) {
        prefix = true;
        negative = *p == hemispheres[1];
        p = skipBlanks(p + 1);
    }
    double total = 0.0;
    char lastUnit = 0;
    while (*p != '\0') {
        double n = 0.0;
        if (!readNumber(p, n)) {
            return false;
        }
        p = skipBlanks(p);
        char unit = *p;
        if (unit == 'd' || unit == 'm' || unit == 's' || unit == 'r') {
            p = skipBlanks(p + 1);
        } else {
            // Only the last number may go without its unit: the one after the previous unit.
            unit = lastUnit == 0 ? 'd' : lastUnit == 'd' ? 'm' : lastUnit == 'r' ? 'r' : 's';
            const bool atEnd =
                *p == '\0' || (letters && !prefix && (*p == hemispheres[0] || *p == hemispheres[1]));
            if (!atEnd) {
                return false;
            }
        }
        total += unit == 'd' ? n : unit == 'm' ? n / 60.0 : unit == 's' ? n / 3600.0 : n * 180.0 / kPi;
        lastUnit = unit;
        if (letters && !prefix && (*p == hemispheres[0] || *p == hemispheres[1])) {
            negative = *p == hemispheres[1];
            if (*skipBlanks(p + 1) != '\0') {
                return false;
            }
            break;
        }
    }
    degrees = negative ? -total : total;
    return true;
}

bool readLat(const std::string& text, double& radians) {
    double degrees = 0.0;
    if (!readAngle(text.c_str(), degrees, "NS")) {
        return false;
    }
    radians = degrees * kPi / 180.0;
    return std::fabs(radians) <= kPi / 2;
}

bool readLon(const std::string& text, double& radians) {
    double degrees = 0.0;
    if (!readAngle(text.c_str(), degrees, "EW")) {
        return false;
    }
    radians = degrees * kPi / 180.0;
    return std::fabs(radians) <= 2 * kPi;
}

void buildLatLon(bool isLon, double radians, tolk::type& out) {
    const double a = std::fabs(radians) * 57.29577951308232 * 3600.0;
    const char* letters = isLon ? "EW" : "NS";
    const char letter = radians < 0 ? letters[1] : letters[0];
    long d = static_cast<long>(a / 3600.0);
    double rest = a - static_cast<double>(d) * 3600.0;
    long m = static_cast<long>(rest / 60.0);
    double s = rest - static_cast<double>(m) * 60.0;
    s = std::floor(s * 1e6 + 0.5) / 1e6;
    if (s >= 60.0) {
        s -= 60.0;
        if (++m == 60) {
            m = 0;
            ++d;
        }
    }
    out = tolk::type(fmt::format("{}{:0{}}d{:02}m{:09.6f}s", letter, d, isLon ? 3 : 2, m, s));
}

}  // namespace ldrppc

int getBLH(const std::vector<tolk::type>& list, double* blh, double heightLimit) {
    if (list.empty()) {
        return 6;
    }
    if (list.size() != 4 || list[0].to_string() != "W84") {
        return 7;
    }
    double lat = 0.0;
    double lon = 0.0;
    if (!ldrppc::readLat(list[1].to_string(), lat)) {
        return 7;
    }
    blh[0] = lat * 180.0 / kPi;
    if (!ldrppc::readAngle(list[2].to_string().c_str(), lon, "EW") || std::fabs(lon) > 360.0) {
        return 7;
    }
    blh[1] = lon;
    return getDouble(textOf(list[3]), blh[2], -heightLimit, heightLimit);
}

int getBLH(const std::vector<tolk::type>& list, double* blh) {
    return getBLH(list, blh, 20000.0);
}

int getXYZ(const std::vector<tolk::type>& list, double* xyz) {
    if (list.empty()) {
        return 6;
    }
    if (list.size() != 4 || list[0].to_string() != "W84") {
        return 7;
    }
    for (int i = 0; i < 3; ++i) {
        if (const int bad = getDouble(textOf(list[static_cast<std::size_t>(i) + 1]), xyz[i], -1e7, 1e7)) {
            return bad;
        }
    }
    return 0;
}

int getBLH(const double* blh, std::vector<tolk::type>& list) {
    list.assign(4, tolk::type());
    list[0] = tolk::type("W84");
    ldrppc::buildLatLon(false, blh[0] * kPi / 180.0, list[1]);
    ldrppc::buildLatLon(true, blh[1] * kPi / 180.0, list[2]);
    list[3] = tolk::type(fmt::format("{:+.4f}", blh[2]));
    return 0;
}

int getXYZ(const double* xyz, std::vector<tolk::type>& list) {
    list.assign(4, tolk::type());
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(xyz[i])) {
            return 7;
        }
        if (xyz[i] < -6398137.0 || xyz[i] > 6398137.0) {
            return 5;
        }
    }
    list[0] = tolk::type("W84");
    for (int i = 0; i < 3; ++i) {
        list[static_cast<std::size_t>(i) + 1] = tolk::type(fmt::format("{:+.4f}", xyz[i]));
    }
    return 0;
}

int setListBrackets(ConfigUtil& cfg, const std::string& key, const std::vector<tolk::type>& list, bool save) {
    std::string text = "{";
    for (std::size_t i = 0; i < list.size(); ++i) {
        text += (i == 0 ? "" : ",") + list[i].to_string();
    }
    text += "}";
    return cfg.setString(key, text, save) == 0 ? 0 : 7;
}

int setBLH(ConfigUtil& cfg, const std::string& key, const double* blh, bool save) {
    if (!std::isfinite(blh[0]) || !std::isfinite(blh[1]) || !std::isfinite(blh[2])) {
        return 7;
    }
    std::vector<tolk::type> list;
    getBLH(blh, list);
    return setListBrackets(cfg, key, list, save);
}

int setXYZ(ConfigUtil& cfg, const std::string& key, const double* xyz, bool save) {
    std::vector<tolk::type> list;
    if (const int bad = getXYZ(xyz, list)) {
        return bad;
    }
    return setListBrackets(cfg, key, list, save);
}

}  // namespace nbeam
