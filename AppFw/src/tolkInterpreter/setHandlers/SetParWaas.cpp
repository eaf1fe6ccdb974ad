// SBAS group: the module's SBAS correction mode (0 operational, 2 test); the module keeps it.
#include <functional>
#include <unordered_map>
#include <vector>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "tolkInterpreter/setHandlers/SetGroupsB.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"

namespace tolk::remote::set {

namespace {

std::string sbasMode(const tolk::type& value, int& error, const char* caller) {
    if (value.kind != tolk::type::INT) {
        error = kWrong2nd;
        return {};
    }
    const int mode = value.int_val();
    if (mode < 0 || mode > 99) {
        error = kWrong2nd;
        return {};
    }
    if (mode != 0 && mode != 2) {
        return {};  // values the module has no mode for: accepted, nothing sent
    }
    const std::string command = mode == 0 ? "ssbc,,Operational" : "ssbc,,Test";
    std::vector<std::string> replies;
    if (SendMosaicCommand(command, replies) != 0 || replies.size() < 2) {
        setLog().error(
            fmt::format("tolk::remote::set::{}(): Mosaic does not support command option", caller));
        setLog().error(fmt::format("command: {}", command));
        error = zek::tolk::ER_NOT_SUPPORTED;
    }
    return {};
}

std::string SetParWaasInstead(const std::string&, TermFeedbackIF&, const tolk::type& value, int& error) {
    return sbasMode(value, error, "SetParRawWaasInstead");
}

std::string SetParWaasMsg0as(const std::string&, TermFeedbackIF&, const tolk::type& value, int& error) {
    return sbasMode(value, error, "SetParRawWaasMsg0as");
}

std::string waasNotSupported(const std::string& rest, TermFeedbackIF& term, const tolk::type& value,
                             int& error) {
    return SetNotSupported(rest, term, value, error);
}

}  // namespace

std::string SetParWaas(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error) {
    using WaasLeaf = std::function<std::string(const std::string&, TermFeedbackIF&, const tolk::type&, int&)>;
    // Both prefixes reach the module's one SBAS mode; there is no "2/msg0as".
    static const std::unordered_map<std::string, WaasLeaf> table{
        {"1/instead0", SetParWaasInstead}, {"2/instead0", SetParWaasInstead}, {"1/msg0as", SetParWaasMsg0as},
        {"1/ion", waasNotSupported},       {"2/ion", waasNotSupported},
    };
    const auto it = table.find(rest);
    if (it == table.end()) {
        error = kWrong1st;
        return {};
    }
    return it->second(rest, term, value, error);
}

}  // namespace tolk::remote::set
