#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gnsssim {

// A listening TCP socket with one thread per client. The client handler runs on its own thread
// and owns nothing but the descriptor; `dropClients` shuts every client down (a module reboot).
class TcpServer {
public:
    using Handler = std::function<void(int fd, int clientIndex)>;

    // Binds at once (port 0 picks a free one); throws std::runtime_error on failure. A port in use
    // (another program holds it) throws too, unless `retryHeld`: then the server says so in
    // held() and tries the bind again every second once started, serving when it is ours.
    TcpServer(std::string name, const std::string& address, int port, int maxClients, Handler handler,
              bool retryHeld = false);
    // On a listening socket another process holds as well (a supervisor that keeps the port
    // across its server's restarts): the server takes it over.
    TcpServer(std::string name, int listeningFd, int maxClients, Handler handler);
    ~TcpServer();
    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    const std::string& name() const { return _name; }
    int port() const { return _port; }
    // Why the port is not ours yet, or empty once it is.
    std::string held() const;
    void start();
    void stop();
    void dropClients();
    int clientCount() const;

    // Writes to every client; a client whose write fails is shut down.
    void broadcast(const void* data, std::size_t size);

private:
    void acceptLoop();

    struct Client {
        int fd;
        int index;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    bool bindListener();

    std::string _name;
    std::string _address;
    std::string _held;
    int _listenFd = -1;
    int _port = 0;
    int _maxClients;
    Handler _handler;
    std::atomic<bool> _running{false};
    std::thread _acceptThread;
    mutable std::mutex _mutex;
    std::list<Client> _clients;
    std::mutex _writeMutex;
};

// Writes all bytes; false when the peer is gone.
bool writeAll(int fd, const void* data, std::size_t size);

// Connects to address:port; -1 on failure.
int connectTo(const std::string& address, int port);
// The same, giving up after timeoutMs (a host that never answers the connect).
int connectTo(const std::string& address, int port, int timeoutMs);

}  // namespace gnsssim
