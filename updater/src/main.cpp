#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "ItbPackage.h"
#include "PackageCheck.h"
#include "Sequence.h"
#include "config/config.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"

namespace {

// The module's place on the receiver's internal network.
constexpr const char* kModuleAddress = "192.168.3.1";

// The public key and the module passwords count only from a configuration file of our own user
// that no one else may write.
void readPrivateSettings(const zek::config& conf, quor::UpdateSettings& settings, quor::AbstractReporter& reporter) {
    const std::string& path = conf.get_conf_path();
    if (path.empty()) {
        return;
    }
    const int fd = platform::openRegularFile(path);
    const bool trusted = fd >= 0 && quor::ownedAndPrivate(fd);
    if (fd >= 0) {
        ::close(fd);
    }
    if (!trusted) {
        reporter.report("configuration " + path + " may be written by others: its key and passwords are not used");
        return;
    }
    const auto& tree = conf.tree();
    settings.publicKeyPath = tree.get<std::string>("package.public_key", "");
    settings.module.password1 = tree.get<std::string>("mosaic.password1", "");
    settings.module.password2 = tree.get<std::string>("mosaic.password2", "");
}

// TERM, INT and HUP ask the run to stop between its steps (Sequence.h): they are taken by a thread
// of their own, never by a handler amid a write. A lost reader of what we print costs that print.
void takeStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&stops, sig);
    }
    std::signal(SIGPIPE, SIG_IGN);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    try {
        std::thread([stops] {
            for (;;) {
                int sig = 0;
                if (sigwait(&stops, &sig) == 0) {
                    quor::requestStop(sig);
                }
            }
        }).detach();
    } catch (const std::exception& e) {
        // No thread to take them: they end the run as they would without us.
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        std::fprintf(stderr, "quor_update: signals end the run at once (%s)\n", e.what());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // No core file of ours: a run holds the module's passwords, and one that crashes is concluded by
    // whoever started it, not by a core that each crash would add to the starter's folder.
    struct rlimit core {};
    if (::getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        ::setrlimit(RLIMIT_CORE, &core);
    }
    takeStopSignals();
    try {
        zek::config conf;
        conf.add_option("-p", "--port", "port of mosaic", 28784)
            .add_option("-i", "--ip", "ip address of mosaic", std::string(kModuleAddress))
            .add_option("-f", "--file", "path to itb file")
            .add_option("-r", "--radio", "device of radio modem", std::string("/dev/ttyS3"))
            .add_option("-u", "--imu", "device of imu modem", std::string("/dev/ttyS5"))
            .add_option("-x", "--extract", "extract data and exit", false)
            .add_option("-m", "--mosaic_version", "mosaic version to check", std::string());
        if (conf.init(argc, argv, false) != zek::config::ACTION_START) {
            return 0;
        }
        if (conf.get<bool>("extract")) {
            return quor::extractManifest(conf.get<std::string>("file"));
        }
        quor::UpdateSettings settings;
        settings.packagePath = conf.get<std::string>("file");
        settings.module.address = conf.get<std::string>("ip");
        const auto logPath = conf.tree().get_optional<std::string>("log.path");
        const std::string log = logPath ? *logPath : std::string("/home/root/log/") + "/fw_quor_update.log";
        settings.radioDevice = conf.get<std::string>("radio");
        settings.module.port = static_cast<std::uint16_t>(conf.get<int>("port"));
        settings.imuDevice = conf.get<std::string>("imu");
        settings.progressPath = platform::rooted(quor::kProgressPath);
        return quor::runAlone(
            [&] {
                // The log is emptied at its opening: only once this run holds the lock.
                auto reporter = std::make_shared<quor::FileReporter>(platform::rooted(log));
                readPrivateSettings(conf, settings, *reporter);
                return quor::runUpdate(settings, reporter);
            },
            std::cerr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Fatal error: %s\n", e.what());
        return quor::kBitUnexpected;
    }
}
