// calder: the web back end of the receiver.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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
// Longest the orderly stop may take after a stop signal or a server's end (service.stop_limit_s);
// then the program ends anyway, with kServerEnded, whatever a worker still waits on.
constexpr unsigned kDefaultStopLimitSeconds = 30;
constexpr const char* kStopLimitKey = "service.stop_limit_s";
// Names a server ("http", "ws", "link") that SIGUSR2 ends, for the tests of what follows; unset,
// SIGUSR2 does what it always does.
constexpr const char* kEndServerHook = "ZEK_TEST_END_SERVER_ON_SIGUSR2";

std::atomic<bool> serverEnded{false};

unsigned stopLimitSeconds(const zek::config& config) {
    const auto value = config.tree().get_optional<unsigned>(kStopLimitKey);
    return value && *value >= 1 && *value <= 3600 ? *value : kDefaultStopLimitSeconds;
}

// Takes the signals on a thread of its own from before the start on, so that a stop is bounded
// even while the start itself or a worker is held: once a stop signal came, the program ends within
// the limit, stopped in order or not.
class SignalWatch {
  public:
    SignalWatch(const sigset_t& signals, unsigned limitSeconds)
        : m_signals(signals), m_limit(limitSeconds), m_thread([this] { watch(); }) {}
    ~SignalWatch() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopped = true;
        }
        m_changed.notify_all();
        // Still in sigwait when no stop signal came (a start that failed): this one ends it.
        ::pthread_kill(m_thread.native_handle(), SIGTERM);
        m_thread.join();
    }
    // The next signal for the main thread: SIGUSR2 (the test hook) or the stop signal.
    int next() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait(guard, [this] { return !m_received.empty(); });
        const int signal = m_received.front();
        m_received.pop_front();
        return signal;
    }

  private:
    void watch() {
        int received = 0;
        while (sigwait(&m_signals, &received) == 0) {
            std::unique_lock<std::mutex> guard(m_lock);
            m_received.push_back(received);
            m_changed.notify_all();
            if (received == SIGUSR2) {
                continue;
            }
            if (m_changed.wait_for(guard, std::chrono::seconds(m_limit), [this] { return m_stopped; })) {
                return;
            }
            // The log itself might be what is held: the default action of SIGALRM ends the program then.
            ::alarm(5);
            zek::log::error(ZEK_LOG_LOC, "The stop did not end within {} s; calder ends with status {}",
                            m_limit, kServerEnded);
            spdlog::shutdown();
            std::_Exit(kServerEnded);
        }
    }

    const sigset_t m_signals;
    const unsigned m_limit;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<int> m_received;
    bool m_stopped = false;
    std::thread m_thread;
};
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
        SignalWatch signals(stopSignals, stopLimitSeconds(config));
        try {
            zek::rweb::Calder::prepareFolders(config);
            zek::rweb::Calder calder(config, [](const std::string&) {
                serverEnded = true;
                ::kill(::getpid(), SIGTERM);
            });
            calder();
            int received = 0;
            while ((received = signals.next()) == SIGUSR2) {
                calder.endServer(endOnSignal);
            }
            if (serverEnded) {
                zek::log::error(ZEK_LOG_LOC, "A server ended; calder stops with status {}", kServerEnded);
                status = kServerEnded;
            } else {
                zek::log::info(ZEK_LOG_LOC, "Signal {} received, stopping", received);
            }
            calder.stopManagers();
        } catch (const std::exception& e) {
            zek::log::error(ZEK_LOG_LOC, "Exception: {}", e.what());
            status = 1;
        }
    } catch (const std::system_error& e) {
        zek::log::error(ZEK_LOG_LOC, "No thread for the signals: {}", e.what());
        status = 1;
    }
    zek::log::info(ZEK_LOG_LOC, "calder ended");
    spdlog::shutdown();
    return status;
}
