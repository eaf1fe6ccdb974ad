#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/Base.h"
#include "forms/Ethernet1.h"

namespace orvelle::data {

class Ethernet1 : public BaseTabbed {
  public:
    forms::Ethernet1 form;
    std::uint32_t refresh_interval = 1000;
    std::string status_url;
    std::vector<ShellOutput::Section> sections;
};

}  // namespace orvelle::data
