#pragma once

#include <string>

#include "framework/Application.h"
#include "framework/Service.h"

namespace orvelle::apps {

// The router: the page applications under their addresses, the site root on the general page.
class Orvelle : public framework::Application {
  public:
    explicit Orvelle(framework::Service& service);
    ~Orvelle() override = default;
    // During a firmware upgrade every address shows the upgrade status page.
    bool main(const std::string& url) override;
};

}  // namespace orvelle::apps
