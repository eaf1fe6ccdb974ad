#pragma once

#include <memory>
#include <string>

#include "gnsssim/Tcp.h"

namespace gnsssim {

// Relays every connection accepted on one address and port to a target address and port, both
// directions, until stopped: the port forwarding of the receiver's system, for loopback.
class Relay {
public:
    Relay(const std::string& listenAddress, int listenPort, std::string targetAddress, int targetPort);
    // On a listening socket a supervisor holds and hands down. The target port 0 passes nothing:
    // every connection is closed unread.
    Relay(int listeningFd, std::string targetAddress, int targetPort);
    int port() const { return _server->port(); }

private:
    void relay(int fd);
    std::string _target;
    int _targetPort;
    std::unique_ptr<TcpServer> _server;
};

}  // namespace gnsssim
