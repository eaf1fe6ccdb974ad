#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// The connections of one server from accept to end. A login dialogue takes a place of its own,
// of which there are more than terminals, and a terminal only once it has logged in; the server's
// threads serve both. When every place holds a dialogue, a newcomer closes one to get in, in the
// order of connections::login::closingOrder. One address holds only a few dialogues, and addresses
// whose connections keep ending without a login are barred for a growing time. The receiver's own
// loopback address (the web back end's link, and any other program on the board) is never barred,
// and before a login it earns nothing more: its dialogues hold at most half the places (an
// address's share, if that is more), and a newcomer of it beyond them takes the place of its oldest. Once
// logged in with the password, a connection of it closes the terminal of another address that has been idle
// longest when every terminal is logged in, so that the web side always has its receiver.
class TcpLoginSlots {
  public:
    using Clock = std::chrono::steady_clock;
    using Penalties = connections::login::SourcePenalties;
    using State = connections::login::DialogueState;
    struct Ticket {
        Clock::time_point accepted;
        std::shared_ptr<State> state;
    };

    // terminals: the most logged-in connections; dialogues: the most connections not logged in
    // yet; perSource: the most of those of one address (0: no limit).
    TcpLoginSlots(int terminals, int dialogues, std::shared_ptr<Penalties> penalties = nullptr,
                  int perSource = 0)
        : terminals(terminals),
          dialogues(dialogues),
          ownShare(std::clamp(std::max(perSource, dialogues / 2), 1, std::max(1, dialogues))),
          perSource(perSource),
          penalties(penalties ? std::move(penalties) : std::make_shared<Penalties>()) {}
    ~TcpLoginSlots();
    // On the accept thread. False when the fresh connection is refused; it has been told so in
    // one line.
    bool accepted(const Poco::Net::StreamSocket& socket);
    // On the connection's thread, when it starts to be served.
    Ticket started(const Poco::Net::StreamSocket& socket);
    // Once its name and password are right: its address is cleared.
    void loggedIn(const Poco::Net::StreamSocket& socket);
    // Whether a logged-in connection may take a terminal now: while one is free. One of the
    // receiver's own address always may, and when it proved the password and every terminal is
    // logged in, the terminal of another address that has received nothing longest is closed for it.
    bool mayTakeTerminal(const Poco::Net::StreamSocket& socket, bool provedPassword);
    // A logged-in terminal of an address other than the receiver's own: one that could be closed
    // for the own link once it has logged in.
    bool terminalToClose();
    // A wrong login, to be told "Incorrect" at `due` by the server's timer rather than on the
    // connection's thread: its place stays taken (it is the first a newcomer closes), and the
    // thread is free. False when the timer cannot run; the caller then waits itself.
    bool refuseLater(const Poco::Net::StreamSocket& socket, Clock::time_point due);
    void ended(const Poco::Net::StreamSocket& socket);
    // Threads the server needs for all of them.
    int threads() const { return terminals + dialogues + 2; }

  private:
    struct Entry {
        Poco::Net::StreamSocket socket;
        std::string host;
        bool own = false;  // the receiver's own loopback address
        Clock::time_point accepted;
        Clock::time_point served;  // its thread started: the prompt goes out
        bool running = false;
        bool loggedIn = false;
        bool charged = false;    // its end without a login has cost its address
        bool lingering = false;  // refused, its answer due at refuseAt: no thread serves it
        Clock::time_point refuseAt;
        std::shared_ptr<State> state = std::make_shared<State>();
    };
    struct Census {
        int loggedIn = 0;
        int dialogues = 0;
        int ownDialogues = 0;
        int sameSource = 0;
    };
    std::list<Entry>::iterator find(const Poco::Net::StreamSocket& socket);
    Census count(const std::string& host, const Entry* except);
    // newcomer: its address and port; inProgress: the dialogues it found; onlyOwn: it may take the
    // place of a dialogue of the own address only.
    bool evictDialogue(const std::string& host, bool own, Clock::time_point now, const std::string& newcomer,
                       int inProgress, bool onlyOwn);
    bool evictIdlestTerminal();
    void close(Entry& e);
    void charge(Entry& e, Clock::time_point now);
    void refuse(const Poco::Net::StreamSocket& socket, const char* text, std::size_t size);
    void answerRefusals();

    std::mutex mutex;
    std::list<Entry> entries;  // in order of accept
    int terminals;
    int dialogues;
    int ownShare;
    int perSource;
    std::shared_ptr<Penalties> penalties;
    // The timer that answers refused logins, made at the first.
    std::thread refusals;
    std::condition_variable refusalsDue;
    bool stopping = false;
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
