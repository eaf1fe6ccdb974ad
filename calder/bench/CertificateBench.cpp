// What the certificate work costs: the self-signed pair that calder writes at its start when none
// is there, and POST /config/installCertificate through the configuration manager, whose pair
// check holds the manager's thread for two openssl runs. Each is timed once per repetition, so
// the median of the repetitions is the figure (scripts/bench/install-cert-bench.sh times the same
// request through nginx).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "ClientRequest.h"
#include "ConfigurationManager.h"
#include "Configurator.h"
#include "JSONRequest.h"
#include "TemplateManager/TemplateManager.h"
#include "UserManagement.h"
#include "common.h"
#include "config/config.h"
#include "../tests/QuietLink.h"

namespace {
namespace fs = std::filesystem;

struct Setup {
    Setup() {
        dir = fs::temp_directory_path() / ("calder_certificate_bench." + std::to_string(::getpid()));
        fs::create_directories(dir / "ssl");
        std::ofstream(dir / "calder.conf") << "[folders]\nroot = " << dir.string() << "\nssl = " << (dir / "ssl").string()
                                           << "\n[files]\nusers = " << (dir / "users").string()
                                           << "\n[tools]\nopenssl = /usr/bin/openssl\n";
        const std::string path = (dir / "calder.conf").string();
        const char* argv[] = {"calder", "--config", path.c_str()};
        config.init(3, argv, true);
        Configurator::instance().set_config(&config);
        UserManagement::instance()->setUserFile((dir / "users").string());
        templates = std::make_unique<TemplateManager>();
        manager = std::make_unique<CConfigurationManager>(*templates, &link, nullptr);
        zek::generateSelfSignedCert((dir / "pair/c.pem").string(), (dir / "pair/k.pem").string(), {}, 30);
    }
    ~Setup() {
        manager.reset();
        templates.reset();
        Configurator::instance().set_config(nullptr);
        fs::remove_all(dir);
    }
    fs::path dir;
    zek::config config;
    QuietLink link;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<CConfigurationManager> manager;
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_SelfSignedPair(benchmark::State& state) {
    const fs::path folder = setup().dir / "generated";
    for (auto _ : state) {
        benchmark::DoNotOptimize(zek::generateSelfSignedCert((folder / "nginx.crt").string(),
                                                             (folder / "nginx.key").string(),
                                                             {{"C", "US"}, {"O", "Stellan"}}, 3650));
    }
}
BENCHMARK(BM_SelfSignedPair)->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond);

void BM_InstallCertificate(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(s.dir / "pair/k.pem", s.dir / "ssl/u.key", fs::copy_options::overwrite_existing);
        fs::copy_file(s.dir / "pair/c.pem", s.dir / "ssl/u.crt", fs::copy_options::overwrite_existing);
        auto json = std::make_shared<JSONRequest>("/config/installCertificate", "POST",
                                                  R"({"key":"u.key","certificate":"u.crt"})");
        auto request =
            std::make_shared<ClientRequest>(json, std::make_shared<CEmptyInterface>(UserInfo("admin", "bench")));
        request->setIOService(s.link.getIOService());
        state.ResumeTiming();
        s.manager->addClientRequest(request);
    }
    if (fs::exists(s.dir / "ssl/u.key")) state.SkipWithError("the pair was not installed");
}
BENCHMARK(BM_InstallCertificate)->Iterations(1)->Repetitions(10)->Unit(benchmark::kMillisecond);
}  // namespace

