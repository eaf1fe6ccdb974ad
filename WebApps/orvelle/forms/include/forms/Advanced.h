#pragma once

#include <string>

#include "forms/Base.h"

namespace orvelle::forms {

// Every button of the advanced page is named "submit": its value selects the action.

class AdvancedAdministration : public Base {
  public:
    AdvancedAdministration();
    framework::Checkbox remote_ssh;
    framework::Checkbox remote_web;
    framework::Checkbox remote_icmp;
    framework::Checkbox persistent_syslog;
    framework::Checkbox cellular_debug;
    framework::Select erase_type;
    framework::Submit save;
    framework::Submit erase;
    framework::Submit erase_partition;
    framework::Select erase_which;
};

// The web or root password; `kind` ("Web" or "Root") goes into the names, ids and button.
class AdvancedPassword : public Base {
  public:
    explicit AdvancedPassword(const std::string& kind);
    framework::Password password;
    framework::Password password_confirm;
    framework::Submit submit;
};

// Rendered on its own by the view, not part of the widget list.
class AdvancedConfiguration : public Base {
  public:
    AdvancedConfiguration();
    framework::Submit backup;
};

class AdvancedSyslog : public Base {
  public:
    AdvancedSyslog();
    framework::Submit download;
};

class AdvancedDeployerLog : public Base {
  public:
    AdvancedDeployerLog();
    framework::Submit download;
};

}  // namespace orvelle::forms
