// The configuration manager as the configuration fuzz targets drive it: a scratch folder of the
// target's own, calder's configuration read from a file there, a receiver link that never answers
// (or one of the target's) and the manager, usually behind a dispatcher.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../tests/QuietLink.h"
#include "ClientRequest.h"
#include "ConfigurationManager.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "JSONRequest.h"
#include "TemplateManager/TemplateManager.h"
#include "UserManagement.h"
#include "config/config.h"

template <class Link = QuietLink>
struct ConfigWorld {
    // The folder <TMPDIR or /tmp>/<name>.<pid>.
    explicit ConfigWorld(const char* name) {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name + "." +
              std::to_string(::getpid());
        std::filesystem::create_directories(dir);
    }

    // Writes <dir>/calder.conf and makes it calder's configuration.
    void readConfig(const std::string& text) {
        const std::string path = dir + "/calder.conf";
        std::ofstream(path) << text;
        const char* argv[] = {"calder", "--config", path.c_str()};
        config.init(3, argv, true);
        Configurator::instance().set_config(&config);
    }

    // The users file in the folder; with a session, "fuzz-session" belongs to the administrator.
    void useUsers(bool withSession) {
        UserManagement::instance()->setUserFile(dir + "/users");
        if (withSession) UserManagement::instance()->registerSession("fuzz-session", "admin");
    }

    // The manager on the link; behind a dispatcher (which owns it) unless the target wants it alone.
    void startManager(bool withDispatcher = true) {
        templates = std::make_unique<TemplateManager>();
        if (!withDispatcher) {
            alone = std::make_unique<CConfigurationManager>(*templates, &link, nullptr);
            manager = alone.get();
            return;
        }
        dispatcher = std::make_unique<Dispatcher>(&link, templates.get());
        manager = new CConfigurationManager(*templates, &link, nullptr);
        manager->setDispatcher(dispatcher.get());
        dispatcher->addManager(Template::ettConfiguration, manager);
    }

    // Hands a request of a client in `group` (whose answers are dropped) to the manager.
    std::shared_ptr<ClientRequest> ask(std::shared_ptr<JSONRequest> json, const char* group = "admin") {
        auto client = std::make_shared<CEmptyInterface>(UserInfo(group, "fuzz-session"));
        auto request = std::make_shared<ClientRequest>(std::move(json), client);
        request->setIOService(link.getIOService());
        manager->addClientRequest(request);
        return request;
    }
    std::shared_ptr<ClientRequest> ask(const std::string& method, const std::string& url, const std::string& body,
                                       const char* group = "admin") {
        return ask(std::make_shared<JSONRequest>(url, method, body), group);
    }

    std::string dir;
    zek::config config;
    Link link;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<CConfigurationManager> alone;
    CConfigurationManager* manager = nullptr;
};

// The target's world, made at the first input and left to the process's end: the link's thread
// runs to the last request.
template <class World>
World& fuzzWorld() {
    static World* w = new World();
    return *w;
}
