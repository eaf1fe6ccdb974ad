#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "data/Base.h"
#include "data/Menu.h"

namespace orvelle::framework {
class Application;
class Service;
}  // namespace orvelle::framework

namespace orvelle::util {

class Plugin;

// The extension packages below $MOUNT_DIR: plug-in libraries, a branding file and head media.
// One process-wide instance, loaded on its first Instance().
class PluginManager {
  public:
    struct PluginMetaStruct {
        std::string name;
        Plugin* plugin = nullptr;
        void* handle = nullptr;
        std::string path;
    };

    static PluginManager& Instance();
    static bool& ForceReload();
    ~PluginManager();

    void Unload();
    void LoadBranding(const std::string& mountDir, const std::vector<std::string>& packages);
    void LoadMedia(const std::string& mountDir, const std::vector<std::string>& packages);
    void LoadLibraries(const std::string& mountDir, const std::vector<std::string>& packages);

    void PopulateBranding(data::Base::Branding& branding) const;
    void PopulateStyleSheets(const std::string& prefix, std::vector<std::string>& out) const;
    void PopulateScripts(const std::string& prefix, std::vector<std::string>& out) const;
    void PopulateMenuStartHook(std::vector<data::Menu>& menus);
    void PopulateMenuEndHook(std::vector<data::Menu>& menus);
    void AttachSynchronousAppsHook(framework::Application& parent, framework::Service& service);
    void AttachAsynchronousAppsHook(framework::Application& parent, framework::Service& service);

    std::vector<PluginMetaStruct> plugins;
    std::vector<std::string> style_sheets;
    std::vector<std::string> scripts;
    Json::Value branding;

  private:
    PluginManager() = default;
};

// What a plug-in library's create_orvelle_plugin() returns.
class Plugin {
  public:
    virtual void PopulateMenuStart(std::vector<data::Menu>& menus) = 0;
    virtual void PopulateMenuEnd(std::vector<data::Menu>& menus) = 0;
    virtual void AttachSynchronousApps(framework::Application& parent, framework::Service& service,
                                       PluginManager::PluginMetaStruct& meta) = 0;
    virtual void AttachAsynchronousApps(framework::Application& parent, framework::Service& service) = 0;
    virtual ~Plugin() = default;
};

}  // namespace orvelle::util
