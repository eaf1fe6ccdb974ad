// A scripted stand-in for Brandel's TCP terminal on loopback: each accepted connection is handed
// to the test's script on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Runs a test's script against real loopback sockets: the terminal listens on a port the kernel
// picks, and its accept thread gives each connection a zero-based index and a thread that runs the
// script. A connection object owns its descriptor and gathers what it reads in received, which the
// script may inspect or clear. The accept thread polls in steps of 100 ms so that it sees the stop
// flag. The destructor joins that thread first and then the scripts, so it returns only once every
// script has.
class FakeConnection {
  public:
    explicit FakeConnection(int fd) : fd(fd) {}
    ~FakeConnection() { close(); }
    void send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would end
            // the whole test process.
            const auto n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Sends byte by byte, so that every split of the text reaches the other side.
    void trickle(const std::string& text) {
        for (char c : text) {
            send(std::string(1, c));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // Reads until the text arrives; false on time-out or end.
    bool readUntil(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // Looks through all of received, also what earlier calls read: a text that already came
        // matches at once. To wait for its next occurrence, clear received first.
        while (received.find(text) == std::string::npos) {
            if (!readSome(end)) return false;
        }
        return true;
    }
    // Everything that arrives within the time.
    void readFor(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end && readSome(end)) {
        }
    }
    // The other side's port: the link's own end of the connection.
    int peerPort() const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
        return ntohs(address.sin_port);
    }
    void close() {
        if (fd >= 0) {
            ::close(fd);
            // Lets a script close early: the destructor's second call then does nothing, instead
            // of closing a number the process may have reused.
            fd = -1;
        }
    }
    std::string received;

  private:
    bool readSome(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Less than a millisecond left rounds down to 0 and ends the wait. A negative time must
        // not reach poll, which would wait without limit.
        if (left.count() <= 0 || fd < 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        received.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    int fd;
};

class FakeTerminal {
  public:
    using Script = std::function<void(FakeConnection&, int index)>;
    explicit FakeTerminal(Script script) : script(std::move(script)) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        // The bind asked for port 0, so the real number is known only from getsockname.
        port = ntohs(address.sin_port);
        ::listen(listener, 8);
        // Started last: the port is set and listening by then, so a test can dial as soon as the
        // constructor returns.
        acceptor = std::thread([this] { acceptLoop(); });
    }
    ~FakeTerminal() {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        acceptor.join();
        // Only the accept thread adds to sessions, and it has ended here, so the vector needs no
        // lock.
        for (auto& t : sessions) t.join();
    }
    int connections() const { return accepted.load(); }
    int port = 0;

  private:
    void acceptLoop() {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            const int index = accepted++;
            sessions.emplace_back([this, fd, index] {
                FakeConnection connection(fd);
                script(connection, index);
            });
        }
    }
    Script script;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::thread acceptor;
    std::vector<std::thread> sessions;
};
