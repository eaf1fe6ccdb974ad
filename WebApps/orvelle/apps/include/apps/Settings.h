#pragma once

#include <map>
#include <set>
#include <string>

#include "apps/Base.h"
#include "data/About.h"

namespace orvelle::data {
class Advanced;
}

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
    void Advanced();
    // One set of notice files per package folder; true when a package was found.
    static bool GetOSSFiles(const std::string& folder, std::map<std::string, std::set<data::OSSFile>>& packages);
    std::string StatusUrl() const { return apps::StatusUrl(settings()); }

    std::string licences_dir;

  private:
    void _WebPassword(data::Advanced& record);
    void _RootPassword(data::Advanced& record);
    void _BackupConfiguration();
    // The advanced page's other actions.
    void SaveSwitches(data::Advanced& record);
    void EraseConfiguration(data::Advanced& record);
    void ErasePartition(data::Advanced& record);
    void DownloadSyslog();
    bool DownloadDeployerLog(data::Advanced& record);
};

}  // namespace orvelle::apps
