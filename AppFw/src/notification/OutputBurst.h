#pragma once

#include <condition_variable>
#include <memory>

namespace notification {

// The output one thread makes in one go (the messages of one SBF block or NMEA epoch, the frames
// of one read). While a burst is open on a thread, the port writers that it feeds queue what it
// writes without waking their sending threads; each of them is woken once, when the outermost
// burst of the thread closes. A writer's sending thread thus wakes once an epoch, not once a
// message, and its queue order is what the writes made it.
class OutputBurst {
  public:
    OutputBurst();
    ~OutputBurst();
    OutputBurst(const OutputBurst&) = delete;
    OutputBurst& operator=(const OutputBurst&) = delete;

    // For a writer that has just queued output: true when a burst is open on the calling thread,
    // which then notifies `wake` (once, however often it is deferred) as the burst closes; false
    // when the caller must wake its thread itself. A writer that is gone by then is skipped.
    static bool defer(const std::shared_ptr<std::condition_variable>& wake);
};

}  // namespace notification
