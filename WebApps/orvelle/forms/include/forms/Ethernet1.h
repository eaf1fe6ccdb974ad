#pragma once

#include "forms/Base.h"
#include "widgets/IpAddress.h"

namespace orvelle::forms {

// The wired port's address mode, address, netmask, gateway and advertised speeds.
class Ethernet1 : public Base {
  public:
    Ethernet1();
    // In DHCP mode the address fields may be empty.
    bool validate() override;
    framework::Select address_mode;
    widgets::IpAddress ip_address;
    framework::Select netmask;
    widgets::IpAddress gateway;
    framework::SelectMultiple speeds;
    framework::Submit save;
};

}  // namespace orvelle::forms
