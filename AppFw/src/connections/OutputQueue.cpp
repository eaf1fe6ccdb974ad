/*
 * Carries a port's output from the calling threads to one writer thread and keeps count of the
 * bytes under way. push admits a message by its kind and queues it under _mutex; run takes it out,
 * calls the sink and then releases the same number of bytes. Every admitted count has to be
 * released once, whether by run, clear, stop or push itself, or the bound would fill up for good.
 * Each release also lets a relay that sleeps in waitForRoom look again at the bytes held.
 */
#include "connections/OutputQueue.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "util/ClientThread.h"

namespace connections {
namespace {

// The port whose input the calling thread reads, and the port whose transfer it relays.
thread_local const void* inputOf = nullptr;
thread_local const void* relayOf = nullptr;

// A relay's wait looks again this often, whatever wakes it.
constexpr std::chrono::milliseconds kRoomSlice{100};

}  // namespace

std::chrono::milliseconds& OutputBound::relayStall() {
    static std::chrono::milliseconds stall{60000};
    return stall;
}

void OutputBound::markInputThread(const void* port) {
    inputOf = port;
}

OutputKind OutputBound::kindOf(const void* port) {
    // The relay mark is looked at first, so a thread that is both reader and relay of a port
    // writes as Transfer.
    if (port != nullptr && relayOf == port)
        return OutputKind::Transfer;
    if (port != nullptr && inputOf == port)
        return OutputKind::Reply;
    return OutputKind::Stream;
}

bool OutputBound::admit(std::size_t bytes, OutputKind kind, Poco::Logger* logger) {
    bool admitted = true;
    switch (kind) {
        case OutputKind::Transfer:
            // No verdict is asked for here, so `admitted` stays true: these bytes did their
            // waiting in waitForRoom.
            _bound.force(bytes);
            break;
        case OutputKind::Reply:
            admitted = _bound.admitPast(bytes);
            break;
        case OutputKind::Stream:
            admitted = _bound.admit(bytes);
            break;
    }
    if (!admitted)
        _bound.dropped(bytes, logger);
    return admitted;
}

void OutputBound::release(std::size_t bytes, Poco::Logger* logger) {
    _bound.release(bytes);
    // This total only grows, so waitForRoom sees progress even when new messages have filled the
    // freed room again.
    _released.fetch_add(bytes);
    _bound.settle(logger);
    if (_waiting.load() > 0)
        wake();
}

void OutputBound::wake() {
    // Under the lock, so that a relay between its look and its wait does not miss it.
    std::lock_guard<std::mutex> g(_roomMutex);
    _room.notify_all();
}

bool OutputBound::waitForRoom(const void* port, std::size_t bytes, std::string& why,
                              const std::function<bool()>& ended) {
    // Set before any wait, so that the writes this thread makes to the port afterwards count as
    // Transfer in kindOf.
    relayOf = port;
    // A quarter of the bound for the transfer: the rest stays for the replies around it.
    const std::size_t room = limit() / 4;
    // With a limit of 65536 the room is 16384: 15000 held and a cost of 2000 make 17000, so the
    // relay waits, while 14000 held lets it pass. With nothing held any size passes, otherwise a
    // chunk larger than the room would wait until the stall limit.
    const auto over = [&] {
        const std::size_t held = _bound.held();
        return held > 0 && held + QueueBound::cost(bytes) > room;
    };
    const auto done = [&] { return _stopped || (ended && ended()); };
    std::unique_lock<std::mutex> lock(_roomMutex);
    _waiting.fetch_add(1);
    std::uint64_t seen = _released.load();
    auto moved = std::chrono::steady_clock::now();
    bool stalled = false;
    while (!done() && over()) {
        _room.wait_for(lock, kRoomSlice);
        const auto now = std::chrono::steady_clock::now();
        // Any release restarts the stall clock, so a slow client that takes one message now and
        // then keeps its transfer.
        if (const std::uint64_t released = _released.load(); released != seen) {
            seen = released;
            moved = now;
        } else if (now - moved >= relayStall()) {
            stalled = true;
            break;
        }
    }
    _waiting.fetch_sub(1);
    if (stalled) {
        // The cast cuts off fractions: a stall of 1500 ms is told as 1 s.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(relayStall()).count();
        why = fmt::format("ERROR: transfer stopped: the client took no data for {} s\r\n", seconds);
        return false;
    }
    // A false from here leaves `why` as it was: the transfer ended or the waits were stopped.
    return !done();
}

void OutputBound::stopWaits() {
    std::lock_guard<std::mutex> g(_roomMutex);
    _stopped = true;
    _room.notify_all();
}

std::chrono::milliseconds& OutputQueue::startRetry() {
    static std::chrono::milliseconds retry{1000};
    return retry;
}

OutputQueue::OutputQueue(std::string owner, std::size_t limit, std::string why, Poco::Logger& logger,
                         std::string threadName, Sink sink)
    : _bound(std::move(owner), limit, std::move(why)),
      _logger(logger),
      _threadName(std::move(threadName)),
      _sink(std::move(sink)) {}

OutputQueue::~OutputQueue() {
    stop();
}

bool OutputQueue::push(const std::string& text, OutputKind kind) {
    if (!_bound.admit(text.size(), kind, &_logger))
        return false;
    {
        std::lock_guard<std::mutex> g(_mutex);
        // Without a writer the message is dropped (said once a stretch); a message after the retry
        // time tries again.
        if (!_stopping && !_writer.joinable()) {
            const auto now = std::chrono::steady_clock::now();
            // If a start fails at 0 ms and the retry time is 1000 ms, a message at 400 ms is
            // dropped without a try and one at 1000 ms tries again.
            const bool due = !_failedStart || now - *_failedStart >= startRetry();
            if (due && !util::startClientThread(
                           _writer, [this] { run(); }, _logger, _threadName))
                _failedStart = now;
        }
        if (!_stopping && _writer.joinable()) {
            _queue.push_back(text);
            _wake.notify_one();
            return true;
        }
    }
    // The bytes were admitted above but nothing was queued, so they are counted out again.
    _bound.release(text.size(), nullptr);
    return false;
}

void OutputQueue::clear() {
    std::deque<std::string> dropped;
    {
        std::lock_guard<std::mutex> g(_mutex);
        dropped.swap(_queue);
    }
    for (const std::string& message : dropped)
        _bound.release(message.size(), &_logger);
}

void OutputQueue::stop() {
    _bound.stopWaits();
    std::deque<std::string> dropped;
    {
        std::lock_guard<std::mutex> g(_mutex);
        // A later call, such as the destructor's after an explicit stop, finds the writer joined
        // and has nothing left to do.
        if (_stopping && !_writer.joinable())
            return;
        _stopping = true;
        dropped.swap(_queue);
        _wake.notify_all();
    }
    // _mutex is free during the join because run must lock it again to see _stopping. A thread
    // cannot join itself, so a stop made from the sink leaves the join to a later call.
    if (_writer.joinable() && _writer.get_id() != std::this_thread::get_id())
        _writer.join();
    for (const std::string& message : dropped)
        _bound.release(message.size(), nullptr);
    _bound.finish(&_logger);
}

void OutputQueue::run() {
    DebugLogger::getInstance().setAndLogThreadName(_threadName, __FILE__, __LINE__);
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stopping || !_queue.empty(); });
        if (_stopping)
            return;
        std::string message = std::move(_queue.front());
        _queue.pop_front();
        // The sink runs unlocked, so push and clear go on while the medium stalls.
        lock.unlock();
        try {
            // An exception that left the thread function would end the program; here it costs one
            // message.
            _sink(message);
        } catch (const std::exception& e) {
            _logger.error(fmt::format("{}: write failed: {}", _threadName, e.what()));
        } catch (...) {
            _logger.error(_threadName + ": write failed");
        }
        const std::size_t size = message.size();
        // Frees the text before its bytes are released, so the count does not fall while the
        // memory is still in use.
        std::string().swap(message);
        _bound.release(size, &_logger);
        lock.lock();
    }
}

}  // namespace connections
