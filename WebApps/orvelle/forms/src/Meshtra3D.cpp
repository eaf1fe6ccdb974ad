#include "forms/Meshtra3D.h"

#include "util/Validation.h"

namespace orvelle::forms {

Meshtra3DConfig::Meshtra3DConfig() {
    enabled.name("enabled");
    enabled.message("Meshtra3D Enabled");
    enabled.id("cfg_meshtra3d_enabled");
    save.name("configuration");
    save.value("Save");
    save.id("cfg_meshtra3d_save");
    add(enabled);
    add(save);
}

Meshtra3D::Meshtra3D(const std::string& channel) {
    server.name("server");
    server.message("Server Address");
    server.id("cfg_m3d_server");
    util::validation::NonEmpty(server);
    port.name("port");
    port.message("Port");
    port.id("cfg_m3d_port");
    util::validation::NonEmpty(port);
    port.range(1, 65535);
    port.errorMessage("Invalid range;  minimum 1, maximum 65535");
    save.name(channel);
    save.value("Save");
    save.id("cfg_m3d_save");
    add(server);
    add(port);
    add(save);
}

void Meshtra3D::SetState(bool enabled) {
    for (framework::Widget* w : std::initializer_list<framework::Widget*>{&server, &port, &save}) {
        std::string a = w->attributes();
        const std::string off = "disabled=\"disabled\"";
        const auto at = a.find(off);
        if (enabled && at != std::string::npos)
            a.erase(at > 0 && a[at - 1] == ' ' ? at - 1 : at, off.size() + (at > 0 && a[at - 1] == ' ' ? 1 : 0));
        else if (!enabled && at == std::string::npos)
            a += a.empty() ? off : " " + off;
        w->attributes(a);
    }
}

}  // namespace orvelle::forms
