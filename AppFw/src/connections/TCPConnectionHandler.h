#pragma once

#include <map>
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
    TCPConnectionFactory(std::string terminalName, TcpClientTable& table)
        : terminalName(std::move(terminalName)), table(table) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

  private:
    std::string terminalName;
    TcpClientTable& table;
};

// Serves one accepted connection as a terminal under a name from the terminal registry.
class TCPConnectionHandler : public Poco::Net::TCPServerConnection {
  public:
    TCPConnectionHandler(const Poco::Net::StreamSocket& socket, std::string terminalName, TcpClientTable& table);
    ~TCPConnectionHandler() override;
    void run() override;

  private:
    std::string terminalName;
    TcpClientTable& table;
    // Read at accept: a closed socket can no longer tell its peer.
    std::string peer;
    bool counted = false;
};
