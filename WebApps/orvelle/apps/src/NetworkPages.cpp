#include <algorithm>
#include <iterator>

#include "apps/Network.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace orvelle::apps {

namespace {

const char* const kSpeeds[] = {"10Mbs Half duplex", "10Mbs Full duplex", "100Mbs Half duplex", "100Mbs Full duplex"};

}  // namespace

void Network::Ethernet1() {
    data::Ethernet1 record;
    EthernetInternal(record, "Ethernet 1", "net/lan_addr_mode", "net/lan_ipaddr", "net/lan_netmask", "net/lan_gateway",
                     "net/lan_advertise_speed");
    struct Command {
        const char* title;
        const char* command;
        std::size_t limit;
    };
    static const Command commands[] = {
        {"Network Config", "ifconfig", 4096},
        {"Routing", "route -n", 4096},
        {"Wireless Config", "iw dev", 4096},
        {"Network Status", "netstat -an", 8192},
        {"DNS Settings", "cat /etc/resolv.conf", 4096},
        {"PPP Status",
         "/bin/sh -c \"for ii in `/sbin/ifconfig|/bin/grep ppp|/usr/bin/awk '{print $1}'`; do echo $ii; "
         "/usr/sbin/pppstats $ii; done\"",
         4096},
    };
    for (const Command& c : commands)
        record.sections.emplace_back(c.title, util::ShellCommand(c.command, c.limit));
    // The DHCP server's leases in /tmp: read as a board file, never through what another account
    // put at the name.
    record.sections.emplace_back("DHCP Leases",
                                 util::BoardFileText(platform::rooted("/tmp/dhcp.leases"), 4096));
    render("Ethernet1", record);
}

void Network::EthernetInternal(data::Ethernet1& record, const std::string& title, const std::string& modeKey,
                               const std::string& addressKey, const std::string& netmaskKey,
                               const std::string& gatewayKey, const std::string& speedsKey) {
    Prepare(record);
    record.page_title = title + " Configuration";
    record.refresh_interval = 1000;
    record.status_url = StatusUrl();
    forms::Ethernet1& form = record.form;
    if (HttpPost()) {
        for (const char* speed : kSpeeds)
            form.speeds.add(speed, speed);
        if (!ValidateForm(form)) {
            record.message = data::Message::ValidationError();
        } else {
            std::int32_t mask = 0;
            const std::vector<std::string> chosen = form.speeds.selectedIds();
            for (std::size_t i = 0; i < std::size(kSpeeds); ++i)
                if (std::find(chosen.begin(), chosen.end(), kSpeeds[i]) != chosen.end())
                    mask |= 1 << i;
            bool ok = true;
            if (form.address_mode.selectedId() == "static")
                ok = util::Spc::Set(addressKey, form.ip_address.value()) &&
                     util::Spc::Set(gatewayKey, form.gateway.value()) &&
                     util::Spc::Set(netmaskKey, form.netmask.selectedId());
            ok = ok && util::Spc::Set(modeKey, form.address_mode.selectedId()) && util::Spc::Set(speedsKey, static_cast<int>(mask));
            if (ok) {
                record.message = data::Message::OK(title + " settings updated, reboot to take effect", false);
                util::MarkRebootRequired();
                record.reboot_required = util::IsRebootRequired();
            } else {
                record.message = data::Message::SaveError();
            }
        }
    }
    if (HttpGet() || form.address_mode.selectedId() == "dhcp") {
        // A port with no stored mode has no stored address either: it is shown as DHCP, so the
        // page can be saved as it first comes.
        const std::string mode = util::Spc::GetString(modeKey);
        form.address_mode.selectedId(mode.empty() ? "dhcp" : mode);
        form.ip_address.value(util::Spc::GetString(addressKey));
        form.netmask.selectedId(util::Spc::GetString(netmaskKey));
        form.gateway.value(util::Spc::GetString(gatewayKey));
    }
    if (HttpGet()) {
        // Nothing stored: every speed is advertised, as an auto-negotiating port does.
        const std::int32_t mask = util::Spc::Exists(speedsKey) ? util::Spc::GetInt(speedsKey) : 15;
        for (std::size_t i = 0; i < std::size(kSpeeds); ++i)
            form.speeds.add(kSpeeds[i], kSpeeds[i]);
        std::vector<std::string> chosen;
        for (std::size_t i = 0; i < std::size(kSpeeds); ++i)
            if (mask & (1 << i))
                chosen.push_back(kSpeeds[i]);
        form.speeds.selectedIds(chosen);
    }
}

}  // namespace orvelle::apps
