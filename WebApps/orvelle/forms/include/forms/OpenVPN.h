#pragma once

#include <string>

#include "forms/Base.h"

namespace orvelle::forms {

class OpenVPN : public Base {
  public:
    OpenVPN();
    framework::Checkbox enabled;
    framework::Submit save;
};

// The client configuration from the browser: a .ovpn file of 1 KB to 100 KB.
class OpenVPNFileConfiguration : public Base {
  public:
    OpenVPNFileConfiguration();
    // Also refuses a name whose last component could not be installed.
    bool validate() override;
    framework::File file;
    framework::Submit upload;
};

// The bootstrap from the cloud platform's server with a one-time code.
class OpenVPNRemoteConfiguration : public Base {
  public:
    // `server` is the default host shown, `device` the device identifier.
    OpenVPNRemoteConfiguration(const std::string& server = {}, const std::string& device = {});
    framework::Text server;
    framework::Text one_time_code;
    framework::Text device_id;
    framework::Submit submit;
};

// The last component of a path when a file may be installed under it: not empty, "." or "..",
// and without control characters; else "".
std::string InstallableName(const std::string& path);

}  // namespace orvelle::forms
