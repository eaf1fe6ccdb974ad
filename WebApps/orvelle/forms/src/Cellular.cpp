#include "forms/Cellular.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/Log.h"
#include "util/Spc.h"
#include "util/Validation.h"

namespace orvelle::forms {

namespace {

const char* const kSaveStyle = "style='font-size: 1.2em;'";

}  // namespace

Cellular::Cellular() {
    enabled.message("Enabled");
    enabled.id("cfg_cell_enabled");
    enabled.name("dialup");
    radio_technology.message("Radio Technology");
    radio_technology.id("cfg_cell_radiotech");
    radio_technology.name("radioTechnology");
    radio_technology.add("GSM/UMTS", "GSM");
    util::validation::NonEmpty(radio_technology);
    roaming.message("Allow Roaming");
    roaming.id("cfg_cell_roam");
    roaming.name("allowRoaming");
    check_receiving.message("Reset On No Data Reception");
    check_receiving.id("cfg_cell_check_receiving");
    check_receiving.name("checkPppReceiving");
    use_sim_pin.message("Use SIM PIN");
    use_sim_pin.id("cfg_cell_use_sim_pin");
    use_sim_pin.name("useSimPin");
    sim_pin.message("SIM PIN");
    sim_pin.id("cfg_cell_sim_pin");
    sim_pin.name("simPin");
    save.name("cellular");
    save.value("Save");
    save.attributes(kSaveStyle);
    save.id("cfg_cell_save");
    add(enabled);
    add(radio_technology);
    add(roaming);
    add(check_receiving);
    add(use_sim_pin);
    add(sim_pin);
    add(save);
}

CellularGprs::CellularGprs() {
    preferred_network.message("Preferred Network");
    preferred_network.id("cfg_cell_preferred_network");
    preferred_network.name("networkMode");
    util::validation::NonEmpty(preferred_network);
    refresh.name("gprsNetwork");
    refresh.value(refresh_label);
    refresh.id("cfg_refresh_network");
    sim_type.message("SIM Type");
    sim_type.id("cfg_cell_sim_type");
    sim_type.name("simType");
    sim_type.attributes("style='background-color:#DCDCDC;' readonly='readonly'");
    apn.message("APN");
    apn.id("cfg_cell_apn");
    apn.name("apn");
    util::validation::NonEmpty(apn);
    username.message("Username");
    username.id("cfg_cell_username");
    username.name("username");
    password.message("Password");
    password.id("cfg_cell_password");
    password.name("password");
    dial_command.message("Dial Command");
    dial_command.id("cfg_cell_gprs_dial_cmd");
    dial_command.name("dialCommand");
    util::validation::NonEmpty(dial_command);
    save.name("gprs");
    save.value("Save");
    save.attributes(kSaveStyle);
    save.id("cfg_cell_gprs_save");

    preferred_network.add(automatic_label, automatic_label);
    // At most 127 characters of the list are read.
    std::string list = util::Spc::GetString(network_operators_key);
    if (list.size() > 127)
        list.resize(127);
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string piece = list.substr(at, comma - at);
        at = comma + 1;
        if (piece.size() < 2 || piece[0] != '"')
            continue;
        const std::size_t close = piece.find('"', 1);
        if (close == std::string::npos)
            continue;
        const std::string id = piece.substr(0, close + 1);
        preferred_network.add("network_" + id, id);
    }
    SelectNetwork();
    add(preferred_network);
    add(refresh);
    add(sim_type);
    add(apn);
    add(username);
    add(password);
    add(dial_command);
    add(save);
}

void CellularGprs::SelectNetwork() {
    std::string selection = automatic_label;
    const std::string mode = util::Spc::GetString(network_mode_key);
    if (!mode.empty()) {
        errno = 0;
        char* end = nullptr;
        const long n = std::strtol(mode.c_str(), &end, 10);
        // A number past 32 bits, or no number at all, keeps the automatic choice.
        const bool number = end != mode.c_str() && errno != ERANGE && n >= INT32_MIN && n <= INT32_MAX;
        if (number && (n == 1 || n == 4)) {
            const std::size_t first = mode.find(',');
            if (first != std::string::npos && std::strtol(mode.c_str() + first + 1, nullptr, 10) == 0) {
                const std::size_t second = mode.find(',', first + 1);
                if (second != std::string::npos && second + 1 < mode.size() && mode[second + 1] == '"')
                    selection = mode.substr(second + 1);
            }
        }
    }
    preferred_network.selectedId(selection);
    if (preferred_network.selectedId() != selection) {
        framework::log::error("gprs", "invalid network configuration '" + selection + "'");
        preferred_network.add("forbidden_" + selection, selection);
        preferred_network.selectedId(selection);
    }
}

CellularCdma::CellularCdma() {
    carrier.message("CDMA Carrier");
    carrier.id("cfg_cell_cdma_carrier");
    carrier.name("currentCarrier");
    carrier.add("Verizon", "verizon");
    carrier.add("Sprint", "sprint");
    carrier.add("Custom", "custom");
    username.message("Username");
    username.id("cfg_cell_username");
    username.name("cdmaUsername");
    password.message("Password");
    password.id("cfg_cell_password");
    password.name("cdmaPassword");
    dial_command.message("Dial Command");
    dial_command.id("cfg_cell_cdma_dial_cmd");
    dial_command.name("cdmaDialCommand");
    util::validation::NonEmpty(dial_command);
    activation_command.message("CDMA Custom Activation Command");
    activation_command.id("cfg_cell_cdma_custom_activation_command");
    activation_command.name("activationCommand");
    activation_response.message("CDMA Custom Activation Response");
    activation_response.id("cfg_cell_cdma_custom_activation_response");
    activation_response.name("activationResponse");
    force_activation.id("cfg_cell_cell_force_activation");
    force_activation.name("forceActivation");
    save.name("cdma");
    save.value("Save");
    save.id("cfg_cell_cdma_save");
    add(carrier);
    add(username);
    add(password);
    add(dial_command);
    add(activation_command);
    add(activation_response);
    add(force_activation);
    add(save);
}

}  // namespace orvelle::forms
