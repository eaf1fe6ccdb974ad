// A listener of another account at a port a program of ours dials: a child process that drops to
// uid and gid 65534 before it binds, accepts every connection, may greet each with a text (a login
// prompt, to draw a password), and counts what it receives. Only root can make one.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

namespace testsupport {

// Parent and child talk over two pipes: a byte on `_ask` requests the counts, and `_tell` brings
// back pairs of 64-bit numbers. The first pair, sent unasked, is the outcome of the start.
class StrangerPort {
  public:
    static constexpr std::uint32_t kAccount = 65534;

    // Why none can be made here, or empty.
    static std::string impossible() {
        return ::geteuid() == 0 ? std::string()
                                : std::string("another account's listener needs root to be made");
    }

    StrangerPort() = default;
    StrangerPort(const StrangerPort&) = delete;
    StrangerPort& operator=(const StrangerPort&) = delete;
    ~StrangerPort() { stop(); }

    // Listens at address ("127.0.0.1", "0.0.0.0", "::" for both families, "::1") and port (0: any),
    // trying the bind again every millisecond for `patience` while the port is taken (the gap
    // after its owner's end). It accepts what comes unless `accepts` is false (connections then
    // wait in its queue). False with the reason.
    bool start(const std::string& address, int port, std::string& problem, const std::string& greeting = "",
               std::chrono::milliseconds patience = std::chrono::milliseconds(0), bool accepts = true) {
        // An object can be started again: the child from before ends first, even when this start
        // then fails.
        stop();
        if (!(problem = impossible()).empty())
            return false;
        sockaddr_storage where{};
        socklen_t length = 0;
        // Parsed before the fork, so the child receives a finished socket address. The comma
        // expression in the return sets the reason and yields false.
        if (!socketAddress(address, port, where, length))
            return (problem = "no address: " + address, false);
        // The parent writes to `ask` and reads from `tell`. Close-on-exec keeps both out of
        // programs the process starts, which could otherwise hold `ask` open and hide the parent's
        // end from the child.
        int ask[2];
        int tell[2];
        if (::pipe2(ask, O_CLOEXEC) != 0)
            return (problem = "pipe", false);
        if (::pipe2(tell, O_CLOEXEC) != 0) {
            ::close(ask[0]);
            ::close(ask[1]);
            return (problem = "pipe", false);
        }
        const auto until = std::chrono::steady_clock::now() + patience;
        const pid_t child = ::fork();
        // The child closes the parent's ends: with its own copy of ask[1] open it would never read
        // an end of file there. It leaves by _exit, so that exit handlers and static destructors
        // copied from the parent do not run.
        if (child == 0) {
            ::close(ask[1]);
            ::close(tell[0]);
            ::_exit(serve(where, length, ask[0], tell[1], greeting, until, accepts));
        }
        ::close(ask[0]);
        ::close(tell[1]);
        if (child < 0) {
            ::close(ask[1]);
            ::close(tell[0]);
            return (problem = "fork", false);
        }
        // Stored before the first read, as readAll() uses `_tell` and stop() needs all three to
        // clean up after a failure.
        _pid = child;
        _ask = ask[1];
        _tell = tell[0];
        std::int64_t answer[2] = {0, 0};
        // A port above zero means success. On a failure the first number is 0 and the second the
        // negated errno: -98 is turned back into 98, address in use on common Linux platforms.
        if (!readAll(answer, sizeof answer) || answer[0] <= 0) {
            problem = "the stranger could not listen at " + address + ":" + std::to_string(port) + ": " +
                      std::strerror(static_cast<int>(-answer[1]));
            stop();
            return false;
        }
        _port = static_cast<int>(answer[0]);
        return true;
    }

    // address and port as a socket address; false for no address.
    static bool socketAddress(const std::string& address, int port, sockaddr_storage& where,
                              socklen_t& length) {
        where = {};
        // Only IPv6 addresses contain a colon, so it decides the family.
        if (address.find(':') != std::string::npos) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&where);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(static_cast<std::uint16_t>(port));
            length = sizeof *a;
            return ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) == 1;
        }
        auto* a = reinterpret_cast<sockaddr_in*>(&where);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *a;
        return ::inet_pton(AF_INET, address.c_str(), &a->sin_addr) == 1;
    }

    int port() const { return _port; }
    bool running() const { return _pid > 0; }

    // What it received so far: the connections it accepted and their bytes.
    struct Count {
        std::uint64_t connections = 0;
        std::uint64_t bytes = 0;
    };
    // Totals since start(), not since the last call; zeros when no child runs or it does not
    // answer. Bytes still on their way to the child are not in them, so a test that expects some
    // asks again until they show.
    Count count() {
        Count c;
        if (_pid <= 0)
            return c;
        const char q = 'q';
        std::int64_t answer[2] = {0, 0};
        if (::write(_ask, &q, 1) == 1 && readAll(answer, sizeof answer)) {
            c.connections = static_cast<std::uint64_t>(answer[0]);
            c.bytes = static_cast<std::uint64_t>(answer[1]);
        }
        return c;
    }

    // Lets the port go: the child ends with its sockets.
    void stop() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            int status = 0;
            // Waiting reaps the child, and its listener is closed by the time this returns, so the
            // port can be bound next. A signal that interrupts the wait only repeats it.
            while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        // With the descriptors at -1 and the pid reset below, a second stop(), as from the
        // destructor, does nothing.
        for (int* fd : {&_ask, &_tell}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        _pid = -1;
        _port = 0;
    }

  private:
    // Reads exactly `size` bytes, since a pipe may hand them over in parts. Each wait lasts two
    // minutes at most, and a child that has ended gives an end of file, hence false, without that
    // wait.
    bool readAll(void* into, std::size_t size) {
        auto* at = static_cast<char*>(into);
        while (size > 0) {
            pollfd p{_tell, POLLIN, 0};
            if (::poll(&p, 1, 120000) <= 0)
                return false;
            const ssize_t n = ::read(_tell, at, size);
            if (n <= 0)
                return false;
            at += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // The child: system calls only (the parent may have threads).
    static int serve(const sockaddr_storage& where, socklen_t length, int ask, int tell,
                     const std::string& greeting, std::chrono::steady_clock::time_point until, bool accepts) {
        std::int64_t answer[2] = {0, 0};
        const auto fail = [&](int error) {
            answer[0] = 0;
            answer[1] = -error;
            (void)!::write(tell, answer, sizeof answer);
            return 1;
        };
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const gid_t gid = kAccount;
        // Groups go before the user id: once uid 0 is given up, the right to change groups is
        // gone. Setting the real, effective and saved ids together leaves no way back to root.
        if (::setgroups(1, &gid) != 0 || ::setresgid(kAccount, kAccount, kAccount) != 0 ||
            ::setresuid(kAccount, kAccount, kAccount) != 0)
            return fail(errno);
        const int listener = ::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            return fail(errno);
        // Reusing the address lets the bind succeed while old connections of the port's last owner
        // linger in TIME_WAIT; a socket still listening there keeps it taken.
        const int one = 1;
        const int zero = 0;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Turned off before the bind, so that a listener on "::" takes IPv4 connections too.
        if (where.ss_family == AF_INET6)
            ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        // Only a taken port is worth another try; other errors are reported at once. With no
        // patience the deadline has already passed, so the first failure is final.
        while (::bind(listener, reinterpret_cast<const sockaddr*>(&where), length) != 0) {
            if (errno != EADDRINUSE || std::chrono::steady_clock::now() >= until)
                return fail(errno);
            ::usleep(1000);
        }
        if (::listen(listener, 16) != 0)
            return fail(errno);
        // For port 0 the kernel picks one, and only the bound socket can tell which.
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundLength);
        answer[0] = where.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        // Sent after listen(), so once start() returns true a dial finds the port listening.
        if (::write(tell, answer, sizeof answer) != static_cast<ssize_t>(sizeof answer))
            return 1;
        // With the pipe and the listener this makes 64 poll slots. A connection beyond the 62
        // clients is still counted and greeted, then closed.
        constexpr int kMost = 62;
        pollfd polled[kMost + 2];
        int clients = 0;
        std::int64_t connections = 0;
        std::int64_t bytes = 0;
        for (;;) {
            polled[0] = {ask, POLLIN, 0};
            // Without POLLIN the listener never reports a connection, so the kernel completes them
            // into the queue and the count stays 0.
            polled[1] = {listener, static_cast<short>(accepts ? POLLIN : 0), 0};
            for (int i = 0; i < clients; ++i)
                polled[2 + i].events = POLLIN;
            if (::poll(polled, static_cast<nfds_t>(2 + clients), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return 1;
            }
            // A hangup counts as well: when the parent's end closes, the read below gets 0 bytes
            // and the child ends.
            if (polled[0].revents != 0) {
                char q = 0;
                if (::read(ask, &q, 1) != 1)
                    return 0;  // the test is gone
                answer[0] = connections;
                answer[1] = bytes;
                (void)!::write(tell, answer, sizeof answer);
            }
            if ((polled[1].revents & POLLIN) != 0) {
                // Clients do not block, so neither a greeting nor a read can hold up the loop and
                // with it the answers to count().
                const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c >= 0) {
                    ++connections;
                    if (!greeting.empty())
                        (void)!::send(c, greeting.data(), greeting.size(), MSG_NOSIGNAL);
                    if (clients < kMost) {
                        // The slot starts with no events, so the loop below passes over it until
                        // the next poll.
                        polled[2 + clients] = {c, POLLIN, 0};
                        ++clients;
                    } else {
                        ::close(c);
                    }
                }
            }
            // The index moves on only past clients that stay. When one closes, the last takes its
            // slot and is looked at next, with its events from this round: of three clients,
            // closing the first moves slot 4 to slot 2.
            for (int i = 0; i < clients;) {
                if (polled[2 + i].revents == 0) {
                    ++i;
                    continue;
                }
                char buffer[4096];
                const ssize_t n = ::read(polled[2 + i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    bytes += n;
                    polled[2 + i].revents = 0;
                    ++i;
                    continue;
                }
                // Nothing to read yet keeps the client; an end of file or another error drops it.
                if (n < 0 && errno == EAGAIN) {
                    polled[2 + i].revents = 0;
                    ++i;
                    continue;
                }
                ::close(polled[2 + i].fd);
                polled[2 + i] = polled[2 + clients - 1];
                --clients;
            }
        }
    }

    pid_t _pid = -1;
    int _ask = -1;
    int _tell = -1;
    int _port = 0;
};

// Another account dials address:port `times` times, one connection after another, each read
// until the far end closes it or for `patience` at most, after sending `say` on it; the bytes received
// in all, or -1 with the reason when no child of that account could be made or a dial failed. Only
// root can do it.
inline long strangerDials(const std::string& address, int port, int times, std::string& problem,
                          std::chrono::milliseconds patience = std::chrono::milliseconds(30000),
                          const std::string& say = std::string()) {
    if (!(problem = StrangerPort::impossible()).empty())
        return -1;
    sockaddr_storage where{};
    socklen_t length = 0;
    if (!StrangerPort::socketAddress(address, port, where, length))
        return (problem = "no address: " + address, -1);
    int tell[2];
    if (::pipe2(tell, O_CLOEXEC) != 0)
        return (problem = "pipe", -1);
    const int wait = static_cast<int>(patience.count());
    const pid_t child = ::fork();
    if (child == 0) {
        // System calls only (the parent may have threads).
        ::close(tell[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The one number sent back: -1 when the account could not be changed, -2 when a dial
        // failed, otherwise the bytes received.
        std::int64_t answer = -1;
        const gid_t gid = StrangerPort::kAccount;
        if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(gid, gid, gid) != 0) {
            (void)!::write(tell[1], &answer, sizeof answer);
            ::_exit(1);
        }
        std::int64_t bytes = 0;
        for (int i = 0; i < times; ++i) {
            const int s = ::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&where), length) != 0) {
                // One failed dial ends the run, and bytes from earlier connections are not
                // reported.
                answer = -2;
                (void)!::write(tell[1], &answer, sizeof answer);
                ::_exit(1);
            }
            // A far end that closed at once may refuse the words: what it sends back counts.
            if (!say.empty())
                (void)!::send(s, say.data(), say.size(), MSG_NOSIGNAL);
            char buffer[4096];
            timespec start{};
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            for (;;) {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                // The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s is
                // 2000 - 800 = 1200 ms.
                const long spent =
                    (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
                pollfd p{s, POLLIN, 0};
                // The patience covers the whole connection, not each read: after 12000 of 30000
                // ms, poll waits at most 18000 more. The next connection starts afresh.
                if (spent >= wait || ::poll(&p, 1, static_cast<int>(wait - spent)) <= 0)
                    break;
                const ssize_t n = ::read(s, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                bytes += n;
            }
            ::close(s);
        }
        (void)!::write(tell[1], &bytes, sizeof bytes);
        ::_exit(0);
    }
    ::close(tell[1]);
    if (child < 0) {
        ::close(tell[0]);
        return (problem = "fork", -1);
    }
    std::int64_t answer = -1;
    // The parent's write end is closed by now, so a child that dies silently ends this read
    // instead of blocking it. Eight bytes written at once to a pipe arrive whole.
    const bool told = ::read(tell[0], &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
    ::close(tell[0]);
    ::waitpid(child, nullptr, 0);
    if (!told || answer < 0) {
        problem = answer == -2 ? "the stranger's dial failed" : "the stranger could not become uid 65534";
        return -1;
    }
    return static_cast<long>(answer);
}

}  // namespace testsupport
