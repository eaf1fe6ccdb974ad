/*
 * Receives the NMEA byte stream on a thread of its own, has a scanner cut it into sentences, and
 * puts the good ones in a queue shared with the consumer. A failed connect or read ends in the
 * same place: the socket is closed, the thread waits, and the next attempt follows with a longer
 * wait. The controlling thread calls start() and stop(); it reaches the reader through the running
 * flag, the wake event and the socket guarded by the mutex.
 */
#include "nmeaSubsystem/NmeaMessageReader.h"

#include <algorithm>

#include <Poco/Logger.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "nmeaSubsystem/NmeaSentenceScanner.h"
#include "notification/NmeaMsgNotification.h"
#include "util/NetUtils.h"

NmeaMessageReader::NmeaMessageReader(std::shared_ptr<Poco::NotificationQueue> queue)
    : _queue(std::move(queue)),
      _thread("NmeaMessageReader"),
      _logger(DebugLogger::getInstance().getLogger("NmeaMessageReader")),
      _wake(Poco::Event::EVENT_AUTORESET) {
    if (_logger.trace())
        _logger.trace("NmeaMessageReader");
}

// The thread runs on this object, so it must be joined before the members go.
NmeaMessageReader::~NmeaMessageReader() {
    stop();
}

bool NmeaMessageReader::verifyChecksum(const char* buffer, unsigned length) {
    return NmeaSentenceScanner::verifyChecksum(buffer, length);
}

// The delays are plain fields that the reader thread uses without a lock, so set them before
// start(). A last delay below the first is raised to it: 500 and 200 give a constant 500 ms.
void NmeaMessageReader::setReconnectDelays(std::chrono::milliseconds first, std::chrono::milliseconds last) {
    _firstDelay = first;
    _lastDelay = std::max(first, last);
}

// Each value is loaded on its own, so the set need not belong to one single moment.
NmeaMessageReader::Counters NmeaMessageReader::counters() const {
    return {_accepted.load(), _badChecksum.load(), _overlong.load(), _queueDrops.load(), _reconnects.load()};
}

void NmeaMessageReader::start() {
    if (_thread.isRunning())
        return;
    // Set before the thread starts, else run() could find it false and end at once.
    _running = true;
    _thread.setName("NmeaMessageReader");
    _thread.start(*this);
}

void NmeaMessageReader::stop() {
    if (!_thread.isRunning())
        return;
    // The flag goes first: a reader released by the event or by the shutdown must already see that
    // it has to end.
    _running = false;
    _wake.set();
    interruptSocket();
    _thread.join();
}

// From the controlling thread: unblocks a receive waiting on the reader thread. The reader
// thread alone closes the socket, so its descriptor is never reused under a pending call.
void NmeaMessageReader::interruptSocket() {
    std::lock_guard lock(_socketMutex);
    if (!_socket)
        return;
    try {
        _socket->shutdown();
    } catch (const Poco::Exception& e) {
        _logger.error("NmeaMessageReader::stop - Error closing socket: " + e.displayText());
    } catch (...) {
        _logger.error("NmeaMessageReader::stop - Unknown Error closing socket: ");
    }
}

// Closing and clearing under the lock means interruptSocket() finds either a socket that is still
// open or none.
void NmeaMessageReader::closeSocket() {
    std::lock_guard lock(_socketMutex);
    if (!_socket)
        return;
    try {
        _socket->close();
    } catch (const Poco::Exception&) {
    }
    _socket.reset();
}

// Connects in short steps so that a stop never waits for an unreachable module's time-out.
bool NmeaMessageReader::connectWhileRunning(Poco::Net::StreamSocket& socket,
                                            const Poco::Net::SocketAddress& address) {
    // Returns at once; the loop below waits for the outcome. False means stopped, while a failed
    // connection is reported by an exception, so run() can tell leaving from retrying.
    socket.connectNB(address);
    zek::net::closeOnExec(socket);
    const Poco::Timespan step(0, 100000);
    for (int waited = 0; _running; ++waited) {
        if (socket.poll(step, Poco::Net::Socket::SELECT_WRITE | Poco::Net::Socket::SELECT_ERROR)) {
            // A refused connection also ends the poll, so the pending socket error decides between
            // success and failure.
            const int error = socket.impl()->socketError();
            if (error != 0)
                throw Poco::Net::ConnectionRefusedException(address.toString());
            // run() relies on a receive that blocks until data comes.
            socket.setBlocking(true);
            // Sentences from another account's socket would pass for the module's.
            zek::net::requireOwnPeer(socket, "the module's NMEA stream");
            return _running;
        }
        // The check follows the poll, so the 51st empty step gives up, after about 5.1 seconds.
        if (waited >= 50)
            throw Poco::TimeoutException("connecting to " + address.toString());
    }
    return false;
}

// The event cuts the delay short on a stop. It stays signalled until a wait takes it, so a stop
// just before the wait is not missed.
bool NmeaMessageReader::waitWhileRunning(std::chrono::milliseconds delay) {
    if (_running)
        _wake.tryWait(static_cast<long>(delay.count()));
    return _running;
}

void NmeaMessageReader::enqueue(std::string&& sentence) {
    if (_logger.trace())
        _logger.trace(sentence);
    // The publisher normally keeps up; if it stalls, the oldest sentences go first.
    while (_queue->size() >= static_cast<int>(kQueueBound)) {
        // The dequeued pointer is owned here and must be released. It is null when the consumer
        // emptied the queue after the size was read.
        Poco::Notification* oldest = _queue->dequeueNotification();
        if (!oldest)
            break;
        oldest->release();
        // Logs drops 1, 101, 201 and so on.
        if (++_queueDrops % 100 == 1)
            _logger.warning(fmt::format("NmeaMessageReader: queue full, {} sentences dropped so far",
                                        _queueDrops.load()));
    }
    _queue->enqueueNotification(new NmeaMsgNotification(std::move(sentence), Poco::Timestamp()));
    const int size = _queue->size();
    // Twelve waiting sentences begin a stretch above the level; eleven or fewer end it.
    if (size > static_cast<int>(kQueueWarning)) {
        if (_queueAbove.occur())
            _logger.warning(fmt::format("NmeaMessageReader: queueSize = {}", size));
    } else if (const auto above = _queueAbove.end(); above > 0) {
        _logger.notice(fmt::format("NmeaMessageReader: queueSize = {} (after {} sentences above {})", size,
                                   above, kQueueWarning));
    }
}

void NmeaMessageReader::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    auto& config = ConfigUtil::getInstance();
    std::string address;
    int port = 28786;
    bool present = true;
    config.getString("mosaic_config.IP", address);
    config.getInt("mosaic_config.NMEA_port.number", port);
    config.getBool("mosaic_config.mosaic_present", present);

    if (!present) {
        // Without a module the thread idles until stop(), so it still counts as running.
        while (waitWhileRunning(std::chrono::milliseconds(1000))) {
        }
        return;
    }

    NmeaSentenceScanner scanner(
        [this](std::string&& s) { enqueue(std::move(s)); },
        [this](const std::string&) {
            std::uint64_t before = 0;
            if (_badChecksums.occurEvent(before))
                _logger.critical(fmt::format(
                    "NmeaMessageReader failed CheckSum. Message Skipped{}",
                    before > 1 ? fmt::format(" ({} in the stretch before this one)", before) : ""));
        });
    auto delay = _firstDelay;
    char buffer[1024];
    while (_running) {
        try {
            auto socket = std::make_shared<Poco::Net::StreamSocket>();
            {
                // Made known before connecting, so that a stop can reach the socket from then on.
                std::lock_guard lock(_socketMutex);
                _socket = socket;
            }
            if (!connectWhileRunning(*socket,
                                     Poco::Net::SocketAddress(address, static_cast<std::uint16_t>(port))))
                break;
            // The start of a sentence cut off by a lost link must not run into the first bytes of
            // the new one.
            scanner.reset();
            while (_running) {
                const int n = socket->receiveBytes(buffer, sizeof buffer);
                // Zero means the stream has ended, either by the peer or by our own shutdown in
                // stop(); the flag tells which. The exception leads to the reconnect path below.
                if (n <= 0) {
                    if (!_running) {
                        _logger.critical("Critical: exiting read NMEA socket");
                        break;
                    }
                    _logger.fatal("Fatal Error: failed to read NMEA socket");
                    throw Poco::Net::NetException("Fatal Error: failed to read NMEA socket");
                }
                delay = _firstDelay;  // the link works: start the back-off afresh next time
                scanner.feed(buffer, static_cast<std::size_t>(n));
                // The scanner's own counters belong to this thread; the atomic copies are what
                // counters() reads from others.
                const auto& c = scanner.counters();
                _accepted = c.accepted;
                _badChecksum = c.badChecksum;
                _overlong = c.overlong;
            }
        } catch (const Poco::Exception& e) {
            if (_running) {
                _logger.fatal("NmeaMessageReader::run() socket read failure");
                _logger.fatal("NmeaMessageReader::run " + e.displayText());
            }
        }
        closeSocket();
        if (!waitWhileRunning(delay))
            break;
        _logger.warning(fmt::format("NmeaMessageReader: reconnecting to {}:{}", address, port));
        ++_reconnects;
        // With the default delays the waits are 1, 2, 4, 8, 16 and then 30 seconds, until received
        // data sets the delay back.
        delay = std::min(delay * 2, _lastDelay);
    }
    // Needed for the exit from a stopped connect, which skips the close inside the loop.
    closeSocket();
}
