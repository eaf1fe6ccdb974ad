// Rover group: which base receiver and antenna description the rover uses, and all ports back to
// command input.
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/setHandlers/SetGroupsB.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"

namespace tolk::remote::set {

namespace {

// "got" (from the base) or "fix" (configured here), exactly.
bool writeBaseChoice(const char* key, const tolk::type& value, int& error) {
    if (value.kind != tolk::type::STRING || (value.str_val() != "got" && value.str_val() != "fix")) {
        error = kWrong2nd;
        return false;
    }
    ConfigUtil::getInstance().setString(key, value.str_val(), true);
    return true;
}

std::string SetParRoverBaseRcvCur(const tolk::type& value, int& error) {
    writeBaseChoice("par.rover.base.rcv.cur", value, error);
    return {};
}

std::string SetParRoverBaseAntCur(const tolk::type& value, int& error) {
    // The PM message carries the base antenna choice.
    if (writeBaseChoice("par.rover.base.ant.cur", value, error)) {
        setOwners().refreshParameterMessage();
    }
    return {};
}

std::string SetParRoverMode(const tolk::type& value, int& error) {
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    if (value.bool_val()) {
        error = zek::tolk::ER_OUT_OF_RANGE;
        return {};
    }
    enumConnectionsCmd();
    return {};
}

}  // namespace

void enumConnectionsCmd(const std::string& key) {
    static ConfigUtil& config = ConfigUtil::getInstance();
    std::vector<std::string> children;
    config.enumerate(key, children);
    if (!children.empty()) {
        for (const auto& child : children) {
            enumConnectionsCmd(fmt::format("{0}.{1}", key, child));
        }
        return;
    }
    const auto dot = key.rfind('.');
    if ((dot == std::string::npos ? key : key.substr(dot + 1)) == "imode") {
        config.setString(key, "cmd", true);
    }
}

void enumConnectionsCmd() {
    enumConnectionsCmd("par.dev");
    ConfigUtil::getInstance().requestReinitialize("");
}

std::string SetParRover(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    // "mode/" keeps its slash: /par/rover/mode alone is no leaf.
    static const ExactTable table{
        {"base/rcv/cur", SetParRoverBaseRcvCur},
        {"base/ant/cur", SetParRoverBaseAntCur},
        {"mode/", SetParRoverMode},
    };
    return routeLeaf(table, rest, value, error);
}

}  // namespace tolk::remote::set
