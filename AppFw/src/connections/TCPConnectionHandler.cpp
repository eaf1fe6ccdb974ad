#include "connections/TCPConnectionHandler.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <thread>

#include <Poco/Logger.h>
#include <Poco/Net/DialogSocket.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "connections/TCPConnectionController.h"
#include "loggers/DebugLogger.h"
#include "util/NetUtils.h"
#include "util/SharedLogStretch.h"

namespace {
using connections::login::kTerminalInUse;
std::atomic<bool> g_threadNamed{false};
const char kPenalized[] = "Too many connections without a login from this address; try again later\r\n";

// Lines that strangers cause at will by connecting: said once a stretch.
SharedLogStretch& penalizedRefusals() {
    static SharedLogStretch& line =
        *new SharedLogStretch("TCP connections refused from addresses under penalty");
    return line;
}
SharedLogStretch& sourceRefusals() {
    static SharedLogStretch& line =
        *new SharedLogStretch("TCP connections refused beyond their address's share of the logins");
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

TcpLoginSlots::~TcpLoginSlots() {
    {
        std::lock_guard<std::mutex> g(mutex);
        stopping = true;
    }
    refusalsDue.notify_all();
    if (refusals.joinable()) {
        refusals.join();
    }
}

TcpLoginSlots::Census TcpLoginSlots::count(const std::string& host, const Entry* except) {
    Census c;
    for (auto& e : entries) {
        if (&e == except || e.state->evicted.load()) {
            continue;
        }
        if (e.loggedIn) {
            // A terminal whose client has gone holds nothing: a client that reconnects at once
            // (the loopback terminal's, say) is not kept out by its own last connection.
            if (!peerClosed(e.socket))
                ++c.loggedIn;
            continue;
        }
        // A dialogue holds its place until it ends, its client gone or half gone or not: one that
        // has read the end of its input ends at once.
        ++c.dialogues;
        if (e.own)
            ++c.ownDialogues;
        if (e.host == host)
            ++c.sameSource;
    }
    return c;
}

void TcpLoginSlots::close(Entry& e) {
    e.state->evicted.store(true);
    try {
        e.socket.shutdown();
    } catch (const Poco::Exception&) {
    }
}

bool TcpLoginSlots::evictDialogue(const std::string& host, bool own, Clock::time_point now,
                                  const std::string& newcomer, int inProgress, bool onlyOwn) {
    const auto graceStart = now - TCPConnectionController::loginGrace();
    const bool newcomerSuspect = !own && penalties->suspect(host, now);
    auto chosen = entries.end();
    int chosenRank = 0;
    for (auto it = entries.begin(); it != entries.end(); ++it) {  // in order of accept: oldest first
        Entry& e = *it;
        if (e.loggedIn || e.state->evicted.load() || (onlyOwn && !e.own)) {
            continue;
        }
        connections::login::DialogueView d;
        d.own = e.own;
        d.gone = peerClosed(e.socket);
        d.barred = !e.own && penalties->refused(e.host, now);
        d.suspect = !e.own && penalties->suspect(e.host, now);
        // One still waiting for a thread is the newest: its grace runs from its accept.
        const auto since = e.running ? e.served : e.accepted;
        d.pastGrace = since <= graceStart;
        d.fresh = since > now - connections::login::kAnswerTime;
        d.progress = e.state->progress.load();
        d.sameAddress = !own && e.host == host;
        const int rank = connections::login::closingOrder(d, own, newcomerSuspect);
        if (rank != connections::login::kKeep && (chosen == entries.end() || rank < chosenRank)) {
            chosen = it;
            chosenRank = rank;
        }
    }
    if (chosen == entries.end()) {
        return false;
    }
    // Its log line names the newcomer: on a loopback port every client is the receiver's own, and
    // only the port tells whose connection took the place.
    chosen->state->closedFor = fmt::format(" from {} ({} logins in progress)", newcomer, inProgress);
    // Charged now, so that the address's next connection already meets it.
    chosen->state->evicted.store(true);
    charge(*chosen, now);
    close(*chosen);
    // No thread serves a refused login waiting for its answer: nothing else would end it.
    if (chosen->lingering) {
        entries.erase(chosen);
    }
    return true;
}

void TcpLoginSlots::charge(Entry& e, Clock::time_point now) {
    using Reason = Penalties::Reason;
    // A dialogue that got its prompt and no login; one closed before its prompt costs nothing.
    if (e.charged || !e.running || e.loggedIn) {
        return;
    }
    e.charged = true;
    auto reason = static_cast<Reason>(e.state->failure.load());
    const bool closedForNewcomer = e.state->evicted.load() && reason != Reason::Failed;
    if (closedForNewcomer) {
        // Closed for a newcomer: within its grace that was no fault of its own, unless its address
        // keeps coming back at once without a login (whatever it does once in: strangers who
        // reconnect as soon as they are closed would otherwise never be barred). A user whose try
        // was closed comes back later, and is not made suspect by it.
        const bool young = e.served > now - TCPConnectionController::loginGrace();
        reason = young && !penalties->comesBack(e.host, now) ? Reason::NoLogin : Reason::OverTime;
    }
    penalties->add(e.host, reason, now);
    if (closedForNewcomer)
        penalties->noteClosed(e.host, now);
}

bool TcpLoginSlots::evictIdlestTerminal() {
    Entry* chosen = nullptr;
    for (auto& e : entries) {
        if (!e.loggedIn || e.own || e.state->evicted.load()) {
            continue;
        }
        if (chosen == nullptr || e.state->lastInput.load() < chosen->state->lastInput.load()) {
            chosen = &e;
        }
    }
    if (chosen == nullptr) {
        return false;
    }
    logger().notice(
        fmt::format("TCP terminal of {} closed: every terminal was logged in, and the "
                    "receiver's own link needs one",
                    chosen->host));
    close(*chosen);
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
    if (!own && penalties->refused(host, now)) {
        refuse(socket, kPenalized, sizeof kPenalized - 1);
        if (penalizedRefusals().occurs(logger()))
            logger().notice(
                fmt::format("TCP connection from {} refused: its address is barred for {} s "
                            "(connections without a login)",
                            host, penalties->left(host, now)));
        return false;
    }
    Census c = count(host, nullptr);
    if (!own && perSource > 0 && c.sameSource >= perSource) {
        refuse(socket, kTerminalInUse, sizeof kTerminalInUse - 1);
        penalties->add(host, Penalties::Reason::NoLogin, now);
        if (sourceRefusals().occurs(logger()))
            logger().notice(
                fmt::format("TCP connection from {} refused: the address has {} connections "
                            "not logged in",
                            host, c.sameSource));
        return false;
    }
    if (!own && c.loggedIn >= terminals) {
        // It could log in to no terminal: told at once, as when every name is held. Its address is
        // not charged, since no stranger can cause this.
        refuse(socket, kTerminalInUse, sizeof kTerminalInUse - 1);
        return false;
    }
    // The own address earns no more than a share before a login: beyond it, a newcomer of it takes
    // the place of its oldest dialogue (the web back end's link logs in within moments).
    const bool room = own && c.ownDialogues >= ownShare
                          ? evictDialogue(host, own, now, zek::net::peerText(socket), c.dialogues, true)
                          : c.dialogues < dialogues ||
                                evictDialogue(host, own, now, zek::net::peerText(socket), c.dialogues, false);
    if (!room) {
        refuse(socket, kTerminalInUse, sizeof kTerminalInUse - 1);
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
    // Its address was barred while it waited.
    if (!it->own && penalties->refused(it->host, now)) {
        it->state->evicted.store(true);
    }
    it->running = !it->state->evicted.load();
    it->served = now;
    return {it->accepted, it->state};
}

void TcpLoginSlots::loggedIn(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = find(socket);
    if (it != entries.end()) {
        it->loggedIn = true;
        it->state->lastInput.store(Clock::now().time_since_epoch().count());
        penalties->forgive(it->host);
    }
}

bool TcpLoginSlots::mayTakeTerminal(const Poco::Net::StreamSocket& socket, bool provedPassword) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = find(socket);
    if (it == entries.end()) {
        return true;
    }
    const Census c = count(it->host, &*it);
    if (!it->own) {
        return c.loggedIn < terminals;
    }
    if (provedPassword && c.loggedIn >= terminals) {
        evictIdlestTerminal();
    }
    return true;
}

bool TcpLoginSlots::terminalToClose() {
    std::lock_guard<std::mutex> g(mutex);
    return std::any_of(entries.begin(), entries.end(),
                       [](const Entry& e) { return e.loggedIn && !e.own && !e.state->evicted.load(); });
}

bool TcpLoginSlots::refuseLater(const Poco::Net::StreamSocket& socket, Clock::time_point due) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = find(socket);
    if (it == entries.end() || it->state->evicted.load() || stopping) {
        return false;
    }
    if (!refusals.joinable()) {
        try {
            refusals = std::thread([this] { answerRefusals(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    it->lingering = true;
    it->refuseAt = due;
    charge(*it, Clock::now());
    refusalsDue.notify_all();
    return true;
}

void TcpLoginSlots::answerRefusals() {
    DebugLogger::getInstance().setAndLogThreadName("TCP login refusals", __FILE__, __LINE__);
    static const char kIncorrect[] = "Incorrect\r\n";
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (auto it = entries.begin(); it != entries.end();) {
            if (!it->lingering || it->refuseAt > now) {
                if (it->lingering)
                    next = std::min(next, it->refuseAt);
                ++it;
                continue;
            }
            if (!it->state->evicted.load())
                refuse(it->socket, kIncorrect, sizeof kIncorrect - 1);
            close(*it);
            it = entries.erase(it);
        }
        if (next == Clock::time_point::max())
            refusalsDue.wait(lock);
        else
            refusalsDue.wait_until(lock, next);
    }
}

void TcpLoginSlots::ended(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = find(socket);
    // A refused login waiting for its answer is ended by the timer.
    if (it == entries.end() || it->lingering) {
        return;
    }
    charge(*it, Clock::now());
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
    peer = zek::net::peerText(socket);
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
    TcpLoginSlots::Ticket ticket{TcpLoginSlots::Clock::now(),
                                 std::make_shared<connections::login::DialogueState>()};
    if (slots) {
        ticket = slots->started(socket());
    }
    // Closed while it waited for a thread: it never got a prompt.
    if (ticket.state->evicted.load()) {
        try {
            socket().sendBytes(kTerminalInUse, static_cast<int>(sizeof kTerminalInUse - 1),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        } catch (const Poco::Exception&) {
        }
        return;
    }
    const auto refuseInUse = [this] {
        try {
            Poco::Net::DialogSocket dialog(socket());
            dialog.sendMessage("The requested terminal is in use");
            socket().close();
        } catch (const Poco::Exception&) {
        }
    };
    TermNames& names = ConfigUtil::getInstance().termNames;
    // The receiver's own programs wait a moment for a terminal that is being given back: their
    // last connection's, or one closed for them.
    const bool own = connections::login::isOwnLoopbackHost(peerHost(socket()));
    const auto ownWait = [own](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!done()) {
            if (!own || std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    // A connection takes its terminal only once logged in; one that could get none is told so
    // before its dialogue. The receiver's own may get one closed for it once it has logged in.
    if (!ownWait(
            [&] { return names.available(terminalName) || (own && slots && slots->terminalToClose()); })) {
        refuseInUse();
        return;
    }
    // The dialogue holds the socket and its answers only: the terminal's port is made once it
    // has logged in.
    TcpLoginDialogue dialogue(socket(), peer, ticket.accepted, ticket.state, loginFree);
    if (slots) {
        dialogue.deferRefusal(
            [this](std::chrono::steady_clock::time_point due) { return slots->refuseLater(socket(), due); });
    }
    if (dialogue.run(terminalName) != 0) {
        return;
    }
    if (slots) {
        slots->loggedIn(socket());
    }
    auto controller = std::make_unique<TCPConnectionController>();
    controller->setLoginFree(loginFree);
    controller->setLoginTicket(ticket.accepted, ticket.state, nullptr);
    std::string granted;
    if (!slots || slots->mayTakeTerminal(socket(), dialogue.greetingDue())) {
        ownWait([&] { return !(granted = names.getName(terminalName, controller.get())).empty(); });
    }
    terminalName = granted;
    if (!g_threadNamed.exchange(true)) {
        DebugLogger::getInstance().setAndLogThreadName("TcpHandler_" + terminalName, __FILE__, __LINE__);
    }
    if (terminalName.empty()) {
        refuseInUse();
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
    controller->serve(socket(), peer, dialogue.greetingDue());
}
