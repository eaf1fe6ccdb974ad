#include "forms/OpenVPN.h"

#include "util/Validation.h"

namespace orvelle::forms {

namespace {

void button(framework::Submit& b, const char* value, const char* id) {
    b.name("submit");
    b.value(value);
    b.id(id);
}

void text(framework::Text& t, const char* name, const char* label, const char* id, const std::string& value) {
    t.name(name);
    t.message(label);
    t.id(id);
    t.value(value);
    util::validation::NonEmpty(t);
}

}  // namespace

std::string InstallableName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return {};
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return {};
    return name;
}

OpenVPN::OpenVPN() {
    enabled.name("enabled");
    enabled.message("OpenVPN Enabled");
    enabled.id("cfg_vpn_enabled");
    button(save, "Save", "cfg_vpn_save");
    add(enabled);
    add(save);
}

OpenVPNFileConfiguration::OpenVPNFileConfiguration() {
    file.name("filename");
    file.message("Upload configuration file");
    file.id("cfg_flvpn_file");
    file.nonEmpty();
    file.limits(1024, 102400);
    file.filename(".*\\.ovpn");
    file.errorMessage("Incorrect file type or file size NOT within range of 1KB to 100KB");
    button(upload, "Upload", "cfg_flvpn_submit");
    add(file);
    add(upload);
}

bool OpenVPNFileConfiguration::validate() {
    bool ok = Base::validate();
    if (ok && InstallableName(file.uploadedName()).empty()) {
        file.valid(false);
        util::validation::AddClass(file, "cppcms_error_msg");
        ok = false;
    }
    return ok;
}

OpenVPNRemoteConfiguration::OpenVPNRemoteConfiguration(const std::string& host, const std::string& device) {
    text(server, "remoteServer", "Server (https://)", "cfg_rmvpn_server", host);
    text(one_time_code, "oneTimeCode", "One time code", "cfg_rmvpn_otcode", "");
    text(device_id, "deviceId", "Device ID", "cfg_rmvpn_deviceid", device);
    button(submit, "Submit", "cfg_rmvpn_submit");
    add(server);
    add(one_time_code);
    add(device_id);
    add(submit);
}

}  // namespace orvelle::forms
