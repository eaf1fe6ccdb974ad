// A listener of our own on a free 127.0.0.1 port, standing for another program that holds a port a
// door of ours wants: the door's bind fails as for any holder (an address in use) until release().
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

class HeldLoopbackPort {
  public:
    HeldLoopbackPort() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(_fd, 1) != 0 ||
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            release();
            return;
        }
        _port = ntohs(address.sin_port);
    }
    HeldLoopbackPort(const HeldLoopbackPort&) = delete;
    HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;
    ~HeldLoopbackPort() { release(); }

    // The port held; 0 when none could be had.
    int port() const { return _port; }
    // Its listening socket, for a test that accepts there itself.
    int fd() const { return _fd; }
    void release() {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

  private:
    int _fd = -1;
    int _port = 0;
};

}  // namespace testsupport
