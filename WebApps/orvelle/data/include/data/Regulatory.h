#pragma once

#include <string>

#include "data/Base.h"
#include "forms/Service.h"

namespace orvelle::data {

// The stand-alone regulatory page: no frame, menus or branding.
class RegulatoryWifi : public framework::BaseContent {
  public:
    Message message;
    std::string region_code;
    bool domain_changed = false;
    bool rebooting = false;
    bool domain_change_supported = false;
};

class AssemblySerialN : public BaseTabbed {
  public:
    forms::AssemblySerialN form;
    std::string current_serial;
    bool rebooting = false;
};

}  // namespace orvelle::data
