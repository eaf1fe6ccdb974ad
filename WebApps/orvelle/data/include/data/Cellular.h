#pragma once

#include <cstdint>
#include <string>

#include "data/Base.h"
#include "forms/Cellular.h"

namespace orvelle::data {

class Cellular : public BaseTabbed {
  public:
    forms::Cellular cellular;
    forms::CellularGprs gprs;
    forms::CellularCdma cdma;
    // Current packets and bytes sent and received, then total bytes: the status rows' first
    // contents, which the page's script replaces.
    std::uint32_t ppp_counters[6] = {};
    std::int32_t refresh_interval = 2000;
    std::string status_url;
};

}  // namespace orvelle::data
