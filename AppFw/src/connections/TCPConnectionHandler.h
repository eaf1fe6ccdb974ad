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

#include "connections/TcpLogin.h"

// Peers of the live TCP terminals: address text -> (connection count, terminal letter).
struct TcpClientTable {
    std::mutex mutex;
    std::map<std::string, std::pair<int, std::string>> clients;
};

// The connections of one server from accept to end, so that a full server can make room: a
// connection still in its login dialogue never keeps a fresh one out for long, one address holds
// only a few of the dialogues, and addresses whose connections keep ending without a login are
// refused for a while.
class TcpLoginSlots {
  public:
    using Clock = std::chrono::steady_clock;
    using Penalties = connections::login::SourcePenalties;
    struct Ticket {
        Clock::time_point accepted;
        // Set when the connection was closed to make room; it then ends at once.
        std::shared_ptr<std::atomic<bool>> evicted;
        // 0 while the client has sent nothing, 1 once it sent bytes, 2 once it sent a whole line.
        std::shared_ptr<std::atomic<int>> typing;
        // How the dialogue ended without a login (a Penalties::Reason), set by the connection.
        std::shared_ptr<std::atomic<int>> failure;
    };

    // perSource: the most connections of one address not logged in yet (0: no limit); the
    // receiver's own loopback address has no limit.
    explicit TcpLoginSlots(int maxConnections, std::shared_ptr<Penalties> penalties = nullptr,
                           int perSource = 0)
        : maxConnections(maxConnections),
          perSource(perSource),
          penalties(penalties ? std::move(penalties) : std::make_shared<Penalties>()) {}
    // On the accept thread. A connection from an address under penalty is refused at once, and so
    // is one beyond its address's share. When every slot is taken, closes a connection that has
    // not logged in to make room: first one of an address under penalty, then one whose prompt
    // went out more than the login grace ago (one that has sent nothing before one that has, each
    // kind oldest first); one from the receiver's own loopback address may also close another
    // address's dialogue within its grace, and goes before those waiting. With none to close, the
    // fresh connection waits for a slot while a dialogue holds one (as many waiting as there are
    // slots). False when there is no room: the caller refuses the fresh connection, which has been
    // told so in one line.
    bool accepted(const Poco::Net::StreamSocket& socket);
    // On the connection's thread, when it starts to be served.
    Ticket started(const Poco::Net::StreamSocket& socket);
    void loggedIn(const Poco::Net::StreamSocket& socket);
    void ended(const Poco::Net::StreamSocket& socket);

  private:
    struct Entry {
        Poco::Net::StreamSocket socket;
        std::string host;
        bool own = false;  // the receiver's own loopback address
        Clock::time_point accepted;
        Clock::time_point served;  // its thread started: the prompt goes out
        bool running = false;
        bool loggedIn = false;
        std::shared_ptr<std::atomic<bool>> evicted = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::atomic<int>> typing = std::make_shared<std::atomic<int>>(0);
        std::shared_ptr<std::atomic<int>> failure =
            std::make_shared<std::atomic<int>>(static_cast<int>(Penalties::Reason::NoLogin));
    };
    std::list<Entry>::iterator find(const Poco::Net::StreamSocket& socket);
    bool evictOne(bool forOwn, Clock::time_point now);
    void refuse(const Poco::Net::StreamSocket& socket, const char* text, std::size_t size);

    std::mutex mutex;
    std::list<Entry> entries;  // in order of accept
    int maxConnections;
    int perSource;
    std::shared_ptr<Penalties> penalties;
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
    TCPConnectionFactory(std::string terminalName, std::shared_ptr<TcpClientTable> table,
                         bool loginFree = false, std::shared_ptr<TcpLoginSlots> slots = nullptr)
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
