#include "util/PluginManager.h"

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <sstream>
#include <tuple>

#include <json/reader.h>

#include "framework/Json.h"
#include "framework/Log.h"
#include "platform/DurableFile.h"
#include "util/Utils.h"

namespace orvelle::util {

namespace {

const char* const kModule = "orvelle";
const char* const kPluginFolder = "/var/www/orvelle/plugins/";
const char* const kHeadFolder = "/var/www/orvelle/plugins/media/head";

std::mutex& instanceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<PluginManager>& instance() {
    static std::unique_ptr<PluginManager> manager;
    return manager;
}

struct Found {
    std::string file;
    std::string package;
    std::string path;
};

void byFile(std::vector<Found>& found) {
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.file < b.file; });
}

std::string text(const Json::Value& object, const char* name) {
    if (!object.isObject() || !object.isMember(name) || !object[name].isString())
        return {};
    return object[name].asString();
}

}  // namespace

PluginManager& PluginManager::Instance() {
    std::lock_guard<std::mutex> lock(instanceMutex());
    std::unique_ptr<PluginManager>& manager = instance();
    if (manager && !ForceReload())
        return *manager;
    if (manager) {
        manager.reset();
        framework::log::info(kModule, "** Recreating plugin manager **");
    }
    manager.reset(new PluginManager());
    const std::string mountDir = GetEnv("MOUNT_DIR");
    if (mountDir.empty() || IsFirmareUpgradeInProgress()) {
        framework::log::warning(kModule, "$MOUNT_DIR environemt not set, skipping loading plugins");
    } else {
        std::vector<std::string> packages;
        for (const std::string& name : FindFiles(mountDir, kDirectories, ".*"))
            if (name != "." && name != "..")
                packages.push_back(name);
        std::sort(packages.begin(), packages.end());
        manager->LoadBranding(mountDir, packages);
        manager->LoadMedia(mountDir, packages);
        manager->LoadLibraries(mountDir, packages);
    }
    ForceReload() = false;
    return *manager;
}

bool& PluginManager::ForceReload() {
    static bool reload = false;
    return reload;
}

PluginManager::~PluginManager() {
    if (!ForceReload())
        Unload();
}

void PluginManager::Unload() {
    for (PluginMetaStruct& meta : plugins) {
        framework::log::info(kModule, "Unloading the plugins library");
        if (!meta.handle) {
            framework::log::info(kModule, "No plugin loaded, skipping unloadPlugin()");
            continue;
        }
        framework::log::info(kModule, "Unloading " + meta.path);
        delete meta.plugin;
        meta.plugin = nullptr;
        const int closed = ::dlclose(meta.handle);
        meta.handle = nullptr;
        if (closed != 0) {
            const char* error = ::dlerror();
            framework::log::error(kModule, std::string("Failed to unload the plugin library!!: ") + (error ? error : ""));
        } else {
            framework::log::info(kModule, "Unloaded plugin OK");
        }
    }
    plugins.clear();
    ForceReload() = true;
}

void PluginManager::LoadBranding(const std::string& mountDir, const std::vector<std::string>& packages) {
    std::vector<Found> found;
    for (const std::string& package : packages) {
        const std::string folder = mountDir + "/" + package + kPluginFolder;
        framework::log::info(kModule, "search branding: " + folder);
        for (const std::string& file : FindFiles(folder, kFiles, ".*branding.json$"))
            found.push_back({file, package, folder + "/" + file});
    }
    byFile(found);
    for (const Found& f : found) {
        // A branding file is a few texts: one of more than 1 MB is not read.
        std::string text;
        if (!platform::readRegularFile(f.path, text, 0, 1 << 20))
            continue;
        std::istringstream in(text);
        const Json::CharReaderBuilder builder = framework::boundedJsonReader();
        Json::Value document;
        std::string errors;
        if (framework::parseBoundedJson(builder, in, document, errors)) {
            branding = document.isObject() ? document["branding"] : Json::Value();
            framework::log::info(kModule, "load branding OK: " + f.path);
        } else {
            // The reader's message starts "* Line N, Column M".
            const auto at = errors.find("Line ");
            if (at != std::string::npos)
                framework::log::error(kModule, "load branding ERROR, line: " +
                                                   std::to_string(std::atoi(errors.c_str() + at + 5)) + " in file " +
                                                   f.path);
        }
        break;
    }
}

void PluginManager::LoadMedia(const std::string& mountDir, const std::vector<std::string>& packages) {
    std::vector<Found> sheets, found;
    for (const std::string& package : packages) {
        const std::string folder = mountDir + "/" + package + kHeadFolder;
        framework::log::info(kModule, "search media: " + folder);
        for (const auto& [pattern, list] : {std::pair<const char*, std::vector<Found>*>{".*.css$", &sheets},
                                            {".*.js$", &found}})
            for (const std::string& file : FindFiles(folder, kFiles, pattern)) {
                framework::log::info(kModule, "adding media: " + file);
                list->push_back({file, package, folder + "/" + file});
            }
    }
    byFile(sheets);
    byFile(found);
    for (const Found& f : sheets)
        style_sheets.push_back("/" + f.package + "/head/" + f.file);
    for (const Found& f : found)
        scripts.push_back("/" + f.package + "/head/" + f.file);
}

void PluginManager::LoadLibraries(const std::string& mountDir, const std::vector<std::string>& packages) {
    std::vector<Found> found;
    for (const std::string& package : packages) {
        const std::string folder = mountDir + "/" + package + kPluginFolder;
        framework::log::info(kModule, "search plugins: " + folder);
        for (const std::string& file : FindFiles(folder, kFiles, ".*-orvelle-plugin.so$"))
            found.push_back({file, package, folder + "/" + file});
    }
    byFile(found);
    for (const Found& f : found) {
        void* handle = ::dlopen(f.path.c_str(), RTLD_NOW);
        if (!handle) {
            const char* error = ::dlerror();
            framework::log::error(kModule, std::string("load plugin: ") + (error ? error : ""));
            continue;
        }
        ::dlerror();
        void* entry = ::dlsym(handle, "create_orvelle_plugin");
        if (const char* error = ::dlerror()) {
            framework::log::error(kModule, std::string("load plugin: ") + error);
            continue;
        }
        using Factory = Plugin* (*)();
        Plugin* plugin = reinterpret_cast<Factory>(entry)();
        plugins.push_back({f.package, plugin, handle, f.path});
        framework::log::info(kModule, "load plugin OK: " + f.path);
    }
}

void PluginManager::PopulateBranding(data::Base::Branding& out) const {
    if (branding.isNull())
        return;
    out.window_text = text(branding, "window_text");
    out.banner_text = text(branding, "banner_text");
    out.footer_left_text = text(branding, "footer_left_text");
    out.footer_right_text = text(branding, "footer_right_text");
    out.banner_html = text(branding, "banner_html");
    out.footer_html = text(branding, "footer_html");
}

void PluginManager::PopulateStyleSheets(const std::string& prefix, std::vector<std::string>& out) const {
    for (const std::string& path : style_sheets)
        out.push_back(prefix + path);
}

void PluginManager::PopulateScripts(const std::string& prefix, std::vector<std::string>& out) const {
    for (const std::string& path : scripts)
        out.push_back(prefix + path);
}

void PluginManager::PopulateMenuStartHook(std::vector<data::Menu>& menus) {
    for (PluginMetaStruct& meta : plugins)
        if (meta.plugin)
            meta.plugin->PopulateMenuStart(menus);
}

void PluginManager::PopulateMenuEndHook(std::vector<data::Menu>& menus) {
    for (PluginMetaStruct& meta : plugins)
        if (meta.plugin)
            meta.plugin->PopulateMenuEnd(menus);
}

void PluginManager::AttachSynchronousAppsHook(framework::Application& parent, framework::Service& service) {
    for (PluginMetaStruct& meta : plugins) {
        if (!meta.plugin)
            continue;
        try {
            meta.plugin->AttachSynchronousApps(parent, service, meta);
        } catch (const std::exception&) {
            framework::log::error(kModule, "Failed to attach synchronous app in plugin: " + meta.path);
        }
    }
}

void PluginManager::AttachAsynchronousAppsHook(framework::Application& parent, framework::Service& service) {
    for (PluginMetaStruct& meta : plugins) {
        if (!meta.plugin)
            continue;
        try {
            meta.plugin->AttachAsynchronousApps(parent, service);
        } catch (const std::exception&) {
            framework::log::error(kModule, "Failed to attach asynchronous app in plugin: " + meta.path);
        }
    }
}

}  // namespace orvelle::util
