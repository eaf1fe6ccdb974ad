// Fuzz target: URLs, methods and bodies of the configuration API's list, template, message-set,
// information, log-level, exclusive-mode, abort, position-in-time and licence endpoints through
// addClientRequest, with a link that never answers and a client that drops the answers.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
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
#include "TerminalManager.h"
#include "UserManagement.h"
#include "config/config.h"
#include "logger/log.h"

namespace {
struct World {
    World() {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_config_lists." +
              std::to_string(::getpid());
        std::filesystem::create_directories(dir + "/fields");
        std::filesystem::create_directories(dir + "/licences/one");
        std::ofstream(dir + "/licences/one/copyright") << "c";
        std::ofstream(dir + "/fields/f.xml")
            << R"(<Objects><Object Name="R"><Variable Name="A" Type="Integer"><TOLK Parameter="/par/a"/></Variable>)"
               R"(</Object></Objects>)";
        std::ofstream(dir + "/msg_set.xml")
            << R"(<MessageSets><Set Name="Set One"><Message Name="rvs/PG" Period="0.5"/></Set></MessageSets>)";
        // Port 1 refuses: an exclusive link started here reaches no terminal.
        std::ofstream(dir + "/calder.conf")
            << "[folders]\nroot = " << dir << "\nbasic_fields = fields\n"
            << "open_src_licenses = " << dir << "/licences\n[files]\nusers = " << dir
            << "/users\nparams = " << dir << "/params.json\nmessages = " << dir
            << "/messages.json\nmsg_set = msg_set.xml\npassword_location = " << dir
            << "/password\n[tolk]\nhost = 127.0.0.1\nport = 1\n";
        const std::string path = dir + "/calder.conf";
        const char* argv[] = {"calder", "--config", path.c_str()};
        config.init(3, argv, true);
        Configurator::instance().set_config(&config);
        UserManagement::instance()->setUserFile(dir + "/users");
        UserManagement::instance()->registerSession("fuzz-session", "admin");
        templates = std::make_unique<TemplateManager>();
        dispatcher = std::make_unique<Dispatcher>(&link, templates.get());
        dispatcher->addManager(Template::ettExclTerminal, new CExclusiveTerminalManager(*templates, nullptr));
        manager = new CConfigurationManager(*templates, &link, nullptr);
        manager->setDispatcher(dispatcher.get());
        dispatcher->addManager(Template::ettConfiguration, manager);
    }
    std::string dir;
    zek::config config;
    QuietLink link;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<Dispatcher> dispatcher;
    CConfigurationManager* manager = nullptr;
};

World& world() {
    // Left to the process's end: the link's thread runs to the last request.
    static World* w = new World();
    return *w;
}

const char* const kUrls[] = {"/config/basicFields",
                             "/config/basicMessages",
                             "/config/basicModem",
                             "/config/messageList",
                             "/config/templateList",
                             "/config/defaultList",
                             "/config/parameters",
                             "/config/parameters/x",
                             "/config/messages",
                             "/config/messages/x",
                             "/config/modems",
                             "/config/cleanCache",
                             "/config/predefined",
                             "/config/predefined/Set%20One",
                             "/receiver/information",
                             "/config/version",
                             "/config/loglevel",
                             "/config/logsystem",
                             "/config/exclusiveMode",
                             "/config/exModeSessionId",
                             "/config/abort",
                             "/config/positionInTime",
                             "/config/positionInTime/cache",
                             "/config/positionInTime/enable",
                             "/config/positionInTime/period",
                             "/config/positionInTime/cacheSize",
                             "/config/positionInTime/stream",
                             "/config/openSrcLicenses/info"};
const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE"};
const char* const kGroups[] = {"root", "admin", "user", "guest", ""};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    World& w = world();
    zek::log::set_level(zek::log::LOG_LEVEL_OFF);
    const std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    const auto cut = rest.find('\0');
    std::string url = kUrls[data[1] % (sizeof(kUrls) / sizeof(kUrls[0]))];
    std::string body = rest;
    if (data[1] >= 0xf0 && cut != std::string::npos) {
        url = "/config/" + rest.substr(0, cut);
        body = rest.substr(cut + 1);
    }
    auto json = std::make_shared<JSONRequest>(url, kMethods[data[0] % 4], body);
    auto client = std::make_shared<CEmptyInterface>(UserInfo(kGroups[data[2] % 5], "fuzz-session"));
    auto request = std::make_shared<ClientRequest>(json, client);
    request->setIOService(w.link.getIOService());
    w.manager->addClientRequest(request);
    return 0;
}
