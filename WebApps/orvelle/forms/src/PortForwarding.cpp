#include "forms/PortForwarding.h"

#include <cstdint>

#include "util/Validation.h"

namespace orvelle::forms {

namespace {

void ruleFields(const char* prefix, framework::Select& protocol, framework::Numeric& source, widgets::IpAddress& ip,
                framework::Numeric& port) {
    const std::string p = prefix;
    protocol.name("protocol");
    protocol.id(p == "add" ? "cfg_pfwadd_proto" : "cfg_pfw_protocol");
    protocol.add("TCP", "tcp");
    protocol.add("UDP", "udp");
    protocol.selectedId("tcp");
    util::validation::NonEmpty(protocol);
    source.name("sourcePort");
    source.id(p == "add" ? "cfg_pfwadd_src_port" : "cfg_pfw_src_port");
    ip.name("destinationIP");
    ip.id(p == "add" ? "cfg_pfwadd_dest_ip" : "cfg_pfw_dest_ip");
    port.name("destinationPort");
    port.id(p == "add" ? "cfg_pfwadd_dest_port" : "cfg_pfw_dest_port");
    for (framework::Numeric* n : {&source, &port}) {
        // Stored and compared as unsigned 32-bit numbers.
        n->range(0, UINT32_MAX);
        util::validation::NonEmpty(*n);
    }
    util::validation::NonEmpty(ip);
}

}  // namespace

PortForwardingGeneral::PortForwardingGeneral() {
    editing.name("editing");
    editing.value("false");
    row_id.name("rowId");
    add(editing);
    add(row_id);
}

PortForwardingAddRule::PortForwardingAddRule() {
    ruleFields("add", protocol, source_port, destination_ip, destination_port);
    add.name("add");
    add.id("cfg_pfwadd_add");
    add.value("Add Row");
    Base::add(protocol);
    Base::add(source_port);
    Base::add(destination_ip);
    Base::add(destination_port);
    Base::add(add);
}

PortForwardingEditRule::PortForwardingEditRule() {
    ruleFields("edit", protocol, source_port, destination_ip, destination_port);
    protocol_old.name("protocolOld");
    protocol_old.id("cfg_pfw_protocol_old");
    source_port_old.name("sourcePortOld");
    source_port_old.id("cfg_pfw_src_port_old");
    destination_ip_old.name("destinationIPOld");
    destination_ip_old.id("cfg_pfw_dest_ip_old");
    destination_port_old.name("destinationPortOld");
    destination_port_old.id("cfg_pfw_dest_port_old");
    save.name("save");
    save.id("cfg_pfw_save");
    save.value("Save");
    cancel.name("cancel");
    cancel.id("cfg_pfw_cancel");
    cancel.value("Cancel");
    for (framework::Widget* w : std::initializer_list<framework::Widget*>{
             &protocol, &source_port, &destination_ip, &destination_port, &protocol_old, &source_port_old,
             &destination_ip_old, &destination_port_old, &save, &cancel})
        add(*w);
}

}  // namespace orvelle::forms
