#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "data/Base.h"
#include "forms/PortForwarding.h"

namespace orvelle::data {

// A rule's identity: TCP (0) rules first, then UDP, each by source port.
struct PortForwardingKey {
    std::uint32_t protocol = 0;
    std::uint32_t source_port = 0;
    bool operator<(const PortForwardingKey& other) const {
        return protocol != other.protocol ? protocol < other.protocol : source_port < other.source_port;
    }
};

struct PortForwardingEntry {
    std::string destination_ip;
    std::uint32_t destination_port = 0;
};

using PortForwardingRules = std::map<PortForwardingKey, PortForwardingEntry>;

class PortForwarding : public BaseTabbed {
  public:
    PortForwardingRules preset_rules;
    PortForwardingRules user_rules;
    forms::PortForwardingEditRule edit_rule_form;
    forms::PortForwardingAddRule add_rule_form;
    forms::PortForwardingGeneral general_form;
    std::uint32_t refresh_interval = 1000;
    std::string status_url;
};

}  // namespace orvelle::data
