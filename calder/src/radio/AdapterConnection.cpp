#include "radio/AdapterConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>

#include "StretchLog.h"
#include "logger/log.h"
#include "platform/LocalPeer.h"
#include "platform/OpenFile.h"
#include "utils/string_utils.h"

namespace {

// An optional "-" and the digits up to the first other character; 0 without digits or when
// they overflow 32 bits.
int portNumber(const std::string& field) {
    std::size_t i = 0;
    const bool negative = i < field.size() && field[i] == '-';
    if (negative) {
        ++i;
    }
    if (i >= field.size() || field[i] < '0' || field[i] > '9') {
        return 0;
    }
    long long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + (negative ? 1 : 0)) {
            return 0;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

AdapterConnection::AdapterConnection(const std::string& address, std::chrono::milliseconds limit) : timeout(limit) {
    const auto fields = vccommon::tokenize_path(address, ":");
    if (fields.empty()) {
        throw std::runtime_error("Error: Unable connect to serial port " + address);
    }
    if (fields.size() >= 3 && fields[0] == "tcp") {
        const std::string& host = fields[1];
        const int port = portNumber(fields[2]);
        const std::string failure = "Error: Unable connect to tcp port " + host + std::to_string(port);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(static_cast<std::uint16_t>(static_cast<unsigned>(port) & 0xFFFFU));
        if (inet_aton(host.c_str(), &peer.sin_addr) == 0) {
            throw std::runtime_error(failure);
        }
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw std::runtime_error(failure);
        }
        int rc = 0;
        do {
            rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd);
            fd = -1;
            throw std::runtime_error(failure);
        }
        // The radio's commands go to the receiver's loopback terminal only, never to a socket
        // another account took at its port.
        if (const platform::PeerHolder holder = platform::whoHoldsPeer(fd); !holder.maySend()) {
            ::close(fd);
            fd = -1;
            CALDER_STRETCH_LOG(error_l, "The radio's terminal {}:{} is refused, {}: nothing is sent to it",
                               host, port, holder.text());
            throw std::runtime_error(failure);
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        return;
    }
    // A serial port only: a regular file, a FIFO or a folder at the name is no radio.
    fd = platform::openDevice(fields[0], O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        throw std::runtime_error("Error: Unable connect to serial port " + fields[0]);
    }
}

AdapterConnection::~AdapterConnection() {
    if (fd >= 0) {
        ::close(fd);
    }
}

std::string AdapterConnection::writeModemWithResponse(const std::string& text) {
    if (abandoned.load()) {
        return {};
    }
    // What waits already answered an earlier exchange that gave up on it: it is no answer to
    // this one.
    if (const std::string stray = waiting(); !stray.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "Stray radio reply dropped ({} bytes)", stray.size());
    }
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 || static_cast<std::size_t>(written) != text.size()) {
        return {};
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
        return {};
    }
    return collect();
}

std::string AdapterConnection::readModem() { return collect(); }

std::string AdapterConnection::waiting() {
    std::string bytes;
    char chunk[128];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return bytes;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string AdapterConnection::collect() {
    std::string answer;
    char chunk[128];
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        answer.append(chunk, static_cast<std::size_t>(n));
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (spent >= timeout) {
            break;
        }
    }
    return answer;
}
