// Reference station: position and ARP, reference antenna, averaging and point list.
#include <any>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <unordered_map>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "ephemeris/RtkConversions.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/TolkType.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "tolkInterpreter/setHandlers/SetCoordinates.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetNbeam.h"
#include "util/ECEFTransform.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "positioningCorrectionSubsystem/autobase/AutoSeedEngine.h"
#include "tolkInterpreter/RegisteredSubsystem.h"

namespace tolk::remote::set {

namespace {

constexpr int kOutOfRange = zek::tolk::ER_OUT_OF_RANGE;

// Joins an angle split into parts back into signed degrees: S, 48, 30, 45 gives -(48 + 0.5 +
// 0.0125) = -48.5125. The parts must be non-negative, since the sign comes from the letter alone.
double decimal(char letter, int degrees, int minutes, double seconds) {
    const double value = degrees + minutes / 60.0 + seconds / 3600.0;
    return (letter == 'S' || letter == 'W') ? -value : value;
}

// Seconds to five decimals, carried into minutes and degrees when they round to 60.
void splitAngle(double magnitude, int& degrees, int& minutes, double& seconds) {
    // Expects a magnitude of zero or more; the sign travels separately as the hemisphere letter.
    // 48.5125 gives 48 degrees, 0.5125 * 60 = 30.75 and so 30 minutes, and 0.75 * 60 = 45 seconds.
    degrees = static_cast<int>(magnitude);
    const double e = (magnitude - degrees) * 60.0;
    minutes = static_cast<int>(e);
    seconds = std::round((e - minutes) * 60.0 * 100000.0) / 100000.0;
    // Without the carry, a value just below 11 degrees would be written as 10 degrees 59 minutes
    // 60 seconds. Here the seconds become 0, the minutes reach 60 and become 0, and the degrees
    // become 11.
    if (seconds >= 60.0) {
        seconds = 0.0;
        if (++minutes >= 60) {
            minutes = 0;
            ++degrees;
        }
    }
}

// The value sent to the module: the same rounding as the stored text.
double roundedForModule(double value) {
    // Unlike splitAngle this keeps the sign: trunc rounds towards zero, so degrees, minutes and
    // seconds of a negative angle are all zero or negative and can simply be added up at the end.
    const double d = std::trunc(value);
    const double f = (value - d) * 60.0;
    double m = std::trunc(f);
    const double s = std::round((f - m) * 60.0 * 100000.0) / 100000.0;
    double secondsPart = s / 3600.0;
    // The carry must move away from zero, hence the sign test on `value`. For -10.99999999999 the
    // seconds round to -60, the minutes go from -59 to -60, and the test below turns that into -11
    // degrees.
    if (std::fabs(s) >= 60.0) {
        m += value < 0 ? -1.0 : 1.0;
        secondsPart = 0.0;
    }
    double degrees = d;
    double minutesPart = m / 60.0;
    if (std::fabs(m) > 59.0) {
        degrees += value < 0 ? -1.0 : 1.0;
        minutesPart = 0.0;
    }
    return degrees + minutesPart + secondsPart;
}

}  // namespace

// Splits signed decimal degrees into the hemisphere form used for texts and transforms. Zero
// counts as N and E. The seconds are rounded to five decimals, so converting back with decimal()
// may differ slightly from the input.
LLA createLLA(double lat, double lon, double height) {
    LLA lla;
    lla.latHemisphere = lat >= 0 ? 'N' : 'S';
    lla.lonHemisphere = lon >= 0 ? 'E' : 'W';
    splitAngle(std::fabs(lat), lla.latDegrees, lla.latMinutes, lla.latSeconds);
    splitAngle(std::fabs(lon), lla.lonDegrees, lla.lonMinutes, lla.lonSeconds);
    lla.height = height;
    return lla;
}

// The sign is written for positive heights too: 12.5 becomes "+12.5000".
std::string formatHeight(double height) {
    return fmt::format("{:+.4f}", height);
}

namespace {

std::string geoText(const LLA& lla) {
    return "{W84," + formatDmsAngle(lla.latHemisphere, lla.latDegrees, lla.latMinutes, lla.latSeconds) + "," +
           formatDmsAngle(lla.lonHemisphere, lla.lonDegrees, lla.lonMinutes, lla.lonSeconds) + "," +
           formatHeight(lla.height) + "}";
}

std::string xyzText(const std::vector<double>& xyz) {
    // The doubled braces are fmt's escape for literal ones, so the text reads
    // {W84,+1.0000,+2.0000,+3.0000} for 1, 2, 3. The vector must hold at least three elements, as
    // the indexes are not checked.
    return fmt::format("{{W84,{:+.4f},{:+.4f},{:+.4f}}}", xyz[0], xyz[1], xyz[2]);
}

// Sends one static position command and turns every failure into ER_NOT_SUPPORTED; the log tells
// which step failed, for which caller and command.
int sendChecked(const std::string& command, const std::string& caller) {
    std::vector<std::string> replies;
    // A reply of fewer than two lines counts as a refusal even when the exchange itself returned
    // 0.
    if (SendMosaicCommand(command, replies) != 0 || replies.size() < 2) {
        setLog().error(caller + ": Mosaic does not support command option");
        setLog().error("command: " + command);
        return zek::tolk::ER_NOT_SUPPORTED;
    }
    // In base mode the follow-up command is sent after each accepted position, so one reference
    // command, which sends two positions, triggers it up to twice.
    if (isBaseMode() && sendSpmGeodetic1ToMosaic() != 0) {
        setLog().error(caller + ": sendSpmGeodetic1ToMosaic failed");
        setLog().error("command: " + command);
        return zek::tolk::ER_NOT_SUPPORTED;
    }
    return 0;
}

}  // namespace

int sendGpsArpXyzToMosaic(double x, double y, double z, const std::string& caller) {
    return sendChecked(fmt::format("setStaticPosCartesian,Cartesian1,{:.4f},{:.4f},{:.4f},WGS84", x, y, z),
                       caller);
}

// The angles pass through roundedForModule so that the module gets the same position as the stored
// degree, minute and second text. Nine decimals of a degree are finer than that rounding step of
// 0.00001 seconds.
int sendGpsArpGeoToMosaic(double lat, double lon, double height, const std::string& caller) {
    return sendChecked(fmt::format("setStaticPosGeodetic,Geodetic1,{:.9f},{:.9f},{:.4f},WGS84",
                                   roundedForModule(lat), roundedForModule(lon), height),
                       caller);
}

namespace {

enum class Point { Position, Arp };
enum class Form { Geo, Xyz };
// Bits of a mask: kGps | kGlo is 3 and selects the keys of both systems.
enum Systems { kGps = 1, kGlo = 2 };

double offsetKey(const char* key) {
    double v = 0.0;
    // An offset that cannot be read counts as zero, so a missing key does not stop a reference
    // command.
    if (ConfigUtil::getInstance().getDouble(key, v) != 0) {
        v = 0.0;
    }
    return v;
}

// One position or ARP leaf: the other point follows through the antenna offset, all four forms
// are stored and the module gets the ARP as its static position.
std::string setReference(const tolk::type& value, int& error, Point point, Form form, int systems,
                         const char* caller) {
    error = 0;
    if (value.kind != tolk::type::LIST) {
        error = kWrong2nd;
        return {};
    }
    const auto items = value.list_val();
    // Datum and three coordinates. The count is checked before the items are indexed below.
    if (items.size() != 4) {
        error = kWrong2nd;
        return {};
    }
    // This is the one failure that also returns a text; the others here return an empty reply and
    // speak through `error`.
    if (!validateDatum(value, error)) {
        return "Datum unsupported.";
    }
    const ECEFTransform transform;
    LLA given;
    std::vector<double> givenXyz;
    double givenLat = 0.0;
    double givenLon = 0.0;
    double givenHeight = 0.0;
    if (form == Form::Geo) {
        if (!convertAndValidateCoords(value, givenLat, givenLon, givenHeight, error)) {
            return {};
        }
        // The angle reader sets no bound: a latitude past a pole would be stored as written and
        // reach the module as a point on the far side.
        if (std::fabs(givenLat) > 90.0 || std::fabs(givenLon) > 180.0) {
            error = kWrong2nd;
            return {};
        }
        // The Cartesian form is computed from the split angles, not from the typed decimals, so it
        // belongs to the position that the stored text shows.
        given = createLLA(givenLat, givenLon, givenHeight);
        givenXyz = transform.llaToECEF(given, Datum::WGS84);
    } else {
        // Item 0 is the datum, so the coordinates start at 1.
        for (std::size_t i = 1; i < 4; ++i) {
            if (!isNumber(items[i])) {
                error = kWrong2nd;
                return {};
            }
            givenXyz.push_back(items[i].real_val());
        }
        given = transform.ecefToLLA(givenXyz, Datum::WGS84);
        // The decimal angles are needed in this branch as well, because the offset functions below
        // take latitude and longitude beside the Cartesian point.
        givenLat = decimal(given.latHemisphere, given.latDegrees, given.latMinutes, given.latSeconds);
        givenLon = decimal(given.lonHemisphere, given.lonDegrees, given.lonMinutes, given.lonSeconds);
        givenHeight = given.height;
    }
    const double n = offsetKey("par.ref.ant.currentantennaoffset.dn");
    const double e = offsetKey("par.ref.ant.currentantennaoffset.de");
    const double u = offsetKey("par.ref.ant.currentantennaoffset.du");
    // The given point decides the direction: a position is taken back to the ARP, an ARP is taken
    // forward to the phase centre. A swap would apply the antenna offset with the wrong sense.
    const std::vector<double> otherXyz =
        point == Point::Position
            ? reverseL1ToARP(givenXyz[0], givenXyz[1], givenXyz[2], givenLat, givenLon, n, e, u)
            : convertARPToL1PhaseCenter(givenXyz[0], givenXyz[1], givenXyz[2], givenLat, givenLon, n, e, u);
    const LLA other = transform.ecefToLLA(otherXyz, Datum::WGS84);

    // From here on the code works with ARP and position, whichever of them was typed. The
    // references bind to locals that live to the end of the function.
    const bool arpGiven = point == Point::Arp;
    const std::vector<double>& arpXyz = arpGiven ? givenXyz : otherXyz;
    const LLA& arpLla = arpGiven ? given : other;
    double arpLat = decimal(arpLla.latHemisphere, arpLla.latDegrees, arpLla.latMinutes, arpLla.latSeconds);
    double arpLon = decimal(arpLla.lonHemisphere, arpLla.lonDegrees, arpLla.lonMinutes, arpLla.lonSeconds);
    double arpHeight = arpLla.height;
    // A typed geographic ARP is used as given, without the detour through rounded seconds that
    // decimal(arpLla) brings.
    if (arpGiven && form == Form::Geo) {
        arpLat = givenLat;
        arpLon = givenLon;
        arpHeight = givenHeight;
    }
    // The last check before anything changes: a refusal here or earlier leaves both the module and
    // the stored keys as they were.
    if (!isValidGeoXyzToMosaic(arpLat, arpLon, arpHeight, arpXyz[0], arpXyz[1], arpXyz[2])) {
        error = kWrong2nd;
        return {};
    }
    const std::string callerText = std::string("tolk::remote::set::") + caller + "()";
    // Both forms are sent, even when the first is refused, and the results are only judged after
    // the keys are stored.
    const int xyzSent = sendGpsArpXyzToMosaic(arpXyz[0], arpXyz[1], arpXyz[2], callerText);
    const int geoSent = sendGpsArpGeoToMosaic(arpLat, arpLon, arpHeight, callerText);

    const std::vector<double>& posXyz = arpGiven ? otherXyz : givenXyz;
    const LLA& posLla = arpGiven ? other : given;
    // The rows pair with `forms` by index: rows 0 and 1 are Cartesian, rows 2 and 3 geographic. A
    // change in the order of one table must be made in the other too.
    const std::string texts[4][2] = {{"pos", xyzText(posXyz)},
                                     {"arp", xyzText(arpXyz)},
                                     {"pos", geoText(posLla)},
                                     {"arp", geoText(arpLla)}};
    const char* forms[4] = {"xyz", "xyz", "geo", "geo"};
    bool missing = false;
    ConfigUtil& config = ConfigUtil::getInstance();
    for (int i = 0; i < 4; ++i) {
        for (const char* system : {"gps", "glo"}) {
            // The second letter tells the names apart: 'p' in "gps", 'l' in "glo". With systems
            // equal to kGlo, "gps" is skipped and four keys are written, such as
            // par.ref.pos.glo.xyz; with both bits set it is eight.
            if ((system[1] == 'p' && !(systems & kGps)) || (system[1] == 'l' && !(systems & kGlo))) {
                continue;
            }
            const std::string key = fmt::format("par.ref.{}.{}.{}", texts[i][0], system, forms[i]);
            // setString stands to the left of || so that it runs for each key; with `missing`
            // first, one failed key would stop the remaining writes.
            missing = config.setString(key, texts[i][1], true) != 0 || missing;
        }
    }
    // A key that could not be written outranks a refusal by the module, so ER_NOT_SUPPORTED means
    // that all the keys were stored.
    error = missing                          ? zek::tolk::ER_WRONG_1ST_PARAM
            : (xyzSent != 0 || geoSent != 0) ? zek::tolk::ER_NOT_SUPPORTED
                                             : 0;
    return {};
}

// Binds the fixed choices of a table entry into a leaf. The lambda keeps only the pointer
// `caller`, so it must be given a string that lives as long as the table, such as a literal.
Leaf reference(Point point, Form form, int systems, const char* caller) {
    return [=](const tolk::type& value, int& error) {
        return setReference(value, error, point, form, systems, caller);
    };
}

// ---- averaging: the keys are stored, then the automatic base engine takes them ----

// The engine of the running receiver; none without the positioning subsystem (the keys are
// still stored and the catalogue operations do nothing).
AutoSeedEngine* autoSeed() {
    auto* positioning = tolk::registeredSubsystem<PositioningCorrectionSubsystem>();
    // Looked up anew for each command, and the result may be null, so callers test it before use.
    return positioning == nullptr ? nullptr : positioning->getAutoSeed();
}

using EngineCall = std::function<void(AutoSeedEngine&)>;

template <class Check, class Write>
Leaf avgSetting(const char* key, Check check, Write write, EngineCall call) {
    // Check, store, then notify: a value that fails the check is never written, and the engine is
    // called only after a successful write, so it does not act on a key that was refused. `key` is
    // kept as a pointer and must outlive the leaf.
    return [=](const tolk::type& value, int& error) {
        if (!check(value)) {
            error = kWrong2nd;
            return std::string();
        }
        error = write(key, value) == 0 ? 0 : kWrong2nd;
        if (error == 0)
            if (AutoSeedEngine* engine = autoSeed())
                call(*engine);
        return std::string();
    };
}

EngineCall mainSetting(const char* name) {
    // The lambda holds the bare pointer, so `name` must be a literal or live equally long.
    return [name](AutoSeedEngine& e) { e.updateMain(name); };
}
EngineCall stb(const char* name) {
    return [name](AutoSeedEngine& e) { e.updateStb(name); };
}
void reloadCurpnt(AutoSeedEngine& e) { e.updateCurpnt(); }

int writeRefBool(const char* key, const tolk::type& v) {
    return ConfigUtil::getInstance().setBool(key, v.bool_val(), true);
}
int writeReal(const char* key, const tolk::type& v) {
    return ConfigUtil::getInstance().setDouble(key, v.real_val(), true);
}
int writeText(const char* key, const tolk::type& v) {
    return ConfigUtil::getInstance().setString(key, v.str_val(), true);
}

bool anyKind(const tolk::type& v) {
    return v.kind == tolk::type::STRING || isNumber(v);
}
bool boolKind(const tolk::type& v) {
    return isBool(v);
}
bool realKind(const tolk::type& v) {
    // An INT is refused here, so avg/limit must arrive as a real, whereas avg/stb/rms goes through
    // numberKind and takes whatever isNumber accepts.
    return v.kind == tolk::type::REAL && isNumber(v);
}
bool numberKind(const tolk::type& v) {
    return isNumber(v);
}
bool intKind(const tolk::type& v) {
    return v.kind == tolk::type::INT;
}

// The span as typed (the parser holds a larger number at its limit), within what the engine
// keeps: a signed 32-bit count of seconds.
std::string SetParRefAvgSpan(const tolk::type& value, int& error) {
    if (!intKind(value)) {
        error = kWrong2nd;
        return std::string();
    }
    // The typed number is read here instead of the held value, so an overlong entry is refused and
    // not stored as the limit.
    const long long span = tolk::typedInteger(value);
    // 2147483647 is the largest span accepted; 2147483648 and -1 both give kOutOfRange. The check
    // also makes the cast to unsigned below lossless.
    if (span < 0 || span > std::numeric_limits<std::int32_t>::max()) {
        error = kOutOfRange;
        return std::string();
    }
    error = ConfigUtil::getInstance().setUInt("par.ref.avg.span", static_cast<unsigned>(span), true) == 0
                ? 0
                : kWrong2nd;
    if (error == 0)
        if (AutoSeedEngine* engine = autoSeed())
            engine->updateMain("span");
    return std::string();
}

// The current point's name and identifier are refused here when the engine's reload would refuse
// them: a reload stops at such a value, and every later change of the current point with it.
bool curpntName(const tolk::type& v) {
    // Strictly below kNameSize, counted in bytes: a name of exactly that size is refused.
    return anyKind(v) && v.str_val().size() < AsplDot::kNameSize;
}

std::string SetParRefAvgListCurpntId(const tolk::type& value, int& error) {
    const std::string text = anyKind(value) ? value.str_val() : std::string();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    const long long id = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
    // The whole text must be a number: "12a" stops at 'a' and is refused, and so is a number too
    // large for long long. Both give kWrong2nd, while a readable 4096 gives kOutOfRange.
    if (text.empty() || errno != 0 || end == text.c_str() || *end != '\0') {
        error = kWrong2nd;
        return {};
    }
    if (id < 0 || id > 4095) {
        error = kOutOfRange;
        return {};
    }
    // The text is stored as typed, not the parsed number: "007" passes as 7 and is kept as "007".
    error = writeText("par.ref.avg.list.curpnt.id", value) == 0 ? 0 : kWrong2nd;
    if (error == 0)
        if (AutoSeedEngine* engine = autoSeed())
            engine->updateCurpnt();
    return {};
}

// A current point position: one form given, the other written from it. Both are made and checked
// before either is written, so a refused position changes nothing.
Leaf curpntPosition(const std::string& stem, bool geo) {
    // `stem` is captured by value, since the leaf stays in a static table long after the argument
    // is gone.
    return [stem, geo](const tolk::type& value, int& error) {
        if (value.kind != tolk::type::LIST || value.list_val().size() != 4 ||
            value.list_val()[0].to_string() != "W84") {
            error = kWrong2nd;
            return std::string();
        }
        const auto items = value.list_val();
        double blh[3] = {0, 0, 0};
        double xyz[3] = {0, 0, 0};
        ConfigUtil& config = ConfigUtil::getInstance();
        // The form that was typed is read into its own array; the other array is filled by the
        // conversion below.
        if ((error = geo ? nbeam::getBLH(items, blh) : nbeam::getXYZ(items, xyz)) != 0) {
            return std::string();
        }
        if (geo) {
            rtkppp::geo2xyz(blh, xyz);
        } else {
            rtkppp::xyz2geo(xyz, blh);
        }
        // `texts` is not used afterwards. The call is a trial whose error code shows whether the
        // Cartesian values can be written, which matters most when they were computed from angles.
        std::vector<tolk::type> texts;
        if ((error = nbeam::getXYZ(xyz, texts)) != 0) {
            return std::string();
        }
        // The geographic form is written only after the Cartesian one succeeded, and the engine
        // reloads only when both did.
        if ((error = nbeam::setXYZ(config, stem + ".xyz", xyz, false)) == 0) {
            error = nbeam::setBLH(config, stem + ".geo", blh);
        }
        if (error == 0)
            if (AutoSeedEngine* engine = autoSeed())
                engine->updateCurpnt();
        return std::string();
    };
}

std::string SetParRefAvgListCurpntFill(const tolk::type& value, int& error) {
    std::any what;
    if (value.kind == tolk::type::STRING) {
        // The kind selects the meaning: one of four words, or a number from 0 to 99. An unknown
        // word gives kWrong2nd, a number such as 100 gives kOutOfRange.
        error = oneOf(value.str_val(), {"all", "pos", "name", "id"}) ? 0 : kWrong2nd;
        what = value.str_val();
    } else if (value.kind == tolk::type::INT) {
        error = (value.int_val() >= 0 && value.int_val() <= 99) ? 0 : kOutOfRange;
        // std::any is read back by exact type, so the cast to int is part of the agreement with
        // setCurpntFill; a wider integer would not match an any_cast<int>.
        what = static_cast<int>(value.int_val());
    } else {
        error = kWrong2nd;
    }
    if (error == 0)
        if (AutoSeedEngine* engine = autoSeed())
            engine->setCurpntFill(what);
    return {};
}

// An index -1 (the catalogue chooses, or every entry) to 99 handed to the engine.
Leaf indexLeaf(void (AutoSeedEngine::*call)(int)) {
    // One leaf serves adding and deleting, with the engine method passed as a member pointer. A
    // non-integer gives kWrong2nd, an integer such as 100 or -2 gives kOutOfRange, and neither
    // reaches the engine.
    return [call](const tolk::type& value, int& error) {
        if (value.kind != tolk::type::INT) {
            error = kWrong2nd;
        } else {
            error = (value.int_val() >= -1 && value.int_val() <= 99) ? 0 : kOutOfRange;
        }
        if (error == 0)
            if (AutoSeedEngine* engine = autoSeed())
                (engine->*call)(static_cast<int>(value.int_val()));
        return std::string();
    };
}

// std::function takes both a plain member pointer, as for opt/add, and a lambda that carries an
// index, as for protect. The leaf itself stores no key; without an engine the command still
// returns 0.
Leaf boolLeaf(std::function<void(AutoSeedEngine&, bool)> call) {
    return [call](const tolk::type& value, int& error) {
        error = isBool(value) ? 0 : kWrong2nd;
        if (error == 0)
            if (AutoSeedEngine* engine = autoSeed())
                call(*engine, value.bool_val());
        return std::string();
    };
}

std::string SetParRefAvgListPntsOptDel(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::STRING) {
        error = kWrong2nd;
    } else {
        // A wrong word is out of range here, while the sort leaf below answers kWrong2nd for a
        // wrong word and a wrong kind alike.
        error = oneOf(value.str_val(), {"time", "use"}) ? 0 : kOutOfRange;
    }
    if (error == 0)
        if (AutoSeedEngine* engine = autoSeed())
            engine->setListPntsOptDel(value.str_val());
    return {};
}

std::string SetParRefAvgListPntsSort(const tolk::type& value, int& error) {
    error = (value.kind == tolk::type::STRING && oneOf(value.str_val(), {"date", "near", "protect", "name"}))
                ? 0
                : kWrong2nd;
    if (error == 0)
        if (AutoSeedEngine* engine = autoSeed())
            engine->setListPntsSort(value.str_val());
    return {};
}

}  // namespace

int getMaxAvgPoints() {
    // Sets how many protect paths SetParRef accepts: indexes 00 to 19.
    return 20;
}

std::string BuildPosXYZ(double x, double y, double z) {
    return xyzText({x, y, z});
}

std::string SetParRef(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    // Built once, on the first call. `i` is captured by value, so each leaf keeps its own index.
    static const std::unordered_map<std::string, Leaf> protect = [] {
        std::unordered_map<std::string, Leaf> t;
        for (int i = 0; i < getMaxAvgPoints(); ++i) {
            // The index has two digits: entry 5 is found under "avg/list/pnts/05/option/protect",
            // and a path with a plain "5" ends as a wrong first parameter.
            t[fmt::format("avg/list/pnts/{:02}/option/protect", i)] =
                boolLeaf([i](AutoSeedEngine& e, bool on) { e.setListPntsOptionProtect(i, on); });
        }
        return t;
    }();
    // The empty segment in "pos//geo" and "arp//geo" is a literal part of the path and addresses
    // both systems at once. The last argument of reference() only names the caller in log lines.
    static const std::unordered_map<std::string, Leaf> main{
        {"pos/gps/geo", reference(Point::Position, Form::Geo, kGps, "SetParRefPosGpsGeo")},
        {"pos//geo", reference(Point::Position, Form::Geo, kGps | kGlo, "SetParRefPosGpsGloGeo")},
        {"pos/glo/geo", reference(Point::Position, Form::Geo, kGlo, "SetParRefPosGloGeo")},
        {"pos/gps/xyz", reference(Point::Position, Form::Xyz, kGps, "SetParRefPosGpsXyz")},
        {"pos//xyz", reference(Point::Position, Form::Xyz, kGps | kGlo, "SetParRefPosGpsGloXyz")},
        {"pos/glo/xyz", reference(Point::Position, Form::Xyz, kGlo, "SetParRefPosGloXyz")},
        {"arp/gps/geo", reference(Point::Arp, Form::Geo, kGps, "SetParRefArpGpsGeo")},
        {"arp//geo", reference(Point::Arp, Form::Geo, kGps | kGlo, "SetParRefArpGpsGloGeo")},
        {"arp/glo/geo", reference(Point::Arp, Form::Geo, kGlo, "SetParRefArpGloGeo")},
        {"arp/gps/xyz", reference(Point::Arp, Form::Xyz, kGps, "SetParRefArpGpsXyz")},
        {"arp//xyz", reference(Point::Arp, Form::Xyz, kGps | kGlo, "SetParRefArpGpsGloXyz")},
        {"arp/glo/xyz", reference(Point::Arp, Form::Xyz, kGlo, "SetParRefArpGloXyz")},
        {"ant/arpoffs", SetParRefAntArpoffs},
        {"ant/id", SetParRefAntId},
        {"ant/setup", SetParRefAntSetup},
        {"ant/sernum", SetParRefAntSernum},
        {"ant/offs", SetParRefAntOffs},
        {"avg/check", avgSetting("par.ref.avg.check", boolKind, writeRefBool, mainSetting("check"))},
        {"avg/limit", avgSetting("par.ref.avg.limit", realKind, writeReal, mainSetting("limit"))},
        {"avg/mode", avgSetting("par.ref.avg.mode", boolKind, writeRefBool, mainSetting("mode"))},
        {"avg/span", SetParRefAvgSpan},
        {"avg/stb/mode", avgSetting("par.ref.avg.stb.mode", boolKind, writeRefBool, stb("mode"))},
        {"avg/stb/rms", avgSetting("par.ref.avg.stb.rms", numberKind, writeReal, stb("rms"))},
        {"avg/list/curpnt/name",
         avgSetting("par.ref.avg.list.curpnt.name", curpntName, writeText, reloadCurpnt)},
        {"avg/list/curpnt/id", SetParRefAvgListCurpntId},
        {"avg/list/curpnt/pos/geo", curpntPosition("par.ref.avg.list.curpnt.pos", true)},
        {"avg/list/curpnt/pos/xyz", curpntPosition("par.ref.avg.list.curpnt.pos", false)},
        {"avg/list/curpnt/arp/geo", curpntPosition("par.ref.avg.list.curpnt.arp", true)},
        {"avg/list/curpnt/arp/xyz", curpntPosition("par.ref.avg.list.curpnt.arp", false)},
        {"avg/list/curpnt/fill", SetParRefAvgListCurpntFill},
        {"avg/list/pnts/add", indexLeaf(&AutoSeedEngine::addCurpnt)},
        {"avg/list/pnts/del", indexLeaf(&AutoSeedEngine::delCurpnt)},
        {"avg/list/pnts/opt/add", boolLeaf(&AutoSeedEngine::setListPntsOptAdd)},
        {"avg/list/pnts/opt/del", SetParRefAvgListPntsOptDel},
        {"avg/list/pnts/opt/rewrite", boolLeaf(&AutoSeedEngine::setListPntsOptRewrite)},
        {"avg/list/pnts/sort", SetParRefAvgListPntsSort},
    };
    if (const auto leaf = protect.find(rest); leaf != protect.end()) {
        return leaf->second(value, error);
    }
    // A prefix test: rfind from position 0 can match only at the start. The six characters of
    // "nbeam/" are cut off, and the rest is resolved by the other handler, including its unknown
    // paths.
    if (rest.rfind("nbeam/", 0) == 0) {
        return SetParRefNbeam(rest.substr(6), value, error);
    }
    if (const auto leaf = main.find(rest); leaf != main.end()) {
        return leaf->second(value, error);
    }
    error = zek::tolk::ER_WRONG_1ST_PARAM;
    return {};
}

}  // namespace tolk::remote::set
