#include "connections/TCPConnectionHandler.h"

#include <atomic>

#include <Poco/Logger.h>
#include <Poco/Net/DialogSocket.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "connections/TCPConnectionController.h"
#include "loggers/DebugLogger.h"

namespace {
std::atomic<bool> g_threadNamed{false};
}

Poco::Net::TCPServerConnection* TCPConnectionFactory::createConnection(const Poco::Net::StreamSocket& socket) {
    return new TCPConnectionHandler(socket, terminalName, table, loginFree);
}

TCPConnectionHandler::TCPConnectionHandler(const Poco::Net::StreamSocket& socket, std::string terminalName,
                                           std::shared_ptr<TcpClientTable> table, bool loginFree)
    : Poco::Net::TCPServerConnection(socket),
      terminalName(std::move(terminalName)),
      table(std::move(table)),
      loginFree(loginFree) {
    try {
        peer = socket.peerAddress().toString();
    } catch (const Poco::Exception&) {
        peer.assign(1, '?');
    }
}

TCPConnectionHandler::~TCPConnectionHandler() {
    if (!counted) {
        return;
    }
    std::lock_guard<std::mutex> g(table->mutex);
    auto it = table->clients.find(peer);
    if (it != table->clients.end() && --it->second.first <= 0) {
        table->clients.erase(it);
    }
}

void TCPConnectionHandler::run() {
    TermNames& names = ConfigUtil::getInstance().termNames;
    auto controller = std::make_unique<TCPConnectionController>();
    terminalName = names.getName(terminalName, controller.get());
    if (!g_threadNamed.exchange(true)) {
        DebugLogger::getInstance().setAndLogThreadName("TcpHandler_" + terminalName, __FILE__, __LINE__);
    }
    if (terminalName.empty()) {
        try {
            Poco::Net::DialogSocket dialog(socket());
            dialog.sendMessage("The requested terminal is in use");
            socket().close();
        } catch (const Poco::Exception&) {
        }
        return;
    }
    std::string letter;
    ConnectionPORTS port = PORT_NONE;
    if (terminalName.size() > 4 && terminalName.rfind("tcp_", 0) == 0) {
        letter = terminalName.substr(terminalName.size() - 1);
        port = ConnectionController::getPortEnum(terminalName);
    }
    {
        std::lock_guard<std::mutex> g(table->mutex);
        auto& entry = table->clients[peer];
        ++entry.first;
        entry.second = letter;
        counted = true;
    }
    struct GiveBack {
        TermNames& names;
        const std::string& name;
        std::unique_ptr<TCPConnectionController>& controller;
        ~GiveBack() {
            names.returnName(name);
            controller.reset();
        }
    } giveBack{names, terminalName, controller};
    controller->setTerm(terminalName);
    controller->setPortType(port);
    controller->initialize(false);
    controller->setLoginFree(loginFree);
    controller->processSocket(socket(), peer);
}
