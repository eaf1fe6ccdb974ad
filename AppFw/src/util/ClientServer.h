#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include "util/HeldPort.h"

namespace Poco {
class Logger;
}

namespace util {

// Accepts on a listening socket and serves each connection on a thread of its own, with the
// connection classes of Poco's TCPServer. Unlike that server, a connection that cannot be served
// (no thread can be started and none ends soon, no memory, every thread busy and the queue full)
// is told so in the door's line and closed, the failure is logged once a stretch, and the next
// connection is tried afresh: the door never goes deaf, nor ends the program.
class ClientServer {
  public:
    struct Door {
        // Names the door in log lines: "the TCP terminal port 8002".
        std::string name;
        // What a connection that cannot be served reads, line end included.
        std::string refusal;
        // Connections served at once; more wait for one of them to end, up to maxQueued, and
        // so does one whose thread cannot be started while others run. One that has waited
        // maxWait is refused.
        unsigned maxThreads = 16;
        unsigned maxQueued = 64;
        std::chrono::milliseconds maxWait{10000};
    };

    ClientServer(Poco::Net::TCPServerConnectionFactory::Ptr factory, const Poco::Net::ServerSocket& socket,
                 Door door, Poco::Logger& logger);
    // A door whose port may not be ours yet: the accept thread tries it again every retry
    // interval until it holds it, and serves from then on.
    ClientServer(Poco::Net::TCPServerConnectionFactory::Ptr factory, std::shared_ptr<HeldPort> port,
                 Door door, Poco::Logger& logger);
    // Stops accepting, and waits up to the door's maxWait for the connections being served to end
    // (they end with their clients).
    ~ClientServer();
    ClientServer(const ClientServer&) = delete;
    ClientServer& operator=(const ClientServer&) = delete;

    // Before start(): asked for each fresh connection on the accept thread; one it refuses is
    // closed at once (the filter tells it why).
    void setConnectionFilter(const Poco::Net::TCPServerConnectionFilter::Ptr& filter);
    // Before start(): what a connection reads for which no thread could be started, in place of
    // the door's refusal (which may say that others hold the door, when none does then).
    void setNoThreadRefusal(std::string text);
    // Throws std::system_error when the accept thread cannot be started.
    void start();
    void stop();
    // The listening socket (an empty one while the port is not held).
    Poco::Net::ServerSocket socket() const;
    Poco::UInt16 port() const;
    // False while another program holds the door's port.
    bool holdsPort() const;
    // Connections accepted that wait for a thread.
    std::size_t waiting() const;
    // Connections a thread is serving now.
    std::size_t serving() const;

  private:
    struct Shared;
    void acceptLoop();
    void admit(Poco::Net::StreamSocket& socket);
    // The accept thread's wait for the port; false once stopped.
    bool waitForPort();

    // Set once before the accept thread uses it, read by others through socket().
    Poco::Net::ServerSocket _socket;
    std::shared_ptr<HeldPort> _port;
    std::shared_ptr<Shared> _shared;
    Poco::Net::TCPServerConnectionFilter::Ptr _filter;
    // Wakes the accept thread for a stop.
    int _wakeFd = -1;
    std::thread _acceptor;
};

}  // namespace util
