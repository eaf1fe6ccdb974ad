#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

// Peers of the live TCP terminals: address text -> (connection count, terminal letter).
struct TcpClientTable {
    std::mutex mutex;
    std::map<std::string, std::pair<int, std::string>> clients;
};

class TCPConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
  public:
    // loginFree: a loopback server whose terminal is configured to need no login.
    TCPConnectionFactory(std::string terminalName, std::shared_ptr<TcpClientTable> table, bool loginFree = false)
        : terminalName(std::move(terminalName)), table(std::move(table)), loginFree(loginFree) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

  private:
    std::string terminalName;
    std::shared_ptr<TcpClientTable> table;
    bool loginFree;
};

// Serves one accepted connection as a terminal under a name from the terminal registry.
class TCPConnectionHandler : public Poco::Net::TCPServerConnection {
  public:
    TCPConnectionHandler(const Poco::Net::StreamSocket& socket, std::string terminalName,
                         std::shared_ptr<TcpClientTable> table, bool loginFree = false);
    ~TCPConnectionHandler() override;
    void run() override;

  private:
    std::string terminalName;
    std::shared_ptr<TcpClientTable> table;
    // Read at accept: a closed socket can no longer tell its peer.
    std::string peer;
    bool counted = false;
    bool loginFree;
};
