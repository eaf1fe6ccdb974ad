#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

// Peers of the live TCP terminals: address text -> (connection count, terminal letter).
struct TcpClientTable {
    std::mutex mutex;
    std::map<std::string, std::pair<int, std::string>> clients;
};

// The connections of one server from accept to end, so that a full server can make room: a
// connection still in its login dialogue never keeps a fresh one out.
class TcpLoginSlots {
  public:
    using Clock = std::chrono::steady_clock;
    struct Ticket {
        Clock::time_point accepted;
        // Set when the connection was closed to make room; it then ends at once.
        std::shared_ptr<std::atomic<bool>> evicted;
    };

    explicit TcpLoginSlots(int maxConnections) : maxConnections(maxConnections) {}
    // On the accept thread. When every slot is taken, closes a connection that is still logging
    // in: the oldest one of the peer address that holds the most of them, so that a peer that
    // floods the server loses its own connections, not other people's.
    void accepted(const Poco::Net::StreamSocket& socket);
    // On the connection's thread, when it starts to be served.
    Ticket started(const Poco::Net::StreamSocket& socket);
    void loggedIn(const Poco::Net::StreamSocket& socket);
    void ended(const Poco::Net::StreamSocket& socket);

  private:
    struct Entry {
        Poco::Net::StreamSocket socket;
        std::string peer;  // host address, without the port
        Clock::time_point accepted;
        bool running = false;
        bool loggedIn = false;
        std::shared_ptr<std::atomic<bool>> evicted = std::make_shared<std::atomic<bool>>(false);
    };
    std::list<Entry>::iterator find(const Poco::Net::StreamSocket& socket);
    void evictOne(const std::string& newPeer);

    std::mutex mutex;
    std::list<Entry> entries;  // in order of accept
    int maxConnections;
};

class TcpLoginSlotFilter : public Poco::Net::TCPServerConnectionFilter {
  public:
    explicit TcpLoginSlotFilter(std::shared_ptr<TcpLoginSlots> slots) : slots(std::move(slots)) {}
    bool accept(const Poco::Net::StreamSocket& socket) override {
        slots->accepted(socket);
        return true;
    }

  private:
    std::shared_ptr<TcpLoginSlots> slots;
};

class TCPConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
  public:
    // loginFree: a loopback server whose terminal is configured to need no login.
    TCPConnectionFactory(std::string terminalName, std::shared_ptr<TcpClientTable> table, bool loginFree = false,
                         std::shared_ptr<TcpLoginSlots> slots = nullptr)
        : terminalName(std::move(terminalName)),
          table(std::move(table)),
          loginFree(loginFree),
          slots(std::move(slots)) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

  private:
    std::string terminalName;
    std::shared_ptr<TcpClientTable> table;
    bool loginFree;
    std::shared_ptr<TcpLoginSlots> slots;
};

// Serves one accepted connection as a terminal under a name from the terminal registry.
class TCPConnectionHandler : public Poco::Net::TCPServerConnection {
  public:
    TCPConnectionHandler(const Poco::Net::StreamSocket& socket, std::string terminalName,
                         std::shared_ptr<TcpClientTable> table, bool loginFree = false,
                         std::shared_ptr<TcpLoginSlots> slots = nullptr);
    ~TCPConnectionHandler() override;
    void run() override;

  private:
    std::string terminalName;
    std::shared_ptr<TcpClientTable> table;
    // Read at accept: a closed socket can no longer tell its peer.
    std::string peer;
    bool counted = false;
    bool loginFree;
    std::shared_ptr<TcpLoginSlots> slots;
};
