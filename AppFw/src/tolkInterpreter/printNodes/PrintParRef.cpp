/*
 * Prints the /par/ref branch: reference and antenna positions, antenna data, nbeam values and the
 * catalogue of averaged points. The constructors bind paths to printers, and a printer takes its
 * value from the stored settings, from a command to the module or from a running engine. The GPS
 * antenna positions read from the module are also written back to the settings. The catalogue has
 * slots 00 to 99, each with an options word whose bits decide which lists and counts it belongs
 * to. Printers return 0, kHidden to be left out, or an error code.
 */
#include "tolkInterpreter/printNodes/PrintParRef.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "mathlib/3dUtil.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "positioningCorrectionSubsystem/autobase/AutoSeedEngine.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "tolkInterpreter/RegisteredSubsystem.h"
#include "util/TextUtils.h"

namespace tolk::remote::print {

namespace {

// For a request that cannot be answered: an unknown leaf name, a missing setting or a module reply
// of the wrong shape.
constexpr int kWrongCommand = 1;
// For a module command that itself failed, as opposed to one whose reply could not be used.
constexpr int kDeviceNotAccessible = 27;

// The result of getString is ignored, so a missing setting is no error: the text starts empty and
// the print still succeeds.
std::string stored(const std::string& key) {
    std::string value;
    ConfigUtil::getInstance().getString(key, value);
    return value;
}

// A number that fills the whole piece (blanks around it allowed).
bool numberPiece(const std::string& piece, double& value) {
    const char* begin = piece.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const double parsed = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE) {
        return false;
    }
    // Blanks in front are skipped by strtod itself; this loop allows them behind and rejects other
    // trailing text: "4.7 " passes, "4.7m" does not. The value is written only on success.
    for (; *end != '\0'; ++end) {
        if (*end != ' ' && *end != '\t') {
            return false;
        }
    }
    value = parsed;
    return true;
}

// Pieces 2 to 4 of the second reply line of a position query; false when the reply is short or
// a piece is not a number.
bool modulePosition(const std::vector<std::string>& lines, double (&values)[3]) {
    if (lines.size() < 2) {
        return false;
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    const std::string& line = lines[1];
    // Splits at each comma and keeps empty pieces, so an empty field does not shift the ones after
    // it. The line "a,b,50.5,4.7,100" gives five pieces, and the numbers are pieces 2, 3 and 4.
    for (;;) {
        const auto comma = line.find(',', start);
        pieces.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    // Index 4 is the last one read below, so five pieces are the least that will do.
    if (pieces.size() < 5) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // A false result can leave the first values already filled in, so a caller must not use
        // the array then.
        if (!numberPiece(pieces[static_cast<std::size_t>(i) + 2], values[i])) {
            return false;
        }
    }
    return true;
}

std::string sexagesimal(double value, char positive, char negative, int degreeDigits) {
    const double a = std::fabs(value);
    const double degrees = std::trunc(a);
    const double m = (a - degrees) * 60.0;
    const double minutes = std::trunc(m);
    // Rounded alone: a value just below a whole minute keeps its minutes and shows 60 seconds.
    const double seconds = std::round((m - minutes) * 60.0 * 100000.0) / 100000.0;
    // The width 9 covers two digits, the point and six decimals, so seconds below 10 get a leading
    // zero. Rounding was to five decimals, so the sixth shows as 0.
    return fmt::format("{}{:0{}d}d{:02d}m{:09.6f}s", value >= 0 ? positive : negative, static_cast<int>(degrees),
                       degreeDigits, static_cast<int>(minutes), seconds);
}

// Stores the ARP text with a save only when it changed: every print would write the file.
void storeArp(const std::string& key, const std::string& text) {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string old;
    // A key that cannot be read counts as changed, so the first position is stored even when there
    // is no entry yet.
    if (config.getString(key, old) == 0 && old == text) {
        return;
    }
    config.setString(key, text, true);
}

// Piece n of the "gao" reply's second line (empty pieces dropped), one leading blank removed.
int antennaPiece(std::size_t n, std::string& out, bool& hadBlank) {
    // Shared by the id, sernum and setup leaves, which take pieces 5, 6 and 7 of the same reply.
    // Each of these prints sends the command anew.
    std::vector<std::string> lines;
    if (TolkPathBase::SendMosaicCommand("gao", lines) != 0) {
        return kDeviceNotAccessible;
    }
    if (lines.size() < 2) {
        return kWrongCommand;
    }
    const auto pieces = vccommon::tokenize_path(lines[1], ",");
    // Eight pieces are required whichever one is asked for, so n must not exceed 7. A new leaf
    // with a higher index has to raise this limit.
    if (pieces.size() < 8) {
        return kWrongCommand;
    }
    out = pieces[n];
    // The caller is told about the blank because the serial number is unquoted only when there was
    // one.
    hadBlank = !out.empty() && out[0] == ' ';
    if (hadBlank) {
        out.erase(0, 1);
    }
    return 0;
}

}  // namespace

// The angles are in decimal degrees. 50.5125, -4.25 and 100 give
// {W84,N50d30m45.000000s,W004d15m00.000000s,+100.0000}; the height carries its sign even when
// positive.
std::string refGeodeticText(double latitude, double longitude, double height) {
    return "{W84," + sexagesimal(latitude, 'N', 'S', 2) + "," + sexagesimal(longitude, 'E', 'W', 3) + "," +
           fmt::format("{:+.4f}", height) + "}";
}

// 1.5, -2 and 0 give {W84,+1.5000,-2.0000,+0.0000}. getPos expects this order too: the W84 tag,
// then three numbers.
std::string refCartesianText(double x, double y, double z) {
    return fmt::format("{{W84,{:+.4f},{:+.4f},{:+.4f}}}", x, y, z);
}

TPBParRef::TPBParRef() : TolkPathBase("/par/ref", false) {
    _children[Key("ant")] = &getSubnode<TPBParRefAnt>;
    _children[Key("arp")] = &getSubnode<TPBParRefArp>;
    _children[Key("avg")] = &getSubnode<TPBParRefAvg>;
    _children[Key("nbeam")] = &getSubnode<TPBParRefNbeam>;
    _children[Key("pos")] = &getSubnode<TPBParRefPos>;
}

// The keys hold two path parts each, so "glo" and "gps" have no node of their own in this
// constructor. All four leaves read stored texts.
TPBParRefPos::TPBParRefPos() : TolkPathBase("/par/ref/pos", false) {
    _children[Key("glo/geo")] = DirectPrint(_path + "/glo/geo", &PrintParRefPosXGeoGLO);
    _children[Key("glo/xyz")] = DirectPrint(_path + "/glo/xyz", &PrintParRefPosXXyzGLO);
    _children[Key("gps/geo")] = DirectPrint(_path + "/gps/geo", &PrintParRefPosXGeo);
    _children[Key("gps/xyz")] = DirectPrint(_path + "/gps/xyz", &PrintParRefPosXXyz);
}

// Same paths as below pos, but the two gps leaves ask the module, while the two glo leaves only
// read the settings.
TPBParRefArp::TPBParRefArp() : TolkPathBase("/par/ref/arp", false) {
    _children[Key("glo/geo")] = DirectPrint(_path + "/glo/geo", &PrintParRefArpXGeoGlo);
    _children[Key("glo/xyz")] = DirectPrint(_path + "/glo/xyz", &PrintParRefArpXXyzGlo);
    _children[Key("gps/geo")] = DirectPrint(_path + "/gps/geo", &PrintParRefArpXGeo);
    _children[Key("gps/xyz")] = DirectPrint(_path + "/gps/xyz", &PrintParRefArpXXyz);
}

TPBParRefAnt::TPBParRefAnt() : TolkPathBase("/par/ref/ant", false) {
    _children[Key("arpoffs")] = DirectPrint(_path + "/arpoffs", &PrintParRefAntArpoffs);
    _children[Key("id")] = DirectPrint(_path + "/id", &PrintParRefAntId);
    _children[Key("offs")] = DirectPrint(_path + "/offs", &PrintParRefAntOffs);
    _children[Key("sernum")] = DirectPrint(_path + "/sernum", &PrintParRefAntSernum);
    _children[Key("setup")] = DirectPrint(_path + "/setup", &PrintParRefAntSetup);
}

int PrintParRefPosXGeo(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = stored("par.ref.pos.gps.geo");
    return 0;
}
int PrintParRefPosXGeoGLO(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = stored("par.ref.pos.glo.geo");
    return 0;
}
int PrintParRefPosXXyz(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = stored("par.ref.pos.gps.xyz");
    return 0;
}
int PrintParRefPosXXyzGLO(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = stored("par.ref.pos.glo.xyz");
    return 0;
}
int PrintParRefArpXGeoGlo(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = stored("par.ref.arp.glo.geo");
    return 0;
}
int PrintParRefArpXXyzGlo(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = stored("par.ref.arp.glo.xyz");
    return 0;
}

// Asks the module for its static position, prints it and keeps the stored text in step. A failed
// command returns kDeviceNotAccessible, a reply that does not parse returns kWrongCommand; in both
// cases neither out nor the setting changes.
int PrintParRefArpXGeo(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::vector<std::string> lines;
    if (TolkPathBase::SendMosaicCommand("getStaticPosGeodetic", lines) != 0) {
        return kDeviceNotAccessible;
    }
    double position[3];
    if (!modulePosition(lines, position)) {
        return kWrongCommand;
    }
    out = refGeodeticText(position[0], position[1], position[2]);
    storeArp("par.ref.arp.gps.geo", out);
    return 0;
}

// Works like the geodetic printer, except that a position of all zeros is taken as none.
int PrintParRefArpXXyz(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::vector<std::string> lines;
    if (TolkPathBase::SendMosaicCommand("getStaticPosCartesian", lines) != 0) {
        return kDeviceNotAccessible;
    }
    double position[3];
    if (!modulePosition(lines, position)) {
        return kWrongCommand;
    }
    const double epsilon = std::numeric_limits<double>::epsilon();
    // All three must be zero, since a real point on the equator can have one coordinate at 0. The
    // origin is the centre of the Earth and no antenna stands there. This branch returns before
    // storeArp, so the zeros never overwrite the stored position.
    if (std::fabs(position[0]) <= epsilon && std::fabs(position[1]) <= epsilon && std::fabs(position[2]) <= epsilon) {
        // The module holds no static position: the stored one stands.
        out = stored("par.ref.arp.gps.xyz");
        return 0;
    }
    out = refCartesianText(position[0], position[1], position[2]);
    storeArp("par.ref.arp.gps.xyz", out);
    return 0;
}

// An offset that cannot be read keeps its default 0. The setting "du" is labelled "dh" in the
// verbose text: offsets 0, 0 and 1.5 print {0.0000,0.0000,1.5000}, or
// {de=0.0000,dn=0.0000,dh=1.5000}.
int PrintParRefAntArpoffs(const std::string&, TermFeedbackIF&, const TolkVerboseState& state, std::string& out) {
    ConfigUtil& config = ConfigUtil::getInstance();
    double de = 0.0;
    double dn = 0.0;
    double du = 0.0;
    config.getDouble("par.ref.ant.arpoffs.de", de);
    config.getDouble("par.ref.ant.arpoffs.dn", dn);
    config.getDouble("par.ref.ant.arpoffs.du", du);
    out = "{" +
          (state.verbose != 0 ? fmt::format("de={:.4f},dn={:.4f},dh={:.4f}", de, dn, du)
                              : fmt::format("{:.4f},{:.4f},{:.4f}", de, dn, du)) +
          "}";
    return 0;
}

// A fixed text: neither the settings nor the module are asked.
int PrintParRefAntOffs(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = "{0.0000,0.0000,0.0000}";
    return 0;
}

// The piece is printed with any quotes it has; only one leading blank is gone. On failure out
// keeps its content.
int PrintParRefAntId(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string piece;
    bool hadBlank = false;
    const int result = antennaPiece(5, piece, hadBlank);
    if (result == 0) {
        out = piece;
    }
    return result;
}

// Cleans the piece further than id and setup do. A blank followed by "12345" in quotes prints
// 12345, and a quoted Unknown prints as an empty text.
int PrintParRefAntSernum(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string piece;
    bool hadBlank = false;
    const int result = antennaPiece(6, piece, hadBlank);
    if (result != 0) {
        return result;
    }
    if (hadBlank) {
        // The quotes go before the comparison with Unknown, or the quoted word would not match. A
        // lone quote is both front and back, and the size test turns it into an empty text.
        if (!piece.empty() && piece.front() == '"' && piece.back() == '"') {
            piece = piece.size() >= 2 ? piece.substr(1, piece.size() - 2) : std::string();
        }
        if (piece == "Unknown") {
            piece.clear();
        }
    }
    out = piece;
    return 0;
}

int PrintParRefAntSetup(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string piece;
    bool hadBlank = false;
    const int result = antennaPiece(7, piece, hadBlank);
    if (result == 0) {
        out = piece;
    }
    return result;
}

// ---- /par/ref/nbeam ---------------------------------------------------------------------------

namespace {

// Used by the constructor to make the leaves and by Print to refuse their stored per-identifier
// names, so a name added here gets both.
const char* const kNbeamLeaves[] = {"vrms", "hrms"};
const char* const kCurrentSitePaths[] = {"/xyz/fix", "/geo/fix", "/xyz/slf", "/geo/slf"};

}  // namespace

// The name is passed a second time as an extra argument, because PrintParRefNbeamValue looks for
// it in the key.
TPBParRefNbeam::TPBParRefNbeam() : TolkPathBase("/par/ref/nbeam", false) {
    for (const char* name : kNbeamLeaves) {
        _children.insert(buildHandler(_path, name, &PrintParRefNbeamValue, std::string(name)));
    }
}

// Handles two kinds of path itself and leaves the rest to the base class.
int TPBParRefNbeam::Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                          std::string& out) {
    // Only an exact match is redirected. With getAid() at 4, "/xyz/fix" becomes "5/xyz/fix".
    for (const char* site : kCurrentSitePaths) {
        if (rest == site) {
            // The site of the transmitter in use: "//xyz/fix" reads the identifier's own entry.
            return TolkPathBase::Print(std::to_string(nbeam::getAid() + 1) + rest, term, state, out);
        }
    }
    for (const char* name : kNbeamLeaves) {
        // The per-identifier values are reached through their leaves only.
        if (rest.find(std::string(name) + "_v") != std::string::npos) {
            return kNoSuchPath;
        }
    }
    return TolkPathBase::Print(rest, term, state, out);
}

// Reads the value that belongs to the transmitter in use. A key par.ref.nbeam.vrms first becomes
// par.ref.nbeam.vrms_v and then, with getAid() at 4, par.ref.nbeam.vrms_v._5.
int PrintParRefNbeamValue(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                          const std::string& leafPath, const std::string& name) {
    std::string key = TolkPathBase::XMLPathFromTolk(leafPath);
    // The search goes on behind the inserted "_v", two characters past the name, so the same
    // occurrence is not found again.
    for (auto at = key.find(name); at != std::string::npos; at = key.find(name, at + name.size() + 2)) {
        key.insert(at + name.size(), "_v");
    }
    if (key.find('.') != std::string::npos) {
        key += "._" + std::to_string(nbeam::getAid() + 1);
    }
    std::string value;
    // A transmitter without a stored value is left out and does not fail the print of the nodes
    // above.
    if (ConfigUtil::getInstance().getString(key, value) != 0) {
        return TolkPathBase::kHidden;
    }
    out = value;
    return 0;
}

// ---- /par/ref/avg ------------------------------------------------------------------------------

namespace {

// The same catalogue in its two spellings, as a settings key and as a print path; they have to be
// changed together.
const char* const kPntsKey = "par.ref.avg.list.pnts";
const char* const kPntsPath = "/par/ref/avg/list/pnts";

// "a/b" gives "b". The flag tells a text without the separator from one that ends with it, since
// both give an empty result.
std::string afterLast(const std::string& text, char separator, bool& found) {
    const auto at = text.rfind(separator);
    found = at != std::string::npos;
    return found ? text.substr(at + 1) : std::string();
}

using Predicate = bool (*)(std::uint32_t);

// After a cut the search resumes at the same place, so adjacent repeats go too: "a/used/used"
// without "/used" is "a". The part must not be empty, because an empty one matches without end.
std::string withoutEvery(std::string text, const std::string& part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
    return text;
}

// Slot 5 reads par.ref.avg.list.pnts._05.options. False means that the slot has no readable
// options; the lists and counts then skip it altogether, so it is not counted as free either.
bool slotOptions(int slot, std::int32_t& options) {
    return ConfigUtil::getInstance().getInt(fmt::format("{}._{:02}.options", kPntsKey, slot), options) == 0;
}

// The slot's key with its last element replaced: "par.ref.avg.list.pnts._05" + suffix.
bool slotKey(const std::string& leafPath, const char* suffix, std::string& key, std::string* name = nullptr) {
    // With the suffix ".time", /par/ref/avg/list/pnts/05/date becomes
    // par.ref.avg.list.pnts._05.time, and name receives "date".
    key = cmdPntsPath2key(leafPath);
    const auto dot = key.rfind('.');
    if (key.empty() || dot == std::string::npos) {
        return false;
    }
    if (name != nullptr) {
        *name = key.substr(dot + 1);
    }
    key = key.substr(0, dot) + suffix;
    return true;
}

}  // namespace

// A slot's options: bit 0 (1) marks it used, bit 1 (2) protected, bit 2 (4) automatic. The value 7
// is a used, protected, automatic point.
bool optUsed(std::uint32_t options) { return (options & 1u) != 0; }
bool optFree(std::uint32_t options) { return (options & 1u) == 0; }
// Needs both bits, so 5 and 7 match but 4 does not: a free slot is not automatic, even with its
// bit left set.
bool optAuto(std::uint32_t options) { return (options & 5u) == 5u; }
// Used without the automatic bit, so 1 and 3 match. Each used slot is therefore either automatic
// or manual, never both.
bool optManual(std::uint32_t options) { return (options & 5u) == 1u; }
// Looks at its own bit alone, so a slot with the value 2 counts as protected and as free.
bool optProtect(std::uint32_t options) { return (options & 2u) != 0; }
bool optAll(std::uint32_t) { return true; }

// /par/ref/avg/list/pnts/05/auto becomes par.ref.avg.list.pnts._05.auto: the first character goes,
// slashes turn into dots and the slot gets an underscore. An empty result means that the path
// names nothing below pnts.
std::string cmdPntsPath2key(const std::string& path) {
    if (path.empty()) {
        return "";
    }
    std::string key = path.substr(1);
    for (char& c : key) {
        if (c == '/') {
            c = '.';
        }
    }
    // The dot belongs to the search text, so a path that ends at "pnts" is not found and gives an
    // empty key.
    static const std::string kPnts = "pnts.";
    const auto at = key.find(kPnts);
    if (key.empty() || at == std::string::npos) {
        return "";
    }
    key.insert(at + kPnts.size(), "_");
    return key;
}

// Reads a Cartesian position text. False for a missing key, another tag than W84, a wrong number
// of items or one that does not start with a number; pos is then left as it was.
bool getPos(ConfigUtil& config, const std::string& key, Vect3d& pos) {
    std::string text;
    if (config.getString(key, text) != 0) {
        return false;
    }
    const auto items = vccommon::tokenize_list(text);
    if (items.size() != 4 || items[0] != "W84") {
        return false;
    }
    double values[3];
    for (int i = 0; i < 3; ++i) {
        const char* begin = items[static_cast<std::size_t>(i) + 1].c_str();
        char* end = nullptr;
        errno = 0;
        values[i] = std::strtod(begin, &end);
        // A geodetic text fails here on its first item, because strtod finds no number in front of
        // the N or S.
        if (end == begin || errno == ERANGE) {
            return false;
        }
    }
    pos.x = values[0];
    pos.y = values[1];
    pos.z = values[2];
    return true;
}

TPBParRefAvg::TPBParRefAvg() : TolkPathBase("/par/ref/avg", false) {
    _children.insert(buildHandler(_path, "status", &printStatus));
    _children[Key("list")] = &getSubnode<TPBParRefAvgList>;
}

TPBParRefAvgList::TPBParRefAvgList() : TolkPathBase("/par/ref/avg/list", false) {
    _children[Key("curpnt")] = &getSubnode<TPBParRefAvgListCurpnt>;
    _children[Key("pnts")] = &getSubnode<TPBParRefAvgListPnts>;
}

TPBParRefAvgListCurpnt::TPBParRefAvgListCurpnt() : TolkPathBase("/par/ref/avg/list/curpnt", false) {
    _children.insert(buildHandler(_path, "id", &printList));
}

TPBParRefAvgListPnts::TPBParRefAvgListPnts() : TolkPathBase(kPntsPath, false) {
    _children[Key("used")] = &getSubnode<TPBParRefAvgListPntsUsed>;
    _children[Key("count")] = &getSubnode<TPBParRefAvgListPntsCount>;
    _children[Key("opt")] = &getSubnode<TPBParRefAvgListPntsOpt>;
    // These lists repeat points of the slots, so they go through the printer that shows them only
    // when named. "used" is missing here because it has a node class of its own.
    for (const char* name : {"auto", "manual", "all"}) {
        _children.insert(buildHandler(_path, name, &printListPntsCheckHidden));
    }
    for (int i = 0; i < 100; ++i) {
        const std::string slot = fmt::format("{:02}", i);
        // The slot text is captured by value, since the factory outlives this loop turn. A slot's
        // node is built only when its factory runs, so the catalogue itself does not read a
        // hundred slots.
        _children[Key(slot)] = [slot]() -> std::unique_ptr<TolkPathBase> {
            return std::make_unique<TPBParRefAvgListPntsNN>(slot);
        };
    }
}

TPBParRefAvgListPntsUsed::TPBParRefAvgListPntsUsed() : TolkPathBase("/par/ref/avg/list/pnts/used", false) {}

// Serves both the list of used points and single values below it, such as used/05/date, which it
// hands to the catalogue as 05/date.
int TPBParRefAvgListPntsUsed::Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                                    std::string& out) {
    logMethod("Print", rest);
    // The asked path lies within this node's own path when the print names this node or one above
    // it; then the whole list is printed. A longer path such as .../pnts/used/05/date is not found
    // in it and goes on below.
    if (_path.find(state.path) != std::string::npos) {
        return printListPnts(rest, term, state, out, _path);
    }
    // Below "used": the catalogue's slot, reached only when it holds a point.
    TolkVerboseState copy = state;
    TPBParRefAvgListPnts catalogue;
    // .../pnts/used/05/date turns into .../pnts/05/date, the same leaf in the catalogue.
    const std::string command = withoutEvery(state.path, "/used");
    const std::string base = XMLPathFromTolk(catalogue.path());
    const std::string key = XMLPathFromTolk(command);
    const auto at = key.find(base + "._");
    if (at == std::string::npos) {
        return kWrongCommand;
    }
    // Skips the dot and the underscore in front of the slot. When no further dot follows, the
    // length passed to substr is huge and the slot runs to the end of the key.
    const auto slotStart = at + base.size() + 2;
    const std::string slot = key.substr(slotStart, key.find('.', slotStart) - slotStart);
    if (slot.empty() || slot.find_first_not_of("0123456789") != std::string::npos) {
        return kWrongCommand;
    }
    std::int32_t options = 0;
    // A slot that is free or has no options fails here, although the same path without "used"
    // could still reach it.
    if (ConfigUtil::getInstance().getInt(fmt::format("{}._{}.options", base, slot), options) != 0 ||
        !optUsed(static_cast<std::uint32_t>(options))) {
        return kWrongCommand;
    }
    // The path becomes the catalogue's, so leaves that show only when named, such as dist, do not
    // match it on this way.
    copy.path = catalogue.path();
    const std::string below = withoutEvery(command, std::string(kPntsPath) + "/");
    return catalogue.Print(below, term, copy, out);
}

// Each name needs its case in printListPntsCount, which rejects the ones it does not know.
TPBParRefAvgListPntsCount::TPBParRefAvgListPntsCount() : TolkPathBase("/par/ref/avg/list/pnts/count", false) {
    for (const char* name : {"used", "auto", "manual", "free", "protect"}) {
        _children.insert(buildHandler(_path, name, &printListPntsCount));
    }
}

TPBParRefAvgListPntsOpt::TPBParRefAvgListPntsOpt() : TolkPathBase("/par/ref/avg/list/pnts/opt", false) {
    for (const char* name : {"add", "del", "rewrite"}) {
        _children.insert(buildHandler(_path, name, &printListPntsOpt));
    }
}

// The slot must be the two-digit text, as in "05", because the leaves build their settings keys
// from this path.
TPBParRefAvgListPntsNN::TPBParRefAvgListPntsNN(const std::string& slot)
    : TolkPathBase(std::string(kPntsPath) + "/" + slot, false) {
    _children.insert(buildHandler(_path, "date", &printListPntsDate));
    _children.insert(buildHandler(_path, "auto", &printListPntsOption));
    _children.insert(buildHandler(_path, "protect", &printListPntsOption));
    _children.insert(buildHandler(_path, "dist", &printListPntsDist));
}

// Unlike the L-band leaves, this one makes no idle subsystem when none is registered.
int printStatus(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                const std::string&) {
    auto* positioning = tolk::registeredSubsystem<PositioningCorrectionSubsystem>();
    AutoSeedEngine* engine = positioning == nullptr ? nullptr : positioning->getAutoSeed();
    if (engine == nullptr) {
        // Hidden rather than failed: without the engine a whole print of /par must still complete.
        return TolkPathBase::kHidden;
    }
    out = std::to_string(engine->getStatus());
    return 0;
}

// Turns the leaf's path straight into a settings key: /par/ref/avg/list/curpnt/id reads
// par.ref.avg.list.curpnt.id. No underscore is added, so it does not fit the slots.
int printList(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
              const std::string& leafPath) {
    if (leafPath.empty()) {
        return kWrongCommand;
    }
    std::string key = leafPath.substr(1);
    for (char& c : key) {
        if (c == '/') {
            c = '.';
        }
    }
    if (key.empty()) {
        return kWrongCommand;
    }
    std::string value;
    if (ConfigUtil::getInstance().getString(key, value) != 0) {
        return kWrongCommand;
    }
    out = value;
    return 0;
}

// Reads the options word of the whole catalogue, whose bits differ from those of a slot. For add
// and rewrite a set bit means "n": 72 is 64 + 8 and prints n for add, time for del and n for
// rewrite, while 0 prints y, time and y.
int printListPntsOpt(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                     const std::string& leafPath) {
    std::uint32_t options = 0;
    if (ConfigUtil::getInstance().getUInt(std::string(kPntsKey) + ".options", options) != 0) {
        return kWrongCommand;
    }
    bool found = false;
    const std::string name = afterLast(leafPath, '/', found);
    if (!found) {
        return kWrongCommand;
    }
    if (name == "add") {
        out = (options & 8u) != 0 ? "n" : "y";
    } else if (name == "del") {
        out = (options & 128u) != 0 ? "use" : "time";
    } else if (name == "rewrite") {
        out = (options & 64u) != 0 ? "n" : "y";
    } else {
        return kWrongCommand;
    }
    return 0;
}

// Shows the raw bits of one slot, whether it is used or not: options 5 print y for auto and n for
// protect. A slot without stored options fails.
int printListPntsOption(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                        const std::string& leafPath) {
    std::string key;
    std::string name;
    if (!slotKey(leafPath, ".options", key, &name)) {
        return kWrongCommand;
    }
    std::uint32_t options = 0;
    if (ConfigUtil::getInstance().getUInt(key, options) != 0) {
        return kWrongCommand;
    }
    if (name == "auto") {
        out = (options & 4u) != 0 ? "y" : "n";
    } else if (name == "protect") {
        out = (options & 2u) != 0 ? "y" : "n";
    } else {
        return kWrongCommand;
    }
    return 0;
}

// Counts the slots whose options pass the test that belongs to the leaf's name. With three slots
// stored as 5, 1 and 0, used is 2, auto 1, manual 1 and free 1; the other 97 have no options and
// add to none.
int printListPntsCount(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                       const std::string& leafPath) {
    bool found = false;
    const std::string name = afterLast(leafPath, '/', found);
    Predicate predicate = nullptr;
    if (name == "used") {
        predicate = &optUsed;
    } else if (name == "free") {
        predicate = &optFree;
    } else if (name == "auto") {
        predicate = &optAuto;
    } else if (name == "manual") {
        predicate = &optManual;
    } else if (name == "protect") {
        predicate = &optProtect;
    }
    if (!found || predicate == nullptr) {
        return kWrongCommand;
    }
    int count = 0;
    for (int slot = 0; slot < 100; ++slot) {
        std::int32_t options = 0;
        if (slotOptions(slot, options) && predicate(static_cast<std::uint32_t>(options))) {
            ++count;
        }
    }
    out = std::to_string(count);
    return 0;
}

// The leaf is called date but the setting is called time: it holds seconds, which AsplDot turns
// into the text shown in quotes.
int printListPntsDate(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                      const std::string& leafPath) {
    std::string key;
    if (!slotKey(leafPath, ".time", key)) {
        return kWrongCommand;
    }
    std::string text;
    if (ConfigUtil::getInstance().getString(key, text) != 0) {
        return kWrongCommand;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(begin, &end, 10);
    // The range is tested while the number is still a long long, because the cast below would
    // change a value that does not fit 32 bits.
    if (end == begin || errno == ERANGE || seconds < INT32_MIN || seconds > INT32_MAX) {
        return kWrongCommand;
    }
    AsplDot dot;
    dot.time = static_cast<std::int32_t>(seconds);
    out = fmt::format("\"{}\"", dot.getTimeAsString());
    return 0;
}

int printListPntsDist(const std::string&, TermFeedbackIF&, const TolkVerboseState& state, std::string& out,
                      const std::string& leafPath) {
    // Shown only to a print that names this leaf. printListPnts relies on this: it prints slots
    // under the catalogue's path, so the distance stays out of the lists.
    if (state.path != leafPath) {
        return TolkPathBase::kHidden;
    }
    std::string key;
    if (!slotKey(leafPath, ".pos.xyz", key)) {
        return kWrongCommand;
    }
    static const std::string kCurrent = "par.ref.avg.list.curpnt.pos.xyz";
    ConfigUtil& config = ConfigUtil::getInstance();
    Vect3d point;
    Vect3d current;
    // Both positions are needed: the slot's own and that of the current point. If either is
    // missing or malformed the print fails and gives no distance.
    if (!getPos(config, key, point) || !getPos(config, kCurrent, current)) {
        return kWrongCommand;
    }
    out = fmt::format("{:.3f}", (point - current).norm2());
    return 0;
}

// Guards the auto, manual and all lists; a print of a node above them gets kHidden and goes on
// without them.
int printListPntsCheckHidden(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                             std::string& out, const std::string& leafPath) {
    if (state.path != leafPath) {
        return TolkPathBase::kHidden;
    }
    return printListPnts(rest, term, state, out, leafPath);
}

// Builds a list of the slots that pass the test named by the leaf. If slots 03 and 12 print A and
// B, the result is {A,B}, or ={03A,12B} when verbose is 1. It is reached from the used node and
// from printListPntsCheckHidden.
int printListPnts(const std::string&, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out,
                  const std::string& leafPath) {
    bool found = false;
    const std::string name = afterLast(leafPath, '/', found);
    Predicate predicate = nullptr;
    if (name == "used") {
        predicate = &optUsed;
    } else if (name == "auto") {
        predicate = &optAuto;
    } else if (name == "manual") {
        predicate = &optManual;
    } else if (name == "all") {
        predicate = &optAll;
    }
    if (!found || predicate == nullptr) {
        return kWrongCommand;
    }
    const auto pnts = leafPath.rfind("/pnts");
    if (pnts == std::string::npos) {
        return 0;
    }
    TolkVerboseState copy = state;
    // The 5 is the length of "/pnts", so the path is cut just behind it. Slots are printed as part
    // of the catalogue and not as if each had been named.
    copy.path = leafPath.substr(0, pnts + 5);
    std::vector<std::string> items;
    for (int slot = 0; slot < 100; ++slot) {
        std::int32_t options = 0;
        if (!slotOptions(slot, options) || !predicate(static_cast<std::uint32_t>(options))) {
            continue;
        }
        const std::string nn = fmt::format("{:02}", slot);
        TPBParRefAvgListPntsNN node(nn);
        std::string text;
        // A slot whose print does not return 0 is dropped from the list; the others still appear.
        if (node.Print("", term, copy, text) == 0) {
            items.push_back(copy.verbose == 1 ? nn + text : text);
        }
    }
    // With nothing to show, out stays as it was, without even empty braces, and the print counts
    // as done.
    if (items.empty()) {
        return 0;
    }
    if (state.verbose == 1) {
        out += "=";
    }
    out += "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : ",") + items[i];
    }
    out += "}";
    return 0;
}

}  // namespace tolk::remote::print
