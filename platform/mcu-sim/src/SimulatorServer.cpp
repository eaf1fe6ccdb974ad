/*
 * Lets other processes drive one SimulatedMcu over Unix sockets, one path for SPI and one for I2C.
 * The constructor binds the sockets, start launches a single thread in run, and stop ends it
 * through a flag and a pipe that wakes poll. That thread alone works on the client table and the
 * lock queue, so neither needs a mutex. A request is normally answered before the next one is
 * read; a contended lock is answered when its turn comes, and a stalled simulator stays mute. Both
 * sockets accept the same set of requests.
 */
#include "mcusim/SimulatorServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <vector>

#include "platform/SimulatorWire.h"

namespace mcusim {
namespace {

// Lowest byte first; the caller has checked that at + 3 lies inside p. The casts come before the
// shifts because a byte promotes to int, where 0x80 << 24 does not fit.
std::uint32_t getU32(const std::vector<std::uint8_t>& p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
           (static_cast<std::uint32_t>(p[at + 2]) << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24);
}

std::uint16_t getU16(const std::vector<std::uint8_t>& p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}

// State kept for one connection, so two clients never see each other's settings.
struct Client {
    std::map<std::uint8_t, std::uint32_t> settings;
};

}  // namespace

SimulatorServer::SimulatorServer(SimulatedMcu& mcu, const std::string& spiPath, const std::string& i2cPath)
    : _mcu(mcu), _spiPath(spiPath), _i2cPath(i2cPath) {
    // Non-blocking, so that the write in stop cannot hang on a full pipe.
    if (::pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("mcu simulator: pipe failed");
    }
    for (auto [path, fd] : {std::pair{&_spiPath, &_spiListen}, std::pair{&_i2cPath, &_i2cListen}}) {
        // An empty path leaves that bus without a socket.
        if (path->empty()) {
            continue;
        }
        *fd = platform::wire::listenUnix(*path);
        if (*fd < 0) {
            // The text is taken before stop runs, because its write to the pipe may change errno.
            std::string reason = std::strerror(errno);
            stop();
            throw std::runtime_error("mcu simulator: cannot listen on " + *path + ": " + reason);
        }
    }
}

SimulatorServer::~SimulatorServer() {
    // The thread has to end first, or it would still be polling the descriptors closed below.
    stop();
    for (int fd : {_spiListen, _i2cListen, _wake[0], _wake[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // The members keep their numbers after the close, so they still tell which paths were bound
    // here; only those are removed.
    if (_spiListen >= 0) {
        ::unlink(_spiPath.c_str());
    }
    if (_i2cListen >= 0) {
        ::unlink(_i2cPath.c_str());
    }
}

void SimulatorServer::start() {
    _thread = std::thread([this] { run(); });
}

// Can be called again, or before start: the join is skipped when there is no thread, or when the
// caller is the server thread, which cannot wait for its own end. The byte is never read back, so
// the pipe stays readable and a stop is final.
void SimulatorServer::stop() {
    _stop.store(true);
    if (_wake[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(_wake[1], &c, 1);
    }
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) {
        _thread.join();
    }
}

void SimulatorServer::run() {
    using namespace platform::wire;
    std::map<int, Client> clients;
    // -1 means that nobody holds the lock. A waiter is held back simply by getting no reply to its
    // Lock request.
    int lockHolder = -1;
    std::deque<int> lockWaiters;

    // The result of the send is not used: a client that has gone shows up in poll, and the failed
    // read in serve then drops it.
    auto reply = [](int fd, std::uint8_t status, const std::vector<std::uint8_t>& payload) {
        sendFrame(fd, status, payload);
    };
    // Passes the lock to the longest waiter; the kOk sent here is the late answer to its Lock
    // request. The resync comes before that answer, so the new holder's first byte finds the MCU
    // ready for a fresh exchange.
    auto grantNext = [&] {
        lockHolder = -1;
        if (!lockWaiters.empty()) {
            lockHolder = lockWaiters.front();
            lockWaiters.pop_front();
            _mcu.resync();
            reply(lockHolder, kOk, {});
        }
    };
    auto drop = [&](int fd) {
        clients.erase(fd);
        // The client leaves the queue before the lock moves on, or the lock could be granted to a
        // closed connection.
        std::erase(lockWaiters, fd);
        if (lockHolder == fd) {
            grantNext();
        }
        ::close(fd);
    };
    // One request; false when the client must be dropped.
    auto serve = [&](int fd) -> bool {
        std::uint8_t op = 0;
        std::vector<std::uint8_t> p;
        if (!receiveFrame(fd, op, p)) {
            return false;
        }
        // A stalled simulator reads requests and never answers them.
        if (op != Control && _mcu.stallNow()) {
            return true;
        }
        switch (op) {
            case SetSetting:
                // One key byte and a 32-bit value, lowest byte first: 250000 arrives as the key
                // and 90 D0 03 00 in hex.
                if (p.size() != 5) {
                    reply(fd, kRefused, {});
                    return true;
                }
                clients[fd].settings[p[0]] = getU32(p, 1);
                reply(fd, kOk, {});
                return true;
            case GetSetting: {
                if (p.size() != 1) {
                    reply(fd, kRefused, {});
                    return true;
                }
                // A key that this connection has not set reads 0, because the map creates the
                // missing entry.
                std::uint32_t v = clients[fd].settings[p[0]];
                reply(fd, kOk,
                      {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                       static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
                return true;
            }
            case Transfer: {
                std::vector<std::uint8_t> out;
                out.reserve(p.size());
                for (auto b : p) {
                    auto r = _mcu.transfer(b);
                    // Bytes before the refused one have already reached the MCU, but their answers
                    // are discarded with it.
                    if (!r) {
                        reply(fd, kRefused, {});
                        return true;
                    }
                    out.push_back(*r);
                }
                reply(fd, kOk, out);
                return true;
            }
            case I2c: {
                std::vector<SimulatedMcu::I2cMessage> msgs;
                // Byte 0 counts the messages. Each has a six-byte header of three 16-bit numbers,
                // the last two being flags and length, and only a write is followed by its data. A
                // one-byte write and a one-byte read take 1 + 6 + 1 + 6 = 14 bytes, with at going
                // 1, 7, 8, 14. An empty payload counts as no messages.
                std::size_t at = 1;
                const std::size_t count = p.empty() ? 0 : p[0];
                for (std::size_t i = 0; i < count; ++i) {
                    if (at + 6 > p.size()) {
                        reply(fd, kRefused, {});
                        return true;
                    }
                    SimulatedMcu::I2cMessage m{getU16(p, at), getU16(p, at + 2), {}};
                    const std::uint16_t len = getU16(p, at + 4);
                    at += 6;
                    // Bit 0 marks a read, which brings no data: the zeros only give it its length,
                    // and at stays just past the header.
                    if (m.flags & 0x0001) {
                        m.data.assign(len, 0);
                    } else {
                        if (at + len > p.size()) {
                            reply(fd, kRefused, {});
                            return true;
                        }
                        m.data.assign(p.begin() + static_cast<std::ptrdiff_t>(at),
                                      p.begin() + static_cast<std::ptrdiff_t>(at + len));
                        at += len;
                    }
                    msgs.push_back(std::move(m));
                }
                auto r = _mcu.i2c(msgs);
                reply(fd, r ? kOk : kRefused, r.value_or(std::vector<std::uint8_t>{}));
                return true;
            }
            case Lock:
                // The holder may ask again and is granted at once, with another resync.
                if (lockHolder == -1 || lockHolder == fd) {
                    lockHolder = fd;
                    _mcu.resync();
                    reply(fd, kOk, {});
                } else {
                    lockWaiters.push_back(fd);
                }
                return true;
            case Unlock:
                // Anyone else's Unlock changes nothing yet still gets kOk. For the holder, the
                // next client is granted the lock before this reply goes out.
                if (lockHolder == fd) {
                    grantNext();
                }
                reply(fd, kOk, {});
                return true;
            case Control: {
                // The exception text becomes the refusal that the caller reads; an exception
                // leaving run would end the whole process.
                try {
                    std::string answer = _mcu.control(std::string(p.begin(), p.end()));
                    reply(fd, kOk, std::vector<std::uint8_t>(answer.begin(), answer.end()));
                } catch (const std::exception& e) {
                    std::string what = e.what();
                    reply(fd, kRefused, std::vector<std::uint8_t>(what.begin(), what.end()));
                }
                return true;
            }
            default:
                reply(fd, kRefused, {});
                return true;
        }
    };

    while (!_stop.load()) {
        std::vector<pollfd> fds;
        fds.push_back({_wake[0], POLLIN, 0});
        for (int l : {_spiListen, _i2cListen}) {
            if (l >= 0) {
                fds.push_back({l, POLLIN, 0});
            }
        }
        // Slot 0 is the wake pipe, then come the listeners, then the clients from here on.
        const std::size_t firstClient = fds.size();
        for (auto& [fd, c] : clients) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        for (std::size_t i = 1; i < firstClient; ++i) {
            if (fds[i].revents & POLLIN) {
                int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    // Creates the table entry. The new client is not in this round's poll list, so
                    // its first request waits for the next round.
                    clients[fd];
                }
            }
        }
        for (std::size_t i = firstClient; i < fds.size(); ++i) {
            // Any event counts, not just POLLIN: after a hang-up or error the read in serve fails
            // and the client is dropped.
            if (fds[i].revents != 0 && !serve(fds[i].fd)) {
                drop(fds[i].fd);
            }
        }
    }
    for (auto& [fd, c] : clients) {
        ::close(fd);
    }
}

}  // namespace mcusim
