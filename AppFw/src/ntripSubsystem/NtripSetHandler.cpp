#include "ntripSubsystem/NtripSetHandler.h"

#include <vector>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "ntripSubsystem/NtripFields.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/SetHandlers.h"
#include "tolkInterpreter/TolkPaths.h"

namespace ntrip {

namespace {

bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

// Whether value, written to key, puts only valid fields into field keys. A list goes element by
// element to the key's children, as the generic writer stores it.
bool valueFits(const std::string& key, const tolk::type& value) {
    if (value.kind == tolk::type::LIST) {
        const std::vector<tolk::type> items = value.list_val();
        std::vector<std::string> children;
        ConfigUtil::getInstance().enumerate(key, children);
        for (std::size_t i = 0; i < items.size() && i < children.size(); ++i) {
            if (!valueFits(key + "." + children[i], items[i]))
                return false;
        }
        return true;
    }
    // Numbers and booleans are stored as texts that are always valid fields.
    return value.kind != tolk::type::STRING || !isFieldKey(key) || isValidField(value.str_val());
}

tolk::remote::set::SetGroupHandler handlerUnder(const std::string& group) {
    return [group](const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
        return setNtripValue(tolk::pathToConfigKey(rest.empty() ? group : group + "/" + rest), value, error);
    };
}

}  // namespace

bool isFieldKey(const std::string& key) {
    if (!startsWith(key, "par.ntrip.") && !startsWith(key, "app.ntrip."))
        return false;
    const std::string leaf = key.substr(key.rfind('.') + 1);
    for (const char* name : {"user", "passwd", "mountpt", "name", "msgset"}) {
        if (leaf == name)
            return true;
    }
    return false;
}

std::string setNtripValue(const std::string& key, const tolk::type& value, int& error) {
    if (!key.empty() && !valueFits(key, value)) {
        // The key only: the value may be a password.
        DebugLogger::getInstance().getLogger("tolkRemoteSetCmd").error(
            "set " + key + " refused: a blank, comma, quote or control character cannot go to the module");
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return {};
    }
    // The mode is on or off for the client, or "server" for the server on the same connection: a
    // word the stored "off" alone would refuse.
    if (key == "par.ntrip.mode" && value.kind == tolk::type::STRING) {
        if (value.str_val() != "server") {
            error = zek::tolk::ER_WRONG_2ND_PARAM;
            return {};
        }
        return tolk::remote::set::SetParToXml(key, value, error, true);
    }
    return tolk::remote::set::SetParToXml(key, value, error);
}

void registerSetHandlers() {
    tolk::remote::set::registerSetGroupHandler("ntrip", handlerUnder("/par/ntrip"));
    tolk::remote::set::registerSetGroupHandler("app/ntrip", handlerUnder("/app/ntrip"));
}

}  // namespace ntrip
