// Fuzz target: URLs, methods and bodies through the configuration manager's addClientRequest with
// its login rows, a link that never answers and a client that drops the answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "ClientRequest.h"
#include "ConfigurationManager.h"
#include "Configurator.h"
#include "IFirmwareAdapter.h"
#include "IParser.h"
#include "JSONRequest.h"
#include "TemplateManager/TemplateManager.h"
#include "UserManagement.h"
#include "config/config.h"
#include "../tests/QuietLink.h"

namespace {
struct World {
    World() {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_config_requests." +
              std::to_string(::getpid());
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/calder.conf") << "[folders]\nroot = " << dir << "\n[files]\nusers = " << dir
                                            << "/users\npassword_location = " << dir
                                            << "/password\n[params]\nadmin_password = fuzz\n";
        const std::string path = dir + "/calder.conf";
        const char* argv[] = {"calder", "--config", path.c_str()};
        config.init(3, argv, true);
        Configurator::instance().set_config(&config);
        UserManagement::instance()->setUserFile(dir + "/users");
        templates = std::make_unique<TemplateManager>();
        manager = std::make_unique<CConfigurationManager>(*templates, &link, nullptr);
    }
    std::string dir;
    zek::config config;
    QuietLink link;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<CConfigurationManager> manager;
};

World& world() {
    // Left to the process's end: the link's thread runs to the last request.
    static World* w = new World();
    return *w;
}

const char* const kUrls[] = {"/doLogin", "/doAutoLogin", "/doLogout", "/config/user", "/config/isPasswordDefault",
                             "/config/sessions", "/config/cookieExpireTime", "/config/settings/users",
                             "/config/guest", "/config/fs/filelist/media_sd/x", "/config/unknown"};
const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
const char* const kGroups[] = {"root", "admin", "user", "guest", ""};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    World& w = world();
    const std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    const auto cut = rest.find('\0');
    std::string url = kUrls[data[1] % (sizeof(kUrls) / sizeof(kUrls[0]))];
    std::string body = rest;
    if (data[1] >= 0xf0 && cut != std::string::npos) {
        url = rest.substr(0, cut);
        body = rest.substr(cut + 1);
    }
    auto json = std::make_shared<JSONRequest>(url, kMethods[data[0] % 5], body);
    json->addHeader("X-Remote-Addr", data[2] & 1 ? "10.0.0.1" : "");
    auto client = std::make_shared<CEmptyInterface>(UserInfo(kGroups[(data[2] >> 1) % 5], "fuzz-session"));
    auto request = std::make_shared<ClientRequest>(json, client);
    request->setIOService(w.link.getIOService());
    w.manager->addClientRequest(request);
    if (UserManagement::instance()->size() > 64) {
        UserManagement::instance()->clear();
    }
    return 0;
}
