#pragma once

#include "forms/Base.h"
#include "widgets/IpAddress.h"

namespace orvelle::forms {

// Posted with every rule row: whether a row is open for editing, and which row asks.
class PortForwardingGeneral : public Base {
  public:
    PortForwardingGeneral();
    framework::Hidden editing;
    framework::Hidden row_id;
};

class PortForwardingAddRule : public Base {
  public:
    PortForwardingAddRule();
    framework::Select protocol;
    framework::Numeric source_port;
    widgets::IpAddress destination_ip;
    framework::Numeric destination_port;
    framework::Submit add;
};

class PortForwardingEditRule : public Base {
  public:
    PortForwardingEditRule();
    framework::Select protocol;
    framework::Numeric source_port;
    widgets::IpAddress destination_ip;
    framework::Numeric destination_port;
    framework::Hidden protocol_old;
    framework::Hidden source_port_old;
    framework::Hidden destination_ip_old;
    framework::Hidden destination_port_old;
    framework::Submit save;
    framework::Submit cancel;
};

}  // namespace orvelle::forms
