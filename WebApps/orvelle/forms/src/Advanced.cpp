#include "forms/Advanced.h"

#include "util/Validation.h"

namespace orvelle::forms {

namespace {

void button(framework::Submit& b, const std::string& value, const std::string& label) {
    b.name("submit");
    b.value(value);
    if (!label.empty())
        b.message(label);
}

void box(framework::Checkbox& b, const char* name, const char* label) {
    b.name(name);
    b.message(label);
}

}  // namespace

AdvancedAdministration::AdvancedAdministration() {
    box(remote_ssh, "remoteSshEnabled", "Enable remote SSH (password)");
    box(remote_web, "remoteWebEnabled", "Enable remote web access (password)");
    box(remote_icmp, "remoteIcmpEnabled", "Enable remote ICMP (ping)");
    box(persistent_syslog, "persistentSysLog", "Enable persistent system log");
    box(cellular_debug, "pellard", "Enable Cellular debug log");
    erase_type.name("eraseType");
    erase_type.add("Application", "erase_sensors");
    erase_type.add("All (requires reboot)", "erase_all");
    button(save, "Save", "");
    button(erase, "Erase", "Erase persistent configuration");
    button(erase_partition, "ErasePartition", "");
    erase_which.name("eraseWhich");
    erase_which.add("Log Partition", "erase_log");
    erase_which.add("Data Partition", "erase_data");
    for (framework::Widget* w : std::initializer_list<framework::Widget*>{
             &remote_ssh, &remote_web, &remote_icmp, &persistent_syslog, &cellular_debug, &save, &erase, &erase_type,
             &erase_partition, &erase_which})
        add(*w);
}

AdvancedPassword::AdvancedPassword(const std::string& kind) {
    password.name("password" + kind);
    password.id("cfg_adv_passwd_" + kind);
    password.message("New Password");
    util::validation::MinLength(password, 5);
    password_confirm.name("passwordConfirm" + kind);
    password_confirm.id("cfg_adv_passwd_cnfm_" + kind);
    password_confirm.message("Confirm Password");
    util::validation::MinLength(password_confirm, 5);
    button(submit, "Save " + kind + " Password", "");
    add(password);
    add(password_confirm);
    add(submit);
}

AdvancedConfiguration::AdvancedConfiguration() {
    button(backup, "Backup Configuration", "Backup Configuration");
}

AdvancedSyslog::AdvancedSyslog() {
    button(download, "Download", "Download the system log");
    add(download);
}

AdvancedDeployerLog::AdvancedDeployerLog() {
    button(download, "Download log", "Download the deployer log");
    add(download);
}

}  // namespace orvelle::forms
