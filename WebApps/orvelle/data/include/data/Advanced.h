#pragma once

#include <cstdint>
#include <string>

#include "data/Base.h"
#include "forms/Advanced.h"

namespace orvelle::data {

// The advanced page: switches and erasing, the two passwords, the backup and the log downloads.
class Advanced : public BaseTabbed {
  public:
    forms::AdvancedAdministration administration;
    forms::AdvancedPassword web_password{"Web"};
    forms::AdvancedPassword root_password{"Root"};
    forms::AdvancedConfiguration configuration;
    forms::AdvancedSyslog syslog;
    forms::AdvancedDeployerLog deployer_log;
    std::uint32_t refresh_interval = 1000;
    std::string status_url;
    std::string log_partition;
    std::string data_partition;
};

}  // namespace orvelle::data
