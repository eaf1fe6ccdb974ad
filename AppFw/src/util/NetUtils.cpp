/*
 * Opens, adopts and checks sockets, and looks up interface addresses and host names. Listening
 * sockets come fresh from listenExclusive or from a process-wide list of descriptors handed down
 * by the supervisor; the list is filled once under a mutex, and an entry leaves it when it is
 * given out. One given out unbound must still go through bindHandedDown. Interface queries use a
 * short-lived datagram socket. Failed interface and name lookups give an empty string, while a
 * port that cannot be bound or a peer that is refused throws.
 */
#include "util/NetUtils.h"

#include "platform/ListenFds.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocketImpl.h>
#include <Poco/Net/Socket.h>
#include <Poco/Net/SocketImpl.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>
#include <fmt/format.h>
#include "platform/LocalPeer.h"

namespace zek::net {
namespace {

// A datagram socket for interface requests, closed when it goes out of scope.
class RequestSocket {
  public:
    RequestSocket() : _fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (_fd < 0) {
            throw std::system_error(errno, std::system_category());
        }
        timeval timeout{10, 0};
        if (::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
            // close() may overwrite errno, so it is saved first. The destructor does not run for a
            // constructor that throws, hence the close here.
            const int error = errno;
            ::close(_fd);
            throw std::system_error(error, std::system_category());
        }
    }
    ~RequestSocket() { ::close(_fd); }
    RequestSocket(const RequestSocket&) = delete;
    RequestSocket& operator=(const RequestSocket&) = delete;
    int fd() const { return _fd; }

  private:
    int _fd;
};

// A listening socket made of a descriptor we were given.
class AdoptedSocketImpl : public Poco::Net::ServerSocketImpl {
  public:
    // The implementation owns the descriptor from here on: POCO closes it when the last socket
    // object sharing the implementation goes.
    explicit AdoptedSocketImpl(int fd) { reset(fd); }
};
class AdoptedServerSocket : public Poco::Net::ServerSocket {
  public:
    explicit AdoptedServerSocket(int fd) : Poco::Net::ServerSocket(new AdoptedSocketImpl(fd), true) {}
};

struct HandedDownEntry {
    int fd;
    std::string name;
};
// Guards both the flag and the list below.
std::mutex handedDownMutex;
bool handedDownTaken = false;
// Allocated once and never freed, so that no destructor at exit takes the list from a thread still
// using it.
std::vector<HandedDownEntry>& handedDownEntries() {
    static auto* entries = new std::vector<HandedDownEntry>();
    return *entries;
}

ifreq requestFor(const std::string& iface) {
    ifreq request{};
    // At most IFNAMSIZ - 1 characters, so the name stays terminated.
    std::strncpy(request.ifr_name, iface.c_str(), IFNAMSIZ - 1);
    return request;
}

}  // namespace

std::string mac_address(const std::string& iface) {
    if (iface.empty()) {
        return {};
    }
    RequestSocket socket;
    ifreq request = requestFor(iface);
    if (::ioctl(socket.fd(), SIOCGIFHWADDR, &request) != 0) {
        return {};
    }
    // Read as unsigned: sa_data is plain char, and a byte such as 0xff could otherwise be
    // formatted as a negative number.
    const auto* b = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", b[0], b[1], b[2], b[3], b[4], b[5]);
}

std::string ipv4_address(const std::string& iface) {
    if (iface.empty()) {
        return {};
    }
    RequestSocket socket;
    ifreq request = requestFor(iface);
    // An unknown interface already ends here; the flags themselves are not used.
    if (::ioctl(socket.fd(), SIOCGIFFLAGS, &request) != 0) {
        return {};
    }
    // Flags and address share a union in ifreq, so the family is set only after the flags request
    // has written there. The interface name lies outside the union and is kept.
    request.ifr_addr.sa_family = AF_INET;
    if (::ioctl(socket.fd(), SIOCGIFADDR, &request) != 0) {
        return {};
    }
    sockaddr_in address{};
    std::memcpy(&address, &request.ifr_addr, sizeof address);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

std::uint32_t ipv4_to_uint(const std::string& address) {
    return ntohl(::inet_addr(address.c_str()));
}

std::string ipv4_to_string(const unsigned& address) {
    in_addr a{};
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

std::string getIpAddrByName(const std::string& host) {
    // Nothing to look up: the resolver would answer this host's own addresses for an empty name.
    if (host.empty())
        return {};
    try {
        const Poco::Net::HostEntry entry = Poco::Net::DNS::hostByName(host);
        // The wildcard is no host: a connect to it reaches this machine, where any account may
        // hold the port (a blocking name server answers it, and so does the text "0.0.0.0").
        for (const Poco::Net::IPAddress& address : entry.addresses()) {
            if (!address.isWildcard())
                return address.toString();
        }
    } catch (...) {
    }
    return {};
}

bool isNumericAddress(const std::string& host) {
    // Sized for IPv6, so it also has room for the 4 bytes that the IPv4 attempt writes.
    in6_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

std::string getIpAddrByNameWithin(const std::string& host, std::chrono::milliseconds limit) {
    // The resolver cannot be cancelled: the lookup runs in a thread of its own that owns its
    // share of the result, so a late answer finds nobody waiting and is dropped.
    auto result = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = result->get_future();
    try {
        // Host and promise are captured by value, as the thread may outlive this call.
        // getIpAddrByName catches whatever the lookup throws; an exception leaving a detached
        // thread would end the program.
        std::thread([host, result] { result->set_value(getIpAddrByName(host)); }).detach();
    } catch (const std::system_error&) {
        return {};
    }
    // Giving up does not block: the future comes from a promise, not from std::async, so its
    // destructor does not wait for the thread.
    if (answer.wait_for(limit) != std::future_status::ready) {
        return {};
    }
    return answer.get();
}

Poco::Net::ServerSocket listenExclusive(const std::string& host, std::uint16_t port, int backlog) {
    Poco::Net::ServerSocket socket;
    // The flags are address reuse on and port reuse off: the first allows a quick rebind after a
    // restart, the second keeps the port unshared.
    socket.bind(Poco::Net::SocketAddress(host, port), true, false);
    // Has to follow bind(), which creates the descriptor; before it closeOnExec would find none
    // and do nothing.
    closeOnExec(socket);
    socket.listen(backlog);
    return socket;
}

bool maySendTo(const Poco::Net::StreamSocket& socket, std::string& why) {
    const platform::PeerHolder holder = platform::whoHoldsPeer(socket.impl()->sockfd());
    if (holder.maySend())
        return true;
    why = holder.text();
    return false;
}

void requireOwnPeer(const Poco::Net::StreamSocket& socket, const std::string& what) {
    std::string why;
    if (!maySendTo(socket, why))
        throw Poco::Net::ConnectionRefusedException(what + " " + peerText(socket) + " is refused, " + why);
}

void takeHandedDownSockets() {
    std::lock_guard<std::mutex> lock(handedDownMutex);
    if (handedDownTaken)
        return;
    // Set under the lock together with the filling, so a second caller waits, then returns, and no
    // descriptor enters the list twice.
    handedDownTaken = true;
    for (const platform::ListenFd& handed : platform::takeListenFds())
        handedDownEntries().push_back({handed.fd, handed.name});
}

std::optional<HandedDown> handedDownSocket(const std::string& host, std::uint16_t port,
                                           const std::string& name) {
    // Called before the lock below is taken: it locks the same mutex, which is not recursive.
    takeHandedDownSockets();
    in_addr wanted{};
    // Only a dotted IPv4 host can match. For a name or an IPv6 address the caller gets nullopt and
    // binds a socket of its own.
    if (::inet_pton(AF_INET, host.c_str(), &wanted) != 1)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(handedDownMutex);
    auto& entries = handedDownEntries();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // Entries that are not IPv4 stream sockets are passed over but stay in the list.
        if (::getsockopt(it->fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM ||
            ::getsockname(it->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.sin_family != AF_INET)
            continue;
        // Port 0 in the socket's own address means that it has not been bound yet.
        const bool bound = address.sin_port != 0;
        if (bound ? address.sin_port != htons(port) || address.sin_addr.s_addr != wanted.s_addr
                  : name.empty() || it->name != name)
            continue;
        int listening = 0;
        socklen_t listeningLength = sizeof listening;
        // Bound but not listening yet: it listens from now on, in the supervisor's hands too.
        if (bound && (::getsockopt(it->fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningLength) != 0 ||
                      (listening == 0 && ::listen(it->fd, 64) != 0)))
            continue;
        HandedDown given{AdoptedServerSocket(it->fd), bound};
        // The socket in `given` owns the descriptor now; an entry left behind could give the same
        // descriptor to a second owner, which would close it again.
        entries.erase(it);
        return given;
    }
    return std::nullopt;
}

void bindHandedDown(Poco::Net::ServerSocket& socket, const std::string& host, std::uint16_t port,
                    int backlog) {
    // POCO creates a descriptor only for a socket that has none, so this binds the very one the
    // supervisor shares.
    socket.bind(Poco::Net::SocketAddress(host, port), true, false);
    socket.listen(backlog);
}

std::string peerText(const Poco::Net::StreamSocket& socket) {
    try {
        return socket.peerAddress().toString();
    } catch (const Poco::Exception&) {
        return "?";
    }
}

void refuseConnection(int fd, std::string_view line) {
    if (fd < 0) {
        return;
    }
    // A client already gone must not raise SIGPIPE, and a full send buffer must not block the
    // caller, so the line may be lost and the result is ignored.
    [[maybe_unused]] const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    // Bounded: a client that keeps sending meets the reset once this much is gone.
    char sink[4096];
    // At most 64 reads of 4096 bytes, 262144 in all; it stops earlier at end of input, on an error
    // or when nothing is waiting.
    for (int i = 0; i < 64 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
}

void closeOnExec(const Poco::Net::Socket& socket) {
    const int fd = socket.impl()->sockfd();
    if (fd < 0) {
        return;
    }
    // The present flags are read first so that adding FD_CLOEXEC keeps the others.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace zek::net
