// gnss-module-forward: one forwarding rule of the receiver's module port forwarder, on loopback.
// The port is the board's for the rule's whole life, as the kernel's forwarding rule holds it: this
// process binds it and keeps it, and relays through a child it starts again at once whenever that
// ends, so that no other account can take the port between two relays (and read what the module's
// NTRIP client sends there, the caster's login). A new target for the same port (SIGHUP, with the
// retarget file) replaces the relaying child alone: the port is never let go between two targets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "gnsssim/Relay.h"

namespace {

bool splitHostPort(const std::string& text, std::string& host, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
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
        if (path_.empty())
            return;
        const std::string temp = path_ + ".tmp" + std::to_string(::getpid());
        std::ofstream(temp) << ::getpid() << "\n";
        std::rename(temp.c_str(), path_.c_str());
    }
    ~PidFile() {
        if (path_.empty())
            return;
        std::string text;
        std::ifstream(path_) >> text;
        if (text == std::to_string(::getpid()))
            std::remove(path_.c_str());
    }
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

  private:
    std::string path_;
};

// Whether the process that owns the rule has ended, by whatever path: a receiver that restarts
// itself or is killed leaves no relay holding its port. Asked where its pidfd cannot be had.
bool ownerEnded(pid_t owner) {
    return owner > 0 && ::kill(owner, 0) != 0 && errno != EPERM;
}

// The rule's listening socket: -1 with the reason.
int listenAt(const std::string& host, int port, std::string& why) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &where.sin_addr) != 1) {
        why = "no IPv4 address: " + host;
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 64) != 0) {
        why = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The retarget file: the new target (ADDRESS:PORT) and the rule's new pid file, one a line. It is
// read once and removed.
bool readRetarget(const std::string& path, std::string& host, int& port, std::string& pidFile) {
    std::string target;
    {
        std::ifstream in(path);
        if (!std::getline(in, target) || !std::getline(in, pidFile))
            return false;
    }
    std::remove(path.c_str());
    return !pidFile.empty() && splitHostPort(target, host, port);
}

// Ends a relaying child within a bound: one that does not end on SIGTERM is killed.
void stopRelay(pid_t relay) {
    ::kill(relay, SIGTERM);
    bool reaped = false;
    for (int i = 0; i < 100 && !reaped; ++i) {
        reaped = ::waitpid(relay, nullptr, WNOHANG) == relay;
        if (!reaped)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!reaped) {
        ::kill(relay, SIGKILL);
        while (::waitpid(relay, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

int boundPort(int fd) {
    sockaddr_in where{};
    socklen_t length = sizeof where;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
    return ntohs(where.sin_port);
}

// The relaying child: it serves on the held socket until told to stop, or until the holder ends.
// The holder has no thread of its own, so the child may allocate after the fork.
pid_t startRelay(int listenFd, const std::string& targetHost, int targetPort, const sigset_t& stop,
                 std::initializer_list<int> holdersOwn) {
    const pid_t holder = ::getpid();
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    for (const int fd : holdersOwn)
        if (fd >= 0)
            ::close(fd);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != holder)
        ::_exit(0);
    try {
        gnsssim::Relay relay(listenFd, targetHost, targetPort);
        int sig = 0;
        sigwait(&stop, &sig);
    } catch (const std::exception& e) {
        std::cerr << "gnss-module-forward: " << e.what() << "\n";
        ::_exit(1);
    }
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen, target, pidFile, retarget;
    CLI::App app{"Relays connections from one address and port to another"};
    app.add_option("--listen", listen, "ADDRESS:PORT to accept on")->required();
    app.add_option("--target", target, "ADDRESS:PORT to connect to; the port 0 passes nothing")->required();
    app.add_option("--pid-file", pidFile, "file that holds the relay's process id while it runs");
    app.add_option("--retarget", retarget,
                   "file read at SIGHUP: a new target and pid file, one a line, taken on the same port");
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
    sigset_t waited = stop;
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);
    std::string why;
    const int listenFd = listenAt(listenHost, listenPort, why);
    if (listenFd < 0) {
        std::cerr << "gnss-module-forward: " << why << "\n";
        return 1;
    }
    std::cout << "gnss-module-forward: " << listenHost << ":" << boundPort(listenFd) << " -> " << target
              << std::endl;
    // The port is bound before the pid file says so, and let go (with this process) before the
    // file goes, so a caller that sees the file gone may bind the port at once.
    auto pid = std::make_unique<PidFile>(pidFile);
    // Signals and the owner's end come through descriptors, polled by this one thread.
    const int signals = ::signalfd(-1, &waited, SFD_CLOEXEC);
    const int ownerFd = owner > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, owner, 0)) : -1;
    if (signals < 0) {
        std::cerr << "gnss-module-forward: signalfd: " << std::strerror(errno) << "\n";
        return 1;
    }
    const auto start = [&] {
        pid_t child = -1;
        while ((child = startRelay(listenFd, targetHost, targetPort, stop, {signals, ownerFd})) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return child;
    };
    pid_t relay = start();
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        pollfd polled[2] = {{signals, POLLIN, 0}, {ownerFd, POLLIN, 0}};
        const int n = ::poll(polled, 2, owner > 0 && ownerFd < 0 ? 200 : -1);
        if (n < 0 && errno != EINTR)
            break;
        if ((ownerFd >= 0 && polled[1].revents != 0) || (ownerFd < 0 && ownerEnded(owner)))
            break;
        if (n <= 0 || polled[0].revents == 0)
            continue;
        signalfd_siginfo info{};
        if (::read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        if (info.ssi_signo == SIGHUP) {
            std::string host, nextPidFile;
            int port = 0;
            if (retarget.empty() || !readRetarget(retarget, host, port, nextPidFile)) {
                std::cerr << "gnss-module-forward: SIGHUP without a readable retarget file; target kept\n";
                continue;
            }
            stopRelay(relay);
            targetHost = host;
            targetPort = port;
            relay = start();
            started = std::chrono::steady_clock::now();
            std::cout << "gnss-module-forward: " << listenHost << ":" << boundPort(listenFd) << " -> " << host
                      << ":" << port << std::endl;
            // The new name is written before the old one goes: the script waits for it.
            if (nextPidFile != pidFile) {
                pid = std::make_unique<PidFile>(nextPidFile);
                pidFile = nextPidFile;
            }
            continue;
        }
        if (info.ssi_signo != SIGCHLD)
            break;
        int status = 0;
        if (::waitpid(relay, &status, WNOHANG) != relay)
            continue;
        std::cerr << "gnss-module-forward: the relay ended ("
                  << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                          : "status " + std::to_string(WEXITSTATUS(status)))
                  << "), started again\n";
        // One that ends as it starts is not started in a busy loop.
        if (std::chrono::steady_clock::now() - started < std::chrono::seconds(1))
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        relay = start();
        started = std::chrono::steady_clock::now();
    }
    stopRelay(relay);
    ::close(listenFd);
    return 0;
}
