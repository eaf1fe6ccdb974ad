/*
 * Opens, serves and closes the TCP connections of the simulator, as free functions for a plain
 * client and as a server class. A server gets its listening socket from its own bind or from the
 * caller; start() then runs acceptLoop() on one thread, which gives each accepted client a thread
 * running the handler. _mutex guards the client list and the held message, while _writeMutex keeps
 * two broadcasts from mixing their bytes. Client descriptors are closed by the accept thread once
 * the client is done, or by stop(), after the client's thread has been joined.
 */
#include "gnsssim/Tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace gnsssim {

namespace {

// Takes dotted IPv4 text only and asks no resolver, so a host name such as "localhost" yields
// false.
bool toAddress(const std::string& address, int port, sockaddr_in& sa) {
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1;
}

}  // namespace

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // send() may take only part: of 1000 bytes with 600 taken, p moves on 600 and 400 remain.
        // MSG_NOSIGNAL turns a closed peer into an error return where SIGPIPE would end the
        // process.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send timeout set on the socket also ends here; part of the data may already have gone
        // out.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int connectTo(const std::string& address, int port) {
    sockaddr_in sa;
    if (!toAddress(address, port, sa)) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int connectTo(const std::string& address, int port, int timeoutMs) {
    sockaddr_in sa;
    if (!toAddress(address, port, sa))
        return -1;
    // Non-blocking, so that connect() returns at once and poll() below sets the time limit.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        pollfd p{fd, POLLOUT, 0};
        socklen_t len = sizeof error;
        // errno is tested first, before another call can overwrite it. Writability alone doesn't
        // prove success, as a refused connection also wakes poll(); SO_ERROR tells the two apart.
        // A timeout makes poll() return 0 and fails here too.
        if (errno != EINPROGRESS || ::poll(&p, 1, timeoutMs) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    // The descriptor goes back to blocking mode: otherwise writeAll() would take a full send
    // buffer for a failure.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

TcpServer::TcpServer(std::string name, const std::string& address, int port, int maxClients, Handler handler,
                     bool retryHeld)
    : _name(std::move(name)),
      _address(address),
      _port(port),
      _maxClients(maxClients),
      _handler(std::move(handler)) {
    sockaddr_in sa;
    if (!toAddress(address, port, sa)) throw std::runtime_error(_name + ": bad address " + address);
    if (bindListener())
        return;
    // Kept at once, because building the message may change errno.
    const int err = errno;
    const std::string line =
        _name + ": cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(err);
    // Only a taken, fixed port can be waited for; other failures are thrown even with retryHeld.
    if (!retryHeld || err != EADDRINUSE || port == 0)
        throw std::runtime_error(line);
    std::lock_guard<std::mutex> lock(_mutex);
    _held = line + " (another program holds it; tried again every second)";
}

// The listening socket at _address:_port; false with errno when it cannot be had.
bool TcpServer::bindListener() {
    sockaddr_in sa;
    // The result needs no check: the constructor has already accepted this address.
    toAddress(_address, _port, sa);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(_name + ": socket: " + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
        // close() may overwrite errno, which the caller reads to tell a taken port from other
        // failures.
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    // With port 0 the kernel picks a free port, so the real number is read back into _port.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    _port = ntohs(sa.sin_port);
    _listenFd = fd;
    return true;
}

std::string TcpServer::held() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _held;
}

// Adopts a socket that already listens; stop() closes it later, so ownership passes to this
// object.
TcpServer::TcpServer(std::string name, int listeningFd, int maxClients, Handler handler)
    : _name(std::move(name)), _maxClients(maxClients), _handler(std::move(handler)) {
    _listenFd = listeningFd;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(_listenFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        throw std::runtime_error(_name + ": no listening socket: " + std::strerror(errno));
    _port = ntohs(sa.sin_port);
}

TcpServer::~TcpServer() { stop(); }

void TcpServer::start() {
    // Set before the thread exists, or acceptLoop() could see false and return at once.
    _running = true;
    _acceptThread = std::thread([this] { acceptLoop(); });
}

void TcpServer::stop() {
    // The exchange lets only one call join the accept thread; the destructor may thus follow an
    // explicit stop(). With that thread gone, no client can be added while the rest is torn down.
    if (_running.exchange(false)) {
        if (_acceptThread.joinable()) _acceptThread.join();
    }
    dropClients();
    // The list is moved out so that the joins run without _mutex: a handler still inside a method
    // that locks it could otherwise never finish.
    std::list<Client> clients;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        clients.swap(_clients);
    }
    for (auto& c : clients) {
        if (c.thread.joinable()) c.thread.join();
        ::close(c.fd);
    }
    if (_listenFd >= 0) {
        ::close(_listenFd);
        _listenFd = -1;
    }
}

void TcpServer::dropClients() {
    std::lock_guard<std::mutex> lock(_mutex);
    // shutdown() wakes a thread blocked on the socket but keeps the descriptor number taken, so it
    // can't be reused while that thread still holds it.
    for (auto& c : _clients) ::shutdown(c.fd, SHUT_RDWR);
}

int TcpServer::clientCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    int n = 0;
    // Finished clients stay listed until the next accept reaps them, so they are left out of the
    // count.
    for (auto& c : _clients) n += c.done ? 0 : 1;
    return n;
}

void TcpServer::broadcast(const void* data, std::size_t size) {
    // The descriptors are copied so that slow sends don't hold _mutex and block accepting or
    // counting.
    std::vector<int> fds;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto& c : _clients) {
            if (!c.done) fds.push_back(c.fd);
        }
    }
    std::lock_guard<std::mutex> lock(_writeMutex);
    for (int fd : fds) {
        if (!writeAll(fd, data, size)) ::shutdown(fd, SHUT_RDWR);
    }
}

void TcpServer::acceptLoop() {
    auto nextTry = std::chrono::steady_clock::now();
    while (_running) {
        if (_listenFd < 0) {
            // The port another program held: tried again every second until it is ours.
            if (std::chrono::steady_clock::now() < nextTry) {
                // Short sleeps in place of one full second let the loop notice stop() within about
                // 100 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            if (!bindListener()) {
                nextTry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _held.clear();
            }
            std::cout << "gnss-module-sim: " << _name << " port " << _address << ":" << _port
                      << " is ours now" << std::endl;
        }
        pollfd p{_listenFd, POLLIN, 0};
        // The 100 ms limit brings the loop back to test _running even when nobody connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A client that stops reading is dropped rather than stalling the output for everyone.
        timeval sendTimeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

        std::lock_guard<std::mutex> lock(_mutex);
        // Reap finished clients and find the lowest free connection index.
        for (auto it = _clients.begin(); it != _clients.end();) {
            if (it->done) {
                // Joining under _mutex is brief, since done is the last thing a client thread
                // sets.
                if (it->thread.joinable()) it->thread.join();
                ::close(it->fd);
                it = _clients.erase(it);
            } else {
                ++it;
            }
        }
        // With indexes 0 and 2 in use the new client gets 1. With _maxClients 2 and both taken,
        // index ends at 2 and the connection is closed straight away.
        int index = 0;
        for (; index < _maxClients; ++index) {
            bool used = false;
            for (auto& c : _clients) used = used || c.index == index;
            if (!used) break;
        }
        if (index == _maxClients) {
            ::close(fd);
            continue;
        }
        // A std::list element keeps its address when others are erased or the list is swapped, so
        // the pointer given to the thread stays valid. Descriptor and index are set before the
        // thread starts reading them.
        auto& client = _clients.emplace_back();
        client.fd = fd;
        client.index = index;
        Client* c = &client;
        client.thread = std::thread([this, c] {
            _handler(c->fd, c->index);
            ::shutdown(c->fd, SHUT_RDWR);
            // Comes last, as it allows the accept thread to join this one, close the descriptor
            // and erase the element.
            c->done = true;
        });
    }
}

}  // namespace gnsssim
