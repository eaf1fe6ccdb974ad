#pragma once

#include <cstdint>
#include <string>

#include "data/Base.h"
#include "forms/Wifi.h"

namespace orvelle::data {

// What both Wi-Fi pages show of the country and the regulatory region.
struct WifiCommon {
    WifiCommon();
    std::string country = "global(00)";
    bool country_read_only = false;
    std::string regulatory_domain;
};

class AccessPoint : public BaseTabbed, public WifiCommon {
  public:
    forms::AccessPoint form;
    bool enabled = false;
    std::string channel = "1:2412";
    std::string security = "wpa";
    std::string essid;
    std::string psk;
    bool channel_read_only = false;
    bool no_auto_channel = false;
    bool on_5ghz = false;
    std::uint32_t refresh_interval = 1000;
    std::string status_url;
};

class Wlan : public BaseTabbed, public WifiCommon {
  public:
    forms::Wlan form;
    bool enabled = false;
    std::string essid;
    std::string security;
    std::string psk;
    std::string identity;
    std::string eap_password;
    bool allow_quenda = false;
    std::uint32_t refresh_interval = 1000;
    std::string status_url;
};

}  // namespace orvelle::data
