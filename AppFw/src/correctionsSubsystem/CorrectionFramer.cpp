#include "correctionsSubsystem/CorrectionFramer.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "correctionsSubsystem/cmr/NotificationPublisher.h"
#include "correctionsSubsystem/rtcm3/Checksum.h"
#include "notification/OutputBurst.h"

namespace {
constexpr const char* kSpaceMark = "RTCMv2::Decoder::decodeWord(): Wrong space-mark sequence";
}

unsigned char* CorrectionFramer::space() {
    if (_start > 0) {
        std::memmove(_buffer, _buffer + _start, _end - _start);
        _end -= _start;
        _start = 0;
    }
    return _buffer + _end;
}

void CorrectionFramer::commit(std::size_t size) {
    _end += size;
    // The ports' writers wake once for the frames of one read.
    notification::OutputBurst burst;
    process();
}

void CorrectionFramer::feed(const void* data, std::size_t size) {
    const auto* in = static_cast<const unsigned char*>(data);
    while (size > 0) {
        unsigned char* to = space();
        const std::size_t n = std::min(size, spaceSize());
        std::memcpy(to, in, n);
        in += n;
        size -= n;
        commit(n);
    }
}

void CorrectionFramer::restart() {
    _start = _end = 0;
    _havePrevious = false;
    _inBadRun = false;
}

void CorrectionFramer::deliver(void (Sink::*to)(std::string&), const unsigned char* data, std::size_t size) {
    ++_counters.frames;
    _inBadRun = false;
    try {
        _frame.assign(reinterpret_cast<const char*>(data), size);
        (_sink.*to)(_frame);
    } catch (const std::exception& e) {
        ++_counters.sinkFaults;
        _sink.fault(e.what());
    }
}

void CorrectionFramer::process() {
    while (_start < _end) {
        const unsigned char* p = _buffer + _start;
        const std::size_t avail = _end - _start;
        std::size_t used = 0;
        const char* fault = nullptr;
        Step step;
        if (*p == 0xD3) {
            step = tryRtcm3(p, avail, used, fault);
        } else if (*p == 0x02) {
            step = tryCmr(p, avail, used, fault);
        } else if (*p >= 0x40 && *p <= 0x7F) {
            step = tryRtcm2(p, avail, used, fault);
        } else {
            step = Step::Bad;
            fault = kSpaceMark;  // what the word decoder says of such a first byte
        }
        if (step == Step::More)
            return;
        if (step == Step::Bad) {
            used = 1;
            ++_counters.badBytes;
            if (!_inBadRun) {
                _inBadRun = true;
                ++_counters.badRuns;
                _sink.fault(fault);
            }
        }
        _previous = p[used - 1];
        _havePrevious = true;
        _start += used;
    }
}

CorrectionFramer::Step CorrectionFramer::tryRtcm3(const unsigned char* p, std::size_t avail,
                                                  std::size_t& used, const char*& fault) {
    if (avail < 3)
        return Step::More;
    if (p[1] & 0xFC) {
        fault = "[RTCMv3] invalid header";
        return Step::Bad;
    }
    const std::size_t length = (std::size_t{p[1] & 3u} << 8) | p[2];
    if (avail < length + 6)
        return Step::More;
    const unsigned crc = (unsigned{p[length + 3]} << 16) | (unsigned{p[length + 4]} << 8) | p[length + 5];
    if (crc != RTCMv3::checksum(p, static_cast<unsigned>(length + 3))) {
        fault = "[RTCMv3] invalid checksum";
        return Step::Bad;
    }
    used = length + 6;
    deliver(&Sink::rtcm3, p, used);
    return Step::Frame;
}

CorrectionFramer::Step CorrectionFramer::tryCmr(const unsigned char* p, std::size_t avail, std::size_t& used,
                                                const char*& fault) {
    if (avail < 4)
        return Step::More;
    if (p[1] != 0 || p[2] != 0x93) {
        fault = "[CMR] invalid header";
        return Step::Bad;
    }
    const std::size_t length = p[3];
    if (avail < length + 6)
        return Step::More;
    if (p[length + 5] != 0x03) {
        fault = "[CMR] invalid tail";
        return Step::Bad;
    }
    if (CMR::checksum(p + 1, static_cast<unsigned>(length + 3)) != p[length + 4]) {
        fault = "[CMR] invalid checksum";
        return Step::Bad;
    }
    used = length + 6;
    deliver(&Sink::cmr, p, used);
    return Step::Frame;
}

CorrectionFramer::Step CorrectionFramer::tryRtcm2(const unsigned char* p, std::size_t avail,
                                                  std::size_t& used, const char*& fault) {
    if (avail < 10)
        return Step::More;
    // Decoded on a copy: the word chain moves on only with a whole good frame.
    RTCMv2::Decoder decoder = _rtcm2;
    decoder.unsync();
    if (_havePrevious)
        decoder.followByte(_previous);
    unsigned char* out = _rtcm2Data;
    if ((fault = decoder.tryDecodeWord(p, out)) || (fault = decoder.tryDecodeWord(p + 5, out + 3)))
        return Step::Bad;
    if (out[0] != 0x66) {
        fault = "[RTCMv2] invalid header";
        return Step::Bad;
    }
    const std::size_t words = out[5] >> 3;
    if (avail < 10 + 5 * words)
        return Step::More;
    for (std::size_t w = 0; w < words; ++w) {
        if ((fault = decoder.tryDecodeWord(p + 10 + 5 * w, out + 6 + 3 * w)))
            return Step::Bad;
    }
    _rtcm2 = decoder;
    used = 10 + 5 * words;
    deliver(&Sink::rtcm2, out, 6 + 3 * words);
    return Step::Frame;
}
