#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

// Interface addresses and name resolution.
namespace zek::net {

// Marks the socket's descriptor close-on-exec (POCO does not), so that no program we start
// holds our ports; a socket without a descriptor yet is left alone.
void closeOnExec(const Poco::Net::Socket& socket);

// A listening socket on host:port, close-on-exec, that takes the address again at once after a
// restart but shares the port with nobody: a second program on the port fails to bind rather than
// take a part of its connections. Throws Poco::Exception when the port cannot be had.
Poco::Net::ServerSocket listenExclusive(const std::string& host, std::uint16_t port, int backlog = 64);

// The stream sockets the supervisor handed down (socket activation: LISTEN_PID, LISTEN_FDS and
// LISTEN_FDNAMES as sd_listen_fds reads them), taken once, before any thread or program is
// started: the variables are removed and the descriptors made close-on-exec, so that nothing we
// start holds them or takes them for its own.
void takeHandedDownSockets();
// A handed-down socket for a door, given once: one that listens on host:port, or else one that
// the supervisor named `name` and could not bind yet (bound stays false then: the door binds it,
// and the supervisor, which shares it, holds the port from then on across our restarts). nullopt
// when there is none.
struct HandedDown {
    Poco::Net::ServerSocket socket;
    bool bound = false;
};
std::optional<HandedDown> handedDownSocket(const std::string& host, std::uint16_t port,
                                           const std::string& name);
// Binds and listens on a socket that was handed down unbound, as listenExclusive would bind a
// fresh one. Throws Poco::Exception when the port cannot be had.
void bindHandedDown(Poco::Net::ServerSocket& socket, const std::string& host, std::uint16_t port,
                    int backlog = 64);

// Tells a connection that is about to be closed why, without waiting: the line, the end of what
// it will read, and what it had sent already dropped, so that the close is no reset (which would
// lose the line at the client). The caller closes the descriptor.
void refuseConnection(int fd, std::string_view line);

// The peer's address and port for log lines; "?" once the connection is gone.
std::string peerText(const Poco::Net::StreamSocket& socket);

// Whether a connection just made may be sent to: its far end is held by this program's account,
// or is on another host (platform/LocalPeer.h). Asked before the first byte; otherwise `why` says
// who holds it, for the caller's line.
bool maySendTo(const Poco::Net::StreamSocket& socket, std::string& why);
// The same for a dialer whose failures go through its connect's: throws
// Poco::Net::ConnectionRefusedException "<what> <address> is refused, <why>" unless it may send.
void requireOwnPeer(const Poco::Net::StreamSocket& socket, const std::string& what);

// "aa:bb:cc:dd:ee:ff" of the interface; empty when unknown. Throws std::system_error when no
// socket can be opened.
std::string mac_address(const std::string& iface);
// Dotted IPv4 address of the interface; empty when it has none.
std::string ipv4_address(const std::string& iface);
// Host byte order; 0xFFFFFFFF for an invalid text.
std::uint32_t ipv4_to_uint(const std::string& address);
std::string ipv4_to_string(const unsigned& address);
// The first address of the name other than the wildcard; empty when it does not resolve (an
// empty name, a failed lookup, an answer of only 0.0.0.0 or ::), never an address of its own.
std::string getIpAddrByName(const std::string& host);
// A dotted IPv4 or an IPv6 address, which needs no name server.
bool isNumericAddress(const std::string& host);
// The same, empty when the lookup takes longer than the limit (it ends on its own later).
std::string getIpAddrByNameWithin(const std::string& host, std::chrono::milliseconds limit);

}  // namespace zek::net
