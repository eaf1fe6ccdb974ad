#include <algorithm>
#include <mutex>

#include "apps/Network.h"
#include "data/Meshtra3D.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "util/Spc.h"

namespace orvelle::apps {

namespace {

// One change of the agent's flag at a time: its earlier state, the write and the monitor's command.
std::mutex& agentSwitch() {
    static std::mutex mutex;
    return mutex;
}

struct Channel {
    const char* button;
    forms::Meshtra3D data::Meshtra3D::*form;
    const char* server;
    const char* port;
};

const Channel kChannels[] = {
    {"mesh", &data::Meshtra3D::mesh_form, "dorv/mesh/server", "dorv/mesh/ipport"},
    {"cellular", &data::Meshtra3D::cellular_form, "dorv/cellular/server", "dorv/cellular/ipport"},
    {"openvpn", &data::Meshtra3D::openvpn_form, "dorv/openvpn/server", "dorv/openvpn/ipport"},
};

}  // namespace

void Network::Meshtra3D() {
    data::Meshtra3D record;
    Prepare(record);
    record.page_title = "Meshtra3D Server Configuration";
    record.refresh_interval = 1000;
    record.status_url = StatusUrl();
    record.active_tab = 0;
    if (HttpPost()) {
        if (HttpPost("configuration") == "Save") {
            record.active_tab = 0;
            if (!ValidateForm(record.config_form)) {
                record.message = data::Message::ValidationError();
            } else {
                const bool enable = record.config_form.enabled.value();
                const std::string kestrin = platform::shellQuote(platform::rooted("/usr/bin/kestrin"));
                std::lock_guard<std::mutex> lock(agentSwitch());
                const bool was = util::Spc::GetString("dorv/enabled") == "yes";
                bool ok = util::Spc::Set("dorv/enabled", enable ? "yes" : "no");
                if (!was && enable)
                    ok = platform::commandRunner().runShell(
                             kestrin + " --add dorvd --cmd '/usr/bin/dorvd --init --no-datalog'") == 0 &&
                         ok;
                else if (was && !enable)
                    ok = platform::commandRunner().runShell(kestrin + " --remove dorvd") == 0 && ok;
                record.message = ok ? data::Message::SaveOK() : data::Message::SaveError();
            }
        } else {
            const Channel* chosen = nullptr;
            for (std::size_t i = 0; i < std::size(kChannels) && !chosen; ++i)
                if (HttpPost(kChannels[i].button) == "Save") {
                    chosen = &kChannels[i];
                    record.active_tab = static_cast<std::int32_t>(i + 1);
                }
            if (!chosen) {
                record.message = data::Message::ValidationError();
            } else {
                forms::Meshtra3D& form = record.*(chosen->form);
                if (!ValidateForm(form)) {
                    record.message = data::Message::ValidationError();
                } else {
                    const bool server = util::Spc::Set(chosen->server, form.server.value());
                    const bool port = util::Spc::Set(chosen->port, static_cast<int>(form.port.value()));
                    record.message = server && port ? data::Message::SaveOK() : data::Message::SaveError();
                }
            }
        }
    }
    const bool enabled = util::Spc::GetString("dorv/enabled") == "yes";
    record.config_form.enabled.value(enabled);
    for (const Channel& c : kChannels) {
        forms::Meshtra3D& form = record.*(c.form);
        form.server.value(util::Spc::GetString(c.server));
        form.port.value(static_cast<std::uint64_t>(std::max(0, util::Spc::GetInt(c.port))));
        form.SetState(enabled);
    }
    render("Meshtra3D", record);
}

}  // namespace orvelle::apps
