#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Splits the module's NMEA byte stream into checked sentences. A sentence runs from '$' to '*',
// two checksum digits and its line end (CR LF or a lone LF); a '$' always starts a new sentence,
// so a missing line end never costs the next sentence.
class NmeaSentenceScanner {
  public:
    // Bytes after '$' up to and including '*'; a longer body is dropped.
    static constexpr std::size_t kMaxBody = 1023;
    // Bytes read after the checksum digits while looking for the LF.
    static constexpr std::size_t kMaxTail = 2;

    struct Counters {
        std::uint64_t accepted = 0;
        std::uint64_t badChecksum = 0;
        std::uint64_t overlong = 0;
    };

    using Sink = std::function<void(std::string&& sentence)>;
    using Reject = std::function<void(const std::string& sentence)>;

    NmeaSentenceScanner(Sink sink, Reject onBadChecksum)
        : _sink(std::move(sink)), _onBadChecksum(std::move(onBadChecksum)) {}

    void feed(const char* data, std::size_t n);
    // Forgets a partial sentence (after a reconnection).
    void reset();
    const Counters& counters() const { return _counters; }

    // True when the two bytes after the '*' (at length - 3) are the checksum of the bytes between
    // the '$' and the '*'.
    static bool verifyChecksum(const char* buffer, unsigned length);

  private:
    enum class State { Hunt, Body, Digits, Tail };
    void startSentence();

    Sink _sink;
    Reject _onBadChecksum;
    State _state = State::Hunt;
    std::string _text;
    std::size_t _count = 0;
    Counters _counters;
};
