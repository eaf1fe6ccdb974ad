/*
 * Keeps one TCP link to the correction output alive from a single thread, which connects, receives
 * straight into the framer's buffer and pauses before a retry if no frame came. The framer hands
 * frames and faults back through the private sink methods, which pass them to the publishers and
 * to the log stretches. Another thread ends all this through the running flag, the condition
 * variable that interrupts a pause and a shutdown of the shared socket. Counters are copied under
 * their own mutex, so they can be read from outside while the reader works.
 */
#include "correctionsSubsystem/TcpMessageReader.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "util/NetUtils.h"

namespace {

// A module that vanishes without closing (cable, power) is found within about half a minute:
// the receive itself has no time-out, since a rover's module legitimately sends nothing here.
void keepAlive(Poco::Net::StreamSocket& s) {
    s.setKeepAlive(true);
    const int fd = s.impl()->sockfd();
    // The first two are seconds, the last milliseconds. Probes start after 10 s of silence and
    // repeat every 5 s; on Linux a user time-out, when set, decides in place of the probe count
    // when the link is given up, here after 30 s.
    const int idle = 10, interval = 5, count = 3, userTimeout = 30000;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

}  // namespace

TcpMessageReader::TcpMessageReader(std::string host, std::uint16_t port,
                                   RTCMv3::NotificationPublisher::BlockCheck isBlocked)
    : _logger(DebugLogger::getInstance().getLogger("TcpMessageReader")),
      rtcm3Publisher(std::move(isBlocked)),
      host(std::move(host)),
      port(port) {}

TcpMessageReader::~TcpMessageReader() {
    // The thread uses the members, so it has to be joined before they are destroyed.
    stop();
}

// The reader thread reads both delays without a lock, so set them before start(). A last delay
// below the first is raised to it, as the doubling in run() would otherwise shorten the pause.
void TcpMessageReader::setReconnectDelays(std::chrono::milliseconds first, std::chrono::milliseconds last) {
    _firstDelay = first;
    _lastDelay = std::max(first, last);
}

TcpMessageReader::Counters TcpMessageReader::counters() const {
    std::lock_guard lock(_countersMutex);
    return _counters;
}

void TcpMessageReader::start() {
    // A second call while a thread exists does nothing; after stop() has joined it, a new one can
    // start.
    if (thread.joinable())
        return;
    // Set before the thread exists, so that a stop right after start always ends it.
    running = true;
    thread = std::thread([this] { run(); });
}

void TcpMessageReader::stop() {
    {
        // The flag changes under the mutex that pause() waits with; otherwise the reader could
        // test it, miss the notification and sleep out its whole delay.
        std::lock_guard lock(_waitMutex);
        running = false;
    }
    _wake.notify_all();
    {
        std::lock_guard lock(_socketMutex);
        if (socket) {
            try {
                // Shutdown makes a blocked receive return but leaves the descriptor valid for the
                // reader, which may still be using it; closing waits until after the join. A
                // socket not yet connected may throw here, and connect() then sees the flag at its
                // next step.
                socket->shutdown();
            } catch (const Poco::Exception&) {
            }
        }
    }
    // The reader thread cannot join itself, so stop() must come from another thread.
    if (thread.joinable())
        thread.join();
    // When connect() gives up because of a stop, run() leaves its loop without closing, and the
    // socket is closed here.
    closeSocket();
}

void TcpMessageReader::closeSocket() {
    std::lock_guard lock(_socketMutex);
    if (!socket)
        return;
    try {
        socket->close();
    } catch (const Poco::Exception&) {
    }
    socket.reset();
}

void TcpMessageReader::fault(const char* text) {
    // The first fault of a stretch is logged with its text; later ones are only counted, and the
    // count is repeated at intervals of a minute.
    if (_faults.occur()) {
        if (_logger.error())
            _logger.error(fmt::format("exception thrown: {}", text));
    } else if (_faults.remind(std::chrono::minutes(1)) && _logger.notice()) {
        _logger.notice(fmt::format("{} faults in the module's correction output since the first was logged, still "
                                   "going on",
                                   _faults.count()));
    }
}

void TcpMessageReader::endFaults(bool now) {
    // One alone was said in full by its own line.
    const std::uint64_t n = now ? _faults.finish() : _faults.end();
    if (n > 1 && _logger.notice())
        _logger.notice(fmt::format("{} faults in the module's correction output since the first was logged", n));
}

void TcpMessageReader::linkEnded() {
    std::uint64_t before = 0;
    if (_linkEnds.occurEvent(before)) {
        // The total of the stretch before comes first, so that the log stays in order.
        sayLinkEnds(before, "");
        if (_logger.error())
            _logger.error("exception thrown: read error");
    } else if (_linkEnds.remind(std::chrono::minutes(1))) {
        sayLinkEnds(_linkEnds.count(), ", still going on");
    }
}

void TcpMessageReader::sayLinkEnds(std::uint64_t n, const char* more) {
    // One alone was said in full by its own line.
    if (n > 1 && _logger.notice())
        _logger.notice(fmt::format(
            "{} links of the module's correction output ended since the first was logged{}", n, more));
}

void TcpMessageReader::logState(int priority, const std::string& line) {
    // Only the line before is compared, so two alternating states are both logged each time. The
    // line is remembered even when the level suppresses it.
    if (line == _lastState)
        return;
    _lastState = line;
    // Poco numbers the more severe priorities lower, so a message passes when the level is at or
    // above its number.
    if (_logger.getLevel() >= priority)
        _logger.log(Poco::Message(_logger.name(), line, Poco::Message::Priority(priority)));
}

bool TcpMessageReader::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(_waitMutex);
    // The predicate covers a stop that came before the wait and wake-ups without a cause.
    _wake.wait_for(lock, delay, [this] { return !running; });
    return running;
}

// Connects in short steps so that a stop never waits for an unreachable module.
bool TcpMessageReader::connect(Poco::Net::StreamSocket& s) {
    const Poco::Net::SocketAddress address(host, port);
    s.connectNB(address);
    zek::net::closeOnExec(s);
    const auto deadline = std::chrono::steady_clock::now() + _connectTimeout;
    while (running) {
        // Each step lasts at most 100 ms, which bounds how long a stop waits here.
        if (s.poll(Poco::Timespan(0, 100000),
                   Poco::Net::Socket::SELECT_WRITE | Poco::Net::Socket::SELECT_ERROR)) {
            // A failed attempt also makes the socket writable, so only the socket's error code
            // tells success from refusal.
            if (const int error = s.impl()->socketError(); error != 0) {
                throw Poco::Net::ConnectionRefusedException(address.toString(), error);
            }
            // The reading loop relies on receives that block; connectNB left the socket
            // non-blocking.
            s.setBlocking(true);
            // Corrections from another account's socket would pass for the module's.
            zek::net::requireOwnPeer(s, "the module's correction output");
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw Poco::TimeoutException("connect time-out");
    }
    // Reached only through a stop; failures leave by exception, so the caller can tell the two
    // apart.
    return false;
}

bool TcpMessageReader::readConnection(Poco::Net::StreamSocket& s) {
    framer.restart();
    // The framer outlives the links and its count runs on, so a good frame shows as a change from
    // this value.
    const auto framesBefore = framer.counters().frames;
    // Told once a connection: the line does not change while it lasts.
    bool receiving = false;
    while (running) {
        int n = 0;
        try {
            unsigned char* to = framer.space();  // makes the room that spaceSize reports
            n = s.receiveBytes(to, static_cast<int>(framer.spaceSize()));
        } catch (const Poco::Exception&) {
            n = 0;  // reset, or the keep-alive found the link dead
        }
        if (n <= 0)
            break;
        framer.commit(static_cast<std::size_t>(n));
        std::lock_guard lock(_countersMutex);
        // Other threads get this copy, as the framer itself is used without a lock by the reader
        // thread.
        _counters.framing = framer.counters();
        if (!receiving && _counters.framing.frames != framesBefore) {
            receiving = true;
            logState(Poco::Message::PRIO_INFORMATION, fmt::format("receiving corrections from {}:{}", host, port));
        }
    }
    endFaults(true);
    return framer.counters().frames != framesBefore;
}

void TcpMessageReader::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    if (host.empty() || port == 0) {
        _logger.warning("no address or port of the module's correction output is configured; not reading it");
        // Keeps the thread parked until stop() wakes it instead of trying a useless address.
        pause(std::chrono::hours(24 * 365));
        return;
    }
    auto delay = _firstDelay;
    while (running) {
        bool goodFrame = false;
        try {
            auto s = std::make_shared<Poco::Net::StreamSocket>();
            {
                std::lock_guard lock(_socketMutex);
                // Published before connecting, so that stop() can reach the socket from the first
                // moment; the local share keeps it alive meanwhile.
                socket = s;
            }
            if (!connect(*s))
                break;
            keepAlive(*s);
            {
                std::lock_guard lock(_countersMutex);
                ++_counters.connections;
            }
            if (_logger.debug())
                _logger.debug(fmt::format("connected to {}:{}", host, port));
            goodFrame = readConnection(*s);
            if (goodFrame) {
                // Forgets the "receiving" line, so that the next link that works is logged again.
                _lastState.clear();
                linkEnded();
            } else {
                logState(
                    Poco::Message::PRIO_WARNING,
                    fmt::format("the module's correction output {}:{} ended the connection before a frame",
                                host, port));
            }
        } catch (const Poco::Exception& e) {
            {
                std::lock_guard lock(_countersMutex);
                ++_counters.failedConnects;
            }
            // An exception during a stop is a result of the shutdown, so it is counted but not
            // logged.
            if (running) {
                logState(Poco::Message::PRIO_ERROR,
                         fmt::format("cannot connect to the module's correction output {}:{}: {}", host, port,
                                     e.displayText()));
            }
        }
        closeSocket();
        if (goodFrame) {
            delay = _firstDelay;  // the link worked: try again at once
            continue;
        }
        {
            std::lock_guard lock(_countersMutex);
            _counters.retryDelay = delay;
        }
        if (!pause(delay))
            break;
        // With the default delays the pauses are 1, 2, 4, 8, 16 and then 30 s, until a link
        // delivers a frame and resets them.
        delay = std::min(delay * 2, _lastDelay);
    }
    sayLinkEnds(_linkEnds.finish(), "");
}
