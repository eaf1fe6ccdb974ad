#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <fmt/format.h>

#include "util/StretchedLine.h"

// The lines of one converter that the module's blocks may cause at every block: a revision or
// kind this receiver does not know (a module of other firmware), a block too short for its fields,
// counts or lengths that do not add up (a block whose CRC holds by chance). Each is said when a
// stretch of them begins and then only counted (see StretchedLine); the converter's blocks without
// it end the stretch, and its count is said then. A line is told apart by its text's address, so
// each call site gives a literal. Its converter's deliveries only, which come one at a time.
class SbfBlockLines {
  public:
    // Kinds of line one converter keeps apart; more share the last one's count.
    static constexpr std::size_t kLines = 12;

    // A fixed line.
    void occurs(Poco::Logger& logger, Poco::Message::Priority priority, const char* text) {
        line(logger, priority, text).occurs(logger);
    }
    // A line whose first of a stretch quotes the block: `make()` gives it, only when it is said;
    // the counts quote `text`.
    template <class Make>
    void occurs(Poco::Logger& logger, Poco::Message::Priority priority, const char* text, Make&& make) {
        line(logger, priority, text).occurs(logger, std::forward<Make>(make));
    }
    // "<text>: <id>", a block of a number or revision its converter does not take; each id has a
    // stretch of its own.
    void occursWithId(Poco::Logger& logger, Poco::Message::Priority priority, const char* text,
                      std::optional<std::uint16_t> id) {
        line(logger, priority, text, id.value_or(0)).occurs(logger);
    }
    // The same, its first line of a stretch made by `make()` (it names where).
    template <class Make>
    void occursWithId(Poco::Logger& logger, Poco::Message::Priority priority, const char* text,
                      std::optional<std::uint16_t> id, Make&& make) {
        line(logger, priority, text, id.value_or(0)).occurs(logger, std::forward<Make>(make));
    }

    // After each block delivered to the converter: a line it did not say for the block is absent.
    // Costs a test only while no stretch is open.
    void blockDone() {
        if (!_open)
            return;
        _open = false;
        for (std::size_t i = 0; i < _used; ++i) {
            _slots[i].line.epochDone(*_slots[i].logger);
            _open = _open || _slots[i].line.open();
        }
    }

  private:
    static constexpr std::uint32_t kNoId = 0x10000;

    struct Slot {
        const char* text = nullptr;
        std::uint32_t id = kNoId;
        Poco::Logger* logger = nullptr;
        StretchedLine line{"", Poco::Message::PRIO_ERROR};
    };

    StretchedLine& line(Poco::Logger& logger, Poco::Message::Priority priority, const char* text,
                        std::uint32_t id = kNoId) {
        _open = true;
        std::size_t i = 0;
        while (i < _used && (_slots[i].text != text || _slots[i].id != id))
            ++i;
        if (i == _used) {
            if (_used == kLines)
                i = kLines - 1;
            else
                _slots[_used++] =
                    Slot{text, id, &logger,
                         id == kNoId ? StretchedLine(text, priority) : StretchedLine(text, priority, id)};
        }
        _slots[i].logger = &logger;
        return _slots[i].line;
    }

    std::array<Slot, kLines> _slots{};
    std::size_t _used = 0;
    bool _open = false;
};
