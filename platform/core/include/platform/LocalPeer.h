#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

// A port of this machine is a name any account may take while its owner is down, as a name in
// /tmp is: a program that dials one of ours asks the kernel who holds the other end before it sends
// a byte. For TCP the kernel's own socket table says it (the sock_diag netlink family, the one
// exact entry of the far end of this very connection, which carries the account of the listener
// that accepted it: nothing can be swapped in between a look and the connect); for a Unix socket
// SO_PEERCRED does. Where sock_diag cannot be asked (a kernel without it, an emulator that refuses
// the family) or cannot answer for TCP (a kernel without its TCP part answers ENOENT for every
// socket), /proc/net/tcp and /proc/net/tcp6 are asked: the same entries with the same owner. The
// same check serves both ends: on an accepted socket it names the dialler's account.
namespace platform {

struct PeerHolder {
    enum class Kind : std::uint8_t {
        // A socket of this machine made by our effective uid.
        ours,
        // A socket of this machine made by another account: `uid`.
        otherAccount,
        // The far end is no address of this machine: no account here holds it, the check does not
        // apply.
        remote,
        // The kernel could not be asked (`error`), or it holds no socket for a destination of this
        // machine (ENOENT), or the socket is none a dialer has (ENOTSOCK, ENOTCONN, EPROTONOSUPPORT).
        unknown,
    };
    Kind kind = Kind::unknown;
    std::uint32_t uid = 0;  // ours, otherAccount
    int error = 0;          // unknown
    // unknown: neither way could be asked, so nothing was found either way (`error` is the last
    // way's).
    bool untold = false;

    // Whether a dialer may send: its own account's socket, or a host elsewhere.
    bool maySend() const { return kind == Kind::ours || kind == Kind::remote; }
    bool ours() const { return kind == Kind::ours; }
    // In words for the caller's one line: "held by another account (uid 65534)", ...
    std::string text() const;
};

// Who holds the far end of fd, a connected TCP (IPv4 or IPv6) or Unix stream socket. Bounded: at
// most two exact lookups of one entry each (the second only when the far end is not yet accepted,
// or no longer: then its listener decides), each reply read once under a time-out of a second; the
// procfs way reads each table through a buffer of its own, at most three times.
PeerHolder whoHoldsPeer(int fd);

// The ways whoHoldsPeer asks, so that a test can take each away as a kernel may: sock_diag asked,
// refused (no such family) or answering ENOENT to every lookup (no TCP part), and the procfs
// folder of the tables.
struct PeerTables {
    enum class SockDiag : std::uint8_t { asked, refused, answersNothing };
    SockDiag sockDiag = SockDiag::asked;
    const char* procNet = "/proc/net";
};
PeerHolder whoHoldsPeer(int fd, const PeerTables& tables);

// Whether address is one of this machine's (loopback, or assigned to an interface here): the bind
// of a datagram socket to it. False with errno for a failed ask.
bool addressOfThisMachine(const sockaddr* address, socklen_t length);

}  // namespace platform
