/*
 * Answers prints under /par/pos/rtk and /par/pos/pd, and passes those under /par/pos/ppp and
 * /par/pos/pppb on. The RTK and PD nodes are fixed tables whose leaves give a constant, a
 * configuration value, a piece of a module reply or a value from the rtk parameter object. The two
 * PPP nodes add no children of their own: TPBParPosSubBase settles the path and the status, and
 * the derived classes choose between the pppRover and pppBase objects.
 */
#include <cstdlib>
#include <string>

#include "config/ConfigUtil.h"
#include "positioningCorrectionSubsystem/params/PositioningParams.h"
#include "tolkInterpreter/PrintParPos.h"
#include "tolkInterpreter/PrintTreeRoot.h"

namespace tolk::remote::print {

TPBParPosRtk::TPBParPosRtk() : TolkPathBase("/par/pos/rtk", false) {
    _children = UserOrderedMap{
        {Key("fullreset"), DirectPrint("/par/pos/rtk/fullreset", &PrintParPosRtkFullreset)},
        {Key("debug/mode"), DirectPrint("/par/pos/rtk/debug/mode", &PrintParPosRtkDebugMode)},
        {Key("measures/bds/b2s"), DirectPrint("/par/pos/rtk/measures/bds/b2s", &PrintParPosRtkMeasuresBdsB2s)},
    };
    _printOnlyChildren = UserOrderedMap{
        {Key("elm"), DirectPrint("/par/pos/rtk/elm", &TolkPathBase::PrintNotSupported)},
    };
}

TPBParPosPd::TPBParPosPd() : TolkPathBase("/par/pos/pd", false) {
    // The dyn and fixpos leaves pass the same command and search word and differ only in the two
    // answer texts. The leaves built by buildHandlerRtk share PrintPdPar, which tells them apart
    // by name.
    _children = UserOrderedMap{
        {Key("dyn"), PrintMosaicConditionAnswer(_path + "/dyn", "gpm", "Rover", "1", "0")},
        {Key("fixpos"), PrintMosaicConditionAnswer(_path + "/fixpos", "gpm", "Rover", "on", "off")},
        {Key("vrs"), DirectPrint("/par/pos/pd/vrs", &PrintParPosPdVrs)},
        {Key("reset"), DirectPrint("/par/pos/pd/reset", &PrintParPosPdReset)},
        {Key("afperiod"), PrintConst(_path + "/afperiod", "1.0")},
        {Key("fkp"), PrintConst(_path + "/fkp", "off")},
        {Key("env"), DirectPrint("/par/pos/pd/env", &PrintParPosPdEnv)},
        {Key("maxsat"), PrintConst(_path + "/maxsat", "64")},
        {Key("netrtk"), PrintConst(_path + "/netrtk", "off")},
        buildHandlerRtk(_path, "textr", &PrintPdPar),
        buildHandlerRtk(_path, "pen", &PrintPdPar),
        buildHandlerRtk(_path, "aflevel", &PrintPdPar),
        buildHandlerRtk(_path, "minsat", &PrintPdPar),
        buildHandlerRtk(_path, "mode", &PrintPdPar),
        {Key("nbeam"), &getSubnode<TPBParPosPdNbeam>},
    };
}

std::pair<TolkPathBase::Key, TolkPathBase::NodeFactory> TPBParPosPd::buildHandlerRtk(const std::string& nodePath,
                                                                                     const std::string& name,
                                                                                     LeafPrinter printer) {
    // The name serves twice, as the child's key and as the extra argument the printer receives.
    return {Key(name), ExtPrint(nodePath + "/" + name, printer, name)};
}

int PrintParPosRtkFullreset(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    // The status of the read is passed on here, whereas the debug mode below reports success in
    // any case.
    return TolkPathBase::getCfgString("par.pos.rtk.fullreset", out);
}

int PrintParPosRtkDebugMode(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    ConfigUtil::getInstance().getString("par.pos.rtk.debug.mode", out);
    return 0;
}

int PrintParPosRtkMeasuresBdsB2s(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string text = "{";
    for (const char* signal : {"b2i", "b2a", "b2b", "b2ab"}) {
        std::string value;
        ConfigUtil::getInstance().getString(std::string("par.pos.rtk.measures.bds.b2s.") + signal, value);
        // The comma is left out by comparing with "b2ab", so that signal must stay last in the
        // list. Four values of "on" give "{on,on,on,on}".
        text += value + (std::string(signal) == "b2ab" ? "" : ",");
    }
    out = text + "}";
    return 0;
}

int PrintParPosPdReset(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    return TolkPathBase::getCfgString("par.pos.pd.reset", out);
}

int PrintParPosPdEnv(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    ConfigUtil::getInstance().getString("par.pos.pd.env", out);
    return 0;
}

int PrintParPosPdVrs(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string line;
    if (const int failed = secondReplyLine("gnrc", line)) {
        return failed;
    }
    const auto name = line.find("NetworkRTKConfig");
    if (name == std::string::npos) {
        return 1;
    }
    const auto comma = line.find(',', name);
    // The mode stays empty when no comma follows the name, which gives "off" rather than an error.
    std::string mode;
    if (comma != std::string::npos) {
        const auto first = line.find_first_not_of(' ', comma + 1);
        // Everything after the blanks is kept up to the end of the line, and the comparison below
        // is exact: "NetworkRTKConfig, VRS" gives "on", while any other remainder gives "off".
        mode = first == std::string::npos ? "" : line.substr(first);
    }
    out = mode == "VRS" ? "on" : "off";
    return 0;
}

int PrintPdPar(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
               const std::string& name) {
    // The rtk object looks the parameter up by name, and its status becomes the status of the
    // print.
    return positioning::paramObjects().rtk->printParPd(name, out);
}

int extractAndConvertLastValue(const std::string& line, std::string& out) {
    const auto comma = line.rfind(',');
    if (comma == std::string::npos) {
        return 1;
    }
    std::string field = line.substr(comma + 1);
    // For a field of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so the
    // whole field is erased. Leading blanks may stay, as strtol skips them.
    field.erase(field.find_last_not_of(" \n\r\t") + 1);
    const char* begin = field.c_str();
    char* end = nullptr;
    const long value = std::strtol(begin, &end, 10);
    // The number must fill the field: "12.5" stops at the point and is refused, and an empty field
    // never moves end.
    if (end == begin || *end != '\0') {
        return TolkPathBase::kNotSupported;
    }
    out = std::to_string(value == 128 ? 0 : value);
    return 0;
}

// ---- PPP parameter nodes

int TPBParPosSubBase::Print(const std::string& rest, TermFeedbackIF&, const TolkVerboseState& state,
                            std::string& out) {
    logMethod("Print", rest);
    // A print of the whole node at verbose level 1 is passed to the engine as ":on"; other
    // requests go through unchanged.
    const std::string path = rest.empty() && state.verbose == 1 ? ":on" : rest;
    const int result = printPar(path, out);
    // When this node is itself the target of the command, the engine's status is returned as it
    // is. In a larger print, a failure for a named parameter below the node also keeps that
    // status.
    if (result == 0 || _path == state.path) {
        return result;
    }
    // Inside a larger print an engine without its parameters ends that print with 53.
    return rest.empty() ? 53 : result;
}

int TPBParPosSubBase::List(const std::string& rest, TermFeedbackIF& term, std::string& out,
                           const std::string& commandPath) {
    // The test finds "ppp" anywhere in the command path, so it also covers pppb. A list command
    // started higher up, such as on /par/pos, goes to the base class instead of the engine.
    if (commandPath.find("ppp") != std::string::npos) {
        logMethod("List", rest);
        return listPar(rest, out);
    }
    return TolkPathBase::List(rest, term, out, commandPath);
}

TPBParPosPpp::TPBParPosPpp() : TPBParPosSubBase("/par/pos/ppp", false) {}

int TPBParPosPpp::printPar(const std::string& path, std::string& out) {
    // The rover object must be in place before this node is printed or listed.
    return positioning::paramObjects().pppRover->printPar(path, out);
}

int TPBParPosPpp::listPar(const std::string& path, std::string& out) const {
    return positioning::paramObjects().pppRover->listPar(path, out);
}

TPBParPosPppb::TPBParPosPppb() : TPBParPosSubBase("/par/pos/pppb", false) {}

// Same hand-over as for /par/pos/ppp, but to the base station's object, so the two subtrees can
// answer differently.
int TPBParPosPppb::printPar(const std::string& path, std::string& out) {
    return positioning::paramObjects().pppBase->printPar(path, out);
}

int TPBParPosPppb::listPar(const std::string& path, std::string& out) const {
    return positioning::paramObjects().pppBase->listPar(path, out);
}

}  // namespace tolk::remote::print
