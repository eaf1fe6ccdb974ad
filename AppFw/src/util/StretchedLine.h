#pragma once

#include <chrono>
#include <cstdint>

#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <fmt/format.h>

#include "util/LogStretch.h"

// A line that the module's stream may cause in every epoch (a signal whose satellite has no
// primary signal): said when a stretch of epochs with it begins, then only counted; its count is
// said once epochs without it have come for the merge time, and once a minute while it lasts, so
// that a replay running hours of epochs through in a minute costs a few lines. Epochs may come
// seconds apart, so the merge is longer than a second. Its owner's thread only.
class StretchedLine {
  public:
    static constexpr std::chrono::minutes kMerge{1};
    static constexpr std::chrono::minutes kReminder{1};

    StretchedLine(const char* text, Poco::Message::Priority priority) : _text(text), _priority(priority) {}

    // Where the line would be said.
    void occurs(Poco::Logger& logger) {
        _inEpoch = true;
        if (_stretch.occur()) {
            if (logger.getLevel() >= _priority)
                logger.log(Poco::Message(logger.name(), _text, _priority));
        } else if (_stretch.remind(kReminder)) {
            say(logger, _stretch.count(), ", still going on");
        }
    }

    // At the end of each epoch: one without the line goes towards the stretch's end.
    void epochDone(Poco::Logger& logger) {
        const bool had = _inEpoch;
        _inEpoch = false;
        if (had || !_stretch.open())
            return;
        if (const std::uint64_t n = _stretch.end(); n > 0)
            say(logger, n, "");
    }

  private:
    void say(Poco::Logger& logger, std::uint64_t n, const char* more) const {
        // One alone was said in full by its own line.
        if (n > 1 && logger.notice())
            logger.notice(fmt::format("{} ({} times since the first was logged{})", _text, n, more));
    }

    const char* _text;
    Poco::Message::Priority _priority;
    LogStretch _stretch{nullptr, kMerge};
    bool _inEpoch = false;
};
