#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/Base.h"
#include "forms/General.h"

namespace orvelle::data {

class General : public BaseTabbed {
  public:
    std::string serial_number;
    std::string device_id;
    forms::General form;
    std::vector<ShellOutput::Section> sections;
    std::uint32_t refresh_interval = 1000;
    std::string status_url;
};

}  // namespace orvelle::data
