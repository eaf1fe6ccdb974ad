#include "bluetoothSubsystem/FarselPosition.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include <Poco/Logger.h>

#include "loggers/DebugLogger.h"
#include "util/TextUtils.h"

namespace zek::bluetooth {

namespace {

// Pi as 3.14159265359, over 180: the factor the receivers of this kind have always used.
constexpr double kDegToRad = 0.017453292519944444;

// The leading digits of a field; 0 for none. Saturates rather than wraps on absurd input.
double wholeNumber(const std::string& field) {
    double value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        if (value > 1e18) {
            break;
        }
    }
    return value;
}

double decimalNumber(const std::string& field) {
    const char* begin = field.data();
    const char* end = begin + field.size();
    if (begin != end && *begin == '+') {
        ++begin;
    }
    double value = 0;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || !std::isfinite(value)) {
        return 0;
    }
    return value;
}

Poco::Logger& logger() {
    static Poco::Logger& l = DebugLogger::getInstance().getLogger("BluetoothSubsystem");
    return l;
}

}  // namespace

double wgs84dmsToRad(const std::string& text) {
    const std::size_t p = text.find_first_of("NSEW");
    if (p == std::string::npos || p + 1 == text.size()) {
        logger().error("wgs84dmsToRad: Hemisphere type wrong");
        return 0;
    }
    std::vector<std::string> fields;
    std::string field;
    bool open = false;
    for (std::size_t i = p + 1; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= '0' && c <= '9') || c == '.') {
            field += c;
            open = true;
        } else {
            fields.push_back(field);
            field.clear();
            open = false;
        }
    }
    if (open) {
        fields.push_back(field);
    }
    if (fields.empty()) {
        logger().error("wgs84dmsToRad: wrong format");
        return 0;
    }
    double degrees = wholeNumber(fields[0]);
    if (fields.size() > 1) {
        degrees += wholeNumber(fields[1]) / 60.0;
    }
    if (fields.size() > 2) {
        degrees += decimalNumber(fields[2]) / 3600.0;
    }
    if (text[p] == 'S' || text[p] == 'W') {
        degrees = -degrees;
    }
    return degrees * kDegToRad;
}

bool parseGeoPosition(const std::string& text, double& latitude, double& longitude, double& height) {
    const std::vector<std::string> items = vccommon::tokenize_list(text);
    if (items.size() < 4 || (items[0] != "W84" && items[0] != "WGS84")) {
        return false;
    }
    latitude = wgs84dmsToRad(items[1]);
    longitude = wgs84dmsToRad(items[2]);
    height = decimalNumber(items[3]);
    return true;
}

}  // namespace zek::bluetooth
