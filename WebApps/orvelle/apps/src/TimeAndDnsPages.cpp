#include "apps/Network.h"
#include "data/TimeAndDns.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace orvelle::apps {

namespace {

const char* const kNtpServers[] = {"system/ntpd/servers/0", "system/ntpd/servers/1", "system/ntpd/servers/2",
                                   "system/ntpd/servers/3"};

void ntpScript(const char* action) {
    platform::commandRunner().runShell(platform::shellQuote(platform::rooted("/etc/init.d/ntpd")) + " " + action +
                                       " > /dev/null");
}

}  // namespace

void Network::Ntpd() {
    data::Ntpd record;
    Prepare(record);
    record.page_title = "NTP Servers";
    record.refresh_interval = 1000;
    record.status_url = StatusUrl();
    forms::Ntpd& form = record.form;
    framework::Text* const servers[] = {&form.server0, &form.server1, &form.server2, &form.server3};
    if (HttpPost()) {
        const std::string submit = HttpPost("submit");
        if (submit == "Save") {
            record.active_tab = 0;
            if (!ValidateForm(form)) {
                record.message = data::Message::ValidationError();
            } else {
                ntpScript("stop");
                bool ok = util::Spc::Set("system/ntpd/enabled", form.enabled.value() ? "yes" : "no");
                for (std::size_t i = 0; ok && i < std::size(kNtpServers); ++i)
                    ok = util::Spc::Set(kNtpServers[i], servers[i]->value());
                record.message = ok ? data::Message::SaveOK() : data::Message::SaveError();
                ntpScript("start");
            }
        } else if (submit == "Jump system time") {
            record.active_tab = 1;
            platform::commandRunner().runShell(platform::shellQuote(platform::rooted("/usr/bin/chronyc")) + " online");
        }
    }
    // The page shows what the store holds, also after a post.
    form.enabled.value(util::Spc::GetString("system/ntpd/enabled") == "yes");
    for (std::size_t i = 0; i < std::size(kNtpServers); ++i)
        servers[i]->value(util::Spc::GetString(kNtpServers[i]));
    render("Ntpd", record);
}

void Network::DNSServer() {
    data::DNSServer record;
    Prepare(record);
    record.page_title = "Custom DNS Servers";
    record.refresh_interval = 1000;
    record.status_url = StatusUrl();
    forms::DNSServer& form = record.form;
    if (HttpPost()) {
        if (!ValidateForm(form)) {
            record.message = data::Message::ValidationError();
        } else if (util::Spc::Set("net/lan_dns1", form.preferred.value()) &&
                   util::Spc::Set("net/lan_dns2", form.alternate.value()) &&
                   util::Spc::Set("net/lan_dns_suffix", form.suffix.value()) &&
                   util::Spc::Set("net/lan_dns_is_append", form.append.value() ? "yes" : "no")) {
            record.message = data::Message::OK("DNS server settings updated, reboot to take effect", false);
            util::MarkRebootRequired();
            record.reboot_required = util::IsRebootRequired();
        } else {
            record.message = data::Message::SaveError();
        }
    } else {
        form.preferred.value(util::Spc::GetString("net/lan_dns1"));
        form.alternate.value(util::Spc::GetString("net/lan_dns2"));
        form.suffix.value(util::Spc::GetString("net/lan_dns_suffix"));
        form.append.value(util::Spc::GetString("net/lan_dns_is_append") == "yes");
    }
    render("DNSServer", record);
}

}  // namespace orvelle::apps
