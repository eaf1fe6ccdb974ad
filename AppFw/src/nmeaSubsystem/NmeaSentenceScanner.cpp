/*
 * Cuts a byte stream into NMEA sentences with a four-state machine: hunt for '$', collect the body
 * up to '*', take two checksum digits, then the line end. State and partial text live in the
 * object, so a sentence may be spread over several feed calls. Checked sentences are moved to the
 * sink, and those with a wrong checksum go to the reject callback; both run inside feed.
 */
#include "nmeaSubsystem/NmeaSentenceScanner.h"

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}

bool NmeaSentenceScanner::verifyChecksum(const char* buffer, unsigned length) {
    if (length < 3)
        return false;
    unsigned char cs = 0;
    // Skips the '$' and stops before the '*': for "$AB*hh", of length 6, it covers indices 1 and
    // 2.
    for (unsigned i = 1; i + 3 < length; ++i)
        cs ^= static_cast<unsigned char>(buffer[i]);
    // Upper case only: the module never writes lower-case digits.
    return buffer[length - 2] == kHex[cs >> 4] && buffer[length - 1] == kHex[cs & 0xF];
}

// The counters are kept, so they run on across reconnections.
void NmeaSentenceScanner::reset() {
    _state = State::Hunt;
    _text.clear();
    _count = 0;
}

void NmeaSentenceScanner::startSentence() {
    _text.assign(1, '$');
    _count = 0;
    _state = State::Body;
}

void NmeaSentenceScanner::feed(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = data[i];
        switch (_state) {
            case State::Hunt:
                if (c == '$')
                    startSentence();
                break;
            case State::Body:
                if (c == '$') {
                    startSentence();
                    break;
                }
                _text.push_back(c);
                // The '*' is counted as well, and the limit is tested first: a '*' as byte 1024
                // still drops the sentence.
                if (++_count > kMaxBody) {
                    ++_counters.overlong;
                    reset();
                } else if (c == '*') {
                    _count = 0;
                    _state = State::Digits;
                }
                break;
            case State::Digits:
                if (c == '$') {  // a sentence cut short
                    startSentence();
                    break;
                }
                _text.push_back(c);
                if (++_count == 2) {
                    // The text ends exactly at the second digit here, as verifyChecksum needs;
                    // line-end bytes are appended only later.
                    if (!verifyChecksum(_text.data(), static_cast<unsigned>(_text.size()))) {
                        ++_counters.badChecksum;
                        _onBadChecksum(_text);
                        reset();
                    } else {
                        _count = 0;
                        _state = State::Tail;
                    }
                }
                break;
            case State::Tail:
                if (c == '$') {  // no line end: deliver, and this '$' opens the next sentence
                    ++_counters.accepted;
                    _sink(std::move(_text));
                    startSentence();
                    break;
                }
                _text.push_back(c);
                // CR LF ends at the LF; without an LF, the second byte closes the sentence and
                // stays in its text.
                if (c == '\n' || ++_count == kMaxTail) {
                    ++_counters.accepted;
                    _sink(std::move(_text));
                    reset();
                }
                break;
        }
    }
}
