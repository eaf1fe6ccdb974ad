#include "connections/TCPConnectionHandler.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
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
std::atomic<bool> g_threadNamed{false};
const char kInUse[] = "The requested terminal is in use\r\n";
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

std::string peerText(const Poco::Net::StreamSocket& socket) {
    try {
        return socket.peerAddress().toString();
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

TcpLoginSlots::Census TcpLoginSlots::count(const std::string& host, const Entry* except) {
    Census c;
    for (auto& e : entries) {
        // One whose client has gone holds nothing: a client that reconnects at once (the
        // loopback terminal's, say) is not kept out by its own last connection.
        if (&e == except || e.state->evicted.load() || peerClosed(e.socket)) {
            continue;
        }
        if (e.loggedIn) {
            ++c.loggedIn;
            continue;
        }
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
                                  const std::string& newcomer, int inProgress) {
    using State = connections::login::DialogueState;
    const auto graceStart = now - TCPConnectionController::loginGrace();
    const bool newcomerMarked = !own && penalties->marked(host, now);
    Entry* chosen = nullptr;
    int chosenRank = 0;
    for (auto& e : entries) {  // in order of accept: the first of a kind is its oldest
        const int progress = e.state->progress.load();
        // One whose password is being checked ends within moments either way.
        if (e.loggedIn || e.state->evicted.load() || progress == State::Verifying) {
            continue;
        }
        // Strangers never close the dialogues of the receiver's own programs.
        if (e.own && !own) {
            continue;
        }
        // 0: barred, or told its login was wrong; 2: its address has a record; 4: a clean
        // address past its grace; 6: within its grace. One that has typed goes after a silent one.
        int rank = 6;
        if (progress == State::Refused || (!e.own && penalties->refused(e.host, now)))
            rank = 0;
        else if (!e.own && penalties->marked(e.host, now))
            rank = 2;
        else if (!e.running || e.served <= graceStart)
            rank = 4;
        // A newcomer with a record of its own leaves clean dialogues their grace.
        if (rank == 6 && newcomerMarked) {
            continue;
        }
        if (rank > 0 && progress != State::Silent)
            ++rank;
        // The own programs' dialogues go after every stranger's.
        if (e.own)
            rank += 10;
        if (chosen == nullptr || rank < chosenRank) {
            chosen = &e;
            chosenRank = rank;
        }
    }
    if (chosen == nullptr) {
        return false;
    }
    // Its log line names the newcomer: on a loopback port every client is the receiver's own, and
    // only the port tells whose connection took the place.
    chosen->state->closedFor = fmt::format(" from {} ({} logins in progress)", newcomer, inProgress);
    // Charged now, so that the address's next connection already meets it.
    chosen->state->evicted.store(true);
    charge(*chosen, now);
    close(*chosen);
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
    if (e.state->evicted.load() && reason != Reason::Failed) {
        // Closed for a newcomer: within its grace that was no fault of its own, unless its address
        // keeps coming back without a login.
        const bool young = e.served > now - TCPConnectionController::loginGrace();
        reason = young && !penalties->marked(e.host, now) ? Reason::NoLogin : Reason::OverTime;
    }
    penalties->add(e.host, reason, now);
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
        refuse(socket, kInUse, sizeof kInUse - 1);
        penalties->add(host, Penalties::Reason::NoLogin, now);
        if (sourceRefusals().occurs(logger()))
            logger().notice(
                fmt::format("TCP connection from {} refused: the address has {} connections "
                            "not logged in",
                            host, c.sameSource));
        return false;
    }
    if (own) {
        // Every terminal taken by the logged in and the own programs' dialogues: this one needs
        // one too.
        while (c.loggedIn > 0 && c.loggedIn + c.ownDialogues + 1 > terminals && evictIdlestTerminal()) {
            --c.loggedIn;
        }
    } else if (c.loggedIn + std::min(c.ownDialogues, terminals) >= terminals) {
        // It could log in to no terminal: told at once, as when every name is held. Its address is
        // not charged, since no stranger can cause this.
        refuse(socket, kInUse, sizeof kInUse - 1);
        return false;
    }
    if (c.dialogues >= dialogues && !evictDialogue(host, own, now, peerText(socket), c.dialogues)) {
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

bool TcpLoginSlots::mayTakeTerminal(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = find(socket);
    if (it == entries.end() || it->own) {
        return true;
    }
    const Census c = count(it->host, &*it);
    return c.loggedIn + std::min(c.ownDialogues, terminals) < terminals;
}

void TcpLoginSlots::ended(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> g(mutex);
    auto it = find(socket);
    if (it == entries.end()) {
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
    peer = peerText(socket);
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
            socket().sendBytes(kInUse, static_cast<int>(sizeof kInUse - 1), MSG_NOSIGNAL | MSG_DONTWAIT);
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
    // before its dialogue.
    if (!ownWait([&] { return names.available(terminalName); })) {
        refuseInUse();
        return;
    }
    // The dialogue holds the socket and its answers only: the terminal's port is made once it
    // has logged in.
    TcpLoginDialogue dialogue(socket(), peer, ticket.accepted, ticket.state, loginFree);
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
    if (!slots || slots->mayTakeTerminal(socket())) {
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
