/*
 * Builds the /par/pos print tree and supplies the printers behind its leaves. The TPBParPos
 * constructor only fills tables of factories, so a satellite list or the GLONASS channel node
 * reads the configuration when its factory runs, not when the parent is built. Printers put their
 * text in out and return a status, with 0 for success. Most values come straight from ConfigUtil
 * at print time; the maximum age and the elevation mask are instead cut out of the text the
 * receiver module sends back.
 */
#include "tolkInterpreter/PrintParPos.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <string>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"

namespace tolk::remote::print {

namespace {

// The satellite-list children of /par/pos, each over the configuration section of its list.
TolkPathBase::NodeFactory satelliteList(const std::string& path, const char* section) {
    // Both strings are captured by value because the factory is stored in the tree and runs after
    // this function has returned.
    return [path, section = std::string(section)]() -> std::unique_ptr<TolkPathBase> {
        return std::make_unique<TPBParPosxsat>(path, section);
    };
}

int printOnOff(const char* key, std::string& out) {
    bool value = false;
    if (ConfigUtil::getInstance().getBool(key, value) != 0) {
        // Whatever status getBool gives is reduced to 1, and out keeps its old content.
        return 1;
    }
    out = value ? "on" : "off";
    return 0;
}

// The satellite number a stored name carries after its first character ("_5" is 5); false
// for a name without one, or one too large for a number.
bool satelliteNumber(const std::string& name, int& number) {
    // The first character is skipped unchecked, so a name needs at least two characters to hold a
    // number.
    if (name.size() < 2) {
        return false;
    }
    const char* begin = name.c_str() + 1;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it; a stale ERANGE would make a good number
    // fail the test below.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // An unmoved end means no digits were found. The int limits matter where long is wider:
    // "_3000000000" fits a 64-bit long but is refused here. Text after the digits is ignored, so
    // "_12a" gives 12.
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    number = static_cast<int>(value);
    return true;
}

int printSatelliteFlag(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                       const std::string& key) {
    bool value = false;
    const int status = ConfigUtil::getInstance().getBool(key, value);
    // A flag that cannot be read still sets out to "n", but the status returned tells the caller
    // of the failure.
    out = status == 0 && value ? "y" : "n";
    return status;
}

}  // namespace

TPBParPos::TPBParPos() : TolkPathBase("/par/pos", false) {
    // The base constructor has already set _path, so it can be used here. Each list pairs its tree
    // path with a dotted configuration section, and the two must be kept in step.
    _children = UserOrderedMap{
        {Key("gps/sat"), satelliteList(_path + "/gps/sat", "par.pos.gps.sat")},
        {Key("beidou/meo/sat"), satelliteList(_path + "/beidou/meo/sat", "par.pos.beidou.meo.sat")},
        {Key("beidou/geo/sat"), satelliteList(_path + "/beidou/geo/sat", "par.pos.beidou.geo.sat")},
        {Key("glo/fcn"),
         [path = _path + "/glo/fcn"]() -> std::unique_ptr<TolkPathBase> {
             return std::make_unique<TPBParPosxGloFcn>(path);
         }},
        {Key("glo/sat"), satelliteList(_path + "/glo/sat", "par.pos.glo.sat")},
        {Key("galileo/sat"), satelliteList(_path + "/galileo/sat", "par.pos.galileo.sat")},
        {Key("qzss/sat"), satelliteList(_path + "/qzss/sat", "par.pos.qzss.sat")},
        {Key("sbas/sat"), satelliteList(_path + "/sbas/sat", "par.pos.sbas.sat")},
        {Key("mode/cd"), DirectPrint("/par/pos/mode/cd", &PrintParPosModeCd)},
        {Key("mode/cur"), DirectPrint("/par/pos/mode/cur", &PrintParPosModeCur)},
        {Key("mode/sp"), DirectPrint("/par/pos/mode/sp", &PrintParPosModeSp)},
        {Key("cd/src/sbas"), DirectPrint("/par/pos/cd/src/sbas", &PrintParPosCdSrcSbas)},
        {Key("cd/maxage"), DirectPrint("/par/pos/cd/maxage", &PrintParPosCdMaxage)},
        {Key("elm"), DirectPrint("/par/pos/elm", &PrintParPosElm)},
        {Key("sys"), DirectPrint("/par/pos/sys", &PrintParPosSys)},
        {Key("dion"), &getSubnode<TPBPosDion>},
        {Key("ppp"), &getSubnode<TPBParPosPpp>},
        {Key("pppb"), &getSubnode<TPBParPosPppb>},
        {Key("rtk"), &getSubnode<TPBParPosRtk>},
        {Key("pd"), &getSubnode<TPBParPosPd>},
        {Key("msint"), DirectPrint("/par/pos/msint", &PrintParPosMsint)},
    };
    _printOnlyChildren = UserOrderedMap{
        {Key("pdop"), DirectPrint("/par/pos/pdop", &TolkPathBase::PrintNotSupported)},
    };
}

TPBPosDion::TPBPosDion() : TolkPathBase("/par/pos/dion", false) {
    _children[Key("mode")] = PrintConst("/par/pos/dion/mode", "off");
}

TPBParPosxsat::TPBParPosxsat(const std::string& path, const std::string& section) : TolkPathBase(path, false) {
    std::vector<std::string> names;
    ConfigUtil::getInstance().enumerate(section, names);
    // Names without a usable number are skipped, and an empty section leaves the node without
    // children.
    for (const std::string& name : names) {
        int number = 0;
        if (!satelliteNumber(name, number)) {
            continue;
        }
        // The child is named after the number, while the configuration key keeps the stored name:
        // "_5" in par.pos.gps.sat becomes child 5, reading par.pos.gps.sat._5. If two names give
        // the same number, the later one replaces the earlier.
        const std::string text = std::to_string(number);
        _children[Key(text)] =
            ExtPrint(path + "/" + text, &printSatelliteFlag, fmt::format("{}.{}", section, name));
    }
}

TPBParPosxGloFcn::TPBParPosxGloFcn(const std::string& path) : TolkPathBase(path, false), _flags(21, false) {
    ConfigUtil& config = ConfigUtil::getInstance();
    for (std::size_t i = 0; i < _flags.size(); ++i) {
        bool value = false;
        // Index i stands for channel i - 7, so _0 is channel -7 and _20 is channel 13. A key that
        // cannot be read counts as off.
        _flags[i] = config.getBool(fmt::format("extra.pos.glo.fcn._{}", i), value) == 0 && value;
    }
    // The flags are fixed for the node's one command: each leaf keeps its own.
    for (int channel = 13; channel >= -7; --channel) {
        // Adding 7 turns the channel back into its index: 13 gives 20 and -7 gives 0. Naming the
        // type bool copies the value out of the vector<bool> proxy before it is handed to the
        // leaf.
        const bool flag = _flags[static_cast<std::size_t>(channel + 7)];
        _children[Key(std::to_string(channel))] =
            ExtPrint(fmt::format("/par/pos/glo/fcn/{}", channel), &TPBParPosxGloFcn::PrintGloFcnX, flag);
    }
}

int TPBParPosxGloFcn::PrintGloFcnX(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                                   const bool& flag) {
    out = flag ? "y" : "n";
    return 0;
}

int PrintParPosModeCd(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    return printOnOff("par.pos.mode.cd", out);
}

int PrintParPosModeSp(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    return printOnOff("par.pos.mode.sp", out);
}

int PrintParPosCdSrcSbas(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    return printOnOff("par.pos.cd.src.sbas", out);
}

int PrintParPosModeCur(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // Unlike the on/off modes, this reports success whatever status getString returns.
    ConfigUtil::getInstance().getString("par.pos.mode.cur", out);
    return 0;
}

int PrintParPosSys(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string gps;
    std::string glonass;
    ConfigUtil::getInstance().getString("par.pos.navsys.gps", gps);
    ConfigUtil::getInstance().getString("par.pos.navsys.gln", glonass);
    // The order is fixed as GPS, then GLONASS. A value that stays empty keeps its place, as in
    // "{,off}".
    out = "{" + gps + "," + glonass + "}";
    return 0;
}

int PrintParPosMsint(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // The shortest interval in milliseconds is 1000 / 20 = 50. The division is whole, so a rate
    // that does not divide 1000 would be rounded down.
    out = std::to_string(1000 / kMaxPositionRateHz);
    return 0;
}

// line is written only on success, so callers must check the status before using it.
int secondReplyLine(const std::string& command, std::string& line) {
    std::vector<std::string> replies;
    if (const int failed = TolkPathBase::SendMosaicCommand(command, replies)) {
        return failed;
    }
    if (replies.size() < 2) {
        return 1;
    }
    line = replies[1];
    return 0;
}

int PrintParPosCdMaxage(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string line;
    if (const int failed = secondReplyLine("gdca", line)) {
        return failed;
    }
    const auto name = line.find("DiffCorrMaxAge");
    // A failed search passes npos on to the next step instead of searching from it, since npos + 1
    // wraps to 0 and would restart at the head of the line. One check at the end then covers all
    // three steps.
    const auto comma = name == std::string::npos ? name : line.find(',', name);
    const auto first = comma == std::string::npos ? comma : line.find_first_not_of(" ,", comma + 1);
    if (first == std::string::npos) {
        return 1;
    }
    const auto end = line.find(',', first);
    // The value ends at the next comma, or at the end of the line. From "DiffCorrMaxAge, 20.0,
    // 300.0" this takes "20.0".
    const std::string value = line.substr(first, end == std::string::npos ? std::string::npos : end - first);
    float age = 0;
    try {
        // stof throws for text without a leading number and for a value out of range; both
        // exceptions derive from std::exception.
        age = std::stof(value);
    } catch (const std::exception&) {
        Poco::Logger& logger = DebugLogger::getInstance().getLogger("tolk_remote_print");
        if (logger.error()) {
            logger.error("PrintParPosCdMaxage - Error converting value");
        }
        return 1;
    }
    // The f format gives six decimals, so 20 is shown as 20.000000.
    out = fmt::format("{:f}", age);
    return 0;
}

int PrintParPosElm(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::vector<std::string> replies;
    if (const int failed = TolkPathBase::SendMosaicCommand("gem", replies)) {
        return failed;
    }
    // The first line with a comma somewhere after "PVT" decides; a line with PVT but no later
    // comma is passed over. "PVT, 10" gives "10".
    for (const std::string& line : replies) {
        const auto pvt = line.find("PVT");
        const auto comma = pvt == std::string::npos ? pvt : line.find(',', pvt);
        if (comma != std::string::npos) {
            // The comma and the blank after it.
            out = comma + 2 <= line.size() ? line.substr(comma + 2) : "";
            return 0;
        }
    }
    return 1;
}

}  // namespace tolk::remote::print
