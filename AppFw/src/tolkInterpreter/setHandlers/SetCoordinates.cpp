/*
 * Checks the antenna and position values of set commands, turns them into commands for the
 * receiver module and keeps them in the configuration store. The setters for antenna type, serial
 * number and setup read the module's current antenna line with "gao", replace their own field and
 * send the rest back with "sao"; they store the new value only after the module has accepted it.
 * Position texts in degrees, minutes and seconds are read into decimal degrees, and written back
 * in a fixed width. Setters return an empty text and report through their error argument, where 0
 * means done. ConfigUtil's single instance is the state they share.
 */
#include "tolkInterpreter/setHandlers/SetCoordinates.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Turns an offset given as north, east and up at a point into earth-centred X, Y and Z. Angles are
// in degrees. At latitude 0 and longitude 0 the result is {up, east, north}. Mind the order of the
// arguments: the arrays named enu further down start with east.
std::vector<double> enuToEcef(double lat, double lon, double north, double east, double up) {
    const double phi = lat * kDegToRad;
    const double lambda = lon * kDegToRad;
    return {-std::sin(phi) * std::cos(lambda) * north - std::sin(lambda) * east +
                std::cos(phi) * std::cos(lambda) * up,
            -std::sin(phi) * std::sin(lambda) * north + std::cos(lambda) * east +
                std::cos(phi) * std::sin(lambda) * up,
            std::cos(phi) * north + std::sin(phi) * up};
}

}  // namespace

// The offset is rotated at the given latitude and longitude and added, so x, y, z and the offsets
// must be in the same unit.
std::vector<double> convertARPToL1PhaseCenter(double x, double y, double z, double lat, double lon,
                                              double north, double east, double up) {
    const auto d = enuToEcef(lat, lon, north, east, up);
    return {x + d[0], y + d[1], z + d[2]};
}

// Undoes convertARPToL1PhaseCenter only when it gets the same latitude, longitude and offsets,
// because both use the same rotated vector.
std::vector<double> reverseL1ToARP(double x, double y, double z, double lat, double lon, double north,
                                   double east, double up) {
    const auto d = enuToEcef(lat, lon, north, east, up);
    return {x - d[0], y - d[1], z - d[2]};
}

namespace tolk::remote::set {

namespace {

// strtod of the whole piece's start; false when it holds no number or overflows.
bool readPiece(const std::string& piece, double& out) {
    const char* start = piece.c_str();
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise make a good number fail.
    errno = 0;
    out = std::strtod(start, &end);
    // Text after the number is accepted, and out is written even when the result is false.
    return end != start && errno != ERANGE;
}

// With dropEmpty false "a,,b" gives three pieces, the middle one empty, so positions stay fixed;
// with true it gives two.
std::vector<std::string> split(const std::string& text, char separator, bool dropEmpty) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The <= lets a separator at the very end produce a last empty piece, and an empty text one
    // empty piece. When no separator is left, min gives the text's size, start moves past it and
    // the loop ends.
    while (start <= text.size()) {
        const auto end = std::min(text.find(separator, start), text.size());
        if (!dropEmpty || end > start) {
            out.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// Strips blanks and double quotes from both ends in one go, so a field holding nothing else
// becomes empty.
std::string trimField(const std::string& field) {
    const auto first = field.find_first_not_of(" \"");
    if (first == std::string::npos) {
        return {};
    }
    return field.substr(first, field.find_last_not_of(" \"") - first + 1);
}

// The text between the first and the last double quote, when there are two.
std::string unquote(const std::string& text) {
    const auto first = text.find('"');
    const auto last = text.rfind('"');
    // A single quote character is first and last at once, and then the text stays as it is. Quotes
    // between the outer two also stay, for quotable to refuse.
    if (first != std::string::npos && last != first) {
        return text.substr(first + 1, last - first - 1);
    }
    return text;
}

std::string storedText(const char* key) {
    std::string text;
    ConfigUtil::getInstance().getString(key, text);
    return text;
}

// Sends "gao" and gives its antenna line; false when the module did not answer.
bool antennaLine(std::string& line) {
    std::vector<std::string> replies;
    if (SendMosaicCommand("gao", replies) != 0) {
        return false;
    }
    line = replies.size() >= 2 ? replies[1] : std::string();
    return true;
}

// Type and serial go between double quotes: a quote or control character would end them.
bool quotable(const std::string& text) {
    return text.find('"') == std::string::npos && !hasControl(text);
}

// The three empty fields after Main are where the offsets go, so this command names no offsets. An
// empty setup is sent as 0. Type and serial must have passed quotable when they come from the
// user.
int sendAntenna(const std::string& type, const std::string& serial, const std::string& setup) {
    std::vector<std::string> replies;
    return SendMosaicCommand(
        fmt::format("sao, Main,,,, \"{}\", \"{}\", {}", type, serial, setup.empty() ? "0" : setup), replies);
}

}  // namespace

// Reads texts such as W037d15m00.0s: 37 + 15/60 + 0/3600 = 37.25, negative because of the W. On
// failure degrees is left untouched.
int FromVLRDMS(const std::string& text, double& degrees) {
    const auto letter = text.find_first_of("NSEW");
    const auto d = text.find('d');
    const auto m = text.find('m');
    const auto s = text.find('s');
    // The marks must come in the order letter, d, m, s. Case matters: an upper-case S is the
    // hemisphere and a lower-case s ends the seconds.
    if (letter == std::string::npos || d == std::string::npos || m == std::string::npos ||
        s == std::string::npos || d < letter || m < d || s < m) {
        return kWrong2nd;
    }
    double deg = 0.0;
    double min = 0.0;
    double sec = 0.0;
    if (!readPiece(text.substr(letter + 1, d - letter - 1), deg) ||
        !readPiece(text.substr(d + 1, m - d - 1), min) || !readPiece(text.substr(m + 1, s - m - 1), sec)) {
        return kWrong2nd;
    }
    // Degrees may have a fraction only when minutes and seconds are zero: N55.5d0m0s is read as
    // 55.5, but N55.5d30m0s is refused as it would count the fraction twice.
    if (deg != std::trunc(deg) && (min != 0.0 || sec != 0.0)) {
        return kWrong2nd;
    }
    const double value = deg + min / 60.0 + sec / 3600.0;
    degrees = (text[letter] == 'S' || text[letter] == 'W') ? -value : value;
    return 0;
}

// Degrees get two digits for N and S and three otherwise. A width of 9 with six decimals gives two
// digits before the point, so 'W', 37, 15, 0 becomes W037d15m00.000000s. The sign is carried by
// the letter alone, so callers pass degrees without one.
std::string formatDmsAngle(char letter, int degrees, int minutes, double seconds) {
    return fmt::format("{}{:0{}}d{:02}m{:09.6f}s", letter, degrees, (letter == 'N' || letter == 'S') ? 2 : 3,
                       minutes, seconds);
}

// Reads item 0 without looking at the size, so validateAndExtractParams has to come first. A wrong
// datum has its own error, 44; on success error is left as it was.
bool validateDatum(const tolk::type& value, int& error) {
    if (value.list_val()[0].to_string() == "W84") {
        return true;
    }
    error = 44;
    return false;
}

// Needs a list of four items, which the caller must have checked. Latitude may already be written
// when a later item fails, so the outputs count only when the result is true; error is then 0.
bool convertAndValidateCoords(const tolk::type& value, double& lat, double& lon, double& height, int& error) {
    const auto items = value.list_val();
    error = FromVLRDMS(items[1].to_string(), lat);
    if (error != 0) {
        return false;
    }
    error = FromVLRDMS(items[2].to_string(), lon);
    if (error != 0) {
        return false;
    }
    if (!isNumber(items[3])) {
        error = kWrong2nd;
        return false;
    }
    height = items[3].real_val();
    return true;
}

// Checks the shape alone, a list of four, and leaves error untouched when it fits.
bool validateAndExtractParams(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::LIST || value.list_val().size() != 4) {
        error = kWrong2nd;
        return false;
    }
    return true;
}

bool isBaseMode() {
    ConfigUtil& config = ConfigUtil::getInstance();
    for (const char* key :
         {"par.base.mode.rtcm", "par.base.mode.rtcm3", "par.base.mode.cmr", "par.base.mode.rvs"}) {
        // Set anew for each key, so a key that cannot be read counts as off and does not inherit
        // the last value.
        bool on = false;
        if (config.getBool(key, on) == 0 && on) {
            return true;
        }
    }
    return false;
}

int sendSpmGeodetic1ToMosaic() {
    std::vector<std::string> replies;
    // A reply with fewer than two lines holds just the echo and counts as a failure, the same as a
    // refused command.
    return (SendMosaicCommand("spm, , , Geodetic1", replies) == 0 && replies.size() >= 2)
               ? 0
               : zek::tolk::ER_NOT_SUPPORTED;
}

// Cutting at the quotes makes names and values alternate, so the values are pieces 1, 3 and 5. For
// example a=\"12\" b=\"-3\" c=\"95.5\" gives 0.012, -0.003 and 0.0955 once millimetres become
// metres. The array may be partly filled when the result is false.
bool extractArpOffset(const std::string& line, std::array<double, 3>& enu) {
    const auto pieces = split(line, '"', true);
    if (pieces.size() < 6) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        double mm = 0.0;
        if (!readPiece(pieces[static_cast<std::size_t>(i) * 2 + 1], mm)) {
            return false;
        }
        enu[static_cast<std::size_t>(i)] = mm / 1000.0;
    }
    return true;
}

// Copies the offsets the module uses for its main antenna into the store. A refused command or an
// unexpected reply leaves the stored values as they were and is not reported.
void cacheCurrentAntennaValues() {
    std::vector<std::string> replies;
    if (SendMosaicCommand("lai,Main", replies) != 0) {
        return;
    }
    for (std::size_t i = 0; i < replies.size(); ++i) {
        if (replies[i].find("<L1>") == std::string::npos) {
            continue;
        }
        std::array<double, 3> enu{};
        // The offsets are expected on the line right after the <L1> line, and the size check
        // covers a reply that ends there.
        if (i + 1 < replies.size() && replies[i + 1].find("offset") != std::string::npos &&
            extractArpOffset(replies[i + 1], enu)) {
            ConfigUtil& config = ConfigUtil::getInstance();
            config.setDouble("par.ref.ant.currentantennaoffset.de", enu[0], true);
            config.setDouble("par.ref.ant.currentantennaoffset.dn", enu[1], true);
            config.setDouble("par.ref.ant.currentantennaoffset.du", enu[2], true);
        }
        // Only the first <L1> entry counts; the search stops there whether or not offsets were
        // found.
        return;
    }
}

// Empty fields are kept by the split, so the type is field 5 even when the offsets before it are
// blank. An empty or short line falls back to the stored id.
std::string getAntennaType(const std::string& line) {
    const auto fields = split(line, ',', false);
    return fields.size() >= 6 ? trimField(fields[5]) : storedText("par.ref.ant.id");
}

std::string getAntennaSerialNr(const std::string& line) {
    const auto fields = split(line, ',', false);
    return fields.size() >= 7 ? trimField(fields[6]) : storedText("par.ref.ant.sernum");
}

std::string getAntennaSetupId(const std::string& line) {
    const auto fields = split(line, ',', false);
    // Field 7 exists only in a line of at least eight fields. Otherwise the stored number is used,
    // starting from 0.
    if (fields.size() >= 8) {
        return trimField(fields[7]);
    }
    int setup = 0;
    ConfigUtil::getInstance().getInt("par.ref.ant.setup", setup);
    return std::to_string(setup);
}

// Rewrites an angle without its letter in fixed width. Missing parts count as zero, and a part is
// read only when the marks before it are present and in order: "12d30" becomes 12 degrees and 0
// minutes, since no m closes the minutes.
std::string normalizeDmsText(const std::string& text, bool latitude) {
    const auto d = text.find('d');
    const auto m = text.find('m');
    const auto s = text.find('s');
    double deg = 0.0;
    double min = 0.0;
    double sec = 0.0;
    if (d != std::string::npos) {
        readPiece(text.substr(0, d), deg);
        if (m != std::string::npos && m > d) {
            readPiece(text.substr(d + 1, m - d - 1), min);
            if (s != std::string::npos && s > m) {
                readPiece(text.substr(m + 1, s - m - 1), sec);
            }
        }
    }
    // Going through total seconds carries minutes of 60 or more into the degrees: 5d75m0s is 18000
    // + 4500 = 22500 seconds, which gives 6 degrees, leaves 900 seconds and so 15 minutes.
    double total = deg * 3600.0 + min * 60.0 + sec;
    const int wholeDeg = static_cast<int>(total / 3600.0);
    total -= wholeDeg * 3600.0;
    const int wholeMin = static_cast<int>(total / 60.0);
    total -= wholeMin * 60.0;
    return fmt::format("{:0{}}d{:02}m{:09.6f}s", wholeDeg, latitude ? 2 : 3, wholeMin, total);
}

// Brings a stored position into one form: {W84,N5d30m0s,E7d30m0s,12.5} becomes
// {W84,N05d30m00.000000s,E007d30m00.000000s,+12.5}. The outer braces are optional in the input.
// The height gets a sign but keeps its digits.
std::string formatRefArp(const std::string& given) {
    std::string text = given;
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, text.size() - 2);
    }
    const auto firstComma = text.find(',');
    const auto lastComma = text.rfind(',');
    // A text with fewer than two commas has no middle part and is returned as given, braces
    // included.
    if (firstComma == std::string::npos || lastComma == firstComma) {
        return given;
    }
    const std::string datum = text.substr(0, firstComma);
    std::string height = text.substr(lastComma + 1);
    if (height.empty() || (height[0] != '+' && height[0] != '-')) {
        height = "+" + height;
    }
    const std::string middle = text.substr(firstComma + 1, lastComma - firstComma - 1);
    // The hemisphere letters are searched in upper case, so the s that ends the seconds is not
    // taken for one.
    const auto latAt = middle.find_last_of("NS");
    const auto lonAt = middle.find_last_of("EW");
    std::string lat;
    std::string lon;
    if (latAt != std::string::npos) {
        const auto lonFirst = middle.find_first_of("EW");
        // Stepping back 2 from the longitude letter lands on the last character before the comma.
        // In N5d30m0s,E7d30m0s the E is at 9, so stop is 7 and the latitude piece is the 7
        // characters after the N.
        const auto stop = lonFirst == std::string::npos || lonFirst < 2 ? middle.size() : lonFirst - 2;
        lat =
            middle[latAt] + normalizeDmsText(middle.substr(latAt + 1, stop > latAt ? stop - latAt : 0), true);
    }
    if (lonAt != std::string::npos) {
        lon = middle[lonAt] + normalizeDmsText(middle.substr(lonAt + 1), false);
    }
    return "{" + datum + "," + lat + "," + lon + "," + height + "}";
}

// Gives the module command for a {W84, latitude, longitude, height} list, or an empty text with
// error set. N55d30m0s, W037d15m0s and 123.456 end up as 55.500000000,-37.250000000,123.4560. Nine
// decimals of a degree are about a tenth of a millimetre on the ground.
std::string ConvertTolkToMosaic(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::LIST || value.list_val().size() != 4 ||
        value.list_val()[0].to_string() != "W84") {
        error = kWrong2nd;
        return {};
    }
    double lat = 0.0;
    double lon = 0.0;
    double height = 0.0;
    if (!convertAndValidateCoords(value, lat, lon, height, error)) {
        return {};
    }
    return fmt::format("setStaticPosGeodetic,Geodetic1,{:.9f},{:.9f},{:.4f},WGS84", lat, lon, height);
}

std::string format_with_sign(double value) {
    return fmt::format("{:+.4f}", value);
}

// Limits are inclusive. A NaN fails its comparisons and so makes the result false. The 8000000 for
// X, Y and Z leaves room above the Earth's radius of about 6378137 metres.
bool isValidGeoXyzToMosaic(double lat, double lon, double height, double x, double y, double z) {
    const auto within = [](double v, double limit) { return v >= -limit && v <= limit; };
    return within(lat, 90.0) && within(lon, 180.0) && height >= -1000.0 && height <= 30000.0 &&
           within(x, 8000000.0) && within(y, 8000000.0) && within(z, 8000000.0);
}

std::string SetParRefAntId(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::STRING) {
        error = kWrong2nd;
        return {};
    }
    const std::string text = value.str_val();
    const std::string name = unquote(text);
    // The module gets the name between quotes: no quote or control character may reach it.
    if (name.size() > 32 || !quotable(name)) {
        error = kWrong2nd;
        return {};
    }
    // The module gets the first 20 characters, while the store keeps the whole name of up to 32.
    const std::string forModule = name.substr(0, 20);
    std::string line;
    if (!antennaLine(line)) {
        error = kWrong2nd;
        return {};
    }
    // The command carries type, serial number and setup together, so the two that do not change
    // are taken from the line just read and sent again.
    if (sendAntenna(forModule, getAntennaSerialNr(line), getAntennaSetupId(line)) != 0) {
        error = kWrong2nd;
        return {};
    }
    ConfigUtil::getInstance().setString("par.ref.ant.id", name, true);
    // Read only after the module has taken the new type, so that the cached offsets belong to it.
    cacheCurrentAntennaValues();
    setOwners().refreshParameterMessage();
    ConfigUtil::getInstance().requestReinitialize("par.ref.ant.");
    error = 0;
    return {};
}

std::string SetParRefAntSernum(const tolk::type& value, int& error) {
    // The text as it was written is preferred, so a serial number such as 00123 is not reshaped by
    // being read as a number. Any kind of value is accepted here.
    std::string text = value.orig_str().empty() ? value.to_string() : value.orig_str();
    text = unquote(text);
    if (text.size() >= 33 || !quotable(text)) {
        error = kWrong2nd;
        return {};
    }
    const std::string serial = text.substr(0, 20);
    std::string line;
    if (!antennaLine(line) || sendAntenna(getAntennaType(line), serial, getAntennaSetupId(line)) != 0) {
        error = kWrong2nd;
        return {};
    }
    // Unlike the antenna id, the serial number is stored in the shortened form that went to the
    // module.
    ConfigUtil::getInstance().setString("par.ref.ant.sernum", serial, true);
    error = 0;
    return {};
}

std::string SetParRefAntSetup(const tolk::type& value, int& error) {
    // Only a whole number from 0 to 255 is taken; the kind is tested first, before int_val is
    // used.
    if (value.kind != tolk::type::INT || value.int_val() < 0 || value.int_val() > 255) {
        error = kWrong2nd;
        return {};
    }
    std::string line;
    // The || keeps the command from being sent when the current line could not be read, as the
    // type and serial for it would be unknown.
    if (!antennaLine(line) ||
        sendAntenna(getAntennaType(line), getAntennaSerialNr(line), std::to_string(value.int_val())) != 0) {
        error = kWrong2nd;
        return {};
    }
    ConfigUtil::getInstance().setInt("par.ref.ant.setup", value.int_val(), true);
    error = 0;
    return {};
}

// Takes three numbers in the order east, north, up, each from -100 to 100 inclusive. All three are
// checked before the first is stored, so a bad item changes nothing.
std::string SetParRefAntArpoffs(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::LIST || value.list_val().size() != 3) {
        error = kWrong2nd;
        return {};
    }
    const auto items = value.list_val();
    double enu[3];
    for (int i = 0; i < 3; ++i) {
        if (!isNumber(items[static_cast<std::size_t>(i)]) ||
            std::fabs(items[static_cast<std::size_t>(i)].real_val()) > 100.0) {
            error = kWrong2nd;
            return {};
        }
        enu[i] = items[static_cast<std::size_t>(i)].real_val();
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    config.setDouble("par.ref.ant.arpoffs.de", enu[0], true);
    config.setDouble("par.ref.ant.arpoffs.dn", enu[1], true);
    config.setDouble("par.ref.ant.arpoffs.du", enu[2], true);
    config.requestReinitialize("par.ref.ant.arpoffs.");
    std::vector<std::string> replies;
    // Here the offsets fill the fields that sendAntenna leaves blank. The error is the result of
    // SendMosaicCommand itself, not kWrong2nd as in the other antenna setters.
    error = SendMosaicCommand(fmt::format("sao,Main,{:.4f},{:.4f},{:.4f}", enu[0], enu[1], enu[2]), replies);
    return {};
}

// Checks for a list of three and does nothing else: no value is stored and the module is not
// asked.
std::string SetParRefAntOffs(const tolk::type& value, int& error) {
    error = (value.kind == tolk::type::LIST && value.list_val().size() == 3) ? 0 : kWrong2nd;
    return {};
}

// Stores a position under the key the caller gives, rewritten in the fixed form with W84, two
// letters and a signed height. The input list must have four items and name W84.
std::string SetParBtSvcPosGeo(const std::string& key, const tolk::type& value, int& error) {
    if (value.kind != tolk::type::LIST || value.list_val().size() != 4 ||
        value.list_val()[0].to_string() != "W84") {
        error = kWrong2nd;
        return {};
    }
    const auto items = value.list_val();
    double lat = 0.0;
    double lon = 0.0;
    double height = 0.0;
    const std::string heightText = items[3].orig_str().empty() ? items[3].to_string() : items[3].orig_str();
    char* end = nullptr;
    height = std::strtod(heightText.c_str(), &end);
    // strtod leaves end at the start when it finds no number, so an unreadable height is refused
    // along with a bad angle, before anything is stored.
    if (FromVLRDMS(items[1].to_string(), lat) != 0 || FromVLRDMS(items[2].to_string(), lon) != 0 ||
        end == heightText.c_str()) {
        error = kWrong2nd;
        return {};
    }
    // Splits decimal degrees again: -37.25 gives W, 37 degrees, 60 * 0.25 = 15 minutes and 900 -
    // 900 = 0 seconds. The split works on the absolute value, and zero takes the positive letter.
    const auto angle = [](double v, char positive, char negative) {
        const double a = std::fabs(v);
        const int d = static_cast<int>(a);
        const double fraction = a - d;
        const int m = static_cast<int>(60.0 * fraction);
        return formatDmsAngle(v >= 0 ? positive : negative, d, m, 3600.0 * fraction - 60.0 * m);
    };
    ConfigUtil::getInstance().setString(
        key,
        fmt::format("{{W84,{},{},{}}}", angle(lat, 'N', 'S'), angle(lon, 'E', 'W'), format_with_sign(height)),
        true);
    // Through the store, so that a command's notice waits until its port's lock is released.
    ConfigUtil::getInstance().requestReinitialize("par.bt.");
    error = 0;
    return {};
}

}  // namespace tolk::remote::set
