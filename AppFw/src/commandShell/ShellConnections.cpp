#include "commandShell/ShellConnections.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketStream.h>
#include <fmt/format.h>

#include "commandShell/CommandDispatcher.h"
#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "util/HeldPort.h"
#include "util/NetUtils.h"

namespace cmdshell {

SocketConnection::Registry& SocketConnection::_connectionRegistry() {
    static auto* registry = new Registry();
    return *registry;
}

ConsoleConnection::ConsoleConnection(MainControllerIF& controller) : _controller(controller) {}

ConsoleConnection::~ConsoleConnection() {
    stop();
}

void ConsoleConnection::start() {
    _thread.setName("ConsoleConnection");
    _thread.start(*this);
}

void ConsoleConnection::stop() {
    if (_thread.isRunning()) {
        _thread.join();
    }
}

void ConsoleConnection::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    try {
        CommandDispatcher dispatcher(_controller);
        dispatcher.runLoop(std::cin, std::cout);
    } catch (const Poco::Exception& e) {
        std::cerr << "Error: " << e.displayText() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << '\n';
    }
}

SocketConnection::SocketConnection(const Poco::Net::StreamSocket& socket, MainControllerIF& controller)
    : Poco::Net::TCPServerConnection(socket), _controller(controller) {
    zek::net::closeOnExec(socket);
    Registry& registry = _connectionRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.connections.push_back(this);
}

SocketConnection::~SocketConnection() {
    Registry& registry = _connectionRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.connections.remove(this);
}

void SocketConnection::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    std::cout << "The command shell socket client has connected." << std::endl;
    std::string error;
    try {
        Poco::Net::SocketStream stream(socket());
        CommandDispatcher dispatcher(_controller);
        dispatcher.runLoop(stream, stream);
    } catch (const Poco::Exception& e) {
        error = "Error: " + e.displayText() + "\n";
    } catch (const std::exception& e) {
        error = "Error: " + std::string(e.what()) + "\n";
    }
    if (error.empty()) {
        std::cout << "The command shell socket client has disconnected." << std::endl;
        return;
    }
    std::cerr << error << std::flush;
    try {
        if (socket().impl()->initialized()) {
            Poco::Net::SocketStream stream(socket());
            stream << error << std::flush;
        }
    } catch (const std::exception&) {
        // The client is gone; nothing more to tell it.
    }
}

void SocketConnection::shutDownAll() {
    // Held throughout, so no connection is deleted while its socket is shut down.
    Registry& registry = _connectionRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (SocketConnection* connection : registry.connections) {
        try {
            connection->socket().shutdown();
        } catch (const Poco::Exception&) {
            // Already closed by the client.
        }
    }
}

SocketConnectionFactory::SocketConnectionFactory(MainControllerIF& controller) : _controller(controller) {}

Poco::Net::TCPServerConnection* SocketConnectionFactory::createConnection(
    const Poco::Net::StreamSocket& socket) {
    return new SocketConnection(socket, _controller);
}

ShellSettings readShellSettings(ConfigUtil& config) {
    ShellSettings settings;
    config.getUInt("command_shell.port", settings.port);
    config.getUInt("command_shell.threads", settings.threads);
    config.getUInt("command_shell.queues", settings.queues);
    // The shell has no login: only local peers unless a setting opens it wider.
    config.getString("command_shell.bind_address", settings.bindAddress);
    return settings;
}

std::unique_ptr<util::ClientServer> startSocketShell(MainControllerIF& controller,
                                                     const ShellSettings& settings, Poco::Logger& logger) {
    const auto port16 = static_cast<Poco::UInt16>(settings.port & 0xffffu);
    const std::string name = fmt::format("the command shell port {}", port16);
    // A developer's shell never decides whether the receiver runs: a port another program holds
    // keeps only the shell closed, tried again until it is ours.
    auto held = std::make_shared<util::HeldPort>(
        util::HeldPort::Spec{name, settings.bindAddress, port16, 64, {}}, logger);
    const bool listening = held->hold();
    util::ClientServer::Door door{name, "Error: the receiver cannot serve another shell connection now\n",
                                  std::max(1u, settings.threads), settings.queues};
    auto server =
        std::make_unique<util::ClientServer>(new SocketConnectionFactory(controller), held, door, logger);
    server->start();
    if (listening)
        logger.information(fmt::format("Socket command shell server started on port {}\n", held->port()));
    return server;
}

}  // namespace cmdshell
