// A plug-in library for the manager's test: it adds a menu entry (with a child, through the
// program's own Menu code) at the start and at the end, and throws when asked to attach.
#include <stdexcept>

#include "util/PluginManager.h"

namespace {

class TestPlugin : public orvelle::util::Plugin {
  public:
    void PopulateMenuStart(std::vector<orvelle::data::Menu>& menus) override {
        orvelle::data::Menu entry(std::string("start-") + PLUGIN_NAME, "");
        entry << orvelle::data::Menu("child", "/" PLUGIN_NAME);
        menus.push_back(entry);
    }
    void PopulateMenuEnd(std::vector<orvelle::data::Menu>& menus) override {
        menus.emplace_back(std::string("end-") + PLUGIN_NAME, "");
    }
    void AttachSynchronousApps(orvelle::framework::Application&, orvelle::framework::Service&,
                               orvelle::util::PluginManager::PluginMetaStruct& meta) override {
        if (meta.name == "b")
            throw std::runtime_error("no application");
    }
    void AttachAsynchronousApps(orvelle::framework::Application&, orvelle::framework::Service&) override {}
};

}  // namespace

extern "C" orvelle::util::Plugin* create_orvelle_plugin() {
    return new TestPlugin();
}
