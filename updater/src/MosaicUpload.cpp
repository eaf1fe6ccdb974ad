#include "MosaicUpload.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/LocalPeer.h"

namespace quor {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr const char* kReadyBanner = "Ready for SUF download ...";

// A socket that closes itself on every path.
class Socket {
public:
    Socket() : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (_fd >= 0) ::close(_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return _fd; }
    bool valid() const { return _fd >= 0; }

private:
    int _fd;
};

// Connects within a bounded time (a host that drops connection requests would otherwise hold each
// attempt for minutes) and bounds every later send by the time it may go without progress.
bool connectTo(const Socket& socket, const ModuleLink& link, AbstractReporter& reporter) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(link.port);
    if (::inet_pton(AF_INET, link.address.c_str(), &address.sin_addr) != 1) {
        return false;
    }
    const int flags = ::fcntl(socket.fd(), F_GETFL);
    ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{socket.fd(), POLLOUT, 0};
        const auto wait = scaled(milliseconds(5000));
        rc = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (rc == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
            rc = error == 0 ? 0 : -1;
        } else {
            rc = -1;
        }
    }
    ::fcntl(socket.fd(), F_SETFL, flags);
    if (rc != 0) {
        return false;
    }
    // The login and the firmware go to the module only: where it listens on this machine (the
    // simulation), another account may have taken its port.
    if (const platform::PeerHolder holder = platform::whoHoldsPeer(socket.fd()); !holder.maySend()) {
        reporter.report("the module's port " + link.address + ":" + std::to_string(link.port) +
                        " is refused, " + holder.text());
        return false;
    }
    const auto stall = scaled(milliseconds(30000));
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(stall.count() / 1000);
    timeout.tv_usec = static_cast<suseconds_t>((stall.count() % 1000) * 1000);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return true;
}

// One send call; a peer that closed fails the call instead of raising SIGPIPE.
ssize_t sendOnce(int fd, const void* data, std::size_t size) {
    ssize_t n;
    do {
        n = ::send(fd, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool sendAll(int fd, const std::string& text) {
    return sendOnce(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

std::string ModuleLink::loginLine() const {
    return "login, admin, " + password1 + ", RxAdmin, " + password2 + "\r";
}

ModuleReply loginAndRead(int socket, const ModuleLink& link, milliseconds budget) {
    ModuleReply reply;
    const std::string line = link.loginLine();
    if (sendOnce(socket, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return reply;
    }
    const auto deadline = steady_clock::now() + budget;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{socket, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[64];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        const auto* zero = static_cast<const char*>(std::memchr(buffer, 0, static_cast<std::size_t>(n)));
        reply.text.append(buffer, zero != nullptr ? static_cast<std::size_t>(zero - buffer) : static_cast<std::size_t>(n));
    }
    reply.answered = !reply.text.empty();
    return reply;
}

bool checkMosaicVersion(const ModuleLink& link, const std::string& expected, AbstractReporter& reporter) {
    reporter.report("sendCmdToStartUpdate: connecting...");
    Socket socket;
    if (!socket.valid()) {
        reporter.report("sendCmdToStartUpdate: socket error");
        return false;
    }
    if (!connectTo(socket, link, reporter)) {
        reporter.report("sendCmdToStartUpdate:connect error");
        return false;
    }
    // The module answers nothing but a login on a fresh connection: log in first.
    ModuleReply reply = loginAndRead(socket.fd(), link, scaled(milliseconds(2000)));
    if (!reply.answered || !sendAll(socket.fd(), "lif,Identification\n")) {
        return false;
    }
    const auto deadline = steady_clock::now() + scaled(milliseconds(2000));
    static const std::string marker = "firmware version=\"";
    while (reply.text.find(marker) == std::string::npos ||
           reply.text.find('"', reply.text.find(marker) + marker.size()) == std::string::npos) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        pollfd p{socket.fd(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[64];
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        reply.text.append(buffer, strnlen(buffer, static_cast<std::size_t>(n)));
    }
    const auto at = reply.text.find(marker);
    if (at == std::string::npos) {
        return false;
    }
    const auto start = at + marker.size();
    const auto end = reply.text.find('"', start);
    const std::string version = reply.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    reporter.report("current mosaic fw " + version);
    if (version == expected) {
        reporter.report("mosaic fw of this version already written, skipping update");
        return true;
    }
    return false;
}

bool sendCmdToStartUpdate(const ModuleLink& link, AbstractReporter& reporter) {
    reporter.report("sendCmdToStartUpdate: connecting...");
    Socket socket;
    if (!socket.valid()) {
        reporter.report("sendCmdToStartUpdate: socket error");
        return false;
    }
    if (!connectTo(socket, link, reporter)) {
        reporter.report("sendCmdToStartUpdate:connect error");
        return false;
    }
    reporter.report("sendCmdToStartUpdate:: connected, waiting data from mosaic...");
    const ModuleReply reply = loginAndRead(socket.fd(), link, scaled(milliseconds(2000)));
    if (!reply.answered) {
        reporter.report("sendCmdToStartUpdate:: no data from mosaic");
        return false;
    }
    reporter.report("mosaic responded with " + reply.text);
    if (reply.text.find("IP1") != std::string::npos) {
        reporter.report("sending start update command...");
        sendAll(socket.fd(), "exeResetReceiver, Upgrade, none\n");
        sleepScaled(milliseconds(10000));
        return true;
    }
    return reply.text.find(kReadyBanner) != std::string::npos;
}

bool sendDataToAddr(const ModuleLink& link, const std::uint8_t* data, std::uint32_t size,
                    AbstractReporter& reporter) {
    Socket socket;
    if (!socket.valid()) {
        reporter.report("sendDataToAddr: socket error");
        return false;
    }
    if (!connectTo(socket, link, reporter)) {
        reporter.report("sendDataToAddr:connect error");
        return false;
    }
    const ModuleReply reply = loginAndRead(socket.fd(), link, scaled(milliseconds(2000)));
    if (!reply.answered) {
        reporter.report("sendDataToAddr: no data from mosaic");
        return false;
    }
    reporter.report("mosaic responded again with " + reply.text);
    if (reply.text.find(kReadyBanner) == std::string::npos) {
        return false;
    }
    reporter.report("sending data...");
    std::uint32_t sent = 0;
    while (sent < size) {
        const ssize_t n = sendOnce(socket.fd(), data + sent, size - sent);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::uint32_t>(n);
        reporter.report("sent " + std::to_string(sent) + "/" + std::to_string(size));
    }
    // The module restarts once it holds the image and drops the connection: wait for that, at most
    // 1 s, so that the next step does not meet it still in upload mode.
    const auto deadline = steady_clock::now() + scaled(milliseconds(1000));
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
        pollfd p{socket.fd(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[64];
        if (::recv(socket.fd(), buffer, sizeof buffer, 0) <= 0) {
            break;
        }
    }
    return true;
}

std::int64_t updateMosaic(const std::uint8_t* data, std::uint32_t size, const ModuleLink& link,
                          const std::string& expected, AbstractReporter& reporter) {
    if (!link.hasCredentials()) {
        reporter.report("no module passwords configured (mosaic.password1, mosaic.password2): nothing sent");
        return -1;
    }
    if (!expected.empty() && checkMosaicVersion(link, expected, reporter)) {
        return size;
    }
    for (int attempt = 0; attempt < 180; ++attempt) {
        if (sendCmdToStartUpdate(link, reporter)) {
            return sendDataToAddr(link, data, size, reporter) ? static_cast<std::int64_t>(size) : -1;
        }
        sleepScaled(milliseconds(1000));
    }
    return -1;
}

}  // namespace quor
