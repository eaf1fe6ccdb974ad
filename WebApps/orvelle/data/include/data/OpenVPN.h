#pragma once

#include <cstdint>
#include <string>

#include "data/Base.h"
#include "forms/OpenVPN.h"

namespace orvelle::data {

class OpenVPN : public BaseTabbed {
  public:
    OpenVPN(const std::string& server, const std::string& device) : remote_form(server, device) {}
    forms::OpenVPN form;
    forms::OpenVPNFileConfiguration file_form;
    forms::OpenVPNRemoteConfiguration remote_form;
    std::string current_configuration = "None";
    std::int32_t refresh_interval = 1000;
    std::string status_url;
};

}  // namespace orvelle::data
