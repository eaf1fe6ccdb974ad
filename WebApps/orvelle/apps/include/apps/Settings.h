#pragma once

#include <string>

#include "apps/Base.h"

namespace orvelle::apps {

// The settings pages; the general page is reached through the site root.
class Settings : public Base {
  public:
    explicit Settings(framework::Service& service);
    ~Settings() override = default;

    void General();
    std::string StatusUrl() const { return apps::StatusUrl(settings()); }

    std::string licences_dir;
};

}  // namespace orvelle::apps
