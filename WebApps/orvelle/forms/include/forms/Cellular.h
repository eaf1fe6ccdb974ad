#pragma once

#include <string>

#include "forms/Base.h"

namespace orvelle::forms {

// The Configuration tab: dial-up, radio technology, roaming, reset on no data and the SIM PIN.
class Cellular : public Base {
  public:
    Cellular();
    framework::Checkbox enabled;
    framework::Select radio_technology;
    framework::Checkbox check_receiving;
    framework::Checkbox roaming;
    framework::Checkbox use_sim_pin;
    framework::Password sim_pin;
    framework::Submit save;
};

// The Gprs tab: the preferred operator (with the scan button), the SIM's operator preset and the
// dial command.
class CellularGprs : public Base {
  public:
    CellularGprs();
    // Selects the preferred network from the stored operator-selection value (mode, format,
    // operator as AT+COPS takes them); an operator that is not listed is added as "forbidden_".
    void SelectNetwork();

    const std::string network_mode_key = "gprs/network/mode";
    const std::string network_operators_key = "gprs/network/operators";
    const std::string network_refresh_key = "gprs/network/refresh";
    const std::string automatic_label = "Automatic";
    const std::string refresh_label = "Refresh";
    const std::string refreshing_label = "Refreshing (click to cancel)";

    framework::Select preferred_network;
    framework::Submit refresh;
    framework::Text sim_type;
    framework::Text apn;
    framework::Text username;
    framework::Password password;
    framework::Text dial_command;
    framework::Submit save;
};

// Loaded and saved when posted; no tab shows it.
class CellularCdma : public Base {
  public:
    CellularCdma();
    framework::Select carrier;
    framework::Text username;
    framework::Password password;
    framework::Text dial_command;
    framework::Text activation_command;
    framework::Text activation_response;
    framework::Checkbox force_activation;
    framework::Submit save;
};

}  // namespace orvelle::forms
