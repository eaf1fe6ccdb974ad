#include "apps/Network.h"
#include "data/Cellular.h"
#include "util/Spc.h"

namespace orvelle::apps {

namespace {

const char* const kDisabled = " disabled='disabled'";

std::string yesNo(bool on) {
    return on ? "yes" : "no";
}

// The SIM Type text and the key prefix of the inserted SIM's operator preset.
struct Preset {
    const char* simType;
    const char* label;
    const char* prefix;
};
constexpr Preset kPresets[] = {
    {"sif", "SIF", "gprs/sif/"},
    {"att", "AT&T", "gprs/att/"},
};

}  // namespace

void Network::Cellular() {
    data::Cellular record;
    Prepare(record);
    record.page_title = "Cellular Port Configuration";
    record.status_url = StatusUrl();
    record.active_tab = 0;
    forms::Cellular& config = record.cellular;
    forms::CellularGprs& gprs = record.gprs;
    forms::CellularCdma& cdma = record.cdma;

    // The stored values, before any POST is looked at. The PIN and the passwords are never put in
    // the page: their fields stay empty, and an empty field keeps what is stored.
    config.enabled.value(util::Spc::GetString("serial/port/gprs/function") == "gprs_dialup");
    config.radio_technology.selectedId(util::Spc::GetString("cellular/radio_technology"));
    config.roaming.value(util::Spc::GetString("cellular/allow_roaming") == "yes");
    config.check_receiving.value(util::Spc::GetString("cellular/check_ppp_receiving") == "yes");
    config.use_sim_pin.value(util::Spc::GetString("cellular/use_sim_pin") == "yes");
    gprs.SelectNetwork();
    const std::string simType = util::Spc::GetString("gprs/sim_type");
    std::string label = "Unknown", prefix = "gprs/";
    for (const Preset& p : kPresets) {
        if (simType == p.simType) {
            label = p.label;
            prefix = p.prefix;
            break;
        }
    }
    gprs.sim_type.value(label);
    const std::string apnKey = prefix + "apn", userKey = prefix + "username", passwordKey = prefix + "password";
    gprs.apn.value(util::Spc::GetString(apnKey));
    gprs.username.value(util::Spc::GetString(userKey));
    if (util::Spc::GetString(gprs.network_refresh_key) == "yes")
        gprs.refresh.value(gprs.refreshing_label);
    gprs.dial_command.value(util::Spc::GetString("gprs/dial_command"));
    cdma.carrier.selectedId(util::Spc::GetString("cdma/current_carrier"));
    cdma.username.value(util::Spc::GetString("cdma/username"));
    cdma.dial_command.value(util::Spc::GetString("cdma/dial_command"));
    cdma.force_activation.value(false);
    cdma.activation_command.value(util::Spc::GetString("cdma/custom/activation_command"));
    cdma.activation_response.value(util::Spc::GetString("cdma/custom/activation_response"));

    if (HttpPost()) {
        if (HttpPost("cellular") == "Save") {
            record.active_tab = 0;
            if (!ValidateForm(config)) {
                record.message = data::Message::ValidationError();
            } else {
                const bool ok =
                    util::Spc::Set("serial/port/gprs/function", config.enabled.value() ? "gprs_dialup" : "none") &&
                    util::Spc::Set("cellular/radio_technology", config.radio_technology.selectedId()) &&
                    util::Spc::Set("cellular/allow_roaming", yesNo(config.roaming.value())) &&
                    util::Spc::Set("cellular/check_ppp_receiving", yesNo(config.check_receiving.value())) &&
                    util::Spc::Set("cellular/use_sim_pin", yesNo(config.use_sim_pin.value()));
                // An empty PIN keeps the stored one: the field never shows it, so an untouched
                // field posts nothing.
                const std::string pin = config.sim_pin.value();
                bool saved = ok;
                if (ok && config.use_sim_pin.value() && !pin.empty())
                    saved = util::Spc::Set("cellular/sim_pin", pin);
                record.message = saved ? data::Message::SaveOK() : data::Message::SaveError();
            }
            config.sim_pin.value(std::string());
        } else if (HttpPost("gprs") == "Save") {
            record.active_tab = 1;
            if (!ValidateForm(gprs)) {
                record.message = data::Message::ValidationError();
            } else {
                // An empty password keeps the stored one, unless the user name is cleared too.
                const std::string password = gprs.password.value();
                const bool keepPassword = password.empty() && !gprs.username.value().empty();
                const bool ok = util::Spc::Set(apnKey, gprs.apn.value()) &&
                                util::Spc::Set(userKey, gprs.username.value()) &&
                                (keepPassword || util::Spc::Set(passwordKey, password)) &&
                                util::Spc::Set("gprs/dial_command", gprs.dial_command.value());
                if (!ok) {
                    record.message = data::Message::SaveError();
                } else {
                    const std::string chosen = gprs.preferred_network.selectedId();
                    const std::string mode = chosen == gprs.automatic_label ? "0" : "1,0," + chosen;
                    record.message = util::Spc::Set(gprs.network_mode_key, mode) ? data::Message::SaveOK()
                                                                                 : data::Message::SaveError();
                }
            }
            gprs.password.value(std::string());
            gprs.sim_type.value(label);  // shown only, never taken from the post
        } else if (HttpPost("gprsNetwork") == gprs.refresh_label) {
            if (!util::Spc::Set(gprs.network_refresh_key, "yes")) {
                record.active_tab = 1;
                record.message = data::Message::SaveError();
            } else {
                gprs.refresh.value(gprs.refreshing_label);
                config.save.attributes(config.save.attributes() + kDisabled);
                gprs.save.attributes(gprs.save.attributes() + kDisabled);
                record.active_tab = 2;
                record.message = data::Message::SaveOK();
            }
        } else if (HttpPost("gprsNetwork") == gprs.refreshing_label) {
            record.active_tab = 1;
            if (!util::Spc::Set(gprs.network_refresh_key, "no"))
                record.message = data::Message::SaveError();
            else
                gprs.refresh.value(gprs.refresh_label);
        } else if (HttpPost("cdma") == "Save") {
            record.active_tab = 2;
            if (!ValidateForm(cdma)) {
                record.message = data::Message::ValidationError();
            } else {
                const std::string password = cdma.password.value();
                const bool keepPassword = password.empty() && !cdma.username.value().empty();
                bool ok = util::Spc::Set("cdma/current_carrier", cdma.carrier.selectedId()) &&
                          util::Spc::Set("cdma/username", cdma.username.value()) &&
                          (keepPassword || util::Spc::Set("cdma/password", password)) &&
                          util::Spc::Set("cdma/dial_command", cdma.dial_command.value()) &&
                          util::Spc::Set("cdma/custom/activation_command", cdma.activation_command.value()) &&
                          util::Spc::Set("cdma/custom/activation_response", cdma.activation_response.value());
                if (cdma.force_activation.value()) {
                    ok = ok && util::Spc::Set("cdma/force_activation", "yes");
                    cdma.force_activation.value(false);
                }
                record.message = ok ? data::Message::SaveOK() : data::Message::SaveError();
            }
            cdma.password.value(std::string());
        } else {
            record.message = data::Message::ValidationError();
        }
    }
    render("Cellular", record);
}

}  // namespace orvelle::apps
