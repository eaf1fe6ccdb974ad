#include "platform/SimulatorWire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform::wire {
namespace {

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// sun_path holds 108 bytes; a longer path is reached through its folder's descriptor.
struct UnixAddress {
    sockaddr_un addr{};
    int dirFd = -1;
    bool ok = false;

    explicit UnixAddress(const std::string& path) {
        addr.sun_family = AF_UNIX;
        std::string target = path;
        if (target.size() >= sizeof addr.sun_path) {
            auto slash = path.rfind('/');
            if (slash == std::string::npos) {
                errno = ENAMETOOLONG;
                return;
            }
            dirFd =
                ::open(path.substr(0, slash == 0 ? 1 : slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dirFd < 0) {
                return;
            }
            target = "/proc/self/fd/" + std::to_string(dirFd) + path.substr(slash);
            if (target.size() >= sizeof addr.sun_path) {
                errno = ENAMETOOLONG;
                return;
            }
        }
        std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
        ok = true;
    }
    ~UnixAddress() {
        if (dirFd >= 0) {
            ::close(dirFd);
        }
    }
};

}  // namespace

bool sendFrame(int fd, std::uint8_t head, const std::vector<std::uint8_t>& payload) {
    if (payload.size() > 0xFFFF) {
        return false;
    }
    std::vector<std::uint8_t> frame;
    frame.reserve(payload.size() + 3);
    frame.push_back(head);
    frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return writeAll(fd, frame.data(), frame.size());
}

bool receiveFrame(int fd, std::uint8_t& head, std::vector<std::uint8_t>& payload) {
    std::uint8_t header[3];
    if (!readAll(fd, header, sizeof header)) {
        return false;
    }
    head = header[0];
    payload.resize(static_cast<std::size_t>(header[1]) | (static_cast<std::size_t>(header[2]) << 8));
    return payload.empty() || readAll(fd, payload.data(), payload.size());
}

namespace {

// A socket connected to, or bound and listening on, the path.
int openUnix(const std::string& path, bool listening) {
    UnixAddress address(path);
    if (!address.ok) {
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    const auto* addr = reinterpret_cast<const sockaddr*>(&address.addr);
    int rc;
    if (listening) {
        ::unlink(path.c_str());
        rc = ::bind(fd, addr, sizeof address.addr);
        if (rc == 0) {
            rc = ::listen(fd, 16);
        }
    } else {
        do {
            rc = ::connect(fd, addr, sizeof address.addr);
        } while (rc < 0 && errno == EINTR);
    }
    if (rc < 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

int connectUnix(const std::string& path) {
    return openUnix(path, false);
}

int listenUnix(const std::string& path) {
    return openUnix(path, true);
}

bool receiveReply(int fd, std::uint8_t& status, std::vector<std::uint8_t>& payload) {
    do {
        if (!receiveFrame(fd, status, payload)) {
            return false;
        }
    } while (status == kReadyNotice);
    return true;
}

std::string control(const std::string& socketPath, const std::string& command) {
    int fd = connectUnix(socketPath);
    if (fd < 0) {
        throw std::runtime_error("cannot reach the simulator at " + socketPath + ": " + std::strerror(errno));
    }
    std::uint8_t status = kRefused;
    std::vector<std::uint8_t> reply;
    bool ok = sendFrame(fd, Control, std::vector<std::uint8_t>(command.begin(), command.end())) &&
              receiveReply(fd, status, reply);
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("simulator at " + socketPath + " closed the connection");
    }
    std::string answer(reply.begin(), reply.end());
    if (status != kOk) {
        throw std::runtime_error("simulator refused '" + command + "': " + answer);
    }
    return answer;
}

}  // namespace platform::wire
