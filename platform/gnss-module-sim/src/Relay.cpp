#include "gnsssim/Relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>

#include "platform/LocalPeer.h"

namespace gnsssim {

Relay::Relay(const std::string& listenAddress, int listenPort, std::string targetAddress, int targetPort)
    : _target(std::move(targetAddress)), _targetPort(targetPort) {
    _server = std::make_unique<TcpServer>("relay", listenAddress, listenPort, 64, [this](int fd, int) { relay(fd); });
    _server->start();
}

Relay::Relay(int listeningFd, std::string targetAddress, int targetPort)
    : _target(std::move(targetAddress)), _targetPort(targetPort) {
    _server = std::make_unique<TcpServer>("relay", listeningFd, 64, [this](int fd, int) { relay(fd); });
    _server->start();
}

void Relay::relay(int fd) {
    // A rule that holds its port and passes nothing (a caster whose name does not resolve):
    // whatever connects is closed unread.
    if (_targetPort == 0)
        return;
    int out = connectTo(_target, _targetPort);
    if (out < 0) return;
    // A port of this machine may be another account's while its owner is down: the module's
    // connection carries a caster login, so not a byte goes before the far end is known to be ours.
    if (const platform::PeerHolder holder = platform::whoHoldsPeer(out); !holder.maySend()) {
        std::cerr << "relay: " << _target << ":" << _targetPort << " refused, " << holder.text() << std::endl;
        ::close(out);
        return;
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {out, POLLIN, 0}};
    char buf[16384];
    for (;;) {
        if (::poll(p, 2, -1) <= 0) break;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            done = n <= 0 || !writeAll(p[1 - i].fd, buf, static_cast<std::size_t>(n));
        }
        if (done) break;
    }
    ::shutdown(out, SHUT_RDWR);
    ::close(out);
}

}  // namespace gnsssim
