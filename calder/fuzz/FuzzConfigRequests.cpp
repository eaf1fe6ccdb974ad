// Fuzz target: URLs, methods and bodies through the configuration manager's addClientRequest with
// its login rows, a link that never answers and a client that drops the answers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ConfigWorld.h"

namespace {
// The manager alone: no dispatcher to hand a request on to.
struct World : ConfigWorld<> {
    World() : ConfigWorld("fuzz_config_requests") {
        readConfig("[folders]\nroot = " + dir + "\n[files]\nusers = " + dir + "/users\npassword_location = " + dir +
                   "/password\n[params]\nadmin_password = fuzz\n");
        useUsers(false);
        startManager(false);
    }
};

const char* const kUrls[] = {"/doLogin", "/doAutoLogin", "/doLogout", "/config/user", "/config/isPasswordDefault",
                             "/config/sessions", "/config/cookieExpireTime", "/config/settings/users",
                             "/config/guest", "/config/fs/filelist/media_sd/x", "/config/unknown"};
const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
const char* const kGroups[] = {"root", "admin", "user", "guest", ""};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    World& w = fuzzWorld<World>();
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
    w.ask(json, kGroups[(data[2] >> 1) % 5]);
    if (UserManagement::instance()->size() > 64) {
        UserManagement::instance()->clear();
    }
    return 0;
}
