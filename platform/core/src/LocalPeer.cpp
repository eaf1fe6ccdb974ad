#include "platform/LocalPeer.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/DurableFile.h"

namespace platform {

namespace {

// One end of a TCP connection, IPv4-mapped IPv6 addresses as IPv4: a dual-stack listener's socket
// answering an IPv4 connect is in the same table entry under either form.
struct Endpoint {
    std::uint8_t family = 0;  // AF_INET or AF_INET6
    std::uint8_t address[16] = {};
    std::uint16_t port = 0;  // host order
    std::uint32_t scope = 0;
};

bool endpointOf(const sockaddr_storage& storage, Endpoint& out) {
    if (storage.ss_family == AF_INET) {
        sockaddr_in a{};
        std::memcpy(&a, &storage, sizeof a);
        out.family = AF_INET;
        std::memcpy(out.address, &a.sin_addr, 4);
        out.port = ntohs(a.sin_port);
        return true;
    }
    if (storage.ss_family == AF_INET6) {
        sockaddr_in6 a{};
        std::memcpy(&a, &storage, sizeof a);
        out.port = ntohs(a.sin6_port);
        out.scope = a.sin6_scope_id;
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
            out.family = AF_INET;
            std::memcpy(out.address, a.sin6_addr.s6_addr + 12, 4);
        } else {
            out.family = AF_INET6;
            std::memcpy(out.address, a.sin6_addr.s6_addr, 16);
        }
        return true;
    }
    return false;
}

// The address of an entry the kernel reports, in the form of Endpoint.
void entryAddress(std::uint8_t family, const std::uint32_t words[4], std::uint8_t out[16],
                  std::uint8_t& outFamily) {
    std::uint8_t bytes[16];
    std::memcpy(bytes, words, 16);
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    std::memset(out, 0, 16);
    if (family == AF_INET6 && std::memcmp(bytes, kMapped, 12) == 0) {
        outFamily = AF_INET;
        std::memcpy(out, bytes + 12, 4);
    } else if (family == AF_INET6) {
        outFamily = AF_INET6;
        std::memcpy(out, bytes, 16);
    } else {
        outFamily = AF_INET;
        std::memcpy(out, bytes, 4);
    }
}

bool sameAddress(const Endpoint& e, std::uint8_t family, const std::uint8_t address[16]) {
    return e.family == family && std::memcmp(e.address, address, family == AF_INET ? 4 : 16) == 0;
}

bool loopback(const Endpoint& e) {
    if (e.family == AF_INET)
        return e.address[0] == 127;
    static constexpr std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(e.address, kLoopback6, 16) == 0;
}

// What one lookup found.
struct Entry {
    bool found = false;
    int error = 0;  // the ask failed; ENOENT is "not found", not an error
    std::uint8_t state = 0;
    std::uint8_t family = 0;
    std::uint8_t source[16] = {};
    std::uint8_t destination[16] = {};
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint32_t uid = 0;
    std::uint32_t inode = 0;
};

class Netlink {
  public:
    explicit Netlink(bool answersNothing)
        : _fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)),
          _answersNothing(answersNothing) {
        if (_fd < 0)
            return;
        // The kernel answers an exact lookup before send returns; the bound is for a kernel that
        // does not.
        const timeval second{1, 0};
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
        ::setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    }
    ~Netlink() {
        if (_fd >= 0)
            ::close(_fd);
    }
    Netlink(const Netlink&) = delete;
    Netlink& operator=(const Netlink&) = delete;

    int fd() const { return _fd; }

    // The table's entry whose own end is `own` and whose far end is `far` (a far end of port 0
    // and no address: the listener that takes connections at `own`).
    Entry lookup(const Endpoint& own, const Endpoint& far) {
        Entry entry;
        if (_fd < 0) {
            entry.error = errno;
            return entry;
        }
        if (_answersNothing)
            return entry;
        static std::atomic<std::uint32_t> sequence{0};
        const std::uint32_t seq = ++sequence;
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST;
        message.header.nlmsg_seq = seq;
        message.request.sdiag_family = own.family;
        message.request.sdiag_protocol = IPPROTO_TCP;
        message.request.idiag_states = ~0U;
        message.request.id.idiag_sport = htons(own.port);
        message.request.id.idiag_dport = htons(far.port);
        std::memcpy(message.request.id.idiag_src, own.address, own.family == AF_INET ? 4 : 16);
        std::memcpy(message.request.id.idiag_dst, far.address, far.family == AF_INET ? 4 : 16);
        message.request.id.idiag_if = 0;
        message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
        message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        ssize_t sent = 0;
        do {
            sent = ::sendto(_fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
                            sizeof kernel);
        } while (sent < 0 && errno == EINTR);
        if (sent != static_cast<ssize_t>(sizeof message)) {
            entry.error = sent < 0 ? errno : EIO;
            return entry;
        }
        // One exact entry: a message and its attributes, far below this.
        alignas(nlmsghdr) std::uint8_t reply[4096];
        for (int replies = 0; replies < 4; ++replies) {
            ssize_t got = 0;
            do {
                got = ::recv(_fd, reply, sizeof reply, MSG_TRUNC);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                entry.error = errno == EAGAIN ? ETIMEDOUT : errno;
                return entry;
            }
            if (static_cast<std::size_t>(got) > sizeof reply) {
                entry.error = EMSGSIZE;
                return entry;
            }
            std::size_t left = static_cast<std::size_t>(got);
            bool ours = false;
            for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != seq)
                    continue;  // a late answer to an ask given up on
                ours = true;
                if (h->nlmsg_type == NLMSG_ERROR) {
                    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
                        entry.error = EPROTO;
                        return entry;
                    }
                    nlmsgerr error{};
                    std::memcpy(&error, NLMSG_DATA(h), sizeof error);
                    if (error.error != 0 && -error.error != ENOENT)
                        entry.error = -error.error;
                    return entry;
                }
                if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                    h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    entry.error = EPROTO;
                    return entry;
                }
                inet_diag_msg found{};
                std::memcpy(&found, NLMSG_DATA(h), sizeof found);
                entry.found = true;
                entry.state = found.idiag_state;
                entryAddress(found.idiag_family, found.id.idiag_src, entry.source, entry.family);
                entryAddress(found.idiag_family, found.id.idiag_dst, entry.destination, entry.family);
                entry.sourcePort = ntohs(found.id.idiag_sport);
                entry.destinationPort = ntohs(found.id.idiag_dport);
                entry.uid = found.idiag_uid;
                entry.inode = found.idiag_inode;
                return entry;
            }
            if (ours) {
                entry.error = EPROTO;
                return entry;
            }
        }
        entry.error = EPROTO;
        return entry;
    }

  private:
    int _fd;
    bool _answersNothing;
};

PeerHolder judged(std::uint32_t uid) {
    PeerHolder holder;
    holder.uid = uid;
    holder.kind = uid == static_cast<std::uint32_t>(::geteuid()) ? PeerHolder::Kind::ours
                                                                 : PeerHolder::Kind::otherAccount;
    return holder;
}

PeerHolder unknown(int error) {
    PeerHolder holder;
    holder.error = error;
    return holder;
}

PeerHolder remote() {
    PeerHolder holder;
    holder.kind = PeerHolder::Kind::remote;
    return holder;
}

bool destinationHere(const Endpoint& far, const sockaddr_storage& storage, int& error) {
    error = 0;
    if (loopback(far))
        return true;
    socklen_t length = storage.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (addressOfThisMachine(reinterpret_cast<const sockaddr*>(&storage), length))
        return true;
    if (errno != EADDRNOTAVAIL)
        error = errno;
    return false;
}

// States of entries that no account holds any more or not yet: the kernel reports them with no
// socket file and no owner of their own.
bool ownerless(const Entry& e) {
    return e.inode == 0 || e.state == TCP_SYN_RECV || e.state == TCP_TIME_WAIT;
}

// The listener that takes a connection to `far`, by sock_diag: the table answers a lookup of no
// peer with it.
PeerHolder listenerByNetlink(Netlink& netlink, const Endpoint& far) {
    Endpoint anyone;
    anyone.family = far.family;
    const Entry listener = netlink.lookup(far, anyone);
    if (listener.error != 0)
        return unknown(listener.error);
    if (!listener.found)
        return unknown(ENOENT);
    if (listener.state != TCP_LISTEN || listener.sourcePort != far.port || listener.inode == 0)
        return unknown(EPROTO);
    return judged(listener.uid);
}

PeerHolder byNetlink(Netlink& netlink, const Endpoint& own, const Endpoint& far,
                     const sockaddr_storage& farStorage) {
    if (netlink.fd() < 0)
        return unknown(errno);
    // The far end's own entry: its own end is our far end.
    const Entry peer = netlink.lookup(far, own);
    if (peer.error != 0)
        return unknown(peer.error);
    int error = 0;
    if (!peer.found) {
        if (destinationHere(far, farStorage, error))
            return unknown(ENOENT);
        return error != 0 ? unknown(error) : remote();
    }
    const bool exact = peer.sourcePort == far.port && peer.destinationPort == own.port &&
                       sameAddress(far, peer.family, peer.source) &&
                       sameAddress(own, peer.family, peer.destination);
    if (exact) {
        if (!ownerless(peer))
            return judged(peer.uid);
        // Not yet accepted (or closed already): the listener that took it decides.
        return listenerByNetlink(netlink, far);
    }
    // No entry of this connection: the table answered with the listener at that port, which is
    // the one that takes it only when the destination is of this machine.
    if (peer.state != TCP_LISTEN || peer.sourcePort != far.port)
        return unknown(EPROTO);
    if (!destinationHere(far, farStorage, error))
        return error != 0 ? unknown(error) : remote();
    if (peer.inode == 0)
        return unknown(EPROTO);
    return judged(peer.uid);
}

// One line of /proc/net/tcp or tcp6 ("sl local rem st tx:rx tr:when retrnsmt uid timeout inode"):
// addresses as the kernel's words in hexadecimal, ports in hexadecimal, uid and inode in decimal.
class ProcLine {
  public:
    ProcLine(const char* begin, const char* end) : _p(begin), _end(end) {}

    bool parse(Entry& out) {
        std::uint32_t ignored = 0;
        std::uint8_t local[16];
        std::uint8_t remoteAddress[16];
        std::uint8_t family = 0;
        std::uint32_t localPort = 0;
        std::uint32_t remotePort = 0;
        std::uint32_t state = 0;
        if (!word(ignored, 10, ':') || !address(local, family) || !number(localPort, 16, ' ', 4) ||
            !address(remoteAddress, family) || !number(remotePort, 16, ' ', 4) ||
            !number(state, 16, ' ', 2) || !skipWord() || !skipWord() || !skipWord() ||
            !word(out.uid, 10, ' ') || !skipWord() || !word(out.inode, 10, ' '))
            return false;
        std::uint32_t words[4];
        std::memcpy(words, local, 16);
        entryAddress(family, words, out.source, out.family);
        std::memcpy(words, remoteAddress, 16);
        entryAddress(family, words, out.destination, out.family);
        out.sourcePort = static_cast<std::uint16_t>(localPort);
        out.destinationPort = static_cast<std::uint16_t>(remotePort);
        out.state = static_cast<std::uint8_t>(state);
        out.found = true;
        return true;
    }

  private:
    void blanks() {
        while (_p < _end && *_p == ' ')
            ++_p;
    }
    // Digits up to `stop` (or the line's end for a blank), at most `width` of them.
    bool number(std::uint32_t& out, int base, char stop, int width = 10) {
        out = 0;
        int digits = 0;
        while (_p < _end && *_p != stop) {
            const char c = *_p;
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (base == 16 && c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else if (base == 16 && c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            if (v < 0 || ++digits > width)
                return false;
            out = out * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(v);
            ++_p;
        }
        if (digits == 0)
            return false;
        if (_p < _end)
            ++_p;
        return true;
    }
    bool word(std::uint32_t& out, int base, char stop) {
        blanks();
        return number(out, base, stop);
    }
    bool skipWord() {
        blanks();
        const char* start = _p;
        while (_p < _end && *_p != ' ')
            ++_p;
        return _p > start;
    }
    // 8 or 32 hexadecimal digits, then ':': each group of 8 is a 32-bit word of the address as
    // the kernel holds it, printed as a number of this machine's byte order.
    bool address(std::uint8_t out[16], std::uint8_t& family) {
        blanks();
        const char* colon = _p;
        while (colon < _end && *colon != ':')
            ++colon;
        const long digits = colon - _p;
        if (digits != 8 && digits != 32)
            return false;
        const std::uint8_t f = digits == 8 ? AF_INET : AF_INET6;
        if (family != 0 && family != f)
            return false;
        family = f;
        std::memset(out, 0, 16);
        for (long i = 0; i < digits / 8; ++i) {
            std::uint32_t v = 0;
            const char* const stop = _p + 8;
            while (_p < stop) {
                const char c = *_p++;
                int d = -1;
                if (c >= '0' && c <= '9')
                    d = c - '0';
                else if (c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else if (c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                if (d < 0)
                    return false;
                v = (v << 4) | static_cast<std::uint32_t>(d);
            }
            std::memcpy(out + 4 * i, &v, 4);
        }
        ++_p;  // the colon
        return true;
    }

    const char* _p;
    const char* _end;
};

// What the procfs tables hold of one connection: its far end's entries and the listeners that
// may have taken it.
struct ProcFinding {
    int error = 0;  // a table could not be read
    int exactMatches = 0;
    Entry exact;
    int listenerScore = -1;
    std::uint32_t listenerUid = 0;
    bool listenersDisagree = false;
};

void weigh(const Entry& e, bool tableOfFarFamily, const Endpoint& own, const Endpoint& far,
           ProcFinding& finding) {
    if (e.sourcePort == far.port && e.destinationPort == own.port && sameAddress(far, e.family, e.source) &&
        sameAddress(own, e.family, e.destination)) {
        // The table is read in pieces while it changes: an entry may come twice.
        if (finding.exactMatches > 0 && finding.exact.inode == e.inode && finding.exact.uid == e.uid &&
            finding.exact.state == e.state)
            return;
        ++finding.exactMatches;
        finding.exact = e;
        return;
    }
    if (e.state != TCP_LISTEN || e.sourcePort != far.port || e.inode == 0)
        return;
    // A listener on the far end's address or on the any address of a family that takes it; as
    // the kernel's own choice, one on the very address first, then one of the far end's family.
    static constexpr std::uint8_t kAny[16] = {};
    int score = 0;
    if (sameAddress(far, e.family, e.source))
        score = 2;
    else if (std::memcmp(e.source, kAny, e.family == AF_INET ? 4 : 16) != 0 ||
             (e.family == AF_INET && far.family == AF_INET6))
        return;
    if (tableOfFarFamily)
        score += 1;
    if (score > finding.listenerScore) {
        finding.listenerScore = score;
        finding.listenerUid = e.uid;
        finding.listenersDisagree = false;
    } else if (score == finding.listenerScore && e.uid != finding.listenerUid) {
        finding.listenersDisagree = true;
    }
}

// Reads one table line by line through a buffer of its own; false with the finding's error when
// it cannot be read.
bool readTable(const std::string& path, bool tableOfFarFamily, const Endpoint& own, const Endpoint& far,
               ProcFinding& finding) {
    const int fd = openRegularFile(path);
    if (fd < 0) {
        finding.error = errno;
        return false;
    }
    char buffer[16384];
    std::size_t held = 0;
    bool ok = true;
    for (;;) {
        ssize_t got = 0;
        do {
            got = ::read(fd, buffer + held, sizeof buffer - held);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            finding.error = errno;
            ok = false;
            break;
        }
        held += static_cast<std::size_t>(got);
        std::size_t start = 0;
        for (std::size_t i = 0; i < held; ++i) {
            if (buffer[i] != '\n')
                continue;
            Entry e;
            if (ProcLine(buffer + start, buffer + i).parse(e))
                weigh(e, tableOfFarFamily, own, far, finding);
            start = i + 1;
        }
        if (got == 0)
            break;
        if (start == 0 && held == sizeof buffer) {
            finding.error = EMSGSIZE;  // no line is this long
            ok = false;
            break;
        }
        std::memmove(buffer, buffer + start, held - start);
        held -= start;
    }
    ::close(fd);
    return ok;
}

PeerHolder byProc(const char* folder, const Endpoint& own, const Endpoint& far,
                  const sockaddr_storage& farStorage, bool& unreadable) {
    unreadable = false;
    ProcFinding finding;
    const std::string base(folder);
    // The table is read in pieces while connections come and go, which may pass over an entry:
    // one not found is looked for again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        finding = ProcFinding{};
        // An IPv4 connection may be held by an IPv6 socket (a dual-stack one); a kernel without
        // IPv6 has no tcp6.
        if (far.family == AF_INET && !readTable(base + "/tcp", true, own, far, finding)) {
            unreadable = true;
            return unknown(finding.error);
        }
        if (!readTable(base + "/tcp6", far.family == AF_INET6, own, far, finding) &&
            !(far.family == AF_INET && finding.error == ENOENT)) {
            unreadable = true;
            return unknown(finding.error);
        }
        if (finding.exactMatches == 1)
            break;
    }
    if (finding.exactMatches > 1)
        return unknown(EPROTO);
    int error = 0;
    if (finding.exactMatches == 0) {
        if (destinationHere(far, farStorage, error))
            return unknown(ENOENT);
        return error != 0 ? unknown(error) : remote();
    }
    if (!ownerless(finding.exact))
        return judged(finding.exact.uid);
    // Not yet accepted (or closed already): the listener that took it decides.
    if (finding.listenerScore < 0)
        return unknown(ENOENT);
    if (finding.listenersDisagree)
        return unknown(EPROTO);
    return judged(finding.listenerUid);
}

PeerHolder tcpHolder(int fd, const PeerTables& tables) {
    sockaddr_storage ownStorage{};
    sockaddr_storage farStorage{};
    socklen_t ownLength = sizeof ownStorage;
    socklen_t farLength = sizeof farStorage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ownStorage), &ownLength) != 0)
        return unknown(errno);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&farStorage), &farLength) != 0)
        return unknown(errno);
    Endpoint own;
    Endpoint far;
    if (!endpointOf(ownStorage, own) || !endpointOf(farStorage, far) || own.family != far.family)
        return unknown(EAFNOSUPPORT);

    if (tables.sockDiag != PeerTables::SockDiag::refused) {
        Netlink netlink(tables.sockDiag == PeerTables::SockDiag::answersNothing);
        const PeerHolder holder = byNetlink(netlink, own, far, farStorage);
        if (holder.kind != PeerHolder::Kind::unknown)
            return holder;
    }
    // sock_diag could not be asked, or could not say: a kernel without its TCP part answers ENOENT
    // for every socket, our own too.
    bool unreadable = false;
    PeerHolder holder = byProc(tables.procNet, own, far, farStorage, unreadable);
    if (unreadable) {
        // A host elsewhere needs no table.
        int error = 0;
        if (!destinationHere(far, farStorage, error) && error == 0)
            return remote();
        holder.untold = true;
    }
    return holder;
}

PeerHolder unixHolder(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return unknown(errno);
    // An unconnected socket has no peer's credentials.
    if (length < sizeof credentials || credentials.pid == 0 || credentials.uid == static_cast<uid_t>(-1))
        return unknown(ENOTCONN);
    return judged(static_cast<std::uint32_t>(credentials.uid));
}

}  // namespace

bool addressOfThisMachine(const sockaddr* address, socklen_t length) {
    if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) {
        errno = EAFNOSUPPORT;
        return false;
    }
    sockaddr_storage copy{};
    if (length > sizeof copy) {
        errno = EINVAL;
        return false;
    }
    std::memcpy(&copy, address, length);
    if (copy.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&copy)->sin_port = 0;
    } else {
        reinterpret_cast<sockaddr_in6*>(&copy)->sin6_port = 0;
    }
    const int probe = ::socket(copy.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const int rc = ::bind(probe, reinterpret_cast<const sockaddr*>(&copy), length);
    const int error = errno;
    ::close(probe);
    if (rc == 0)
        return true;
    errno = error;
    return false;
}

PeerHolder whoHoldsPeer(int fd) {
    return whoHoldsPeer(fd, PeerTables{});
}

PeerHolder whoHoldsPeer(int fd, const PeerTables& tables) {
    int domain = 0;
    int type = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0)
        return unknown(errno);
    length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        return unknown(errno);
    if (type != SOCK_STREAM)
        return unknown(EPROTONOSUPPORT);
    if (domain == AF_UNIX)
        return unixHolder(fd);
    if (domain != AF_INET && domain != AF_INET6)
        return unknown(EAFNOSUPPORT);
    int protocol = 0;
    length = sizeof protocol;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0)
        return unknown(errno);
    if (protocol != IPPROTO_TCP)
        return unknown(EPROTONOSUPPORT);
    return tcpHolder(fd, tables);
}

std::string PeerHolder::text() const {
    switch (kind) {
        case Kind::ours:
            return "held by this program's account (uid " + std::to_string(uid) + ")";
        case Kind::otherAccount:
            return "held by another account (uid " + std::to_string(uid) + ")";
        case Kind::remote:
            return "on another host";
        case Kind::unknown:
            break;
    }
    if (untold)
        return std::string(
                   "could not tell who holds it: neither the kernel's socket table nor /proc/net/tcp can "
                   "be read (") +
               std::strerror(error) + ")";
    switch (error) {
        case ENOENT:
            return "no socket of this machine holds it";
        case ENOTSOCK:
            return "no socket";
        case ENOTCONN:
            return "not connected";
        case EPROTONOSUPPORT:
        case EAFNOSUPPORT:
            return "no TCP or Unix stream socket";
        default:
            return std::string("the kernel could not tell who holds it: ") + std::strerror(error);
    }
}

}  // namespace platform
