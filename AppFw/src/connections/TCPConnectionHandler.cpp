#include "connections/TCPConnectionHandler.h"

#include <poll.h>

#include <atomic>
#include <map>
#include <string>

#include <Poco/Logger.h>
#include <Poco/Net/DialogSocket.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "connections/TCPConnectionController.h"
#include "loggers/DebugLogger.h"
#include "util/NetUtils.h"

namespace {
std::atomic<bool> g_threadNamed{false};
const char kInUse[] = "The requested terminal is in use\r\n";

// The client has closed (or reset) its side: the connection is over, though its thread may not
// have read the end yet.
bool peerClosed(const Poco::Net::StreamSocket& socket) {
    pollfd p{};
    p.fd = socket.impl()->sockfd();
    p.events = POLLRDHUP;
    return p.fd >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}
}  // namespace

std::list<TcpLoginSlots::Entry>::iterator TcpLoginSlots::find(const Poco::Net::StreamSocket& socket) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->socket.impl() == socket.impl()) {
            return it;
        }
    }
    return entries.end();
}

bool TcpLoginSlots::evictOne() {
    const auto graceStart = Clock::now() - TCPConnectionController::loginGrace();
    Entry* chosen = nullptr;
    for (auto& e : entries) {  // in order of accept: the first of a kind is its oldest
        if (!e.running || e.loggedIn || e.evicted->load() || e.typing->load() >= 2 || e.served > graceStart) {
            continue;
        }
        if (chosen == nullptr || e.typing->load() < chosen->typing->load()) {
            chosen = &e;
        }
    }
    if (chosen == nullptr) {
        return false;
    }
    chosen->evicted->store(true);
    try {
        chosen->socket.shutdown();
    } catch (const Poco::Exception&) {
    }
    return true;
}

bool TcpLoginSlots::accepted(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> g(mutex);
    // A connection that the server dropped from a full queue was never served: only this list
    // still holds its socket.
    entries.remove_if([](const Entry& e) { return !e.running && e.socket.impl()->referenceCount() <= 1; });
    int taken = 0;
    int waiting = 0;
    bool dialogue = false;
    for (const auto& e : entries) {
        // One whose client has gone takes no slot: a client that reconnects at once (the
        // loopback terminal's, say) is queued behind its own last connection, not refused.
        if (e.evicted->load() || peerClosed(e.socket)) {
            continue;
        }
        ++taken;
        if (!e.running) {
            ++waiting;
        } else if (!e.loggedIn && e.typing->load() < 2) {
            dialogue = true;
        }
    }
    // Room for this one and for those already waiting, from dialogues past their grace.
    int needed = taken + 1 - maxConnections;
    while (needed > 0 && evictOne()) {
        --needed;
    }
    // Otherwise it waits for a slot (and gets its prompt then) while a dialogue will give one up,
    // as many waiting as there are slots; queued behind terminals and typed logins, or behind a
    // full wait, it would get no prompt and no reply.
    if (needed > 0 && (!dialogue || waiting >= maxConnections)) {
        try {
            Poco::Net::StreamSocket refused(socket);
            refused.sendBytes(kInUse, static_cast<int>(sizeof kInUse - 1), MSG_NOSIGNAL | MSG_DONTWAIT);
        } catch (const Poco::Exception&) {
        }
        return false;
    }
    Entry entry;
    entry.socket = socket;
    entry.accepted = Clock::now();
    entries.push_back(std::move(entry));
    return true;
}

TcpLoginSlots::Ticket TcpLoginSlots::started(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = find(socket);
    if (it == entries.end()) {
        Entry entry;
        entry.socket = socket;
        entry.accepted = Clock::now();
        it = entries.insert(entries.end(), std::move(entry));
    }
    it->running = true;
    it->served = Clock::now();
    return {it->accepted, it->evicted, it->typing};
}

void TcpLoginSlots::loggedIn(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = find(socket);
    if (it != entries.end()) {
        it->loggedIn = true;
    }
}

void TcpLoginSlots::ended(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = find(socket);
    if (it != entries.end()) {
        entries.erase(it);
    }
}

Poco::Net::TCPServerConnection* TCPConnectionFactory::createConnection(const Poco::Net::StreamSocket& socket) {
    return new TCPConnectionHandler(socket, terminalName, table, loginFree, slots);
}

TCPConnectionHandler::TCPConnectionHandler(const Poco::Net::StreamSocket& socket, std::string terminalName,
                                           std::shared_ptr<TcpClientTable> table, bool loginFree,
                                           std::shared_ptr<TcpLoginSlots> slots)
    : Poco::Net::TCPServerConnection(socket),
      terminalName(std::move(terminalName)),
      table(std::move(table)),
      loginFree(loginFree),
      slots(std::move(slots)) {
    zek::net::closeOnExec(socket);
    try {
        peer = socket.peerAddress().toString();
    } catch (const Poco::Exception&) {
        peer.assign(1, '?');
    }
}

TCPConnectionHandler::~TCPConnectionHandler() {
    if (slots) {
        slots->ended(socket());
    }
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
    TcpLoginSlots::Ticket ticket{TcpLoginSlots::Clock::now(), std::make_shared<std::atomic<bool>>(false),
                                 std::make_shared<std::atomic<int>>(0)};
    if (slots) {
        ticket = slots->started(socket());
    }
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
    controller->setLoginTicket(
        ticket.accepted, ticket.evicted,
        [this] {
            if (slots) {
                slots->loggedIn(socket());
            }
        },
        ticket.typing);
    controller->processSocket(socket(), peer);
}
