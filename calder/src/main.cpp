// calder: the web back end of the receiver.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include <CLI/Error.hpp>
#include <spdlog/spdlog.h>

#include "Calder.h"
#include "config/config.h"
#include "logger/log.h"

namespace {
// Exit statuses as the receiver's own programs use them.
constexpr int kUsageError = 64;
constexpr int kConfigError = 78;
}  // namespace

int main(int argc, char** argv) {
    // Signals are taken by sigwait below; every thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    zek::config config;
    try {
        if (config.init(argc, argv, true) == zek::config::ACTION_STOP) {
            return 0;
        }
    } catch (const CLI::Error& e) {
        std::cerr << "calder: " << e.what() << "\n";
        return kUsageError;
    } catch (const std::exception& e) {
        std::cerr << "calder: configuration: " << e.what() << "\n";
        return kConfigError;
    }

    try {
        zek::log::init_logging(config.get_params_map("log", true), true);
    } catch (const std::exception& e) {
        std::cerr << "calder: log settings: " << e.what() << "\n";
        return kConfigError;
    }

    zek::log::info(ZEK_LOG_LOC, "Open descriptors: up to {}", zek::rweb::Calder::raiseDescriptorLimit());
    int status = 0;
    try {
        zek::rweb::Calder::prepareFolders(config);
        zek::rweb::Calder calder(config);
        calder();
        int received = 0;
        sigwait(&stopSignals, &received);
        zek::log::info(ZEK_LOG_LOC, "Signal {} received, stopping", received);
        calder.stopManagers();
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {}", e.what());
        status = 1;
    }
    zek::log::info(ZEK_LOG_LOC, "calder ended");
    spdlog::shutdown();
    return status;
}
