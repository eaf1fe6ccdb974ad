#include <cstdint>
#include <string>

#include "forms/Base.h"
#include "forms/Ethernet1.h"
#include "forms/Firmware.h"
#include "forms/General.h"
#include "forms/Reboot.h"
#include "util/Validation.h"

namespace orvelle::forms {

bool Base::validate() {
    bool ok = true;
    for (framework::Widget* w : widgets()) {
        if (!w->validate()) {
            util::validation::AddClass(*w, "cppcms_error_msg");
            ok = false;
        }
    }
    return ok;
}

General::General() {
    device_name.id("cfg_grl_device_name");
    device_name.name("hostname");
    device_name.message("Device Name");
    util::validation::Length(device_name, 1, 64);
    language.id("cfg_grl_lang");
    language.name("language");
    language.message("Language");
    language.add("English", "en");
    util::validation::NonEmpty(language);
    save.id("cfg_grl_save");
    save.value("Save");
    add(device_name);
    add(language);
    add(save);
}

Firmware::Firmware() {
    file.name("fwupload");
    file.id("cfg_frw_file");
    file.message("Load Firmware");
    file.filename(".*\\.(bin|itb)");
    file.mime("application/octet-stream");
    file.addMagic(std::string("\xD0\x0D\xFE\xED", 4));
    util::validation::Length(file, 1, kMaximumSize);
    load.id("cfg_frw_save");
    load.value("Load Firmware");
    add(file);
    add(load);
}

Reboot::Reboot() {
    reboot.id("cfg_rbt_reboot");
    reboot.value("Reboot");
    reboot.message("Reboot");
    add(reboot);
}

Ethernet1::Ethernet1() {
    address_mode.name("addressMode");
    address_mode.message("Address Mode");
    address_mode.id("cfg_eth1_address_mode");
    address_mode.add("Static", "static");
    address_mode.add("DHCP", "dhcp");
    address_mode.selectedId("static");
    ip_address.name("ipAddress");
    ip_address.message("IP Address");
    ip_address.id("cfg_eth1_ip");
    ip_address.errorMessage("Invalid IP address");
    netmask.name("netmask");
    netmask.message("Netmask");
    netmask.id("cfg_eth1_netmask");
    for (int prefix = 30; prefix >= 8; --prefix) {
        const std::uint32_t mask = 0xffffffffu << (32 - prefix);
        const std::string dotted = std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 255) + "." +
                                   std::to_string((mask >> 8) & 255) + "." + std::to_string(mask & 255);
        netmask.add(dotted + "/" + std::to_string(prefix), dotted);
    }
    gateway.name("gateway");
    gateway.message("Gateway");
    gateway.id("cfg_eth1_gateway");
    gateway.errorMessage("Invalid IP address");
    speeds.name("speedsAvailable");
    speeds.message("Available speeds");
    speeds.id("cfg_eth1_speed");
    speeds.nonEmpty();
    speeds.attributes("size=\"4\"");
    speeds.errorMessage("At least one speed must be selected");
    save.name("saveButton");
    save.id("cfg_eth1_save");
    save.value("Save");
    add(address_mode);
    add(ip_address);
    add(netmask);
    add(gateway);
    add(speeds);
    add(save);
}

bool Ethernet1::validate() {
    if (address_mode.selectedId() == "dhcp") {
        ip_address.SetAllowEmpty(true);
        gateway.SetAllowEmpty(true);
    }
    return Base::validate();
}

}  // namespace orvelle::forms
