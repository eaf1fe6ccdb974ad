// What a login and every request's session check cost: a password login (the salted hash check
// dominates) and a refused one, the store's lookups among 1000 sessions, and "/config/user"
// through the configuration manager.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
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
// Gives the logins a real configuration, password file and user file in a temporary directory. The
// manager is built on the templates and the link, so it is created after them and destroyed before
// them.
struct Setup {
    Setup() {
        dir = std::filesystem::temp_directory_path() / ("calder_login_bench." + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // The limits of a million failures leave room for the many refused logins of one run. The
        // stream closes at the end of the statement, before init reads the file.
        std::ofstream(dir / "calder.conf")
            << "[folders]\nroot = " << dir.string() << "\n[files]\nusers = " << (dir / "users").string()
            << "\npassword_location = " << (dir / "password").string()
            << "\n[params]\nadmin_password = first\n[auth]\nlogin_failures = 1000000\nshared_failures = "
               "1000000\n";
        const std::string path = (dir / "calder.conf").string();
        const char* argv[] = {"calder", "--config", path.c_str()};
        config.init(3, argv, true);
        Configurator::instance().set_config(&config);
        // This replaces the password "first" from the configuration and has to match the one
        // BM_LoginAccepted sends. It needs the configuration registered in the line above.
        Configurator::instance().set_admin_password("bench password");  // a salted hash on file
        UserManagement::instance()->setUserFile((dir / "users").string());
        templates = std::make_unique<TemplateManager>();
        manager = std::make_unique<CConfigurationManager>(*templates, &link, nullptr);
    }
    ~Setup() {
        // The manager goes before the templates it refers to, and both go before the configuration
        // is withdrawn.
        manager.reset();
        templates.reset();
        Configurator::instance().set_config(nullptr);
        std::filesystem::remove_all(dir);
    }
    // Sends one request through the manager as the admin user with the given session. Building the
    // request objects is part of each measured call, and the empty client interface stands in for
    // a browser.
    void ask(const char* method, const char* url, const std::string& body, const std::string& session) {
        auto json = std::make_shared<JSONRequest>(url, method, body);
        auto request = std::make_shared<ClientRequest>(
            json, std::make_shared<CEmptyInterface>(UserInfo("admin", session)));
        request->setIOService(link.getIOService());
        manager->addClientRequest(request);
    }
    std::filesystem::path dir;
    zek::config config;
    QuietLink link;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<CConfigurationManager> manager;
};

// One instance serves all benchmarks and lives until the program ends.
Setup& setup() {
    static Setup s;
    return s;
}

void BM_LoginAccepted(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        s.ask("POST", "/doLogin", R"({"user":"admin","password":"bench password"})", "");
        // Without the clearing, the store would gain a session with every login and later
        // iterations would run against a fuller one. It is kept out of the time by the pause,
        // whose own cost is small beside a hash check.
        state.PauseTiming();
        UserManagement::instance()->clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoginAccepted)->Unit(benchmark::kMillisecond);

void BM_LoginRefused(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        s.ask("POST", "/doLogin", R"({"user":"admin","password":"wrong"})", "");
    }
}
BENCHMARK(BM_LoginRefused)->Unit(benchmark::kMillisecond);

// Starts from an empty store, so there are a thousand sessions however many benchmarks ran before.
void fillSessions() {
    auto store = UserManagement::instance();
    store->clear();
    for (int i = 0; i < 1000; ++i) {
        store->addUser("session" + std::to_string(i) + "0123456789abcdef0123456789", "admin", 3600);
    }
}

void BM_IsUserActive1000(benchmark::State& state) {
    // Called for its effect alone: the configuration and the user file have to be in place before
    // the store is used.
    setup();
    fillSessions();
    // This is the id made for i = 500: "session500" followed by the common tail. It has to follow
    // any change in fillSessions, or the lookup would measure a miss.
    const std::string id = "session5000123456789abcdef0123456789";
    for (auto _ : state) {
        benchmark::DoNotOptimize(UserManagement::instance()->isUserActive(id));
    }
}
BENCHMARK(BM_IsUserActive1000);

void BM_GetUserGroup1000(benchmark::State& state) {
    setup();
    fillSessions();
    // The same session as in the benchmark above, so the two lookups can be compared.
    const std::string id = "session5000123456789abcdef0123456789";
    for (auto _ : state) {
        benchmark::DoNotOptimize(UserManagement::instance()->getUserGroup(id));
    }
}
BENCHMARK(BM_GetUserGroup1000);

void BM_ConfigUser(benchmark::State& state) {
    auto& s = setup();
    fillSessions();
    for (auto _ : state) {
        // Asks as session 500, so the request goes through the manager with the full store behind
        // it.
        s.ask("GET", "/config/user", "", "session5000123456789abcdef0123456789");
    }
}
BENCHMARK(BM_ConfigUser);
}  // namespace
