// calder: the web back end of the receiver.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include <spdlog/spdlog.h>
#include <CLI/Error.hpp>

#include "Calder.h"
#include "config/config.h"
#include "logger/log.h"

namespace {
// Exit statuses as the receiver's own programs use them.
constexpr int kUsageError = 64;
constexpr int kConfigError = 78;
// A server of calder ended by itself: its monitor starts calder again.
constexpr int kServerEnded = 70;
// Longest the orderly stop may take after a server ended; then the program ends anyway.
constexpr unsigned kEndedStopLimitSeconds = 30;
// Names a server ("http", "ws", "link") that SIGUSR2 ends, for the tests of what follows; unset,
// SIGUSR2 does what it always does.
constexpr const char* kEndServerHook = "ZEK_TEST_END_SERVER_ON_SIGUSR2";

std::atomic<bool> serverEnded{false};
}  // namespace

int main(int argc, char** argv) {
    // Signals are taken by sigwait below; every thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    const char* hook = std::getenv(kEndServerHook);
    const std::string endOnSignal = hook == nullptr ? "" : hook;
    if (!endOnSignal.empty()) {
        sigaddset(&stopSignals, SIGUSR2);
    }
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
        zek::rweb::Calder calder(config, [](const std::string&) {
            serverEnded = true;
            ::kill(::getpid(), SIGTERM);
        });
        calder();
        int received = 0;
        while (sigwait(&stopSignals, &received) == 0 && received == SIGUSR2) {
            calder.endServer(endOnSignal);
        }
        if (serverEnded) {
            zek::log::error(ZEK_LOG_LOC, "A server ended; calder stops with status {}", kServerEnded);
            status = kServerEnded;
            ::alarm(kEndedStopLimitSeconds);
        } else {
            zek::log::info(ZEK_LOG_LOC, "Signal {} received, stopping", received);
        }
        calder.stopManagers();
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {}", e.what());
        status = 1;
    }
    zek::log::info(ZEK_LOG_LOC, "calder ended");
    spdlog::shutdown();
    return status;
}
