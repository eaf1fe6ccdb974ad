#pragma once

#include <memory>
#include <string>
#include <vector>

#include <Poco/Logger.h>

#include "connections/TCPConnectionHandler.h"
#include "framework/BrandelSubsystem.h"
#include "util/ClientServer.h"

// The TCP servers of the TOLK terminals: the main server hands out pool names, fixed-terminal
// servers serve one named terminal, loopback servers do the same for programs on the receiver.
class TCPConnectionSubsystem : public BrandelSubsystem {
public:
    TCPConnectionSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void start() override;

    // Reads the settings and creates the servers (not started).
    void setup();
    // Address the main and fixed-terminal servers listen on; all interfaces unless a test says otherwise.
    void setBindHostForTesting(std::string host) { bindHost = std::move(host); }
    // Listening ports in server order.
    std::vector<unsigned short> ports() const;
    // Connections that a thread of the servers serves now.
    int connectionsServed() const;
    TcpClientTable& clientTable() { return *table; }

protected:
    ~TCPConnectionSubsystem() override;

private:
    std::vector<std::shared_ptr<util::ClientServer>> servers;
    // Shared with the connection handlers, which can outlive a stopped server.
    std::shared_ptr<TcpClientTable> table = std::make_shared<TcpClientTable>();
    Poco::Logger& logger;
    std::string bindHost = "0.0.0.0";
};
