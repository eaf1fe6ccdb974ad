#include "forms/TimeAndDns.h"

namespace orvelle::forms {

namespace {

void field(framework::Widget& w, const char* name, const char* label, const char* id) {
    w.name(name);
    w.message(label);
    if (*id)
        w.id(id);
}

}  // namespace

Ntpd::Ntpd() {
    field(enabled, "ntpdEnabled", "Allow ntpd", "ntpd_enabled");
    field(server0, "server0", "Server 0 Address", "cfg_ntpd_server0");
    field(server1, "server1", "Server 1 Address", "cfg_ntpd_server1");
    field(server2, "server2", "Server 2 Address", "cfg_ntpd_server2");
    field(server3, "server3", "Server 3 Address", "cfg_ntpd_server3");
    save.name("submit");
    save.value("Save");
    save.id("cfg_ntpd_save");
    for (framework::Widget* w :
         std::initializer_list<framework::Widget*>{&enabled, &server0, &server1, &server2, &server3, &save})
        add(*w);
}

NtpManualSync::NtpManualSync() {
    sync.name("submit");
    sync.value("Jump system time");
    sync.id("status_ntp_manual_sync");
    add(sync);
}

DNSServer::DNSServer() {
    field(preferred, "dnsServer0", "Preferred DNS Server", "cfg_eth1_dns0");
    field(alternate, "dnsServer1", "Alternate DNS Server", "cfg_eth1_dns1");
    field(suffix, "dnsSuffix", "DNS Suffix", "cfg_eth1_dnssfx");
    field(append, "isAppend", "Append to System DNS Configuration", "");
    save.name("saveButton");
    save.value("Save");
    save.id("cfg_eth1_save");
    for (framework::Widget* w :
         std::initializer_list<framework::Widget*>{&preferred, &alternate, &suffix, &append, &save})
        add(*w);
}

}  // namespace orvelle::forms
