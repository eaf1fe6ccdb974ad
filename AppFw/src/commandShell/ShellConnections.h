#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/Logger.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "util/ClientServer.h"

class ConfigUtil;
class MainControllerIF;

namespace cmdshell {

// The shell on the process's standard input and output, on the thread "ConsoleConnection".
class ConsoleConnection : private Poco::Runnable {
  public:
    explicit ConsoleConnection(MainControllerIF& controller);
    ~ConsoleConnection() override;
    void start();
    void stop();

  private:
    void run() override;

    MainControllerIF& _controller;
    Poco::Thread _thread;
};

// One TCP client of the shell.
class SocketConnection : public Poco::Net::TCPServerConnection {
  public:
    SocketConnection(const Poco::Net::StreamSocket& socket, MainControllerIF& controller);
    ~SocketConnection() override;
    void run() override;
    // Shuts down the socket of every live connection; their blocked reads then end.
    static void shutDownAll();

  private:
    struct Registry {
        std::mutex mutex;
        std::list<SocketConnection*> connections;  // live connections, in order of creation; not owned
    };
    // Never destroyed: worker threads may still end their connections while the process exits.
    static Registry& _connectionRegistry();

    MainControllerIF& _controller;
};

class SocketConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
  public:
    explicit SocketConnectionFactory(MainControllerIF& controller);
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

  private:
    MainControllerIF& _controller;
};

struct ShellSettings {
    unsigned port = 8042;  // only the low 16 bits are used
    unsigned threads = 4;
    unsigned queues = 4;
    std::string bindAddress = "127.0.0.1";
};

// The command_shell.* keys; a missing key keeps its default.
ShellSettings readShellSettings(ConfigUtil& config);

// Binds the shell's TCP server to command_shell.bind_address (the loopback address unless set)
// and command_shell.port, and starts it. A port that cannot be had is said once and tried again
// by the server's own thread until it is ours; the receiver runs on meanwhile.
std::unique_ptr<util::ClientServer> startSocketShell(MainControllerIF& controller,
                                                     const ShellSettings& settings, Poco::Logger& logger);

}  // namespace cmdshell
