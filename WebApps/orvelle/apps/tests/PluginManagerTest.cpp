/*
 * Loads two plug-in libraries from a temporary package tree and checks their order, hooks,
 * branding, media lists and reloading. The fixture builds the tree and sets MOUNT_DIR before the
 * test body makes its first Instance() call, which does the loading. The manager is one object for
 * the whole process, so what it loaded stays until Unload() is called. The test follows it through
 * a load, an unload, a second load with changed branding and a last one that finds nothing.
 */
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "framework/Application.h"
#include "framework/Service.h"
#include "util/PluginManager.h"

namespace {

namespace fs = std::filesystem;
using orvelle::util::PluginManager;

// Packages b and a below MOUNT_DIR, as mounted package volumes carry them.
class OrvellePluginManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* package : {"a", "b"})
            fs::create_directories(folder(package) + "/media/head");
        // The names are crossed on purpose: package b gets x and package a gets y. Sorting by
        // package would give a, b, while sorting by file name gives b, a.
        fs::copy_file(TEST_PLUGIN_X, folder("b") + "/x-orvelle-plugin.so");
        fs::copy_file(TEST_PLUGIN_Y, folder("a") + "/y-orvelle-plugin.so");
        // Neither is a library to load.
        testsupport::writeFile(folder("a") + "/notes.txt", "");
        // A directory with the name of a plug-in: the name alone must not make it count, or the
        // size check of 2 would fail.
        fs::create_directories(folder("a") + "/z-orvelle-plugin.so");
        testsupport::writeFile(folder("a") + "/b-branding.json",
                               R"({"branding": {"window_text": "Partner", "banner_text": "Partner Banner",
                                   "footer_left_text": "L", "footer_right_text": "R", "banner_html": 5}})");
        testsupport::writeFile(folder("a") + "/media/head/site.css", "");
        testsupport::writeFile(folder("b") + "/media/head/extra.css", "");
        testsupport::writeFile(folder("b") + "/media/head/app.js", "");
        ::setenv("MOUNT_DIR", dir.path().c_str(), 1);
    }
    void TearDown() override {
        // Runs after a failed ASSERT too, so no library stays loaded. The files still exist here,
        // because dir is destroyed only after TearDown.
        PluginManager::Instance().Unload();
        ::unsetenv("MOUNT_DIR");
    }
    std::string folder(const std::string& package) const { return dir.path() + "/" + package + "/var/www/orvelle/plugins"; }
    // Flattens the menus, one level deep, so that one comparison checks order and nesting: a menu
    // start-x with a child for /x gives "start-x", " child /x".
    static std::vector<std::string> texts(const std::vector<orvelle::data::Menu>& menus) {
        std::vector<std::string> out;
        for (const auto& m : menus) {
            out.push_back(m.GetText());
            for (const auto& c : m.GetChildren())
                out.push_back(" " + c.GetText() + " " + c.GetPath());
        }
        return out;
    }

    testsupport::TempDir dir{"orvelle-plugins"};
};

TEST_F(OrvellePluginManagerTest, LoadsByFileNameWithBrandingAndMediaAndLoadsAgainAfterUnload) {
    PluginManager& manager = PluginManager::Instance();
    EXPECT_EQ(&PluginManager::Instance(), &manager);
    ASSERT_EQ(manager.plugins.size(), 2u);
    // File names decide, not package order: x of b before y of a.
    EXPECT_EQ(manager.plugins[0].name, "b");
    EXPECT_EQ(manager.plugins[1].name, "a");
    // Compared as plain text, so the double slash counts: a manager that tidied its paths would
    // fail here.
    EXPECT_EQ(manager.plugins[0].path, folder("b") + "//x-orvelle-plugin.so");

    std::vector<orvelle::data::Menu> menus;
    manager.PopulateMenuStartHook(menus);
    manager.PopulateMenuEndHook(menus);
    EXPECT_EQ(texts(menus), (std::vector<std::string>{"start-x", " child /x", "start-y", " child /y", "end-x", "end-y"}));

    orvelle::data::Base::Branding branding;
    // Set beforehand to show that loaded branding replaces the whole object: the JSON has no
    // footer_html, so "ours" is cleared. The number given for banner_html also ends as an empty
    // string.
    branding.footer_html = "ours";
    manager.PopulateBranding(branding);
    EXPECT_EQ(branding.window_text, "Partner");
    EXPECT_EQ(branding.footer_right_text, "R");
    EXPECT_EQ(branding.banner_html, "");
    EXPECT_EQ(branding.footer_html, "");

    std::vector<std::string> sheets, scripts;
    manager.PopulateStyleSheets("/plugin-media", sheets);
    manager.PopulateScripts("/plugin-media", scripts);
    // The lists follow plug-in order, b before a, and each URL is the prefix, the package and the
    // path below media.
    EXPECT_EQ(sheets, (std::vector<std::string>{"/plugin-media/b/head/extra.css", "/plugin-media/a/head/site.css"}));
    EXPECT_EQ(scripts, (std::vector<std::string>{"/plugin-media/b/head/app.js"}));

    // b's plug-in throws while attaching: logged, and a's is still asked.
    orvelle::framework::Application parent;
    orvelle::framework::Service service(orvelle::framework::Settings::fromText("{}"));
    EXPECT_NO_THROW(manager.AttachSynchronousAppsHook(parent, service));
    EXPECT_NO_THROW(manager.AttachAsynchronousAppsHook(parent, service));

    manager.Unload();
    EXPECT_TRUE(manager.plugins.empty());
    EXPECT_TRUE(PluginManager::ForceReload());
    // A malformed branding file that sorts first: no branding, and the valid one is not read.
    testsupport::writeFile(folder("b") + "/a-branding.json", "{\"branding\": ");
    PluginManager& again = PluginManager::Instance();
    // The flag is true after Unload() and false again once Instance() has loaded.
    EXPECT_FALSE(PluginManager::ForceReload());
    EXPECT_EQ(again.plugins.size(), 2u);
    orvelle::data::Base::Branding kept;
    kept.window_text = "Stellan Quor";
    again.PopulateBranding(kept);
    // Without readable branding the caller's values stay, unlike above, where absent fields were
    // cleared.
    EXPECT_EQ(kept.window_text, "Stellan Quor");

    again.Unload();
    ::unsetenv("MOUNT_DIR");
    // Unload() makes this call search again, now without a MOUNT_DIR.
    EXPECT_TRUE(PluginManager::Instance().plugins.empty());
}

}  // namespace
