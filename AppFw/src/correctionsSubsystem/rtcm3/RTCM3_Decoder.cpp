#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "correctionsSubsystem/rtcm3/Rtcm3Records.h"
#include "ephemeris/Crc24q.h"

bool bDispRtcm3 = false;

namespace {

constexpr unsigned char kPreamble = 0xD3;
constexpr int kHeaderPeek = 6;  // 3 header bytes and the first 3 payload bytes
constexpr int kSearchWindow = 64;

std::int64_t nowSeconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000000;
}

}  // namespace

RTCM3_Decoder::RTCM3_Decoder(TimeCounter* timeCounter, RTCM3_Decoder_Client* client)
    : _timeCounter(timeCounter), _client(client), _ssr(std::make_unique<SsrRecords>()) {
    _filter.limit = 20;
    int n = 0;
    _filter.update(1.0, n);
    if (_client != nullptr) {
        _client->updateSettings(_settings);
    }
}

RTCM3_Decoder::~RTCM3_Decoder() = default;

void RTCM3_Decoder::ringClean() {
    _ring.clean();
    _crcBeforeHead = 0;
    _crcAtTail = 0;
}

void RTCM3_Decoder::ringErase(int n) {
    n = std::min(n, _ring.count());
    if (n <= 0) {
        return;
    }
    int last = _ring.head() + n - 1;
    if (last >= kRingSize)
        last -= kRingSize;
    _crcBeforeHead = _runningCrc[last];
    _ring.erase(n);
}

void RTCM3_Decoder::init() {
    ringClean();
    _filter.mean = 0.0;
    _filter.count = 0;
    _filter.limit = 20;
    _quality = 0.0f;
    _frameLength = 0;
    _badFrames = 0;
    _goodFrames = 0;
    _status.time = 0;
    int n = 0;
    // Not stored: the quality stays 0 until the next frame.
    _filter.update(1.0, n);
}

void RTCM3_Decoder::reset(tRcvPort port) {
    init();
    if (_client != nullptr) {
        _client->reset(port);
    }
}

void RTCM3_Decoder::setSettings(const DEC_SETTINGS& settings) {
    _settings = settings;
    if (_client != nullptr) {
        _client->updateSettings(_settings);
    }
}

int RTCM3_Decoder::getDataSize() const {
    return _ring.freeSpace();
}

int RTCM3_Decoder::putData(const unsigned char* data, int length, tRcvPort port) {
    _port = port;
    int slot = (_ring.head() + _ring.count()) % kRingSize;
    const int stored = _ring.put(data, length);
    const std::uint32_t* table = crc24q_table();
    std::uint32_t crc = _crcAtTail;
    for (int i = 0; i < stored; ++i) {
        crc = ((crc << 8) & 0xFFFFFF) ^ table[(data[i] ^ (crc >> 16)) & 0xFF];
        _runningCrc[slot] = crc;
        slot = slot + 1 == kRingSize ? 0 : slot + 1;
    }
    _crcAtTail = crc;
    return stored;
}

float RTCM3_Decoder::updateQuality(bool good) {
    int n = 0;
    _quality = static_cast<float>(_filter.update(good ? 1.0 : 0.0, n) * 100.0);
    return _quality;
}

void RTCM3_Decoder::takeHeader(const unsigned char* h) {
    _length = static_cast<std::int16_t>(((h[1] & 0x03) << 8) | h[2]);
    _messageType = static_cast<std::int16_t>((h[3] << 4) | (h[4] >> 4));
    _refId = static_cast<std::int16_t>(((h[4] & 0x0F) << 8) | h[5]);
    _reserved = static_cast<std::uint8_t>(h[1] >> 2);
    _frameLength = _length + 6;
}

int RTCM3_Decoder::stateSynchro() {
    unsigned char window[kSearchWindow];
    while (_ring.count() > 5) {
        const int n = _ring.see(window, kSearchWindow);
        for (int i = 0; i + kHeaderPeek <= n; ++i) {
            if (window[i] != kPreamble) {
                continue;
            }
            takeHeader(window + i);
            ringErase(i);
            return COLLECTING;
        }
        ringErase(n - 5);
    }
    return WAIT_INPUT;
}

inline bool RTCM3_Decoder::candidateMatches(int at, std::uint32_t before, int frameLength) {
    // The CRC over the whole frame, its own CRC included, is zero exactly when the CRC matches;
    // the running values give it without touching the frame's bytes.
    int last = at + frameLength - 1;
    if (last >= kRingSize)
        last -= kRingSize;
    const auto length = static_cast<unsigned>(frameLength);
    // A run of candidates of one length (a run of preambles) takes the length's own table.
    if (length != _zeroStep.bytes && length == _lastLength) _zeroStep.build(length);
    _lastLength = length;
    const unsigned zeros = length == _zeroStep.bytes ? _zeroStep.apply(before) : crc24qZeros(before, length);
    return (_runningCrc[last] ^ zeros) == 0;
}

int RTCM3_Decoder::rejectCandidates() {
    const unsigned char* data = _ring.storage();
    const int head = _ring.head();
    const int held = _ring.count();
    const auto slot = [head](int offset) {
        const int i = head + offset;
        return i >= kRingSize ? i - kRingSize : i;
    };
    int candidate = 0;  // offset of the candidate that just failed
    int rejected = 0;
    int next = 0;
    int result = SYNCHRO;
    // The filter's step inlined, with its state in registers for the run.
    double mean = _filter.mean;
    int samples = _filter.count;
    const int window = std::max(_filter.limit, 1);
    for (;;) {
        ++rejected;
        samples = std::min(samples + 1, window);
        if (mean != 0.0) {
            mean = ((samples - 1) * mean + 0.0) / samples;
            if (mean < std::numeric_limits<double>::min() && mean > -std::numeric_limits<double>::min())
                mean = 0.0;
        }
        // Resume the search one byte later, with the next candidate's header in hand.
        next = candidate + 1;
        if (held - next < kHeaderPeek || data[slot(next)] != kPreamble) {
            next = _ring.find(kPreamble, next, held - kHeaderPeek + 1);
            if (next < 0) {
                next = candidate + 1;
                result = SYNCHRO;
                break;
            }
        }
        candidate = next;
        const int frameLength = (((data[slot(next + 1)] & 0x03) << 8) | data[slot(next + 2)]) + 6;
        if (held - next < frameLength) {
            result = WAIT_INPUT;
            break;
        }
        if (candidateMatches(slot(next), _runningCrc[slot(next - 1)], frameLength)) {
            result = DECODING;
            break;
        }
    }
    _filter.mean = mean;
    _filter.count = samples;
    _quality = static_cast<float>(mean * 100.0);
    // The counter's wrap from 9999 to 1, taken once for the whole run.
    _badFrames = static_cast<std::int16_t>((_badFrames + rejected - 1) % 9999 + 1);
    unsigned char header[kHeaderPeek];
    for (int k = 0; k < kHeaderPeek; ++k) header[k] = data[slot(candidate + k)];
    takeHeader(header);
    ringErase(next);
    return result;
}

int RTCM3_Decoder::stateCollecting() {
    if (_ring.count() < _frameLength) {
        return WAIT_INPUT;
    }
    if (!candidateMatches(_ring.head(), _crcBeforeHead, _frameLength)) {
        // Hostile input of nothing but preambles rejects one candidate per byte: the run of
        // failures is walked in the ring's storage rather than state by state.
        const int next = rejectCandidates();
        if (next != DECODING) {
            return next;
        }
    }
    _ring.see(_frameBytes, _frameLength);
    ringErase(_frameLength);
    _goodFrames = nextCount(_goodFrames);
    // Bytes behind the frame are zero, so the bounded reader never meets stale data.
    std::memset(_frameBytes + _frameLength, 0, kRingSize - _frameLength);
    char2long(_frameLength);
    return DECODING;
}

void RTCM3_Decoder::finishMessage() {
    updateQuality(true);
    _status.time = nowSeconds();
    _status.length = _length;
    _status.messageType = _messageType;
    _status.refId = _refId;
    _status.seq = _reserved;
    _status.crcErrors = _badFrames;
    _status.frameCount = _goodFrames;
    _status.quality = _quality;
    if (_client != nullptr) {
        _client->updateStatus(_status, _port);
    }
}

int RTCM3_Decoder::decodeHasMessage(const unsigned char* message, int length) {
    if (message == nullptr || length <= 0 || length > kHasMaxBytes) {
        return 0;
    }
    // The message behind 36 header bits, as a frame would hold it.
    std::memset(_hasWords, 0, sizeof _hasWords);
    for (int i = 0; i < length; ++i) {
        const int bit = 36 + 8 * i;
        _hasWords[bit / 32] |= static_cast<std::uint32_t>(message[i]) << 24 >> (bit % 32);
        if (bit % 32 > 24) {
            _hasWords[bit / 32 + 1] |= static_cast<std::uint32_t>(message[i]) << (56 - bit % 32);
        }
    }
    _messageType = 4081;
    _length = static_cast<std::int16_t>(length + 2);
    _refId = 0;
    _reserved = 0;
    int result = 0;
    if (!_testMode) {
        _reader.init(reinterpret_cast<const int*>(_hasWords), 36, 36 + static_cast<std::int64_t>(length) * 8);
        result = decode_HAS_body();
    }
    finishMessage();
    return result;
}

void RTCM3_Decoder::char2long(int count) {
    const int words = std::min(count / 4 + 1, kFrameWords);
    for (int k = 0; k < words; ++k) {
        _frameWords[k] = static_cast<std::uint32_t>(_frameBytes[4 * k]) << 24 |
                         static_cast<std::uint32_t>(_frameBytes[4 * k + 1]) << 16 |
                         static_cast<std::uint32_t>(_frameBytes[4 * k + 2]) << 8 | _frameBytes[4 * k + 3];
    }
}

void RTCM3_Decoder::printHeader() const {
    if (diagnostics()) {
        std::printf("\n[RTCM3]  Len=%4d  Type=%4d  RefId=%4d  Seq=%d\n", _length, _messageType, _refId, _reserved);
    }
}

void RTCM3_Decoder::startReader() {
    _reader.init(reinterpret_cast<const int*>(_frameWords), 0, static_cast<std::int64_t>(3 + _length) * 8);
    _reader.wordIndex = 1;
    _reader.bitOffset = 4;
}

bool RTCM3_Decoder::readerOk() {
    if (_reader.error) {
        ++_decodeErrors;
        return false;
    }
    return true;
}

namespace {

// Index of a message in the SSR system order GPS, GLONASS, Galileo, QZSS, SBAS, BeiDou; -1 when none.
int ssrGroup(int m) {
    if (m >= 1057 && m <= 1062) return 0;
    if (m >= 1063 && m <= 1068) return 1;
    if (m >= 1240 && m <= 1263) return 2 + (m - 1240) / 6;
    if (m >= 1265 && m <= 1270) return m - 1265;
    return -1;
}

constexpr int kService1[6] = {57, 60, 63, 69, 0, 66};
constexpr int kService2[6] = {58, 61, 64, 70, 0, 67};
constexpr int kService3[6] = {59, 62, 65, 71, 0, 68};

}  // namespace

int RTCM3_Decoder::setRefIdForSSR_ServIce1(int m) const {
    const int g = ssrGroup(m);
    return g < 0 ? 0 : kService1[g];
}

int RTCM3_Decoder::setRefIdForSSR_ServIce2(int m) const {
    const int g = ssrGroup(m);
    return g < 0 ? 0 : kService2[g];
}

int RTCM3_Decoder::setRefIdForSSR_ServIce3(int m) const {
    const int g = ssrGroup(m);
    return g < 0 ? 0 : kService3[g];
}

int RTCM3_Decoder::setRefIdForCSSR() {
    startReader();
    switch (_reader.read_u(4)) {
        case 1:
        case 2:
        case 3:
        case 7:
        case 11:
            return 73;
        case 4:
        case 5:
        case 6:
            return 74;
        case 8:
        case 9:
            return 75;
        default:
            return 0;
    }
}

int RTCM3_Decoder::stateDecoding() {
    if (!_testMode) {
        const int m = _messageType;
        const int g = ssrGroup(m);
        if (g >= 0 && m != 1264) {
            const int kind = m >= 1265 ? 6 : (m - (m >= 1240 ? 1240 : 1057)) % 6;
            switch (kind) {
                case 0:
                    _refId = static_cast<std::int16_t>(setRefIdForSSR_ServIce1(m));
                    decode_SSR_ORBIT(m);
                    break;
                case 1:
                    _refId = static_cast<std::int16_t>(setRefIdForSSR_ServIce1(m));
                    decode_SSR_CLOCK(m);
                    break;
                case 2:
                    _refId = static_cast<std::int16_t>(setRefIdForSSR_ServIce2(m));
                    decode_SSR_CODE_BIAS(m);
                    break;
                case 3:
                    _refId = static_cast<std::int16_t>(setRefIdForSSR_ServIce1(m));
                    decode_SSR_COMBINED(m);
                    break;
                case 4:
                    _refId = static_cast<std::int16_t>(setRefIdForSSR_ServIce1(m));
                    decode_SSR_URA(m);
                    break;
                case 5:
                    _refId = static_cast<std::int16_t>(setRefIdForSSR_ServIce3(m));
                    decode_SSR_HIGH_CLOCK(m);
                    break;
                default:
                    _refId = static_cast<std::int16_t>(setRefIdForSSR_ServIce2(m));
                    decode_SSR_PHASE_BIAS(m);
                    break;
            }
        } else if ((m >= 1001 && m <= 1004) || (m >= 1009 && m <= 1012)) {
            decode_Obs(m);
        } else if (m == 1005 || m == 1006) {
            decode_AntRefPoint(m == 1006);
        } else if (m == 1007 || m == 1008) {
            decode_AntDesc(m == 1008);
        } else if (m == 1032) {
            decode_RefPhysPos();
        } else if (m == 1033) {
            decode_RcvAntDesc();
        } else if (m == 1230) {
            decode_GlnBias();
        } else if (m >= 1071 && m <= 1229) {
            decode_MSM(m);
        } else if (m == 1264) {
            _refId = 72;
            decode_SSR_IONO();
        } else if (m == 4073) {
            _refId = static_cast<std::int16_t>(setRefIdForCSSR());
            decode_CSSR(m);
        } else if (m == 4077) {
            decode_B2b();
        } else if (m == 4081) {
            decode_HAS();
        } else if (m == 4091) {
            decode_Velcor();
        }
    }
    finishMessage();
    return SYNCHRO;
}
