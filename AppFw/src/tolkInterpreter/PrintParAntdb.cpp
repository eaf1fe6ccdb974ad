#include "tolkInterpreter/AntennaDB.h"

namespace tolk::remote::print {

namespace {

constexpr int kDeviceNotAccessible = 27;

bool wholeParPrint(const std::string& fullPath) {
    return fullPath == "/par" || fullPath == "/par/";
}

// An empty cache is loaded only for a request of the antenna database itself: a larger print
// or list starts no load (which could take a module command per antenna) and leaves it out.
int antennaCacheReady(const std::string& fullPath) {
    if (!gAntennaDB.empty()) {
        return 0;
    }
    if (fullPath.rfind("/par/antdb", 0) != 0) {
        return TolkPathBase::kHidden;
    }
    GetAntennaDB();
    return gAntennaDB.empty() ? kDeviceNotAccessible : 0;
}

}  // namespace

TPBParAntdb::TPBParAntdb() : TolkPathBase("/par/antdb", false) {
    _children = UserOrderedMap{
        {Key("ids/id"), &getSubnode<TPBParAntdbIdsId>},
        {Key("id"), getCustomPrintNode(&PrintParAntdbId, "/par/antdb/id")},
    };
}

int TPBParAntdb::Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                       std::string& out) {
    if (!wholeParPrint(state.path)) {
        if (const int failed = antennaCacheReady(state.path)) {
            return failed;
        }
    }
    return TolkPathBase::Print(rest, term, state, out);
}

int TPBParAntdb::List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& aux) {
    if (const int failed = antennaCacheReady(aux)) {
        return failed;
    }
    return TolkPathBase::List(rest, term, out, aux);
}

int PrintParAntdbId(const std::string& rest, TermFeedbackIF&, const TolkVerboseState& state, std::string& out) {
    if (rest.empty() && wholeParPrint(state.path)) {
        return 0;
    }
    if (const int failed = antennaCacheReady(state.path)) {
        return failed;
    }
    const bool verbose = state.verbose != 0;
    if (rest.empty()) {
        std::string text = "{";
        for (const auto& [id, entry] : *gAntennaDB.snapshot()) {
            text += (verbose ? id + "=" : "") + entry.Print(verbose) + ",";
        }
        text.pop_back();
        out = text + "}";
        return 0;
    }
    const auto slash = rest.find('/');
    AntDbEntry entry;
    if (findFirstAntenna(RemoveQuotes(rest.substr(0, slash)), entry) == 0) {
        return TolkPathBase::kNoSuchPath;
    }
    if (slash == std::string::npos) {
        out = entry.Print(verbose);
        return 0;
    }
    return printAntennaSubData(rest.substr(slash + 1), entry, verbose, out);
}

int printAntennaSubData(const std::string& item, const AntDbEntry& entry, const bool& verbose, std::string& out) {
    std::string text;
    if (item == "cmr") {
        text = verbose ? "cmr= " : " ";
    } else if (item == "l1_arp") {
        text = entry.L1_Arp(verbose);
    } else if (item == "l1_arp/east") {
        text = entry.L1_ArpEast(verbose);
    } else if (item == "l1_arp/north") {
        text = entry.L1_ArpNorth(verbose);
    } else if (item == "l1_arp/height") {
        text = entry.L1_ArpHeight(verbose);
    } else if (item == "l2_l1") {
        text = entry.L2_L1(verbose);
    } else if (item == "l2_l1/east") {
        text = entry.L2_L1East(verbose);
    } else if (item == "l2_l1/north") {
        text = entry.L2_L1North(verbose);
    } else if (item == "l2_l1/height") {
        text = entry.L2_L1Height(verbose);
    } else {
        return TolkPathBase::kNoSuchPath;
    }
    // An item never repeats its own label.
    if (verbose && text.find('=') != std::string::npos) {
        text.erase(0, text.find('=') + 1);
    }
    out = text;
    return 0;
}

TPBParAntdbIdsId::TPBParAntdbIdsId() : TolkPathBase("/par/antdb/ids/id", false) {}

int TPBParAntdbIdsId::Print(const std::string& rest, TermFeedbackIF&, const TolkVerboseState& state,
                            std::string& out) {
    logMethod("Print", rest);
    if (rest.empty() && wholeParPrint(state.path)) {
        return 0;
    }
    if (const int failed = antennaCacheReady(state.path)) {
        return failed;
    }
    return PrintParAntdbIdsId(rest, state.verbose != 0, false, out);
}

int TPBParAntdbIdsId::PrintParAntdbIdsId(const std::string& rest, bool verbose, bool namesOnly, std::string& out) {
    if (gAntennaDB.empty()) {
        GetAntennaDB();
        if (gAntennaDB.empty()) {
            return kDeviceNotAccessible;
        }
    }
    if (!rest.empty()) {
        if (namesOnly) {
            return 0;
        }
        AntDbEntry entry;
        if (findFirstAntenna(RemoveQuotes(rest), entry) == 0) {
            return TolkPathBase::kNoSuchPath;
        }
        out = "{" + entry.Name() + ",}";
        return 0;
    }
    std::string text = "{";
    for (const auto& [id, entry] : *gAntennaDB.snapshot()) {
        if (verbose) {
            text += id + "={" + id + "},";
        } else if (namesOnly) {
            text += id + ",";
        } else {
            text += "{" + id + "},\n";
        }
    }
    if (text.back() == '\n') {
        text.pop_back();
    }
    text.pop_back();
    out = text + "}";
    return 0;
}

int TPBParAntdbIdsId::List(const std::string& rest, TermFeedbackIF&, std::string& out, const std::string& aux) {
    logMethod("List", rest);
    if (const int failed = antennaCacheReady(aux)) {
        return failed;
    }
    if (!rest.empty()) {
        return 0;
    }
    std::string text = "{";
    for (const auto& entry : *gAntennaDB.snapshot()) {
        text += entry.first + ",";
    }
    text.pop_back();
    out = text + "}";
    return 0;
}

}  // namespace tolk::remote::print
