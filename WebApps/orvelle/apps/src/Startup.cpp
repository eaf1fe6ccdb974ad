#include "apps/Startup.h"

#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "apps/JsonRpc.h"
#include "apps/Orvelle.h"
#include "util/Spc.h"
#include "framework/Log.h"
#include "util/Utils.h"

namespace orvelle::apps {

namespace {

const char* const kModule = "orvelle";
std::atomic<framework::Service*> runningService{nullptr};

void onStopSignal(int) {
    if (framework::Service* service = runningService.load())
        service->shutdownFromSignal();
}

// The own HTTP server ("service.api" "http") tells the tool so through FWBOOT=1.
void startFlaggedUpgrade(bool internalServer) {
    if (!util::IsFirmwareUpgradeFlagged())
        return;
    util::MarkFirmwareUpgrade(false);
    // A flag left from an earlier process has no package: running the tool on "" would only stop
    // every volume's applications.
    if (util::FirmwareUpgradeFile().empty()) {
        framework::log::error(kModule, "FWupgrade: upgrade flagged without a package; flag cleared");
        return;
    }
    util::FirmwareUpgradePid() =
        util::ForkFirmwareUpgrade(util::FirmwareUpgradeFile(), util::GetEnv("MOUNT_DIR"), internalServer);
    std::this_thread::sleep_for(std::chrono::seconds(4));
}

// "service.log.level" (error, warning, info, debug) and "service.log.file", an extra sink.
void applyLogSettings(const framework::Settings& settings) {
    const std::string level = settings.getString("service.log.level", "debug");
    framework::log::setLevel(level == "error"     ? framework::log::Level::error
                             : level == "warning" ? framework::log::Level::warning
                             : level == "info"    ? framework::log::Level::info
                                                  : framework::log::Level::debug);
    const std::string file = settings.getString("service.log.file", "");
    if (!framework::log::setFileSink(file))
        framework::log::error(kModule, "cannot open the log file " + file);
}

}  // namespace

PageFactory SitePages() {
    return [](framework::Service& service) { return std::make_unique<Orvelle>(service); };
}

std::shared_ptr<framework::DigestAuth> SiteLogin() {
    return std::make_shared<framework::DigestAuth>([] { return util::Spc::GetString("webman/digest/admin"); });
}

int RunService(int argc, const char* const* argv, int listenFd, const PageFactory& pages,
               std::shared_ptr<framework::DigestAuth> login) {
    openlog("web", 0, LOG_DAEMON);
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    try {
        for (;;) {
            framework::Settings settings = framework::Settings::fromCommandLine(argc, argv);
            startFlaggedUpgrade(settings.getString("service.api", "") == "http");
            framework::log::debug(kModule, "orvelle start");
            auto service = std::make_unique<framework::Service>(std::move(settings), listenFd);
            applyLogSettings(service->settings());
            const std::string sync = service->settings().getString("orvelle.root.sync");
            const std::string async = service->settings().getString("orvelle.root.async");
            const std::string rpc = service->settings().getString("orvelle.root.rpc");
            if (login)
                service->setAuthenticator(login);
            service->setLoginCheckPath("/" + sync + "/login-check");
            service->setLoginPeekPath("/" + sync + "/login-peek");
            // Uploads wait beside the flags, in our own folder.
            if (const std::string flags = util::FlagFolder(); !flags.empty()) {
                const std::string spool = flags + "/spool";
                ::mkdir(spool.c_str(), 0700);
                service->setSpoolFolder(spool);
            }
            if (pages)
                service->mountSynchronous(pages, "/" + sync + "(.*)", 1);
            auto asyncApp = std::make_shared<framework::Application>();
            asyncApp->attach(std::make_unique<JsonRpc>(*service), "rpc", "{1}", "/" + rpc + "(.*)", 0);
            service->mountAsynchronous(asyncApp, "/" + async + "(.*)", 1);
            runningService.store(service.get());
            service->run();
            runningService.store(nullptr);
            if (!util::IsForceReloadFlagged())
                break;
            util::MarkForceReload(false);
            framework::log::info(kModule, "orvelle ** forced reload **");
        }
    } catch (const std::exception& e) {
        runningService.store(nullptr);
        framework::log::error(kModule, std::string("Exception: ") + e.what());
        framework::log::error(kModule, "");
        return 1;
    }
    framework::log::debug(kModule, "orvelle exit");
    return 0;
}

}  // namespace orvelle::apps
