#pragma once

#include "forms/Base.h"

namespace orvelle::forms {

// The names the Wi-Fi forms and their views share.
extern const char* const apEnabled;
extern const char* const apChannel;
extern const char* const apTransmitPower;
extern const char* const apSecurity;
extern const char* const apEssId;
extern const char* const apPassPhrase;
extern const char* const apCountryCode;
extern const char* const apSubmit;

// The receiver's own access point: switch, SSID, country (a select and its hidden copy under one
// name), security and pass phrase. The channel is the view's own select.
class AccessPoint : public Base {
  public:
    AccessPoint();
    framework::Checkbox enabled;
    framework::Text essid;
    framework::Select country;
    framework::Hidden country_copy;
    framework::Text regulatory_domain;
    framework::Select security;
    framework::Password pass_phrase;
    framework::Submit save;
};

// The Wi-Fi client: switch, SSID, country, security with a pass phrase or an Enterprise login, and
// the Quenda switch.
class Wlan : public Base {
  public:
    Wlan();
    framework::Checkbox enabled;
    framework::Text essid;
    framework::Select country;
    framework::Hidden country_copy;
    framework::Text regulatory_domain;
    framework::Select security;
    framework::Text identity;
    framework::Password pass_phrase;
    framework::Checkbox quenda;
    framework::Submit save;
};

}  // namespace orvelle::forms
