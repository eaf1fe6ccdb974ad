// Antenna input, AJM and base station groups.
#include <unordered_map>

#include "baseStation/BaseUtil.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationType.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"

namespace tolk::remote::set {

// A default of SetOwners that lives apart from the others. BaseUtil is asked on each call, so a
// change of role shows at once.
bool SetOwners::isBase() {
    return BaseUtil::getInstance().IsBase();
}

// The key is fixed; neither the rest of the path nor the terminal has any influence on it.
std::string SetParAntRcvInp(const std::string&, TermFeedbackIF&, tolk::type value, int& error) {
    return SetParToXml("par.ant.rcv.inp", value, error);
}

std::string SetParAjmWb(const tolk::type& value, int& error) {
    error = 0;
    if (!isBool(value)) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return {};
    }
    std::vector<std::string> replies;
    // On sends "swbi,on", off sends "swbi,off". The command's result becomes the leaf's error
    // unchanged, so a refusal answers 1 and a missing link 4. Nothing is stored here, and the
    // reply lines are dropped.
    error = SendMosaicCommand(std::string("swbi,") + (value.bool_val() ? "on" : "off"), replies);
    return {};
}

std::string SetParAjm(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    static const LeafTable table{{"wb", SetParAjmWb}};
    return routeLeaf(table, rest, value, error);
}

// Works on all terminals, not just the one that sent the command. The first field of a
// subscription is its message type, which is mapped to a family and compared.
void unsubscribeAllClientsFromMessages(eMsgType family) {
    for (TermFeedbackIF* term : ConfigUtil::getInstance().termNames.getAllClients()) {
        if (term == nullptr) {
            continue;
        }
        for (const auto& subscription : term->getMessages()) {
            if (util::notification::TypeUtils::getNotificationCenterType(std::get<0>(subscription)) ==
                family) {
                term->unsubscribe(subscription);
            }
        }
        // Done once per terminal after its loop, so several removals share one sync; it also runs
        // when nothing matched.
        term->syncWithMosaic();
    }
}

namespace {

// A family leaf only switches its outputs off.
Leaf familyOff(eMsgType family) {
    // The family is captured by value because the leaf stays in a static table long after
    // familyOff has returned. Success does not touch error, which SetParBase has already cleared.
    return [family](const tolk::type& value, int& error) {
        if (!isBool(value) || value.bool_val()) {
            error = zek::tolk::ER_WRONG_2ND_PARAM;
            return std::string();
        }
        unsubscribeAllClientsFromMessages(family);
        return std::string();
    };
}

// Wraps a writer into a leaf that stores the key and then has the sentry engine reload. Only the
// key's pointer is captured, so it must point to text that lives as long as the table, such as a
// literal.
template <class Write>
Leaf sentryKey(const char* key, Write write) {
    return [key, write](const tolk::type& value, int& error) {
        if (!write(key, value, error)) {
            return std::string();
        }
        // Has to follow the write, since the engine re-reads its stored keys. A failed write
        // returns earlier and leaves the engine alone, with the writer's error in place.
        setOwners().sentryUpdateParams();
        error = 0;
        return std::string();
    };
}

// The writers share one convention: an unfit value is a second-parameter error, a store that
// refuses the key a first-parameter error.
bool writeBool(const char* key, const tolk::type& value, int& error) {
    if (!isBool(value)) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return false;
    }
    if (ConfigUtil::getInstance().setBool(key, value.bool_val(), true) != 0) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return false;
    }
    return true;
}

// Both bounds are accepted: intIn(0, 3600) takes 0 and 3600 and refuses 3601. A real is refused
// even when it is whole, such as 5.0.
auto intIn(int low, int high) {
    return [low, high](const char* key, const tolk::type& value, int& error) {
        if (value.kind != tolk::type::INT || value.int_val() < low || value.int_val() > high) {
            error = zek::tolk::ER_WRONG_2ND_PARAM;
            return false;
        }
        if (ConfigUtil::getInstance().setInt(key, value.int_val(), true) != 0) {
            error = zek::tolk::ER_WRONG_1ST_PARAM;
            return false;
        }
        return true;
    };
}

// Needs a real: 0.0 and 1.0 are accepted, but a value of kind INT is refused even if it is 0 or 1.
bool writeBorder(const char* key, const tolk::type& value, int& error) {
    if (value.kind != tolk::type::REAL || value.real_val() < 0.0 || value.real_val() > 1.0) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return false;
    }
    if (ConfigUtil::getInstance().setDouble(key, value.real_val(), true) != 0) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return false;
    }
    return true;
}

}  // namespace

std::string SetParBaseMode(const tolk::type& value, int& error) {
    if (isBool(value)) {
        if (value.bool_val()) {
            error = zek::tolk::ER_WRONG_2ND_PARAM;
            return {};
        }
        // The plain boolean form leaves the ZEK family running; the list form below switches that
        // off too.
        for (eMsgType family : {eMsgType::CMR, eMsgType::RTCMv2, eMsgType::RTCMv3}) {
            unsubscribeAllClientsFromMessages(family);
        }
        return {};
    }
    if (value.kind != tolk::type::LIST) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return {};
    }
    const auto items = value.list_val();
    if (items.size() != 4) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return {};
    }
    // The whole list is checked before the first output is removed, so a wrong fourth element
    // changes nothing.
    for (const auto& item : items) {
        if (!isBool(item) || item.bool_val()) {
            error = zek::tolk::ER_WRONG_2ND_PARAM;
            return {};
        }
    }
    for (eMsgType family : {eMsgType::RTCMv2, eMsgType::CMR, eMsgType::ZEK, eMsgType::RTCMv3}) {
        unsubscribeAllClientsFromMessages(family);
    }
    return {};
}

// Not built with sentryKey because no key is stored: the switch goes directly to the engine's
// owner.
std::string SetParBaseSentryDebug(const tolk::type& value, int& error) {
    if (!isBool(value)) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return {};
    }
    setOwners().sentrySetDebug(value.bool_val());
    return {};
}

std::string SetParBase(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    // Lookup is exact, so "mode" is bound with and without its trailing slash.
    static const LeafTable table{
        {"mode", SetParBaseMode},
        {"mode/", SetParBaseMode},
        {"mode/rtcm", familyOff(eMsgType::RTCMv2)},
        {"mode/rtcm3", familyOff(eMsgType::RTCMv3)},
        {"mode/rvs", familyOff(eMsgType::ZEK)},
        {"mode/cmr", familyOff(eMsgType::CMR)},
        {"sentry", sentryKey("par.base.sentry", writeBool)},
        {"sentryblock", sentryKey("par.base.sentryblock", writeBool)},
        {"sentryto", sentryKey("par.base.sentryto", intIn(0, 3600))},
        {"sentrymvto", sentryKey("par.base.sentrymvto", writeBool)},
        {"sentrycemu", sentryKey("par.base.sentrycemu", writeBool)},
        {"sentrybrd", sentryKey("par.base.sentrybrd", writeBorder)},
        {"sentryperiod", sentryKey("par.base.sentryperiod", intIn(0, 60000))},
        {"sentrydebug", SetParBaseSentryDebug},
    };
    // Needed before routing: SetParBaseMode, SetParBaseSentryDebug and the familyOff leaves write
    // error only on failure, so an old code would otherwise survive a success.
    error = 0;
    return routeLeaf(table, rest, value, error);
}

}  // namespace tolk::remote::set
