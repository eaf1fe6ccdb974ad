#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "util/LogStretch.h"

namespace zek::bluetooth {

// Whole messages dropped from a send queue that a peer does not empty: said when a stretch of
// them begins, counted, and said with the count once none has come for a while (and once a
// minute while they go on), so that a peer stalled for hours costs a few lines. Not locked: the
// queue's lock guards it.
class SendDrops {
  public:
    SendDrops(std::string queue, std::size_t limit, platform::Clock* clock = nullptr)
        : _queue(std::move(queue)), _limit(limit), _stretch(clock, std::chrono::seconds(10)) {}

    std::size_t limit() const { return _limit; }

    void dropped(std::size_t bytes, Poco::Logger& logger) {
        std::uint64_t before = 0;
        const bool begins = _stretch.occurEvent(before);
        if (before > 0)
            say(logger, before, std::exchange(_bytes, 0), "");
        _bytes += bytes;
        if (begins) {
            logger.warning(
                fmt::format("{}: the peer does not take what is sent; messages beyond {} queued bytes "
                            "are dropped whole",
                            _queue, _limit));
        } else if (_stretch.remind(std::chrono::minutes(1))) {
            say(logger, _stretch.count(), _bytes, " so far");
        }
    }

    // Asked as the queue drains or takes a message: the count once the drops have stopped.
    void settle(Poco::Logger& logger) {
        if (const std::uint64_t n = _stretch.quiet())
            say(logger, n, std::exchange(_bytes, 0), "");
    }

  private:
    void say(Poco::Logger& logger, std::uint64_t n, std::uint64_t bytes, const char* sofar) const {
        logger.warning(fmt::format("{}: dropped {} messages ({} bytes){} beyond {} queued bytes", _queue, n,
                                   bytes, sofar, _limit));
    }

    const std::string _queue;
    const std::size_t _limit;
    LogStretch _stretch;
    std::uint64_t _bytes = 0;
};

}  // namespace zek::bluetooth
