#pragma once

#include <cstdint>
#include <string>

#include "data/Base.h"
#include "forms/TimeAndDns.h"

namespace orvelle::data {

class Ntpd : public BaseTabbed {
  public:
    forms::Ntpd form;
    forms::NtpManualSync sync_form;
    std::uint32_t refresh_interval = 1000;
    std::string status_url;
};

class DNSServer : public BaseTabbed {
  public:
    forms::DNSServer form;
    std::uint32_t refresh_interval = 1000;
    std::string status_url;
};

}  // namespace orvelle::data
