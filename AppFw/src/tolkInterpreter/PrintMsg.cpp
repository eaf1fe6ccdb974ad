// /msg: the output settings of the receiver's messages as the configuration keeps them.
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "tolkInterpreter/TolkPaths.h"

namespace tolk::remote::print {

namespace {

constexpr int kNoKey = 6;
constexpr int kNoSubKeys = 9;

std::string dotted(std::string path) {
    for (char& c : path) {
        if (c == '/') {
            c = '.';
        }
    }
    return path;
}

// A key made from what the user typed: an element the store could read as a selector or a
// deeper level ("[", "@", ".") names nothing.
bool typedKeyIsSafe(const std::string& path, const std::string& rest) {
    return tolk::isSafePath(path + "/" + rest, false);
}

std::string lastTwoElements(const std::string& key) {
    const auto last = key.rfind('.');
    if (last == std::string::npos || last == 0) {
        return key;
    }
    const auto before = key.rfind('.', last - 1);
    return before == std::string::npos ? key : key.substr(before + 1);
}

}  // namespace

int iterateKeys(std::string key, std::ostream& os, const std::function<void(const std::string&)>& fn) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!config.has(key)) {
        return kNoKey;
    }
    std::vector<std::string> names;
    config.enumerate(key, names);
    if (names.empty()) {
        return kNoSubKeys;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) {
            os << ",";
        }
        fn(names[i]);
    }
    return 0;
}

std::string cleanupUnderscore(const std::string& name) {
    if (name.size() >= 2 && name[0] == '_' && name[1] >= '0' && name[1] <= '9') {
        return name.substr(1);
    }
    return name;
}

TPBMsg::TPBMsg() : TolkPathBase("/msg", false) {
    _children = UserOrderedMap{
        {Key("rvs"), [] { return std::make_unique<TPBMsgPrinter>("msg/rvs"); }},
        {Key("nmea"), [] { return std::make_unique<TPBMsgPrinter>("msg/nmea"); }},
        {Key("rtcm"), [] { return std::make_unique<TPBMsgPrinter>("msg/rtcm"); }},
        {Key("rtcm3"), [] { return std::make_unique<TPBMsgPrinter>("msg/rtcm3"); }},
        {Key("cmr"), [] { return std::make_unique<TPBMsgPrinter>("msg/cmr"); }},
    };
    std::vector<std::string> names;
    ConfigUtil::getInstance().enumerate(XMLPathFromTolk("/msg"), names);
    for (const auto& name : names) {
        if (name.compare(0, 3, "def") == 0) {
            _children.emplace(Key(name), [name] { return std::make_unique<TBPMsgDef>("msg/" + name); });
        }
    }
}

TPBMsgPrinter::TPBMsgPrinter(const std::string& path) : TolkPathBase(path, false) {}

int TPBMsgPrinter::getNodeInfo(const std::string& key, double& period, double& phase, int& count, unsigned& flags) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (const int status = config.getDouble(key + ".period", period); status != 0) {
        return status;
    }
    if (const int status = config.getDouble(key + ".phase", phase); status != 0) {
        return status;
    }
    if (const int status = config.getInt(key + ".count", count); status != 0) {
        return status;
    }
    return config.getUInt(key + ".flags", flags);
}

int TPBMsgPrinter::printNode(const std::string& key, std::string& out) {
    if (!ConfigUtil::getInstance().has(key)) {
        return kNoSuchPath;
    }
    double period = 0.0;
    double phase = 0.0;
    int count = 0;
    unsigned flags = 0;
    if (getNodeInfo(key, period, phase, count, flags) != 0) {
        // A set's entry may leave values to the message's own entry.
        const int status = getNodeInfo("msg." + lastTwoElements(key), period, phase, count, flags);
        if (status != 0) {
            return status;
        }
    }
    out = fmt::format("{{{:.2f},{:.2f},{:d},{:#x}}}", period, phase, count, flags);
    return 0;
}

int TPBMsgPrinter::Print(const std::string& rest, TermFeedbackIF&, const TolkVerboseState& state, std::string& out) {
    if (!rest.empty()) {
        if (!typedKeyIsSafe(_path, rest)) {
            return kNoSuchPath;
        }
        return printNode(XMLPathFromTolk(_path + "." + rest), out);
    }
    const std::string key = dotted(_path);
    std::ostringstream text;
    text << "{";
    const int status = iterateKeys(key, text, [&](const std::string& name) {
        if (state.verbose != 0) {
            text << cleanupUnderscore(name) << "=";
        }
        std::string value;
        printNode(key + "." + name, value);
        text << value;
    });
    if (status == kNoKey) {
        return kNoKey;
    }
    text << "}";
    out = text.str();
    return 0;
}

int TPBMsgPrinter::List(const std::string& rest, TermFeedbackIF&, std::string& out, const std::string&) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!rest.empty()) {
        return typedKeyIsSafe(_path, rest) && config.has(XMLPathFromTolk(_path + "." + rest)) ? 0 : kNoSuchPath;
    }
    std::vector<std::string> names;
    // A path the user typed below a set reaches here as the printer's path.
    if (tolk::isSafePath(_path, false)) {
        config.enumerate(dotted(_path), names);
    }
    std::string text = "={";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : ",") + cleanupUnderscore(names[i]);
    }
    out = text + "}";
    return 0;
}

TBPMsgDef::TBPMsgDef(const std::string& path) : TPBMsgPrinter(path) {}

namespace {

// The families of a set: all of them, or the one named.
std::vector<std::string> setFamilies(const std::string& key, const std::string& rest) {
    std::vector<std::string> families;
    if (rest.empty()) {
        ConfigUtil::getInstance().enumerate(key, families);
    } else {
        families.push_back(rest);
    }
    return families;
}

}  // namespace

int TBPMsgDef::Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state, std::string& out) {
    const std::string key = XMLPathFromTolk(_path);
    if (rest.find('/') != std::string::npos) {
        TPBMsgPrinter printer(_path);
        return printer.Print(rest, term, state, out);
    }
    const bool verbose = state.verbose != 0;
    std::string text = verbose ? "={" : "{";
    bool first = true;
    for (const auto& family : setFamilies(key, rest)) {
        if (!rest.empty() && !typedKeyIsSafe(_path, rest)) {
            break;
        }
        const std::string familyKey = key + "." + family;
        std::ostringstream commas;  // the set writes its own, across families
        iterateKeys(familyKey, commas, [&](const std::string& name) {
            if (!first) {
                text += ",";
            }
            first = false;
            if (verbose) {
                text += family + "/" + cleanupUnderscore(name) + "=";
            }
            std::string value;
            printNode(familyKey + "." + name, value);
            text += value;
        });
    }
    out = text + "}";
    return 0;
}

int TBPMsgDef::List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& option) {
    if (!rest.empty()) {
        TPBMsgPrinter printer(_path + "/" + rest);
        return printer.List("", term, out, option);
    }
    const std::string key = XMLPathFromTolk(_path);
    std::string text = "={";
    bool first = true;
    for (const auto& family : setFamilies(key, "")) {
        std::ostringstream commas;
        iterateKeys(key + "." + family, commas, [&](const std::string& name) {
            text += (first ? "" : ",") + family + "/" + cleanupUnderscore(name);
            first = false;
        });
    }
    out = text + "}";
    return 0;
}

}  // namespace tolk::remote::print
