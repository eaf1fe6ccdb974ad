// Button, command-prefix, CMR and IMU groups.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"

namespace tolk::remote::set {

std::string SetParButton(const std::string&, TermFeedbackIF&, tolk::type value, int& error) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (isBool(value)) {
        config.setBool("par.button.auto", value.bool_val(), true);
    } else if (value.kind == tolk::type::STRING) {
        config.setString("par.button.auto", value.str_val(), true);
    } else {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
    }
    return {};
}

std::string SetParCmd(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    static const std::regex letter("pre/([a-n])");
    static const std::regex prefix(R"(^[a-zA-Z0-9_\-\.+#\^~=\[\]\$\*!?]{0,20}$)");
    std::smatch found;
    if (!std::regex_search(rest, found, letter)) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    if (value.kind != tolk::type::STRING) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return {};
    }
    const std::string text = value.str_val();
    if (!std::regex_match(text, prefix) || setOwners().setLogPrefix(found[1].str(), text) != 0) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
    }
    return {};
}

std::string SetParCmrBaseStid(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::INT) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return {};
    }
    const int id = value.int_val();
    if (id < 0 || id > 31) {
        setLog().error("tolk::remote::set::SetParCmrBaseStid(): Parameter value out of range");
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    const std::string command = fmt::format("sc2f, {}", id);
    std::vector<std::string> replies;
    if (SendMosaicCommand(command, replies) != 0 || replies.empty()) {
        setLog().error("tolk::remote::set::SetParCmrBaseStid(): Mosaic command execution failed");
        setLog().error("command: " + command);
        error = zek::tolk::ER_NOT_SUPPORTED;
        return {};
    }
    error = 0;
    return {};
}

std::string SetParCmrBaseDesc(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::LIST || value.list_val().size() != 3) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return {};
    }
    const auto items = value.list_val();
    const std::string first = items[0].to_string();
    const std::string second = items[1].to_string();
    const std::string third = items[2].to_string();
    if (first.size() > 8 || second.size() > 16 || third.size() > 50) {
        setLog().error("SetParCmrBaseDesc(): One or more fields exceed allowed length");
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return {};
    }
    // The fields travel quoted and are stored quoted: a comma, quote or control character
    // would split them.
    for (const auto* field : {&first, &second, &third}) {
        if (field->find_first_of(",\"") != std::string::npos || hasControl(*field)) {
            setLog().error("SetParCmrBaseDesc(): a field holds a comma, quote or control character");
            error = zek::tolk::ER_WRONG_2ND_PARAM;
            return {};
        }
    }
    std::vector<std::string> replies;
    const std::string command = fmt::format("sc2m, \"{}\", \"{}\", \"{}\"", first, third, second);
    if (SendMosaicCommand(command, replies) != 0 || replies.empty()) {
        error = zek::tolk::ER_NOT_SUPPORTED;
        return {};
    }
    ConfigUtil::getInstance().setString("par.cmr.base.desc",
                                        fmt::format("{{\"{}\",\"{}\",\"{}\"}}", first, second, third), true);
    error = 0;
    return {};
}

std::string SetParCmr(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    static const LeafTable table{{"base/stid", SetParCmrBaseStid}, {"base/desc", SetParCmrBaseDesc}};
    error = 0;
    return routeLeaf(table, rest, value, error);
}

}  // namespace tolk::remote::set
