#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "util/QueueBound.h"

namespace Poco {
class Logger;
}

namespace connections {

// Who a write to a port comes from, which decides what the port's bound does with it.
enum class OutputKind {
    Stream,    // a subscribed message, a copy from another port, anything else
    Reply,     // written on the port's own input thread: the answer to the client's command
    Transfer,  // the data-transfer relay's bytes, which waited for room before they came
};

// The bound in bytes of one port's output whose medium may be slow or stall (a host that does not
// read, a line that flow control holds): beyond it messages are dropped whole and said once a
// stretch. A reply may pass the bound while the queue holds no more than it, so a client that
// reads slowly still gets its answers, after what came before them; the relay of a transfer
// waits for room, so a transfer loses no byte.
class OutputBound {
  public:
    // A transfer to a client that takes nothing for this long ends, saying so.
    static std::chrono::milliseconds& relayStall();

    OutputBound(std::string owner, std::size_t limit, std::string why)
        : _bound(std::move(owner), limit, std::move(why)) {}

    // The calling thread reads `port`'s input, so its writes to the port are replies.
    static void markInputThread(const void* port);
    // The kind of a write to `port` made on the calling thread.
    static OutputKind kindOf(const void* port);

    void setLimit(std::uint64_t limit) { _bound.setLimit(limit); }
    std::size_t limit() const { return _bound.limit(); }
    std::size_t held() const { return _bound.held(); }

    // Counts a message in; false when it is dropped, which is then said (once a stretch).
    bool admit(std::size_t bytes, OutputKind kind, Poco::Logger* logger);
    // A message admitted with `bytes` has been written or dropped.
    void release(std::size_t bytes, Poco::Logger* logger);
    // Says the count of a stretch of drops still open (the port goes away).
    void finish(Poco::Logger* logger) { _bound.finish(logger); }

    // The relay, before it passes `bytes` more of a transfer to the port: waits while a part of
    // the bound is taken. False when the transfer must end: the client took nothing for the stall
    // limit (`why` then holds the line that tells it), `ended` says so, or the waits were stopped.
    // Marks the calling thread as `port`'s relay.
    bool waitForRoom(const void* port, std::size_t bytes, std::string& why,
                     const std::function<bool()>& ended);
    // Ends every wait for room, now and later: the port goes away.
    void stopWaits();
    // A waiting relay looks again at once (its `ended` may have turned true).
    void wake();

  private:
    QueueBound _bound;
    std::mutex _roomMutex;
    std::condition_variable _room;
    std::atomic<int> _waiting{0};
    std::atomic<std::uint64_t> _released{0};
    bool _stopped = false;
};

// A port's output queue with a writer thread of its own, so that a medium that waits holds up
// only its own port, never the thread that hands every port its messages. Messages go out whole
// and in the order they came; the writer starts with the first message.
class OutputQueue {
  public:
    // Puts one message on the medium; it may wait as long as the medium does.
    using Sink = std::function<void(const std::string&)>;

    OutputQueue(std::string owner, std::size_t limit, std::string why, Poco::Logger& logger,
                std::string threadName, Sink sink);
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // False when the message was dropped (beyond the bound, or the writer stopped).
    bool push(const std::string& text, OutputKind kind);
    // Drops what waits (the medium closed); the message being written stays the writer's.
    void clear();
    // Ends the writer after the message it is writing, whose sink must return (close the medium
    // first); what waits is dropped. For good.
    void stop();
    OutputBound& bound() { return _bound; }
    const OutputBound& bound() const { return _bound; }
    // A writer that could not be started is tried again after this at the soonest, not at every
    // message: while no thread can start, a stream of messages costs one try a stretch.
    static std::chrono::milliseconds& startRetry();

  private:
    void run();

    OutputBound _bound;
    Poco::Logger& _logger;
    const std::string _threadName;
    const Sink _sink;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<std::string> _queue;
    bool _stopping = false;
    std::thread _writer;
    std::optional<std::chrono::steady_clock::time_point> _failedStart;
};

}  // namespace connections
