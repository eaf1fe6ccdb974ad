/*
 * Carries the simulator's protocol over Unix stream sockets: each frame is a head byte, a 16-bit
 * payload length with the low byte first, and the payload. The head is the operation in a request
 * and the status in a reply. A server uses listenUnix, receiveFrame and sendFrame; a client uses
 * connectUnix, sendFrame and receiveReply, and control does that whole round trip for one text
 * command. The lower functions report failure as false or -1, while control throws.
 */
#include "platform/SimulatorWire.h"
#include "platform/OpenFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace platform::wire {
namespace {

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. A send may
        // take only part of the data, so the loop goes on from where it stopped.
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

// With a deadline, false once it passes with the bytes still missing.
bool readAll(int fd, std::uint8_t* data, std::size_t size,
             std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    while (size > 0) {
        if (deadline) {
            // The remaining time is worked out anew on each pass, so a peer that trickles bytes
            // cannot stretch the deadline. Rounding up makes 0.4 ms left a wait of 1 ms; rounded
            // down it would count as expired.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                // A poll that ran out sets no errno, so the time-out is named here for the caller.
                errno = ready == 0 ? ETIMEDOUT : errno;
                return false;
            }
        }
        ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means that the peer closed the stream before all the bytes came.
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
    // Stays open as long as the address is in use, since a /proc/self/fd name in it resolves only
    // while the descriptor exists.
    int dirFd = -1;
    bool ok = false;

    explicit UnixAddress(const std::string& path) {
        addr.sun_family = AF_UNIX;
        std::string target = path;
        // Equality is too long as well, because the terminating zero needs a place: 107 characters
        // fit, 108 do not.
        if (target.size() >= sizeof addr.sun_path) {
            auto slash = path.rfind('/');
            if (slash == std::string::npos) {
                errno = ENAMETOOLONG;
                return;
            }
            // For a path directly under the root the folder is "/" itself, not an empty string.
            dirFd = platform::openFolder(path.substr(0, slash == 0 ? 1 : slash));
            if (dirFd < 0) {
                return;
            }
            // With descriptor 7, a long path ending in /spi becomes /proc/self/fd/7/spi. The last
            // component can still be too long, hence the second check.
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

// The length field has 16 bits, so a larger payload is refused before anything is sent. A payload
// of 300 bytes (0x012C) has the length bytes 2C 01.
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

namespace {

// One deadline covers header and payload together. After a failure the stream may stand in the
// middle of a frame and head may already be overwritten, so the connection cannot be used for
// another frame.
bool receiveFrameBy(int fd, std::uint8_t& head, std::vector<std::uint8_t>& payload,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::uint8_t header[3];
    if (!readAll(fd, header, sizeof header, deadline)) {
        return false;
    }
    head = header[0];
    payload.resize(static_cast<std::size_t>(header[1]) | (static_cast<std::size_t>(header[2]) << 8));
    return payload.empty() || readAll(fd, payload.data(), payload.size(), deadline);
}

}  // namespace

bool receiveFrame(int fd, std::uint8_t& head, std::vector<std::uint8_t>& payload) {
    return receiveFrameBy(fd, head, payload, std::nullopt);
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
        // A socket file left by an earlier run would make bind fail with EADDRINUSE, so the name
        // is cleared first.
        rc = ::bind(fd, addr, sizeof address.addr);
        // The board's device node is its account's alone; so is the socket that plays it, whatever
        // the mask it was bound under (connecting takes write access to it).
        if (rc == 0) {
            rc = ::chmod(path.c_str(), 0600);
        }
        if (rc == 0) {
            // Listening starts only after the mode is set: until then a connect is refused, so
            // nobody gets in under a wider mask.
            rc = ::listen(fd, 16);
        }
    } else {
        // A listener that never accepts leaves its queue full, and a blocking connect would then
        // wait for ever: connect without blocking and try again until the reply time-out.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        const auto deadline = std::chrono::steady_clock::now() + replyTimeout();
        for (;;) {
            rc = ::connect(fd, addr, sizeof address.addr);
            // EAGAIN means a full queue and is tried again after 10 ms, EINTR at once. Other
            // errors, such as a missing socket file, end the loop without waiting.
            if (rc == 0 || (errno != EINTR && errno != EAGAIN) ||
                std::chrono::steady_clock::now() >= deadline) {
                break;
            }
            if (errno == EAGAIN) {
                ::poll(nullptr, 0, 10);
            }
        }
        if (rc < 0 && errno == EAGAIN) {
            errno = ETIMEDOUT;
        }
        ::fcntl(fd, F_SETFL, flags);
    }
    if (rc < 0) {
        // The close may change errno, which callers read for the reason.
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

// Skips frames that carry kReadyNotice and returns the first other one. The deadline is fixed once
// before the loop, so notices do not extend it; without a timeout the wait has no limit.
bool receiveReply(int fd, std::uint8_t& status, std::vector<std::uint8_t>& payload,
                  std::optional<std::chrono::milliseconds> timeout) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout) {
        deadline = std::chrono::steady_clock::now() + *timeout;
    }
    do {
        if (!receiveFrameBy(fd, status, payload, deadline)) {
            return false;
        }
    } while (status == kReadyNotice);
    return true;
}

// The environment is read on the first call only, so a later change has no effect.
std::chrono::milliseconds replyTimeout() {
    static const std::chrono::milliseconds timeout = [] {
        const char* text = std::getenv("ZEK_MCU_WIRE_TIMEOUT_MS");
        if (text != nullptr && *text != '\0') {
            char* end = nullptr;
            const long v = std::strtol(text, &end, 10);
            // The whole text must be a number from 1 to 600000: "250" gives 250 ms, while "250ms",
            // "0" and a value too large for long leave the default of 5000.
            if (end != text && *end == '\0' && v > 0 && v <= 600000) {
                return std::chrono::milliseconds(v);
            }
        }
        return std::chrono::milliseconds(5000);
    }();
    return timeout;
}

// Opens a connection of its own for each command and closes it before any outcome is reported. A
// refusal is thrown with the simulator's own text in the message.
std::string control(const std::string& socketPath, const std::string& command) {
    int fd = connectUnix(socketPath);
    if (fd < 0) {
        throw std::runtime_error("cannot reach the simulator at " + socketPath + ": " + std::strerror(errno));
    }
    std::uint8_t status = kRefused;
    std::vector<std::uint8_t> reply;
    bool ok = sendFrame(fd, Control, std::vector<std::uint8_t>(command.begin(), command.end())) &&
              receiveReply(fd, status, reply, replyTimeout());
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
