// Signal locks: tracked signals, all-satellite tracking, tracking mask and satellite lists.
#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/setHandlers/SetGlonass.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetSatellites.h"

namespace tolk::remote::set {

namespace {

// The list after the label of the second reply line ("label, A+B+C").
bool listAfterLabel(const std::vector<std::string>& replies, std::string& list) {
    if (replies.size() < 2) {
        return false;
    }
    const auto at = replies[1].find(", ");
    if (at == std::string::npos) {
        return false;
    }
    list = replies[1].substr(at + 2);
    return true;
}

}  // namespace

int RemoveSignal(const std::string& name) {
    std::vector<std::string> replies;
    if (const int result = SendMosaicCommand("gnt", replies)) {
        return result;
    }
    std::string list;
    if (!listAfterLabel(replies, list)) {
        return 0;
    }
    // Whole '+'-separated names only: GALE5 must not match inside GALE5a.
    std::vector<std::string> kept;
    bool found = false;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find('+', start), list.size());
        std::string element = list.substr(start, end - start);
        if (element == name) {
            found = true;
        } else if (!element.empty()) {
            kept.push_back(std::move(element));
        }
        start = end + 1;
    }
    if (!found) {
        return 0;
    }
    std::string remainder;
    for (const auto& element : kept) {
        remainder += (remainder.empty() ? "" : "+") + element;
    }
    // The last tracked signal cannot be removed: the module gets its list back unchanged.
    return SendMosaicCommand("snt," + (remainder.empty() ? list : remainder), replies);
}

int ModifyMosaicSignal(const tolk::type& value, const std::vector<std::string>& names, std::string& reply) {
    if (!isBool(value)) {
        reply = "Invalid parameter (ModifyMosaicSignal)";
        return zek::tolk::ER_WRONG_1ST_PARAM;
    }
    int result = 0;
    for (const auto& name : names) {
        if (value.bool_val()) {
            std::vector<std::string> replies;
            result = SendMosaicCommand("snt, +" + name, replies);
        } else {
            result = RemoveSignal(name);
        }
    }
    reply.clear();
    return result;
}

namespace {

int modify(const tolk::type& value, const std::string& name) {
    std::string reply;
    return ModifyMosaicSignal(value, {name}, reply);
}

// A leaf that switches one signal by a boolean, refusing other kinds with 7.
Leaf checkedSignal(const char* name) {
    return [name](const tolk::type& value, int& error) {
        error = isBool(value) ? modify(value, name) : kWrong2nd;
        return std::string();
    };
}

// A leaf that leaves the kind check to the signal change (3 and its reply text).
Leaf uncheckedSignal(const char* name, bool withReply) {
    return [name, withReply](const tolk::type& value, int& error) {
        std::string reply;
        error = ModifyMosaicSignal(value, {name}, reply);
        return withReply ? reply : std::string();
    };
}

// A list of exactly n booleans.
bool boolList(const tolk::type& value, std::size_t n, std::vector<tolk::type>& items) {
    if (value.kind != tolk::type::LIST) {
        return false;
    }
    items = value.list_val();
    if (items.size() != n) {
        return false;
    }
    for (const auto& item : items) {
        if (!isBool(item)) {
            return false;
        }
    }
    return true;
}

// {x, y}: the signal follows element `follow`; the other element must be off.
Leaf pairSignal(const char* name, std::size_t follow) {
    return [name, follow](const tolk::type& value, int& error) {
        std::vector<tolk::type> items;
        if (!boolList(value, 2, items) || items[1 - follow].bool_val()) {
            error = kWrong2nd;
            return std::string();
        }
        error = modify(items[follow], name);
        return std::string();
    };
}

std::string SetParLockGpsPcode(const tolk::type& value, int& error) {
    std::vector<tolk::type> items;
    if (!boolList(value, 2, items) || (items[0].bool_val() && !items[1].bool_val())) {
        error = kWrong2nd;
        return {};
    }
    if (items[0].bool_val() || items[1].bool_val()) {
        modify(tolk::type(true), "GPSL1C1");
    }
    error = modify(items[0], "GPSL1PY");
    if (error == 0) {
        error = modify(items[1], "GPSL2PY");
    }
    return {};
}

std::string SetParLockBeidouSignalB2(const tolk::type& value, int& error) {
    std::vector<tolk::type> items;
    if (!boolList(value, 3, items) || items[2].bool_val()) {
        error = kWrong2nd;
        return {};
    }
    modify(items[0], "BDSB2a");
    error = modify(items[1], "BDSB2b");
    return {};
}

std::string SetParLockGalileoE6(const tolk::type& value, int& error) {
    if (isBool(value)) {
        error = modify(value, "GALE6BC");
        return {};
    }
    std::vector<tolk::type> items;
    if (!boolList(value, 3, items) || items[0].bool_val() || items[2].bool_val()) {
        error = kWrong2nd;
        return {};
    }
    error = modify(items[1], "GALE6BC");
    return {};
}

std::string SetParLockGalileoE5(const tolk::type& value, int& error) {
    std::vector<tolk::type> items;
    if (!boolList(value, 3, items)) {
        error = kWrong2nd;
        return {};
    }
    // Every change is made; the first failure is the answer.
    int first = 0;
    const auto step = [&first](const tolk::type& v, const char* name) {
        const int r = modify(v, name);
        if (first == 0) {
            first = r;
        }
    };
    if (!items[2].bool_val()) {
        step(tolk::type(false), "GALE5a");
        step(tolk::type(false), "GALE5b");
        step(tolk::type(false), "GALE5");
    } else {
        step(tolk::type(true), "GALE5");
    }
    step(items[0], "GALE5a");
    step(items[1], "GALE5b");
    step(items[2], "GALE5");
    error = first;
    return {};
}

bool isOn(const char* key) {
    bool on = true;  // an unreadable state counts as tracking normally
    ConfigUtil::getInstance().getBool(key, on);
    return on;
}

}  // namespace

std::string SetParLockAll(const tolk::type& value, int& error) {
    error = 0;
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    const bool wanted = value.bool_val();
    if (wanted == isOn("extra.lock.all")) {
        return {};
    }
    std::vector<std::string> replies;
    // The pair is sent quiet: a replayed "SST,none" would stop tracking after every restart.
    if (wanted) {
        std::string restore;
        config.getString("extra.lock.all_cmd", restore);
        error = SendMosaicCommand(restore, replies, true);
        if (error != 0) {
            return {};  // still off; the saved list stays for the next try and for the restart
        }
        config.setString("extra.lock.all_cmd", "", true);
        config.setBool("extra.lock.all", true, true);
        return {};
    }
    error = SendMosaicCommand("gst", replies);
    if (error != 0 || replies.size() < 2) {
        return {};
    }
    const auto comma = replies[1].find(',');
    if (comma == std::string::npos) {
        return {};
    }
    const std::string saved = "SST," + replies[1].substr(std::min(comma + 2, replies[1].size()));
    config.setString("extra.lock.all_cmd", saved, true);
    config.setBool("extra.lock.all", false, true);
    error = SendMosaicCommand("SST,none", replies, true);
    if (error != 0) {
        // Tracking was not switched off: the keys say so again.
        config.setBool("extra.lock.all", true, true);
        config.setString("extra.lock.all_cmd", "", true);
    }
    return {};
}

std::string SetParLockElm(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::INT || value.int_val() < -90 || value.int_val() > 90) {
        error = kWrong2nd;
        return {};
    }
    std::vector<std::string> replies;
    error = SendMosaicCommand(fmt::format("sem, TRACKING, {}", value.int_val()), replies);
    return {};
}

std::string SetParLockNotvis(const tolk::type& value, int& error) {
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    std::vector<std::string> replies;
    error = SendMosaicCommand(value.bool_val() ? "shm, Tracking, off" : "shm, Tracking, on", replies);
    return {};
}

namespace {

Leaf trackingList(const char* system, int count, const char* letter, unsigned offset) {
    return [=](const tolk::type& value, int& error) {
        error = SetSatelliteTrackingMulti(value, system, count, letter, offset);
        return std::string();
    };
}

IndexedLeaf trackingOne(int first, int count, char letter, int offset) {
    return [=](const tolk::type& value, const std::string& number, int& error) {
        error = isBool(value) ? SetSatelliteTracking(number, first, count, letter, offset, value.bool_val())
                              : kWrong2nd;
        return std::string();
    };
}

}  // namespace

std::string SetParLock(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    static const LeafTable leaves{
        {"all", SetParLockAll},
        {"elm", SetParLockElm},
        {"notvis", SetParLockNotvis},
        {"gps/sat", trackingList("GPS", 32, "G", 0)},
        {"gps/l1ca", checkedSignal("GPSL1CA")},
        {"gps/l2c", pairSignal("GPSL2C", 0)},
        {"gps/l5", pairSignal("GPSL5", 1)},
        {"gps/pcode", SetParLockGpsPcode},
        {"glo/fcn", SetParLockGloFcn},
        {"glo/sat", SetParLockGloSat},
        {"glo/l2c", uncheckedSignal("GLOL2CA", true)},
        {"glo/l3", uncheckedSignal("GLOL3", false)},
        {"glo/pcode", pairSignal("GLOL2P", 1)},
        {"beidou/sat", trackingList("BEIDOU", 63, "C", 0)},
        {"beidou/b2", uncheckedSignal("BDSB2I", false)},
        {"beidou/b1c", uncheckedSignal("BDSB1C", false)},
        {"beidou/b3", uncheckedSignal("BDSB3I", false)},
        {"beidou/signal/b2", SetParLockBeidouSignalB2},
        {"galileo/sat", trackingList("GALILEO", 36, "E", 0)},
        {"galileo/e5", SetParLockGalileoE5},
        {"galileo/E5", SetParLockGalileoE5},
        {"galileo/e6", SetParLockGalileoE6},
        {"galileo/E6", SetParLockGalileoE6},
        {"galileo/l1bc", uncheckedSignal("GALL1BC", true)},
        {"waas/sat", trackingList("SBAS", 39, "S", 119)},
        {"waas/l5", uncheckedSignal("GEOL5", true)},
        {"qzss/sat", trackingList("QZSS", 7, "J", 0)},
        {"qzss/l1ca", checkedSignal("QZSL1CA")},
        {"qzss/l1cb", uncheckedSignal("QZSL1CB", false)},
        {"qzss/l2c", pairSignal("QZSL2C", 0)},
        {"qzss/l5", pairSignal("QZSL5", 1)},
        {"irnss/sat", trackingList("NAVIC", 14, "I", 0)},
    };
    static const IndexedTable indexed{
        {"gps/satx", trackingOne(1, 32, 'G', 0)},
        {"glo/fcnx", SetParLockGloFcnX},
        {"glo/satx", SetParLockGloSatX},
        {"galileo/satx", trackingOne(1, 36, 'E', 0)},
        {"qzss/satx", trackingOne(193, 7, 'J', -192)},
        {"beidou/satx", trackingOne(1, 63, 'C', 0)},
        {"irnss/satx", trackingOne(1, 14, 'I', 0)},
        {"waas/satx", trackingOne(120, 39, 'S', 0)},
    };
    if (const auto leaf = leaves.find(rest); leaf != leaves.end()) {
        return leaf->second(value, error);
    }
    if (std::string reply; routeIndexed(indexed, rest, value, error, reply)) {
        return reply;
    }
    error = zek::tolk::ER_WRONG_1ST_PARAM;
    return {};
}

}  // namespace tolk::remote::set
