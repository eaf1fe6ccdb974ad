#pragma once

#include <map>
#include <set>
#include <string>

#include "apps/Base.h"
#include "data/About.h"

namespace orvelle::apps {

// The settings pages; the general page is reached through the site root.
class Settings : public Base {
  public:
    explicit Settings(framework::Service& service);
    ~Settings() override = default;

    void General();
    void Firmware();
    void FirmwareUpgradeStatus();
    void About();
    void About(std::string package, std::string file);
    void Reboot();
    // One set of notice files per package folder; true when a package was found.
    static bool GetOSSFiles(const std::string& folder, std::map<std::string, std::set<data::OSSFile>>& packages);
    std::string StatusUrl() const { return apps::StatusUrl(settings()); }

    std::string licences_dir;
};

}  // namespace orvelle::apps
