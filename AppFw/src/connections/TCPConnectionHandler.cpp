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
#include "util/SharedLogStretch.h"

namespace {
std::atomic<bool> g_threadNamed{false};
const char kInUse[] = "The requested terminal is in use\r\n";
const char kPenalized[] = "Too many connections without a login from this address; try again later\r\n";

// Lines that strangers cause at will by connecting: said once a stretch.
SharedLogStretch& penalizedRefusals() {
    static SharedLogStretch line("TCP connections refused from addresses under penalty");
    return line;
}
SharedLogStretch& sourceRefusals() {
    static SharedLogStretch line("TCP connections refused beyond their address's share of the logins");
    return line;
}
Poco::Logger& logger() {
    return DebugLogger::getInstance().getLogger("TCPConnectionSubsystem");
}

std::string peerHost(const Poco::Net::StreamSocket& socket) {
    try {
        return socket.peerAddress().host().toString();
    } catch (const Poco::Exception&) {
        return "?";
    }
}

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

bool TcpLoginSlots::evictOne(bool forOwn, Clock::time_point now) {
    const auto graceStart = now - TCPConnectionController::loginGrace();
    Entry* chosen = nullptr;
    int chosenRank = 0;
    for (auto& e : entries) {  // in order of accept: the first of a kind is its oldest
        if (!e.running || e.loggedIn || e.evicted->load()) {
            continue;
        }
        // 0: its address is under penalty; 1: past its grace (2 once it has sent a byte);
        // 3: another address's, for the receiver's own.
        int rank = 0;
        if (e.own || !penalties->refused(e.host, now)) {
            if (e.served <= graceStart)
                rank = e.typing->load() > 0 ? 2 : 1;
            else if (forOwn && !e.own)
                rank = 3;
            else
                continue;
        }
        if (chosen == nullptr || rank < chosenRank) {
            chosen = &e;
            chosenRank = rank;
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

void TcpLoginSlots::refuse(const Poco::Net::StreamSocket& socket, const char* text, std::size_t size) {
    try {
        Poco::Net::StreamSocket refused(socket);
        refused.sendBytes(text, static_cast<int>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    } catch (const Poco::Exception&) {
    }
}

bool TcpLoginSlots::accepted(const Poco::Net::StreamSocket& socket) {
    const std::string host = peerHost(socket);
    const bool own = connections::login::isOwnLoopbackHost(host);
    const auto now = Clock::now();
    std::lock_guard<std::mutex> g(mutex);
    // A connection that the server dropped from a full queue was never served: only this list
    // still holds its socket.
    entries.remove_if([](const Entry& e) { return !e.running && e.socket.impl()->referenceCount() <= 1; });
    // Waiting ones of an address now under penalty, and for the receiver's own any of another
    // address, end without a prompt when served: they hold no place in the line.
    for (auto& e : entries) {
        if (!e.running && !e.own && !e.evicted->load() && (own || penalties->refused(e.host, now))) {
            e.evicted->store(true);
        }
    }
    int taken = 0;
    int waiting = 0;
    int sameSource = 0;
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
        } else if (!e.loggedIn) {
            dialogue = true;
        }
        if (!e.loggedIn && e.host == host) {
            ++sameSource;
        }
    }
    // Those already waiting get the room that dialogues past their grace give up, whoever comes.
    int needed = taken - maxConnections;
    while (needed > 0 && evictOne(false, now)) {
        --needed;
        --taken;
    }
    if (!own && penalties->refused(host, now)) {
        refuse(socket, kPenalized, sizeof kPenalized - 1);
        if (penalizedRefusals().occurs(logger()))
            logger().notice(
                fmt::format("TCP connection from {} refused: its address is under penalty for {} s "
                            "(connections without a login)",
                            host, penalties->left(host, now)));
        return false;
    }
    if (!own && perSource > 0 && sameSource >= perSource) {
        refuse(socket, kInUse, sizeof kInUse - 1);
        penalties->add(host, Penalties::Reason::NoLogin, now);
        if (sourceRefusals().occurs(logger()))
            logger().notice(
                fmt::format("TCP connection from {} refused: the address has {} connections "
                            "not logged in",
                            host, sameSource));
        return false;
    }
    needed = taken + 1 - maxConnections;
    while (needed > 0 && evictOne(own, now)) {
        --needed;
    }
    // Otherwise it waits for a slot (and gets its prompt then) while a dialogue will give one up,
    // as many waiting as there are slots; queued behind terminals, or behind a full wait, it
    // would get no prompt and no reply.
    if (needed > 0 && (!dialogue || waiting >= maxConnections)) {
        refuse(socket, kInUse, sizeof kInUse - 1);
        if (!own)
            penalties->add(host, Penalties::Reason::NoLogin, now);
        return false;
    }
    Entry entry;
    entry.socket = socket;
    entry.host = host;
    entry.own = own;
    entry.accepted = now;
    entries.push_back(std::move(entry));
    return true;
}

TcpLoginSlots::Ticket TcpLoginSlots::started(const Poco::Net::StreamSocket& socket) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> g(mutex);
    auto it = find(socket);
    if (it == entries.end()) {
        Entry entry;
        entry.socket = socket;
        entry.host = peerHost(socket);
        entry.own = connections::login::isOwnLoopbackHost(entry.host);
        entry.accepted = now;
        it = entries.insert(entries.end(), std::move(entry));
    }
    // Its address came under penalty while it waited.
    if (!it->own && penalties->refused(it->host, now)) {
        it->evicted->store(true);
    }
    it->running = !it->evicted->load();
    it->served = now;
    return {it->accepted, it->evicted, it->typing, it->failure};
}

void TcpLoginSlots::loggedIn(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = find(socket);
    if (it != entries.end()) {
        it->loggedIn = true;
        penalties->forgive(it->host);
    }
}

void TcpLoginSlots::ended(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = find(socket);
    if (it == entries.end()) {
        return;
    }
    // A dialogue that got its prompt and no login; one closed before its prompt costs nothing.
    if (it->running && !it->loggedIn) {
        const auto reason = it->evicted->load() ? Penalties::Reason::OverTime
                                                : static_cast<Penalties::Reason>(it->failure->load());
        penalties->add(it->host, reason, Clock::now());
    }
    entries.erase(it);
}

Poco::Net::TCPServerConnection* TCPConnectionFactory::createConnection(
    const Poco::Net::StreamSocket& socket) {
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
                                 std::make_shared<std::atomic<int>>(0),
                                 std::make_shared<std::atomic<int>>(0)};
    if (slots) {
        ticket = slots->started(socket());
    }
    // Closed while it waited for a slot: it never got a prompt.
    if (ticket.evicted->load()) {
        try {
            socket().sendBytes(kInUse, static_cast<int>(sizeof kInUse - 1), MSG_NOSIGNAL | MSG_DONTWAIT);
        } catch (const Poco::Exception&) {
        }
        return;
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
        ticket.typing, ticket.failure);
    controller->processSocket(socket(), peer);
}
