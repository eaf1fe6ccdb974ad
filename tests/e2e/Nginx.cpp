#include "Nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace e2e {

bool waitAccepting(int port, std::chrono::milliseconds limit, testsupport::ChildProcess* watched) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) ::close(fd);
        if (connected) return true;
        if (watched != nullptr && watched->wait(std::chrono::milliseconds(0))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

namespace {

bool isMaster(int pid) {
    const std::string cmdline = testsupport::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline.rfind("nginx: master process", 0) == 0;
}

}  // namespace

bool NginxUnderTest::start(const std::string& root, const std::string& conf, int port, std::string& problem,
                           const std::map<std::string, std::string>& env, const std::string& outputDir) {
    problem.clear();
    const std::string nginx = testsupport::findProgram("nginx");
    if (nginx.empty()) return false;
    // Its own output folder: ChildProcess names its files after the folder's count.
    const std::string out = outputDir.empty() ? root + "/var/log/nginx" : outputDir;
    std::filesystem::create_directories(out);
    // A made root's own start, as run.sh starts it (its environment, a stale socket gone).
    const std::string script = root + "/etc/nginx/nginx-start.sh";
    std::vector<std::string> argv = {nginx, "-p", root, "-c", conf, "-g", "daemon off;"};
    if (conf == "etc/nginx/nginx.conf" && std::filesystem::exists(script))
        argv = {"/bin/sh", script};
    _process = std::make_unique<testsupport::ChildProcess>(argv, env, out);
    // The script's check (nginx -t) binds and listens on the ports itself for a moment: only the
    // master, which the script becomes, tells that nginx serves. It takes its title once its
    // ports are bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!isMaster(_process->pid())) {
        if (_process->wait(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() > deadline) {
            problem = "nginx did not start: " + output();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port == 0 || waitAccepting(port, std::chrono::seconds(60), _process.get())) return true;
    problem = "nginx did not accept on port " + std::to_string(port) + ": " + output();
    return false;
}

void NginxUnderTest::stop() {
    if (_process) {
        _process->signal(SIGTERM);
        _process->wait(std::chrono::seconds(30));
        _process.reset();
    }
}

bool NginxUnderTest::ended() { return _process && _process->wait(std::chrono::milliseconds(0)).has_value(); }

std::string NginxUnderTest::output() const { return _process ? _process->out() + _process->err() : std::string(); }

}  // namespace e2e
