#include "connections/TCPConnectionController.h"

#include <sys/socket.h>

#include <algorithm>

#include <Poco/Logger.h>
#include <Poco/Net/NetException.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "connections/TcpLogin.h"
#include "framework/MainControllerIF.h"
#include "loggers/DebugLogger.h"
#include "notification/OutputBurst.h"
#include "util/ClientThread.h"
#include "util/NetUtils.h"
#include "util/SharedLogStretch.h"
#include "util/StringUtils.h"
#include "util/TolkReply.h"

namespace {
const char* const kPassKey = "par.net.tcp.pass";
// The writer's buffer is given back after a batch larger than this.
constexpr std::size_t kKeptBatchBytes = 64u * 1024u;
// The writer sends a batch in steps of this much.
constexpr std::size_t kSendStep = 16u * 1024u;

// Lines a client causes at will, before a login or by opening connections: said once a stretch
// of all TCP terminals' occurrences.
SharedLogStretch& failedLogins() {
    static SharedLogStretch& line = *new SharedLogStretch("failed logins on the TCP terminals");
    return line;
}
SharedLogStretch& loginTimeouts() {
    static SharedLogStretch& line = *new SharedLogStretch("logins timed out on the TCP terminals");
    return line;
}
SharedLogStretch& loginsEvicted() {
    static SharedLogStretch& line = *new SharedLogStretch("logins closed to make room on the TCP terminals");
    return line;
}
SharedLogStretch& slowClients() {
    static SharedLogStretch& line =
        *new SharedLogStretch("TCP connections closed as their client could not keep up");
    return line;
}

}  // namespace

TCPConnectionController::Limits& TCPConnectionController::limits() {
    static Limits l;
    return l;
}

std::chrono::milliseconds TCPConnectionController::loginGrace() {
    ConfigUtil& config = ConfigUtil::getInstance();
    unsigned seconds = 0;
    if (config.has(kLoginGraceKey) && config.getUInt(kLoginGraceKey, seconds) == 0) {
        return std::chrono::seconds(seconds);
    }
    return limits().loginGrace;
}

bool TCPConnectionController::hashStoredPassword() {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string stored;
    if (!config.has(kPassKey) || config.getString(kPassKey, stored) != 0 || stored.empty() ||
        connections::login::isHashed(stored)) {
        return false;
    }
    const std::string hash = connections::login::hashPassword(stored);
    return !hash.empty() && config.setString(kPassKey, hash, true) == 0;
}

bool TCPConnectionController::clearNameForWebLink(Poco::Logger& logger) {
    ConfigUtil& config = ConfigUtil::getInstance();
    bool webLink = true;
    if (config.has(kWebLinkKey))
        config.getBool(kWebLinkKey, webLink);
    std::string name;
    if (!webLink || !config.has("par.net.tcp.login") || config.getString("par.net.tcp.login", name) != 0 ||
        name.empty()) {
        return false;
    }
    if (config.setString("par.net.tcp.login", "", true) != 0) {
        logger.error(
            "par.net.tcp.login holds a name, which shuts out the web back end's link, and cannot be cleared");
        return false;
    }
    logger.warning(
        "par.net.tcp.login held a name: cleared, as the web back end's link logs in with an empty name "
        "(TCP_login.web_link)");
    return true;
}

TCPConnectionController::TCPConnectionController() : ConnectionController("TCPConnectionController", "") {}

TCPConnectionController::~TCPConnectionController() {
    detach();
    running = false;
    {
        std::lock_guard<std::mutex> g(queueMutex);
        wake->notify_all();
        room.notify_all();
    }
    if (writerThread.joinable()) {
        writerThread.join();
    }
}

std::string TCPConnectionController::threadName() const {
    return getTerm().empty() ? "TCPConnection Write thread"
                             : "(" + getTerm() + ") TCPConnection Write thread";
}

void TCPConnectionController::onTermSet() {
    // The mode loading that follows reads these; the file is saved only after a login.
    const std::string prefix = getCfxPrefix();
    const std::pair<const char*, const char*> resets[] = {
        {".dtp", ""},      {".echo", "/dev/null"}, {".dup", "/dev/null"}, {".imode", "cmd"},
        {".omode", "std"}, {".ewrap", "on"},       {".eoff", "#OFF#"},    {".wsize", "128"},
    };
    ConfigUtil& config = ConfigUtil::getInstance();
    changedSettings.clear();
    for (const auto& [suffix, value] : resets) {
        const std::string key = prefix + suffix;
        if (!config.has(key)) {
            continue;
        }
        std::string current;
        config.getString(key, current);
        if (current != value) {
            config.setString(key, value, false);
            changedSettings.emplace_back(key, value);
        }
    }
}

void TCPConnectionController::saveChangedSettings() {
    ConfigUtil& config = ConfigUtil::getInstance();
    for (const auto& [key, value] : changedSettings) {
        config.setString(key, value, true);
    }
    changedSettings.clear();
}

void TCPConnectionController::processSocket(Poco::Net::StreamSocket& socket, const std::string& peer) {
    if (!dialogueState) {
        dialogueState = std::make_shared<connections::login::DialogueState>();
    }
    TcpLoginDialogue dialogue(socket, peer, acceptedAt, dialogueState, loginFree);
    if (dialogue.run(getTerm()) != 0) {
        return;
    }
    if (loggedInCallback) {
        loggedInCallback();
    }
    serve(socket, peer, dialogue.greetingDue());
}

int TCPConnectionController::checkLogin(const std::string& peer) {
    if (!dialogueState) {
        dialogueState = std::make_shared<connections::login::DialogueState>();
    }
    TcpLoginDialogue dialogue(connectionSocket, peer, acceptedAt, dialogueState, loginFree);
    return dialogue.checkLogin();
}

void TCPConnectionController::serve(Poco::Net::StreamSocket& socket, const std::string& peer, bool greet) {
    struct QuietAtEnd {
        ~QuietAtEnd() { SharedLogStretch::quietAll(); }
    } quietAtEnd;
    {
        std::lock_guard<std::mutex> g(queueMutex);
        connectionSocket = socket;
    }
    connectionSocket.setBlocking(true);
    // The terminal exists once its writer does: without one the client is refused before any
    // greeting, as when every terminal is taken, and may try again.
    if (!util::startClientThread(
            writerThread, [this] { writeThread(); }, logger(),
            fmt::format("{}the terminal of {}", term_tag(), peer))) {
        zek::net::refuseConnection(connectionSocket.impl()->sockfd(), connections::login::kNoTerminalNow);
        return;
    }
    if (greet) {
        std::string greeting = zek::tolk::re_string("%Logged in on " + convertHandleToTOLK() + "%", "", true);
        if (greeting.size() >= 2) {
            greeting.resize(greeting.size() - 2);
        }
        try {
            sendAll(greeting.data(), greeting.size());
            sendAll("\r\n", 2);
        } catch (const Poco::Exception& e) {
            logger().information(fmt::format("{}login from {} ended: {}", term_tag(), peer, e.displayText()));
            return;
        }
        logger().information(fmt::format("{}login from {}", term_tag(), peer));
    }
    {
        // Output written before now waited for the socket, behind the greeting.
        std::lock_guard<std::mutex> g(queueMutex);
        attached = true;
    }
    wake->notify_all();

    unsigned idle = 0;
    ConfigUtil::getInstance().getUInt(getCfxPrefix() + ".idle", idle);
    const Poco::Timespan idleTimeout(static_cast<long>(idle), 0);
    connectionSocket.setReceiveTimeout(idleTimeout);

    if (getTerm() == "gps_a" && connections::login::isOwnLocalPeer(socket, peer)) {
        if (!running) {
            return;
        }
        waitForMainController();
        if (!running) {
            return;
        }
        logger().information(term_tag() + "HACK: requesting ZDA");
        proc("em,/dev/gps/a,nmea/ZDA\r\n");
    }
    saveChangedSettings();

    std::vector<char> buffer(4096);
    while (running) {
        int n = 0;
        try {
            n = connectionSocket.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
        } catch (const Poco::Exception& e) {
            logger().information(term_tag() + "(peer reset expected) Read threw : " + e.what());
            break;
        } catch (const std::exception& e) {
            logger().error(term_tag() + "Read threw std::exception: " + e.what());
            break;
        }
        if (n <= 0) {
            break;
        }
        if (dialogueState) {
            dialogueState->lastInput.store(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        std::string chunk(buffer.data(), static_cast<std::size_t>(n));
        // Raw chunks in command mode can hold a secret split across reads: not traced there.
        if (logger().trace() && getMode() != connections::MODE_CMD) {
            logger().trace(term_tag() + "Read Data :" + util::sanitize(chunk));
        }
        proc(chunk);
    }
    // What other ports echo or copy into this terminal was for this connection's client, and the
    // terminal's next connection is someone else's.
    dropModesTowards(getTerm(), logger());
}

TcpLoginDialogue::TcpLoginDialogue(Poco::Net::StreamSocket socket, std::string peer,
                                   std::chrono::steady_clock::time_point accepted,
                                   std::shared_ptr<State> state, bool loginFree)
    : log(&DebugLogger::getInstance().getLogger("TCPConnectionController")),
      socket(std::move(socket)),
      peer(std::move(peer)),
      accepted(accepted),
      state(state ? std::move(state) : std::make_shared<State>()),
      loginFree(loginFree) {}

int TcpLoginDialogue::run(const std::string& terminal) {
    using Reason = connections::login::SourcePenalties::Reason;
    using Limits = TCPConnectionController;
    socket.setBlocking(true);
    // A stretch of clients' failures that has ended is said as a later connection ends.
    struct QuietAtEnd {
        ~QuietAtEnd() { SharedLogStretch::quietAll(); }
    } quietAtEnd;
    if (terminal == "gps_a" && connections::login::isOwnLocalPeer(socket, peer)) {
        return 0;
    }
    int result = 1;
    try {
        auto ms = Limits::limits().loginTimeout.count();
        unsigned seconds = 0;
        ConfigUtil& config = ConfigUtil::getInstance();
        if (config.has(Limits::kLoginTimeoutKey) && config.getUInt(Limits::kLoginTimeoutKey, seconds) == 0 &&
            seconds > 0) {
            ms = static_cast<decltype(ms)>(seconds) * 1000;
        }
        // One deadline for the whole dialogue, from accept: bytes that trickle in do not extend it.
        deadline = accepted + std::chrono::milliseconds(ms);
        result = checkLogin();
    } catch (const Poco::TimeoutException&) {
        failedAs(Reason::OverTime);
        if (loginTimeouts().occurs(logger()))
            logger().notice(fmt::format("login timed out for {}", peer));
        return 1;
    } catch (const Poco::Exception& e) {
        // One closed to make room fails at its next read or write: said as such below.
        if (!evicted()) {
            logger().information(fmt::format("login from {} ended: {}", peer, e.displayText()));
            return 1;
        }
    }
    if (evicted()) {
        if (loginsEvicted().occurs(logger()))
            logger().notice(fmt::format("login from {} closed to make room for a new connection{}", peer,
                                        state->closedFor));
        return 1;
    }
    if (result == 1) {
        progressed(State::Refused);
        if (noPassword) {
            // Nothing was tried, so nothing is slowed down: the dialogue ends as its input did.
            try {
                socket.sendBytes("Incorrect\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
            } catch (const Poco::Exception&) {
            }
            return 1;
        }
        failedAs(Reason::Failed);
        const auto until = std::chrono::steady_clock::now() + Limits::limits().failureDelay;
        // The server's timer says it when due: the delay holds no thread of the server.
        if (refuseLater && refuseLater(until)) {
            return 1;
        }
        // The delay holds this connection only: one closed for a newcomer meanwhile ends at once.
        while (!evicted() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
        }
        if (!evicted()) {
            try {
                socket.sendBytes("Incorrect\r\n", 11);
            } catch (const Poco::Exception&) {
            }
        }
        return 1;
    }
    if (result != 0) {
        failedAs(Reason::None);
    }
    return result;
}

int TcpLoginDialogue::checkLogin() {
    ConfigUtil& config = ConfigUtil::getInstance();
    bool noauth = false;
    config.getBool("par.net.tcp.noauth", noauth);
    if ((noauth || loginFree) && connections::login::isOwnLocalPeer(socket, peer)) {
        return 0;
    }
    std::string login, stored;
    config.getString("par.net.tcp.login", login);
    config.getString(kPassKey, stored);
    if (stored.empty()) {
        logger().warning(fmt::format("login from {} refused: no password is configured", peer));
        sendRaw("Login refused: no password is configured on the receiver\r\n");
        return 2;
    }
    if (!connections::login::isHashed(stored) && TCPConnectionController::hashStoredPassword()) {
        logger().notice("stored TCP password replaced by its hash");
        config.getString(kPassKey, stored);
    }
    // Bytes after the password line are dropped: the client waits for the greeting.
    connections::login::LoginLineReader reader;
    sendRaw("Login: ");
    const std::string name = readLine(reader);
    sendRaw("Password: ");
    const std::string password = readLine(reader);
    if (peerGone && password.empty()) {
        // Its input ended before a password: no check can succeed, and none is worth its cost.
        noPassword = true;
        return 1;
    }
    if (!peerGone)
        progressed(State::Verifying);
    const bool nameOk = connections::login::equalConstantTime(name, login);
    const bool passOk = connections::login::isHashed(stored)
                            ? connections::login::verifyPassword(password, stored)
                            : connections::login::equalConstantTime(password, stored);
    if (!nameOk || !passOk) {
        if (failedLogins().occurs(logger()))
            logger().warning(fmt::format("failed login from {}", peer));
        return 1;
    }
    // Sent once the connection has its terminal, whose name it carries.
    greeting = true;
    return 0;
}

void TcpLoginDialogue::sendRaw(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const int n = socket.sendBytes(text.data() + sent, static_cast<int>(text.size() - sent));
        if (n <= 0) {
            throw Poco::IOException("connection closed while sending");
        }
        sent += static_cast<std::size_t>(n);
    }
}

std::string TcpLoginDialogue::readLine(connections::login::LoginLineReader& reader) {
    using Reader = connections::login::LoginLineReader;
    std::string line;
    char buffer[512];
    for (;;) {
        switch (reader.next(line)) {
            case Reader::Result::Line:
                progressed(State::Answered);
                return line;
            case Reader::Result::TooLong:
                failedAs(connections::login::SourcePenalties::Reason::Failed);
                throw Poco::IOException("Line too long");
            case Reader::Result::NeedMore:
                break;
        }
        if (peerGone) {
            // Its input has ended: what it sent is all there is.
            reader.takeRest(line);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw Poco::TimeoutException("login time-out");
        }
        socket.setReceiveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(left.count())));
        const int n = socket.receiveBytes(buffer, sizeof buffer);
        if (n <= 0) {
            // The peer closed: what it sent is the line, and the dialogue goes on to fail.
            peerGone = true;
            reader.takeRest(line);
            return line;
        }
        progressed(State::Typing);
        reader.feed(buffer, static_cast<std::size_t>(n));
    }
}

void TCPConnectionController::sendAll(const char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const int n = connectionSocket.sendBytes(data + sent, static_cast<int>(size - sent));
        if (n <= 0) {
            throw Poco::IOException("connection closed while sending");
        }
        sent += static_cast<std::size_t>(n);
    }
}

void TCPConnectionController::waitForMainController() {
    while (running) {
        try {
            auto* main = dynamic_cast<MainControllerIF*>(&Poco::Util::Application::instance());
            if (main != nullptr && main->isRunning()) {
                return;
            }
        } catch (const Poco::Exception&) {
        }
        logger().information(term_tag() + "No MainController or not running. Sleep for 500ms...");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void TCPConnectionController::writeImpl(const std::string& text) {
    std::unique_lock<std::mutex> g(queueMutex);
    if (queuedBytes + unsentOfBatch + text.size() > limits().maxQueuedBytes) {
        if (running.exchange(false)) {
            if (slowClients().occurs(logger()))
                logger().warning(
                    fmt::format("{}client cannot keep up ({} bytes queued); closing the connection",
                                term_tag(), queuedBytes));
            shutdownQuietly();
        }
        wake->notify_all();
        room.notify_all();
        return;
    }
    // Only the first message into an empty queue wakes the writer: it takes all that is
    // queued when it runs. Inside an output burst (an epoch's messages) the wake-up waits for
    // the burst's end, so the writer takes the whole epoch at once; a message from outside the
    // burst does not wait for it.
    const bool wasEmpty = writeQueue.empty();
    writeQueue.push_back(text);
    queuedBytes += text.size();
    bool notify = false;
    if (wasEmpty || wakeDeferred) {
        wakeDeferred = notification::OutputBurst::defer(wake);
        notify = !wakeDeferred;
    }
    g.unlock();
    // After the unlock: a writer woken under the lock would only block on it again, a second
    // sleep and wake-up for every message.
    if (notify) {
        wake->notify_all();
    }
}

void TCPConnectionController::writeThread() {
    DebugLogger::getInstance().setAndLogThreadName(threadName(), __FILE__, __LINE__);
    // The bytes of every message queued at the moment, sent in one go and in queue order.
    std::string message;
    for (;;) {
        message.clear();
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            wake->wait(lock, [this] { return !running || (attached && !writeQueue.empty()); });
            wakeDeferred = false;
            if (!running) {
                return;
            }
            const std::size_t first = writeQueue.front().size();
            if (writeQueue.size() == 1) {
                message.swap(writeQueue.front());
            } else {
                for (const std::string& queued : writeQueue) {
                    message += queued;
                }
            }
            // The limit leaves out one message in flight, as it did when they went one by one.
            unsentOfBatch = message.size() - first;
            writeQueue.clear();
            queuedBytes = 0;
            room.notify_all();
        }
        try {
            // In steps, so that a relay waiting for room sees a slow client take its bytes.
            for (std::size_t at = 0; at < message.size();) {
                const std::size_t step = std::min(kSendStep, message.size() - at);
                sendAll(message.data() + at, step);
                at += step;
                std::lock_guard<std::mutex> g(queueMutex);
                sentBytes += step;
                room.notify_all();
            }
            {
                std::lock_guard<std::mutex> g(queueMutex);
                unsentOfBatch = 0;
                room.notify_all();
            }
            if (logger().trace()) {
                logger().trace(fmt::format("({}) write loop sent: {} bytes", getTerm(), message.size()));
            }
            // A large batch does not keep its buffer for the rest of the connection.
            if (message.capacity() > kKeptBatchBytes) {
                std::string().swap(message);
            }
        } catch (const Poco::IOException& e) {
            logger().error(term_tag() + "write loop: write threw Poco::IOException : " + e.displayText());
            shutdownQuietly();
            endWriter();
            return;
        } catch (const Poco::Exception& e) {
            logger().error(term_tag() + "write loop: write threw Poco::Exception : " + e.displayText());
            shutdownQuietly();
            endWriter();
            return;
        }
    }
}

void TCPConnectionController::endWriter() {
    std::lock_guard<std::mutex> g(queueMutex);
    writerGone = true;
    room.notify_all();
}

bool TCPConnectionController::waitForRelayRoom(std::size_t bytes, std::string& why) {
    std::unique_lock<std::mutex> g(queueMutex);
    const Limits& l = limits();
    const auto ended = [this] { return !running || writerGone || relayStopped || transferEnded(); };
    const auto pending = [this] { return queuedBytes + unsentOfBatch; };
    while (!ended() && pending() > 0 && pending() + bytes > l.relayQueueBytes) {
        // Any output that leaves counts: only a client that takes nothing at all ends the transfer.
        const std::size_t before = pending();
        const std::uint64_t sentBefore = sentBytes;
        if (!room.wait_for(g, l.relayStall,
                           [&] { return ended() || pending() < before || sentBytes != sentBefore; })) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(l.relayStall).count();
            why = fmt::format("ERROR: transfer stopped: the client took no data for {} s\r\n", seconds);
            return false;
        }
    }
    return !ended();
}

void TCPConnectionController::stopRelayWait() {
    std::lock_guard<std::mutex> g(queueMutex);
    relayStopped = true;
    room.notify_all();
}

void TCPConnectionController::wakeRelayWait() {
    std::lock_guard<std::mutex> g(queueMutex);
    room.notify_all();
}

void TCPConnectionController::shutdownQuietly() {
    // Ends the read loop of the connection's thread; the socket may already be gone.
    try {
        connectionSocket.shutdown();
    } catch (const Poco::Exception&) {
    }
}

void TCPConnectionController::setNoDelay(bool on) {
    std::lock_guard<std::mutex> g(queueMutex);
    if (!attached) {
        return;
    }
    try {
        connectionSocket.setNoDelay(on);
    } catch (const Poco::Exception& e) {
        logger().error(fmt::format("{}_socket.setNoDelay({}) threw: {}", term_tag(), on, e.displayText()));
        shutdownQuietly();
    }
}

void TCPConnectionController::initDTP() {
    setNoDelay(true);
    ConnectionController::initDTP();
}

void TCPConnectionController::initCMD() {
    setNoDelay(false);
    ConnectionController::initCMD();
}
