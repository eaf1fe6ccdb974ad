#pragma once

#include <string>

#include "apps/Base.h"

namespace orvelle::apps {

// The Wi-Fi module's regulatory region, on a page of its own outside the site frame.
class Regulatory : public Base {
  public:
    Regulatory(framework::Service& service, const std::string& name);
    ~Regulatory() override = default;
    void WifiHandler();
};

// The board's assembly serial number.
class Service : public Base {
  public:
    Service(framework::Service& service, const std::string& name);
    ~Service() override = default;
    void SerialNumberHandler();
};

}  // namespace orvelle::apps
