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
        // 0 while the client has sent nothing, 1 once it sent bytes, 2 once it sent a whole line.
        std::shared_ptr<std::atomic<int>> typing;
    };

    explicit TcpLoginSlots(int maxConnections) : maxConnections(maxConnections) {}
    // On the accept thread. When every slot is taken, closes a connection that is still logging
    // in to make room: an idle one (nothing sent yet) first, then one that sent bytes but no
    // whole line, each kind oldest first, whatever its address; one that has typed a line of its
    // login is never closed for a newer connection, nor one whose prompt went out within the
    // login grace. With none to close, the fresh connection waits for a slot while a dialogue
    // holds one (as many waiting as there are slots). False when there is no room: the caller
    // refuses the fresh connection, which has been told so in one line.
    bool accepted(const Poco::Net::StreamSocket& socket);
    // On the connection's thread, when it starts to be served.
    Ticket started(const Poco::Net::StreamSocket& socket);
    void loggedIn(const Poco::Net::StreamSocket& socket);
    void ended(const Poco::Net::StreamSocket& socket);

  private:
    struct Entry {
        Poco::Net::StreamSocket socket;
        Clock::time_point accepted;
        Clock::time_point served;  // its thread started: the prompt goes out
        bool running = false;
        bool loggedIn = false;
        std::shared_ptr<std::atomic<bool>> evicted = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::atomic<int>> typing = std::make_shared<std::atomic<int>>(0);
    };
    std::list<Entry>::iterator find(const Poco::Net::StreamSocket& socket);
    bool evictOne();

    std::mutex mutex;
    std::list<Entry> entries;  // in order of accept
    int maxConnections;
};

class TcpLoginSlotFilter : public Poco::Net::TCPServerConnectionFilter {
  public:
    explicit TcpLoginSlotFilter(std::shared_ptr<TcpLoginSlots> slots) : slots(std::move(slots)) {}
    bool accept(const Poco::Net::StreamSocket& socket) override { return slots->accepted(socket); }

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
