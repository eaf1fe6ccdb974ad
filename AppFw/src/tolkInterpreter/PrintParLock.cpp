// libstdc++'s <regex> trips -Wmaybe-uninitialized inside its own headers at -O1 with sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// /par/lock: which signals and satellites the module is set to track, asked anew at each print,
// and the GLONASS slots and channels from the settings.
#include <cctype>
#include <cstdlib>
#include <regex>
#include <vector>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/PrintParNodes.h"

namespace tolk::remote::print {

namespace {

constexpr int kWrongCommand = 1;
constexpr int kDeviceNotAccessible = 27;

// The second reply line of a module query, empty when the reply is shorter.
int secondLine(const char* command, std::string& line) {
    std::vector<std::string> lines;
    const int result = TolkPathBase::SendMosaicCommand(command, lines);
    line = lines.size() >= 2 ? lines[1] : std::string();
    return result;
}

const char* onOff(const std::string& line, const char* signal, const char* on, const char* off) {
    return line.find(signal) != std::string::npos ? on : off;
}

TolkPathBase::NodeFactory condition(const std::string& path, const char* signal, const char* found,
                                    const char* missing) {
    return TolkPathBase::PrintMosaicConditionAnswer(path, "gnt", signal, found, missing);
}

TolkPathBase::NodeFactory satList(const std::string& path, int first, int last, char letter) {
    return [path, first, last, letter]() -> std::unique_ptr<TolkPathBase> {
        return std::make_unique<TPBxsat>(path, first, last, letter);
    };
}

}  // namespace

// ---- satellite lists ---------------------------------------------------------------------------

int TPBxsat::PrintSatX(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                       const bool& flag) {
    out = flag ? "y" : "n";
    return 0;
}

TPBxsat::TPBxsat(const std::string& path, int first, int last, char letter)
    : TolkPathBase(path, false), _flags(new bool[static_cast<std::size_t>(last - first + 1)]()) {
    std::vector<std::string> lines;
    if (SendMosaicCommand("gst", lines) != 0) {
        return;
    }
    const std::string line = lines.size() >= 2 ? lines[1] : std::string();
    static const std::string kTracking = "SatelliteTracking,";
    const auto start = line.find(kTracking);
    if (start == std::string::npos) {
        return;
    }
    const std::size_t width = letter == 'S' ? 3 : 2;
    for (auto at = line.find(letter, start + kTracking.size()); at != std::string::npos;
         at = line.find(letter, at + 1)) {
        const std::string digits = line.substr(at + 1, width);
        // An entry without digits ends the list as an out-of-range number does.
        if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0]))) {
            break;
        }
        const int number = std::atoi(digits.c_str());
        if (number < first || number > last) {
            break;
        }
        _flags[static_cast<std::size_t>(number - first)] = true;
    }
    const int offset = letter == 'J' ? 192 : 0;
    for (int n = last; n >= first; --n) {
        const std::string name = std::to_string(n + offset);
        _children[Key(name)] = ExtPrint(_path + "/" + name, &TPBxsat::PrintSatX,
                                        std::cref(_flags[static_cast<std::size_t>(n - first)]));
    }
}

int TPBxGloSat::PrintGloSatX(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                             const bool& flag) {
    out = flag ? "y" : "n";
    return 0;
}

TPBxGloSat::TPBxGloSat(const std::string& path) : TolkPathBase(path, false), _flags(new bool[30]()) {
    ConfigUtil& config = ConfigUtil::getInstance();
    for (int k = 1; k <= 30; ++k) {
        // Each read starts from "n": a missing key never shows the one before it.
        bool on = false;
        config.getBool(fmt::format("par.lock.glo.sat._{}", k), on);
        _flags[static_cast<std::size_t>(k - 1)] = on;
    }
    for (int k = 30; k >= 1; --k) {
        _children[Key(std::to_string(k))] = ExtPrint(_path + "/" + std::to_string(k), &TPBxGloSat::PrintGloSatX,
                                                     std::cref(_flags[static_cast<std::size_t>(k - 1)]));
    }
}

int TPBxGloFcn::PrintGloFcnX(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                             const bool& flag) {
    out = flag ? "y" : "n";
    return 0;
}

TPBxGloFcn::TPBxGloFcn(const std::string& path) : TolkPathBase(path, false), _flags(new bool[21]()) {
    ConfigUtil& config = ConfigUtil::getInstance();
    for (int i = 0; i <= 20; ++i) {
        bool on = false;
        config.getBool(fmt::format("extra.lock.glo.fcn._{}", i), on);
        _flags[static_cast<std::size_t>(i)] = on;
    }
    for (int c = 13; c >= -7; --c) {
        const std::string name = std::to_string(c);
        _children[Key(name)] = ExtPrint(_path + "/" + name, &TPBxGloFcn::PrintGloFcnX,
                                        std::cref(_flags[static_cast<std::size_t>(c + 7)]));
    }
}

// ---- signal locks ------------------------------------------------------------------------------

TPBLock::TPBLock() : TolkPathBase("/par/lock", false) {
    _children = UserOrderedMap{
        {Key("beidou"), &getSubnode<TPBLockBeidou>},
        {Key("elm"), DirectPrint(_path + "/elm", &PrintParLockElm)},
        {Key("galileo"), &getSubnode<TPBLockGalileo>},
        {Key("glo"), &getSubnode<TPBLockGlo>},
        {Key("gps"), &getSubnode<TPBLockGPS>},
        {Key("irnss"), &getSubnode<TPBLockIrnss>},
        {Key("notvis"), DirectPrint(_path + "/notvis", &PrintParLockNotvis)},
        {Key("qzss"), &getSubnode<TPBLockQzss>},
        {Key("waas"), &getSubnode<TPBLockWaas>},
    };
}

TPBLockGPS::TPBLockGPS() : TolkPathBase("/par/lock/gps", false) {
    _children = UserOrderedMap{
        {Key("l1ca"), condition(_path + "/l1ca", "GPSL1CA", "on", "off")},
        {Key("l2c"), condition(_path + "/l2c", "GPSL2C", "{on,off}", "{off,off}")},
        {Key("l5"), condition(_path + "/l5", "GPSL5", "{off,on}", "{off,off}")},
        {Key("pcode"), DirectPrint(_path + "/pcode", &PrintParLockGpsPcode)},
        {Key("sat"), satList(_path + "/sat", 1, 32, 'G')},
    };
}

TPBLockGlo::TPBLockGlo() : TolkPathBase("/par/lock/glo", false) {
    const std::string path = _path;
    _children = UserOrderedMap{
        {Key("fcn"), [path]() -> std::unique_ptr<TolkPathBase> { return std::make_unique<TPBxGloFcn>(path + "/fcn"); }},
        {Key("l2c"), condition(_path + "/l2c", "GLOL2CA", "on", "off")},
        {Key("l3"), condition(_path + "/l3", "GLOL3", "on", "off")},
        {Key("pcode"), condition(_path + "/pcode", "GLOL2P", "{off,on}", "{off,off}")},
        {Key("sat"), [path]() -> std::unique_ptr<TolkPathBase> { return std::make_unique<TPBxGloSat>(path + "/sat"); }},
    };
}

TPBLockGalileo::TPBLockGalileo() : TolkPathBase("/par/lock/galileo", false) {
    _children = UserOrderedMap{
        {Key("E5"), DirectPrint(_path + "/E5", &PrintParLockGalileoE5)},
        {Key("E6"), DirectPrint(_path + "/E6", &PrintParLockGalileoE6)},
        {Key("e5"), DirectPrint(_path + "/e5", &PrintParLockGalileoE5)},
        {Key("e6"), DirectPrint(_path + "/e6", &PrintParLockGalileoE6)},
        {Key("l1bc"), condition(_path + "/l1bc", "GALL1BC", "on", "off")},
        {Key("sat"), satList(_path + "/sat", 1, 36, 'E')},
    };
}

TPBLockBeidou::TPBLockBeidou() : TolkPathBase("/par/lock/beidou", false) {
    _children = UserOrderedMap{
        {Key("b1c"), condition(_path + "/b1c", "BDSB1C", "on", "off")},
        {Key("b2"), condition(_path + "/b2", "BDSB2I", "on", "off")},
        {Key("b3"), condition(_path + "/b3", "BDSB3I", "on", "off")},
        {Key("sat"), satList(_path + "/sat", 1, 63, 'C')},
        {Key("signal/b2"), DirectPrint(_path + "/signal/b2", &PrintParLockBeidouSignalB2)},
    };
}

TPBLockQzss::TPBLockQzss() : TolkPathBase("/par/lock/qzss", false) {
    _children = UserOrderedMap{
        {Key("l1ca"), condition(_path + "/l1ca", "QZSL1CA", "on", "off")},
        {Key("l1cb"), condition(_path + "/l1cb", "QZSL1CB", "on", "off")},
        {Key("l2c"), condition(_path + "/l2c", "QZSL2C", "{on,off}", "{off,off}")},
        {Key("l5"), condition(_path + "/l5", "QZSL5", "{off,on}", "{off,off}")},
        {Key("sat"), satList(_path + "/sat", 1, 7, 'J')},
    };
}

TPBLockWaas::TPBLockWaas() : TolkPathBase("/par/lock/waas", false) {
    _children = UserOrderedMap{
        {Key("l5"), condition(_path + "/l5", "GEOL5", "on", "off")},
        {Key("sat"), satList(_path + "/sat", 120, 158, 'S')},
    };
}

TPBLockIrnss::TPBLockIrnss() : TolkPathBase("/par/lock/irnss", false) {
    _children = UserOrderedMap{{Key("sat"), satList(_path + "/sat", 1, 14, 'I')}};
}

int PrintParLockGpsPcode(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string line;
    if (secondLine("gnt", line) != 0) {
        return kDeviceNotAccessible;
    }
    if (line.find("GPSL1CA") == std::string::npos) {
        out = "{off,off}";
        return 0;
    }
    out = std::string(onOff(line, "GPSL1PY", "{on,", "{off,")) + onOff(line, "GPSL2PY", "on}", "off}");
    return 0;
}

int PrintParLockGalileoE5(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string line;
    if (secondLine("gnt", line) != 0) {
        return kWrongCommand;
    }
    out = std::string("{") + onOff(line, "GALE5a", "on,", "off,") + onOff(line, "GALE5b", "on,", "off,") +
          onOff(line, "GALE5+", "on}", "off}");
    return 0;
}

int PrintParLockGalileoE6(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string line;
    if (secondLine("gnt", line) != 0) {
        return kWrongCommand;
    }
    out = onOff(line, "GALE6BC", "{off,on,off}", "{off,off,off}");
    return 0;
}

int PrintParLockBeidouSignalB2(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string line;
    if (secondLine("gnt", line) != 0) {
        return kWrongCommand;
    }
    out = std::string("{") + onOff(line, "BDSB2a", "on,", "off,") + onOff(line, "BDSB2b", "on,off}", "off,off}");
    return 0;
}

int PrintParLockNotvis(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::string line;
    const int result = secondLine("ghm", line);
    if (result != 0) {
        return result;
    }
    const auto tracking = line.find("Tracking");
    if (tracking == std::string::npos) {
        return kWrongCommand;
    }
    out = line.find("on", tracking) != std::string::npos ? "off" : "on";
    return 0;
}

int PrintParLockElm(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    std::vector<std::string> lines;
    const int result = TolkPathBase::SendMosaicCommand("gem", lines);
    if (result != 0) {
        return result;
    }
    // "-" last in the class: "+-e" would be a range that takes in , . and /.
    static const std::regex kTracking(",\\s*Tracking\\s*,\\s*([0-9.+eE-]+)");
    for (const auto& line : lines) {
        std::smatch match;
        if (std::regex_search(line, match, kTracking)) {
            out = match[1].str();
            return 0;
        }
    }
    out = "error";
    return 0;
}

}  // namespace tolk::remote::print
