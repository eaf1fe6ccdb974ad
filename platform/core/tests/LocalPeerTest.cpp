/*
 * Asks whoHoldsPeer which account holds the far end of real sockets and checks the answer. A
 * listener and a dialer are set up on the address pairs of places(), both in this process or with
 * one end in another account's process, and the connected socket is then put through the lookups
 * of ways(). Tests that need the other account first ask StrangerPort::impossible() and skip, or
 * fail in CI, when it gives a reason. Children forked here report through a pipe before the parent
 * goes on, because the answer depends on what the kernel holds at that moment.
 */
#include "platform/LocalPeer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>

#include <chrono>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StrangerPort.h"
#include "TestSupport.h"

namespace {

using Kind = platform::PeerHolder::Kind;

}  // namespace

namespace platform {
// GoogleTest finds this through the namespace of its argument, so it has to stand in platform and
// not in the unnamed namespace. With it a failed comparison of kinds prints a word.
void PrintTo(PeerHolder::Kind kind, std::ostream* out) {
    // Indexed by the enumerator's value, so the order here has to follow the enum's. The mask
    // below keeps the index within the four entries: a value of 5 would print as otherAccount, not
    // read past the end.
    static const char* const names[] = {"ours", "otherAccount", "remote", "unknown"};
    *out << names[static_cast<int>(kind) & 3];
}
}  // namespace platform

namespace {

sockaddr_storage addressOf(const std::string& text, int port, socklen_t& length) {
    sockaddr_storage where{};
    if (text.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&where);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<std::uint16_t>(port));
        EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &a->sin6_addr), 1) << text;
        // The size of the family's own structure, not of sockaddr_storage, goes back through
        // length; bind and connect are given it along with the storage.
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&where);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<std::uint16_t>(port));
        EXPECT_EQ(::inet_pton(AF_INET, text.c_str(), &a->sin_addr), 1) << text;
        length = sizeof *a;
    }
    return where;
}

// Owns one descriptor and closes it at the end of its scope; -1 means it holds none. Declaring the
// moves leaves the type without copies, so no two objects close the same number.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    // Swapping hands the old descriptor to the source. In server = Fd(accept4(...)) the temporary
    // ends up with server's former -1 and closes nothing; had server held a socket, the temporary
    // would close it at the end of the statement.
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A listener of this process at address (port 0: any); its port.
Fd listenAt(const std::string& address, int& port) {
    socklen_t length = 0;
    const sockaddr_storage where = addressOf(address, 0, length);
    Fd listener(::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int zero = 0;
    if (where.ss_family == AF_INET6)
        ::setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    // On failure the caller's port stays as it was, and the failure is recorded here instead of
    // being returned.
    if (::bind(listener.fd, reinterpret_cast<const sockaddr*>(&where), length) != 0 ||
        ::listen(listener.fd, 8) != 0) {
        ADD_FAILURE() << "listen at " << address << ": " << std::strerror(errno);
        return listener;
    }
    // The address was bound with port 0, so the kernel has picked a free port and only getsockname
    // can tell which.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return listener;
}

// A blocking connect returns once the kernel has finished the handshake, with no accept needed.
// That is why one thread can listen, dial and only then accept, or leave the connection in the
// queue.
Fd dial(const std::string& address, int port) {
    socklen_t length = 0;
    const sockaddr_storage where = addressOf(address, port, length);
    Fd s(::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&where), length) != 0)
        ADD_FAILURE() << "connect to " << address << ":" << port << ": " << std::strerror(errno);
    return s;
}

// This machine's first IPv4 address that is not loopback, if it has one.
std::optional<std::string> ownAddress() {
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return std::nullopt;
    std::optional<std::string> found;
    // An interface may be listed without an address, so the null test has to come before the
    // family is read.
    for (ifaddrs* i = all; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
            (i->ifa_flags & IFF_LOOPBACK) != 0 || (i->ifa_flags & IFF_UP) == 0)
            continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        // Copied into the string, so the result does not depend on the list freed below.
        found = text;
    }
    ::freeifaddrs(all);
    return found;
}

// Where a listener sits and where the dialer goes: both families of a dual-stack listener, the
// any address through loopback and through the machine's own address.
struct Place {
    // Both pointers are borrowed. Text built at run time, as ownText in the tests, has to live as
    // long as the vector holding its place.
    const char* listen;
    const char* dial;
};
// Each way the check may have to take: sock_diag, a kernel that refuses it, one without its TCP
// part; the last two read /proc/net/tcp and tcp6.
struct Way {
    const char* name;
    platform::PeerTables tables;
};
// The tests expect the same answer from all three, so a fallback that disagrees with sock_diag
// shows up under the name of its way.
std::vector<Way> ways() {
    using SockDiag = platform::PeerTables::SockDiag;
    return {{"sock_diag", {SockDiag::asked, "/proc/net"}},
            {"sock_diag refused", {SockDiag::refused, "/proc/net"}},
            {"sock_diag answering ENOENT", {SockDiag::answersNothing, "/proc/net"}}};
}

std::vector<Place> places() {
    return {{"127.0.0.1", "127.0.0.1"},
            {"0.0.0.0", "127.0.0.1"},
            {"0.0.0.0", "127.0.0.5"},
            {"::", "127.0.0.1"},
            {"::", "::1"},
            {"::1", "::1"}};
}

// Runs every place twice. Before accept, the far end sits in the listener's queue and no process
// has a descriptor for it; afterwards it is an ordinary socket of this process. Both have to come
// out as ours, with our effective uid.
TEST(LocalPeer, OurListenersAreOursWhetherAcceptedOrNot) {
    std::vector<Place> all = places();
    const auto own = ownAddress();
    std::string ownText;
    if (own) {
        ownText = *own;
        all.push_back({"0.0.0.0", ownText.c_str()});
    }
    for (const Place& place : all) {
        for (const bool accepted : {false, true}) {
            SCOPED_TRACE(std::string(place.listen) + " dialled at " + place.dial +
                         (accepted ? ", accepted" : ", in the queue"));
            int port = 0;
            Fd listener = listenAt(place.listen, port);
            Fd client = dial(place.dial, port);
            // Stays empty in the queued round, which is why the reverse question below is asked
            // only when accepted.
            Fd server;
            if (accepted)
                server = Fd(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
            for (const Way& way : ways()) {
                SCOPED_TRACE(way.name);
                const platform::PeerHolder holder = platform::whoHoldsPeer(client.fd, way.tables);
                EXPECT_EQ(holder.kind, Kind::ours) << holder.text();
                EXPECT_EQ(holder.uid, static_cast<std::uint32_t>(::geteuid()));
                EXPECT_TRUE(holder.maySend());
                // And the other way round: the dialer's socket is ours too.
                if (accepted) {
                    EXPECT_EQ(platform::whoHoldsPeer(server.fd, way.tables).kind, Kind::ours);
                }
            }
        }
    }
}

// Ends a forked stranger on every way out of a test: a child left waiting would hold the test's
// output open.
struct Reap {
    // SIGKILL ends a child that sits in pause(), and the waitpid after it collects the child so
    // that none is left as a zombie.
    pid_t pid;
    ~Reap() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// What every way says of a socket whose far end another account holds.
void expectStrangerByEveryWay(int fd) {
    // The number spelled out in the expected text ties these checks to kAccount being 65534; the
    // two have to change together.
    for (const Way& way : ways()) {
        SCOPED_TRACE(way.name);
        const platform::PeerHolder holder = platform::whoHoldsPeer(fd, way.tables);
        EXPECT_EQ(holder.kind, Kind::otherAccount) << holder.text();
        EXPECT_EQ(holder.uid, testsupport::StrangerPort::kAccount);
        EXPECT_FALSE(holder.maySend());
        EXPECT_EQ(holder.text(), "held by another account (uid 65534)");
    }
}

TEST(LocalPeer, AnotherAccountsListenerIsNamedWithItsUid) {
    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        // In CI a missing second account counts as a failure, since a skip there would quietly
        // drop the whole case.
        if (testsupport::runningInCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    std::vector<Place> all = places();
    const auto own = ownAddress();
    std::string ownText;
    if (own) {
        ownText = *own;
        all.push_back({"0.0.0.0", ownText.c_str()});
    }
    for (const Place& place : all) {
        for (const bool accepts : {false, true}) {
            SCOPED_TRACE(std::string(place.listen) + " dialled at " + place.dial +
                         (accepts ? ", accepted" : ", in the queue"));
            // A new stranger for each round, so its connection count starts afresh and the check
            // for exactly one connection below holds.
            testsupport::StrangerPort stranger;
            std::string problem;
            ASSERT_TRUE(stranger.start(place.listen, 0, problem, "", std::chrono::milliseconds(0), accepts))
                << problem;
            Fd client = dial(place.dial, stranger.port());
            if (accepts) {
                // Asked once it holds the connection; before, its listener decides, as the case
                // without accept shows.
                for (int i = 0; i < 2000 && stranger.count().connections == 0; ++i)
                    ::usleep(1000);
                // The loop gives up after 2000 sleeps of a millisecond, about two seconds; this
                // then fails the test instead of asking about a connection that is still queued.
                ASSERT_EQ(stranger.count().connections, 1u);
            }
            expectStrangerByEveryWay(client.fd);
        }
    }
}

// In a forked child: the stranger's account, or the child's end.
void becomeStranger() {
    const gid_t gid = testsupport::StrangerPort::kAccount;
    // Groups go first, then the group id and the user id last, because without root's user id the
    // process may no longer change its groups. Real, effective and saved ids are all set, leaving
    // no way back. The child leaves by _exit, so it does not run the exit handlers or flush the
    // buffers it inherited from the test program.
    if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(gid, gid, gid) != 0)
        ::_exit(1);
}

// Forks a child of another account that dials port at address and waits; its pid.
pid_t strangerDialling(const std::string& address, int port) {
    // The pipe tells the parent when the child is connected: one byte means yes, end of file means
    // the child ended before that.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // Has to come before the socket is made, since a socket belongs to the account that
        // creates it.
        becomeStranger();
        socklen_t length = 0;
        const sockaddr_storage where = addressOf(address, port, length);
        const int s = ::socket(where.ss_family, SOCK_STREAM, 0);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&where), length) != 0)
            ::_exit(2);
        (void)!::write(ready[1], "c", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has closed its own copy of the write end, so a child that exits early makes this
    // read return 0. With that copy open the read would wait for ever.
    const bool connected = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!connected && child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }
    // The child is still alive in pause() and holds its connection; the caller has to end it.
    return child;
}

// The accepting end asks the same: a connection from this machine is the dialler's account's.
TEST(LocalPeer, AnotherAccountsDialIsNamedAtTheAcceptingEnd) {
    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        if (testsupport::runningInCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    for (const Place& place : places()) {
        SCOPED_TRACE(std::string(place.listen) + " dialled at " + place.dial);
        int port = 0;
        Fd listener = listenAt(place.listen, port);
        const pid_t child = strangerDialling(place.dial, port);
        // Checked before Reap takes the pid: kill given -1 would signal every process this one may
        // signal.
        ASSERT_GT(child, 0) << "the stranger could not dial";
        const Reap reap{child};
        // Does not wait: the pid came back only after the child's connect had succeeded, so the
        // connection is already in the queue.
        Fd server(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        expectStrangerByEveryWay(server.fd);
    }
}

// Neither way to be had: refused, and said as such, not as an empty table.
TEST(LocalPeer, NoWayToAskIsCouldNotTell) {
    // Both ends belong to this process, so nothing but the lack of a source can make the answer
    // unknown. It must then not count as permission to send.
    int port = 0;
    Fd listener = listenAt("127.0.0.1", port);
    Fd client = dial("127.0.0.1", port);
    using SockDiag = platform::PeerTables::SockDiag;
    for (const SockDiag sockDiag : {SockDiag::refused, SockDiag::answersNothing}) {
        const platform::PeerHolder holder =
            platform::whoHoldsPeer(client.fd, platform::PeerTables{sockDiag, "/nonexistent/net"});
        EXPECT_EQ(holder.kind, Kind::unknown) << holder.text();
        EXPECT_FALSE(holder.maySend());
        EXPECT_TRUE(holder.untold);
        EXPECT_NE(holder.text().find("could not tell"), std::string::npos) << holder.text();
    }
}

// A far end its holder has closed is an entry of no account (uid 0 in the table, as root's): its
// listener decides, never that uid.
TEST(LocalPeer, AFarEndClosedAlreadyIsItsListenersAccounts) {
    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        if (testsupport::runningInCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        becomeStranger();
        const int l = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the zeroed address is 0, so bind picks one and getsockname writes it back
        // into the same structure.
        socklen_t length = sizeof a;
        if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 4) != 0 ||
            ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            ::_exit(2);
        // Sent as two raw bytes in host order, which the parent reads straight into a variable of
        // the same type. The child then accepts one connection and closes it at once but keeps the
        // listener open through pause(), because the listener is what the answer has to come from.
        const std::uint16_t port = ntohs(a.sin_port);
        (void)!::write(ready[1], &port, sizeof port);
        ::close(::accept(l, nullptr, nullptr));
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    const Reap reap{child};
    std::uint16_t port = 0;
    ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port))
        << "the stranger did not listen";
    ::close(ready[0]);
    Fd client = dial("127.0.0.1", port);
    char byte = 0;
    // A read of 0 means the stranger's close has arrived. Our end stays open on purpose: closing
    // it as well would take the stranger's entry on from FIN_WAIT2.
    EXPECT_EQ(::read(client.fd, &byte, 1), 0) << "the stranger's close";
    // Once our end has acknowledged the close, the stranger's entry is a closed one's
    // (FIN_WAIT2 in the time-wait table), which the table gives without an owner.
    const std::string look = "ss -Htan state fin-wait-2 '( sport = :" + std::to_string(port) + " )'";
    bool waiting = false;
    // Looks again every 10 milliseconds for up to a minute, since the state changes in the kernel
    // on its own time. An ss that cannot be run gives empty output and ends in the assertion
    // below.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !waiting && std::chrono::steady_clock::now() < until;) {
        std::string out;
        if (FILE* ss = ::popen(look.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, ss) != nullptr)
                out += buffer;
            ::pclose(ss);
        }
        // With no header line and ports printed as numbers, the port's digits turn up only when an
        // entry was listed.
        waiting = out.find(std::to_string(port)) != std::string::npos;
        if (!waiting)
            ::usleep(10000);
    }
    ASSERT_TRUE(waiting) << "the stranger's entry never reached FIN_WAIT2";
    // Where the test runs as root, taking the table's uid 0 at its word would make this ours.
    const platform::PeerHolder holder = platform::whoHoldsPeer(client.fd);
    EXPECT_EQ(holder.kind, Kind::otherAccount) << holder.text();
    EXPECT_EQ(holder.uid, testsupport::StrangerPort::kAccount);
}

// A Unix socket's peer is named by SO_PEERCRED: ours from a pair, another account's from a
// listener it made.
TEST(LocalPeer, UnixSocketsByTheirPeersCredentials) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd a(pair[0]), b(pair[1]);
    // Stands before the check for another account, so it runs even where the rest is skipped.
    EXPECT_EQ(platform::whoHoldsPeer(a.fd).kind, Kind::ours);

    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        if (testsupport::runningInCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    // In the abstract namespace: no folder decides who may bind.
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // The process id keeps two runs at the same time from binding the same name.
    const std::string name = "zek-local-peer-" + std::to_string(::getpid());
    std::memcpy(where.sun_path + 1, name.data(), name.size());
    // An abstract name begins with a zero byte and is as long as the length says, so trailing
    // zeros would become part of it. Only the used bytes are counted: with a pid of 1234 the name
    // has 19 characters and the length is 2 + 1 + 19 = 22.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // The connecting end sees the credentials the listener had when it called listen, so the
        // account has to change before that, and no accept is needed.
        becomeStranger();
        const int l = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(l, reinterpret_cast<const sockaddr*>(&where), length) != 0 || ::listen(l, 4) != 0)
            ::_exit(2);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    const Reap reap{child};
    char r = 0;
    EXPECT_EQ(::read(ready[0], &r, 1), 1) << "the stranger did not listen";
    ::close(ready[0]);
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<const sockaddr*>(&where), length), 0)
        << std::strerror(errno);
    const platform::PeerHolder holder = platform::whoHoldsPeer(client.fd);
    EXPECT_EQ(holder.kind, Kind::otherAccount) << holder.text();
    EXPECT_EQ(holder.uid, testsupport::StrangerPort::kAccount);
}

// Three descriptors that cannot have a TCP peer, each with its own error, so a caller can tell
// them apart.
TEST(LocalPeer, WhatNoDialerHasIsRefusedWithItsReason) {
    Fd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    platform::PeerHolder holder = platform::whoHoldsPeer(unconnected.fd);
    EXPECT_EQ(holder.kind, Kind::unknown);
    EXPECT_EQ(holder.error, ENOTCONN);
    EXPECT_FALSE(holder.maySend());

    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    Fd r(pipe[0]), w(pipe[1]);
    holder = platform::whoHoldsPeer(r.fd);
    EXPECT_EQ(holder.kind, Kind::unknown);
    EXPECT_EQ(holder.error, ENOTSOCK);

    // This socket is not connected either, yet the expected error names the protocol: its type has
    // to be judged before the missing peer.
    Fd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    holder = platform::whoHoldsPeer(datagram.fd);
    EXPECT_EQ(holder.kind, Kind::unknown);
    EXPECT_EQ(holder.error, EPROTONOSUPPORT);
    EXPECT_FALSE(holder.maySend());
}

// Which addresses are this machine's decides whether a far end the table does not hold is a
// refusal (here) or a host elsewhere.
TEST(LocalPeer, AddressesOfThisMachine) {
    const auto here = [](const std::string& text) {
        socklen_t length = 0;
        const sockaddr_storage a = addressOf(text, 1234, length);
        return platform::addressOfThisMachine(reinterpret_cast<const sockaddr*>(&a), length);
    };
    EXPECT_TRUE(here("127.0.0.1"));
    EXPECT_TRUE(here("127.3.2.1"));
    EXPECT_TRUE(here("::1"));
    EXPECT_TRUE(here("::ffff:127.0.0.1"));
    EXPECT_FALSE(here("192.0.2.1"));  // documentation's network: nobody's
    // A no comes with this errno, read here before another call can overwrite it.
    EXPECT_EQ(errno, EADDRNOTAVAIL);
    EXPECT_FALSE(here("2001:db8::1"));
    // A machine with only loopback has no such address, and this check is then left out.
    if (const auto own = ownAddress())
        EXPECT_TRUE(here(*own)) << *own;
}

}  // namespace
