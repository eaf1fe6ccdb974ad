#include <cstdlib>
#include <cstring>

#include "apps/Network.h"
#include "data/Wifi.h"
#include "framework/Log.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace orvelle::apps {

namespace {

const char* const kInvalidStyle = "style='border-color:red'";

// A board script run through the shell with its one argument; its exit status.
int runScript(const std::string& script, const std::string& argument) {
    const int status = platform::commandRunner().runShell(platform::shellQuote(platform::rooted(script)) + " " + argument);
    return status < 0 ? 255 : status;
}

// The country to show: the stored one when the channel database lists it, else the database's
// first; an empty database keeps the stored value.
bool substituteCountry(std::string& country) {
    const util::CountryChannels& table = util::getCountryChannels();
    if (table.empty() || (!country.empty() && table.count(country)))
        return false;
    country = table.begin()->first;
    return true;
}

template <class Record>
void showCountry(Record& r) {
    r.form.country.selectedId(r.country);
    r.form.country_copy.value(r.country);
    r.form.regulatory_domain.value(r.regulatory_domain);
}

template <class Record>
void titled(Record& r, const char* title, const std::string& statusUrl) {
    r.page_title = title;
    r.refresh_interval = 1000;
    r.status_url = statusUrl;
}

// The switch posted off: stored as "no" only when it was on.
template <class Record>
bool switchOff(Record& r, const char* key) {
    if (!r.enabled)
        return true;
    r.enabled = false;
    return util::Spc::Set(key, "no");
}

// The network script's failure, by the error text of its exit status.
void scriptFailed(data::Message& message, const char* what, int status) {
    const std::string text = std::string("Failed to configure ") + what + ". Error '" + std::strerror(status) + "'";
    framework::log::error("orvelle", text);
    message = data::Message::Error(text, false);
}

bool validPassPhrase(const std::string& p) {
    return p.size() >= 8 && p.size() <= 63;
}

}  // namespace

void Network::AccessPoint() {
    util::Spc::FlushReadCache();
    data::AccessPoint record;
    Prepare(record);
    titled(record, "Config Access Point", StatusUrl());
    record.enabled = util::Spc::GetString("net/wifi/ap/enabled") == "yes";
    record.channel = util::Spc::GetString("net/wifi/ap/channel");
    record.essid = util::Spc::GetString("net/wifi/ap/essid");
    record.country = util::Spc::GetString("net/wifi/country");
    record.psk = util::Spc::GetString("net/wifi/ap/wpa_psk");
    record.security = "wpa";
    if (util::Spc::GetString("net/wifi/vendor") == "laird") {
        record.no_auto_channel = true;
        if (util::Spc::GetString("net/wifi/client/enabled") == "yes") {
            record.channel_read_only = true;
            record.on_5ghz = std::atoi(record.channel.c_str()) > 35;
        }
    }
    const bool substituted = substituteCountry(record.country);
    forms::AccessPoint& form = record.form;
    form.security.selectedId("wpa");
    if (HttpPost()) {
        bool ok = false, switchedOn = false;
        if (!ValidateForm(form)) {
            record.message = data::Message::ValidationError();
        } else if (!form.enabled.value()) {
            ok = switchOff(record, "net/wifi/ap/enabled");
        } else if (record.on_5ghz) {
            const std::string text = "Failed. Cannot enable Laird AP when WLAN is on 5GHz";
            framework::log::error("orvelle", text);
            record.message = data::Message::Error(text, false);
        } else {
            const std::string ssid = form.essid.value();
            const std::string phrase = form.pass_phrase.value();
            const bool keep = phrase.empty() && ssid == record.essid && record.psk.size() >= 64;
            if (!keep && !validPassPhrase(phrase)) {
                record.essid = ssid;
                form.pass_phrase.valid(false);
                form.pass_phrase.attributes(kInvalidStyle);
                record.message = data::Message::ValidationError();
            } else {
                ok = true;
                if (!keep) {
                    if (ssid != record.essid) {
                        record.essid = ssid;
                        ok = util::Spc::Set("net/wifi/ap/essid", ssid);
                    }
                    const std::string psk = util::getPsk(record.essid, phrase);
                    if (ok && psk != record.psk) {
                        record.psk = psk;
                        ok = util::Spc::Set("net/wifi/ap/wpa_psk", psk);
                    }
                }
                if (ok && !record.enabled) {
                    record.enabled = true;
                    switchedOn = true;
                    ok = util::Spc::Set("net/wifi/ap/enabled", "yes");
                }
                const std::string channel = HttpPost(forms::apChannel);
                if (ok && channel != record.channel) {
                    record.channel = channel;
                    ok = util::Spc::Set("net/wifi/ap/channel", channel);
                }
                const std::string country = form.country_copy.value();
                if (ok && (substituted || country != record.country)) {
                    record.country = country;
                    ok = util::Spc::Set("net/wifi/country", country);
                }
            }
        }
        form.enabled.value(record.enabled);
        form.essid.value(record.essid);
        showCountry(record);
        if (ok) {
            form.pass_phrase.value(std::string());
            record.message = data::Message::OK("Configuration saved successfully", false);
            const int status = runScript("/etc/init.d/network_funcs.sh", "wifi_ap");
            if (status != 0) {
                if (switchedOn) {
                    record.enabled = false;
                    form.enabled.value(false);
                }
                scriptFailed(record.message, "access point", status);
            }
        } else if (record.message.BoxClass().empty()) {
            record.message = data::Message::SaveError();
        }
    }
    if (HttpGet()) {
        form.enabled.value(record.enabled);
        form.essid.value(record.essid);
        showCountry(record);
        form.pass_phrase.value(std::string());
    }
    render("AccessPoint", record);
}

void Network::Wlan() {
    data::Wlan record;
    Prepare(record);
    titled(record, "Config WLAN", StatusUrl());
    record.enabled = util::Spc::GetString("net/wifi/client/enabled") == "yes";
    record.essid = util::Spc::GetString("net/wifi/client/essid");
    record.identity = util::Spc::GetString("net/wifi/client/eap/identity");
    record.eap_password = util::Spc::GetString("net/wifi/client/eap/password");
    record.country = util::Spc::GetString("net/wifi/country");
    substituteCountry(record.country);
    record.security = util::Spc::GetString("net/wifi/client/security");
    if (record.security.empty())
        record.security = "none";
    record.allow_quenda = util::Spc::GetString("net/wifi/client/quenda") == "yes";
    forms::Wlan& form = record.form;
    const auto show = [&] {
        form.enabled.value(record.enabled);
        form.essid.value(record.essid);
        form.identity.value(record.identity);
        showCountry(record);
        form.security.selectedId(record.security);
        form.quenda.value(record.allow_quenda);
    };
    if (HttpPost()) {
        bool ok = false;
        if (!ValidateForm(form)) {
            record.message = data::Message::ValidationError();
        } else if (!form.enabled.value()) {
            ok = switchOff(record, "net/wifi/client/enabled");
        } else {
            const std::string ssid = form.essid.value();
            const std::string security = form.security.selectedId();
            const std::string password = form.pass_phrase.value();
            record.psk = util::Spc::GetString("net/wifi/client/wpa_psk");
            framework::Widget* refused = nullptr;
            ok = true;
            if (security == "none") {
                if (!record.psk.empty()) {
                    record.psk.clear();
                    ok = util::Spc::Set("net/wifi/client/wpa_psk", "");
                }
            } else if (security == "wpa") {
                const bool keep = password.empty() && ssid == record.essid && record.psk.size() >= 64;
                if (!keep && !validPassPhrase(password)) {
                    refused = &form.pass_phrase;
                } else if (!keep) {
                    if (ssid != record.essid) {
                        record.essid = ssid;
                        ok = util::Spc::Set("net/wifi/client/essid", ssid);
                    }
                    const std::string psk = util::getPsk(record.essid, password);
                    if (ok && psk != record.psk) {
                        record.psk = psk;
                        ok = util::Spc::Set("net/wifi/client/wpa_psk", psk);
                        form.pass_phrase.value(std::string());
                    }
                }
            } else {
                const std::string user = form.identity.value();
                if (user.empty()) {
                    refused = &form.identity;
                } else if (password.empty() && record.eap_password.empty()) {
                    refused = &form.pass_phrase;
                } else {
                    if (!password.empty()) {
                        record.eap_password = util::getNtPasswordHash(password);
                        ok = util::Spc::Set("net/wifi/client/eap/password", record.eap_password);
                    }
                    if (ok && user != record.identity) {
                        record.identity = user;
                        ok = util::Spc::Set("net/wifi/client/eap/identity", user);
                    }
                }
            }
            if (refused) {
                ok = false;
                record.security = security;
                record.essid = ssid;
                refused->valid(false);
                refused->attributes(kInvalidStyle);
                record.message = data::Message::ValidationError();
            }
            const auto update = [&](std::string& field, const std::string& value, const char* key) {
                if (ok && value != field) {
                    field = value;
                    ok = util::Spc::Set(key, value);
                }
            };
            update(record.security, security, "net/wifi/client/security");
            if (ok && !record.enabled) {
                record.enabled = true;
                ok = util::Spc::Set("net/wifi/client/enabled", "yes");
            }
            update(record.essid, ssid, "net/wifi/client/essid");
            update(record.country, form.country_copy.value(), "net/wifi/country");
            if (ok && form.quenda.value() != record.allow_quenda) {
                record.allow_quenda = form.quenda.value();
                ok = util::Spc::Set("net/wifi/client/quenda", record.allow_quenda ? "yes" : "no");
            }
        }
        show();
        if (ok) {
            form.pass_phrase.value(std::string());
            record.message = data::Message::OK("Configuration saved successfully", false);
            const int status = runScript("/etc/init.d/network_funcs.sh", "wifi_client");
            runScript("/etc/nat_setup.sh", "wlan");
            if (status != 0)
                scriptFailed(record.message, "WLAN client", status);
        } else if (record.message.BoxClass().empty()) {
            record.message = data::Message::SaveError();
        }
    }
    if (HttpGet())
        show();
    render("Wlan", record);
}

}  // namespace orvelle::apps
