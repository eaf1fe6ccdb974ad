// gnss-module-forward: one forwarding rule of the receiver's module port forwarder, on loopback.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "gnsssim/Relay.h"

namespace {

bool splitHostPort(const std::string& text, std::string& host, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    try {
        std::size_t used = 0;
        port = std::stoi(text.substr(colon + 1), &used);
        return used == text.size() - colon - 1 && port >= 0 && port <= 65535;
    } catch (const std::exception&) {
        return false;
    }
}

// Written after the port is bound and removed at the end, so that no stale number is left for
// the forwarding script to signal; a file that another relay has taken over is left alone.
class PidFile {
public:
    explicit PidFile(std::string path) : path_(std::move(path)) {
        if (path_.empty()) return;
        const std::string temp = path_ + ".tmp" + std::to_string(::getpid());
        std::ofstream(temp) << ::getpid() << "\n";
        std::rename(temp.c_str(), path_.c_str());
    }
    ~PidFile() {
        if (path_.empty()) return;
        std::string text;
        std::ifstream(path_) >> text;
        if (text == std::to_string(::getpid())) std::remove(path_.c_str());
    }
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

private:
    std::string path_;
};

// Ends the relay (through its own SIGTERM) once the process that owns its rule has ended, by
// whatever path: a receiver that restarts itself or is killed leaves no relay holding its port.
void watchOwner(pid_t owner) {
    std::thread([owner] {
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, owner, 0));
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
        } else {
            while (::kill(owner, 0) == 0 || errno == EPERM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        ::kill(::getpid(), SIGTERM);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen, target, pidFile;
    CLI::App app{"Relays connections from one address and port to another"};
    app.add_option("--listen", listen, "ADDRESS:PORT to accept on")->required();
    app.add_option("--target", target, "ADDRESS:PORT to connect to")->required();
    app.add_option("--pid-file", pidFile, "file that holds the relay's process id while it runs");
    int owner = 0;
    app.add_option("--owner-pid", owner, "end when this process ends")->check(CLI::PositiveNumber);
    CLI11_PARSE(app, argc, argv);
    std::string listenHost, targetHost;
    int listenPort = 0, targetPort = 0;
    if (!splitHostPort(listen, listenHost, listenPort) || !splitHostPort(target, targetHost, targetPort)) {
        std::cerr << "gnss-module-forward: addresses are ADDRESS:PORT\n";
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        // The relay lets go of its port before the pid file goes, so a caller that sees the file
        // gone may bind the port at once.
        std::optional<PidFile> pid;
        gnsssim::Relay relay(listenHost, listenPort, targetHost, targetPort);
        std::cout << "gnss-module-forward: " << listenHost << ":" << relay.port() << " -> " << target << std::endl;
        pid.emplace(pidFile);
        if (owner > 0) watchOwner(static_cast<pid_t>(owner));
        int sig = 0;
        sigwait(&stop, &sig);
    } catch (const std::exception& e) {
        std::cerr << "gnss-module-forward: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
