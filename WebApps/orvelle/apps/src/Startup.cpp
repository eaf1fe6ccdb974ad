#include "apps/Startup.h"

#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "apps/JsonRpc.h"
#include "apps/Orvelle.h"
#include "framework/Log.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"
#include "platform/UpdateLock.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace orvelle::apps {

namespace {

const char* const kModule = "orvelle";
std::atomic<framework::Service*> runningService{nullptr};

// Longest the orderly stop may take after SIGTERM or SIGINT (orvelle.stop_limit_s): then SIGALRM's
// default action ends the program, whatever a request thread still waits on, for its monitor to
// start it again.
std::atomic<unsigned> stopLimitSeconds{30};
std::atomic<bool> stopAsked{false};

void onStopSignal(int) {
    if (!stopAsked.exchange(true))
        ::alarm(stopLimitSeconds.load());
    if (framework::Service* service = runningService.load())
        service->shutdownFromSignal();
}

// Set (to any value), SIGUSR2 ends the request threads as a failure of theirs would, for the tests
// of what follows; unset, SIGUSR2 does what it always does.
constexpr const char* kEndServerHook = "ZEK_TEST_END_SERVER_ON_SIGUSR2";

void onEndSignal(int) {
    if (framework::Service* service = runningService.load())
        service->abandonFromSignal();
}

// The own HTTP server ("service.api" "http") tells the tool so through FWBOOT=1.
void startFlaggedUpgrade(bool internalServer) {
    if (!util::IsFirmwareUpgradeFlagged())
        return;
    util::MarkFirmwareUpgrade(false);
    // Let go whatever happens below: once the tool has its copy it alone holds the lock, so the
    // next update may run as soon as it ends, killed or not.
    platform::UpdateLock lock = std::move(util::FirmwareUpgradeLock());
    // A flag left from an earlier process has no package: running the tool on "" would only stop
    // every volume's applications.
    if (util::FirmwareUpgradeFile().empty()) {
        framework::log::error(kModule, "FWupgrade: upgrade flagged without a package; flag cleared");
        return;
    }
    // The page takes the lock with the package; without it another update may be writing.
    if (!lock.held()) {
        framework::log::error(kModule, "FWupgrade: the update lock is not held; upgrade not started");
        ::unlink(util::FirmwareUpgradeFile().c_str());
        util::FirmwareUpgradeFile().clear();
        return;
    }
    util::FirmwareUpgradePid() = util::ForkFirmwareUpgrade(
        util::FirmwareUpgradeFile(), util::GetEnv("MOUNT_DIR"), internalServer, lock.fd());
    lock.release();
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
    std::string said;
    const bool opened = framework::log::setFileSink(file.empty() ? file : platform::rooted(file), &said);
    if (!said.empty())
        framework::log::warning(kModule, "the log file: " + said);
    if (!opened)
        framework::log::error(kModule, "cannot open the log file " + file);
}

// What our own writers leave when the process ends mid-write (a kill, a power cut): uploads and
// staged files in the spool, and the temporaries beside an installed VPN file and the login key.
// Only their own name patterns; a package that a running firmware tool may still read stays.
void removeLeftovers(const std::string& spool, const std::string& keyFile) {
    std::vector<std::string> removed;
    if (!spool.empty()) {
        std::vector<std::string> patterns = {"^upload-[0-9]+-[0-9]+$", "^openvpn-[0-9a-f]{16}$"};
        if (!util::IsFirmareUpgradeInProgress())
            patterns.push_back("^firmware-[0-9a-f]{16}$");
        util::RemoveLeftovers(spool, patterns, removed);
    }
    util::RemoveLeftovers(platform::rooted("/etc/openvpn"),
                          {std::string("^") + "\\" + util::kMoveTemporaryPrefix + ".+\\.[A-Za-z0-9]{6}$"},
                          removed);
    if (const auto slash = keyFile.rfind('/'); slash != std::string::npos) {
        std::string leaf;
        for (const char c : keyFile.substr(slash + 1)) {
            if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos)
                leaf += '\\';
            leaf += c;
        }
        util::RemoveLeftovers(keyFile.substr(0, slash), {"^" + leaf + "\\.[A-Za-z0-9]{6}$"}, removed);
    }
    if (removed.empty())
        return;
    std::string names;
    for (std::size_t i = 0; i < removed.size() && i < 8; ++i)
        names += (i ? ", " : "") + removed[i];
    if (removed.size() > 8)
        names += " and " + std::to_string(removed.size() - 8) + " more";
    framework::log::info(kModule, "removed " + std::to_string(removed.size()) +
                                      " file(s) an earlier run left unfinished: " + names);
}

}  // namespace

PageFactory SitePages() {
    return [](framework::Service& service) { return std::make_unique<Orvelle>(service); };
}

std::shared_ptr<framework::DigestAuth> SiteLogin() {
    return std::make_shared<framework::DigestAuth>(
        [] { return util::Spc::GetString("webman/digest/admin"); });
}

int RunService(int argc, const char* const* argv, int listenFd, const PageFactory& pages,
               std::shared_ptr<framework::DigestAuth> login) {
    openlog("web", 0, LOG_DAEMON);
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    if (const char* hook = std::getenv(kEndServerHook); hook != nullptr && *hook != '\0') {
        struct sigaction end {};
        end.sa_handler = onEndSignal;
        sigemptyset(&end.sa_mask);
        sigaction(SIGUSR2, &end, nullptr);
    }
    bool first = true;
    try {
        for (;;) {
            framework::Settings settings = framework::Settings::fromCommandLine(argc, argv);
            startFlaggedUpgrade(settings.getString("service.api", "") == "http");
            framework::log::debug(kModule, "orvelle start");
            auto service = std::make_unique<framework::Service>(std::move(settings), listenFd);
            applyLogSettings(service->settings());
            stopLimitSeconds.store(static_cast<unsigned>(
                std::clamp(service->settings().getInt("orvelle.stop_limit_s", 30), 1, 3600)));
            const std::string sync = service->settings().getString("orvelle.root.sync");
            const std::string async = service->settings().getString("orvelle.root.async");
            const std::string rpc = service->settings().getString("orvelle.root.rpc");
            if (login) {
                const framework::Settings& s = service->settings();
                login->throttle().configure(
                    s.getInt("orvelle.login.failures", 5),
                    std::chrono::milliseconds(s.getInt("orvelle.login.backoff_ms", 1000)),
                    s.getInt("orvelle.login.shared_failures", 10),
                    std::chrono::milliseconds(s.getInt("orvelle.login.shared_failure_ms", 1000)));
                // The key of nonces, page tokens and device cookies, read once a process: what it
                // signed holds across a reload and a restart.
                const std::string keyFile = s.getString("orvelle.login.key_file", "");
                std::string problem;
                if (first && !keyFile.empty() &&
                    !login->useKeyFile(platform::rooted(keyFile),
                                       std::chrono::seconds(std::max(
                                           1, s.getInt("orvelle.login.device_cookie_lifetime", 31536000))),
                                       problem))
                    framework::log::error(kModule,
                                          "logins are known until orvelle restarts only: " + problem);
                service->setAuthenticator(login);
            }
            service->setLoginCheckPath("/" + sync + "/login-check");
            service->setLoginPeekPath("/" + sync + "/login-peek");
            // Uploads wait beside the flags, in our own folder.
            std::string spool;
            if (const std::string flags = util::FlagFolder(); !flags.empty()) {
                spool = flags + "/spool";
                if (const platform::MadeFolder made = platform::makeFolder(spool, 0700); !made.line.empty())
                    framework::log::warning(kModule, made.line);
                service->setSpoolFolder(spool);
            }
            // Once a process: a forced reload keeps the package it is about to install.
            if (first) {
                const std::string keyFile = service->settings().getString("orvelle.login.key_file", "");
                removeLeftovers(spool, keyFile.empty() ? keyFile : platform::rooted(keyFile));
                first = false;
            }
            if (pages)
                service->mountSynchronous(pages, "/" + sync + "(.*)", 1);
            auto asyncApp = std::make_shared<framework::Application>();
            asyncApp->attach(std::make_unique<JsonRpc>(*service), "rpc", "{1}", "/" + rpc + "(.*)", 0);
            service->mountAsynchronous(asyncApp, "/" + async + "(.*)", 1);
            // The calls that ask a status daemon wait on it (1.5 s each while it is stopped): on a
            // lane of their own, with their own instance, they hold no other call.
            auto laneApp = std::make_shared<framework::Application>();
            laneApp->attach(std::make_unique<JsonRpc>(*service), "rpc", "{1}", "/" + rpc + "(.*)", 0);
            service->setAsynchronousLane(laneApp, &JsonRpc::asksAStatusDaemon);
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
        ::alarm(0);
        framework::log::error(kModule, std::string("Exception: ") + e.what());
        framework::log::error(kModule, "");
        return 1;
    }
    // The stop ended in time.
    ::alarm(0);
    stopAsked.store(false);
    framework::log::debug(kModule, "orvelle exit");
    return 0;
}

}  // namespace orvelle::apps
