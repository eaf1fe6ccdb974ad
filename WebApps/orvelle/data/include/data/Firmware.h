#pragma once

#include <string>

#include "data/Base.h"
#include "forms/Firmware.h"

namespace orvelle::data {

// The firmware page and the upgrade progress page.
class Firmware : public BaseTabbed {
  public:
    forms::Firmware form;
    std::string platform;
    bool using_internal_server = false;
    std::string base_version;
    std::string versions;
    std::string fwtool_status;
    std::string status_url;
};

}  // namespace orvelle::data
