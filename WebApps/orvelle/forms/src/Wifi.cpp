#include "forms/Wifi.h"

#include "util/Utils.h"

namespace orvelle::forms {

const char* const apEnabled = "apEnabled";
const char* const apChannel = "apChannel";
const char* const apTransmitPower = "apTransmitPower";
const char* const apSecurity = "apSecurity";
const char* const apEssId = "apEssId";
const char* const apPassPhrase = "apPassPhrase";
const char* const apCountryCode = "apCountryCode";
const char* const apSubmit = "apSubmit";

namespace {

void countries(framework::Select& select) {
    for (const auto& [code, channels] : util::getCountryChannels())
        select.add(code, code);
}

const char* const kReadOnlyStyle = "style='background-color:#DCDCDC;' readonly='readonly'";

}  // namespace

AccessPoint::AccessPoint() {
    enabled.id("ap_enabled");
    enabled.name(apEnabled);
    enabled.message("Access Point Enabled");
    essid.id("ap_ess_id");
    essid.name(apEssId);
    essid.message("SSID");
    country.id("ap_country_code");
    country.name(apCountryCode);
    country.message("Country Code");
    countries(country);
    country.attributes("onchange='apCountryCodeChange(this)'");
    country_copy.id("ap_country_code_copy");
    country_copy.name(apCountryCode);
    regulatory_domain.id("ap_regulatory_domain");
    regulatory_domain.name("apRegulatoryDomain");
    regulatory_domain.message("Regulatory Domain");
    regulatory_domain.attributes(kReadOnlyStyle);
    security.id("ap_security");
    security.name(apSecurity);
    security.message("Security Type");
    security.add("WPA/WPA2 - Personal", "wpa");
    pass_phrase.id("ap_pass_phrase");
    pass_phrase.name(apPassPhrase);
    pass_phrase.message("Password (length: 8~63)");
    pass_phrase.errorMessage("Invalid length");
    save.id("ap_submit");
    save.name(apSubmit);
    save.value("Save");
    add(enabled);
    add(essid);
    add(country);
    add(country_copy);
    add(regulatory_domain);
    add(security);
    add(pass_phrase);
    add(save);
}

Wlan::Wlan() {
    enabled.id("wlan_enabled");
    enabled.name("wlanEnabled");
    enabled.message("WLAN Enabled");
    essid.id("wlan_ess_id");
    essid.name("wlanEssId");
    essid.message("SSID");
    country.id("wlan_country_code");
    country.name("wlanCountryCode");
    country.message("Country Code");
    countries(country);
    country_copy.id("wlan_country_code_copy");
    country_copy.name("wlanCountryCode");
    regulatory_domain.id("wlan_regulatory_domain");
    regulatory_domain.name("wlanRegulatoryDomain");
    regulatory_domain.message("Regulatory Domain");
    regulatory_domain.attributes(kReadOnlyStyle);
    security.id("wlan_security");
    security.name("wlanSecurity");
    security.message("Security Type");
    security.add("None", "none");
    security.add("WPA/WPA2 - Personal", "wpa");
    security.add("WPA/WPA2 - Enterprise", "wpa_eap");
    security.attributes("onchange='wlanSecurityChange()'");
    identity.id("wlan_identity");
    identity.name("wlanIdentity");
    identity.message("Username");
    pass_phrase.id("wlan_pass_phrase");
    pass_phrase.name("wlanPassPhrase");
    pass_phrase.message("Password");
    pass_phrase.errorMessage("Invalid length, minimum 8 if security type is not 'None'");
    quenda.id("wlan_quenda");
    quenda.name("wlanQuenda");
    quenda.message("Allow Quenda connection");
    save.id("wlan_submit");
    save.name("wlanSubmit");
    save.value("Save");
    add(enabled);
    add(essid);
    add(country);
    add(country_copy);
    add(regulatory_domain);
    add(security);
    add(identity);
    add(pass_phrase);
    add(quenda);
    add(save);
}

}  // namespace orvelle::forms
