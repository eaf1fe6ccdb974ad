#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <fmt/format.h>

#include "util/LogStretch.h"

// A line that the module's stream may cause in every block or epoch (a signal whose satellite has
// no primary signal, a ChannelStatus without satellites): said when a stretch of them begins, then
// only counted; its count is said once blocks or epochs without it have come for the merge time,
// and once a minute while it lasts, so that a module without sky, or a replay running hours of
// epochs through in a minute, costs a few lines. Epochs may come seconds apart, so the merge is
// longer than a second. Its owner's thread only.
class StretchedLine {
  public:
    static constexpr std::chrono::minutes kMerge{1};
    static constexpr std::chrono::minutes kReminder{1};

    StretchedLine(const char* text, Poco::Message::Priority priority) : _text(text), _priority(priority) {}
    // "<text>: <id>", as a line about one kind of block says it.
    StretchedLine(const char* text, Poco::Message::Priority priority, std::uint32_t id)
        : _text(text), _priority(priority), _id(id) {}

    // Where the line would be said.
    void occurs(Poco::Logger& logger) {
        occurs(logger, [this] { return _id ? fmt::format("{}: {}", _text, *_id) : std::string(_text); });
    }
    // The same for a line whose first of a stretch quotes what caused it: `line()` makes that one,
    // only when it is said; the counts quote the text.
    template <class Line>
    void occurs(Poco::Logger& logger, Line&& line) {
        _inEpoch = true;
        if (_stretch.occur()) {
            if (logger.getLevel() >= _priority)
                logger.log(Poco::Message(logger.name(), line(), _priority));
        } else if (_stretch.remind(kReminder)) {
            say(logger, _stretch.count(), ", still going on");
        }
    }

    // A block without the line.
    void absent(Poco::Logger& logger) {
        if (!_stretch.open())
            return;
        if (const std::uint64_t n = _stretch.end(); n > 0)
            say(logger, n, "");
    }

    // At the end of each epoch, for a line an epoch may say several times: one without it is
    // absent().
    void epochDone(Poco::Logger& logger) {
        const bool had = _inEpoch;
        _inEpoch = false;
        if (!had)
            absent(logger);
    }

    bool open() const { return _stretch.open(); }

  private:
    void say(Poco::Logger& logger, std::uint64_t n, const char* more) const {
        // One alone was said in full by its own line.
        if (n < 2 || !logger.notice())
            return;
        // Without the blank lines some texts stand between.
        std::string_view text(_text);
        while (!text.empty() && (text.front() == '\n' || text.front() == ' '))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.remove_suffix(1);
        if (_id)
            logger.notice(fmt::format("{}: {} ({} times since the first was logged{})", text, *_id, n, more));
        else
            logger.notice(fmt::format("{} ({} times since the first was logged{})", text, n, more));
    }

    const char* _text;
    Poco::Message::Priority _priority;
    std::optional<std::uint32_t> _id;
    LogStretch _stretch{nullptr, kMerge};
    bool _inEpoch = false;
};
