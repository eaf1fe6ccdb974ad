/*
 * Finds, checks and unpacks RTCM 2 frames from a byte stream in three states. `putData` fills the
 * buffer; `stateSynchro` finds a header, `stateCollecting` gathers the data words, and
 * `stateDecoding` delivers the result, each returning the next state or `WAIT_INPUT`. `_lastBits`
 * links every word to the one before it, and `_status.wordOffset` keeps the bit alignment found at
 * the header for the rest of the frame.
 */
#include "correctionsSubsystem/rtcm2/RTCM_Decoder.h"

#include <chrono>
#include <cstdio>

bool bDispRtcmDec = false;

RTCM_Decoder::RTCM_DEC_SETTINGS RTCM_Decoder::Set;

namespace {

// The word's own D29 and D30.
int ownLastBits(int word) {
    return word & 3;
}

}  // namespace

RTCM_Decoder::RTCM_Decoder() : RTCM_Decoder(nullptr, nullptr) {}

RTCM_Decoder::RTCM_Decoder(TimeCounter* timeCounter, RTCM_Decoder_Client* client)
    : _timeCounter(timeCounter), _client(client) {
    // `Set` is shared, so constructing a decoder puts the settings of all decoders back to their
    // defaults; `initDecoder` does the same. Call `setSettings` afterwards.
    initSet();
    init();
}

void RTCM_Decoder::initDecoder(TimeCounter* timeCounter, RTCM_Decoder_Client* client) {
    _timeCounter = timeCounter;
    _client = client;
    init();
    initSet();
}

void RTCM_Decoder::init() {
    _buffer.clean();
    _lastBits = 0;
    _lastSeq = 10;
    // The last frame's header survives a restart, while counters, offset and quality in the status
    // start afresh. `_masks` is not touched either.
    const RTCM_HEADER keep = _status.header;
    _status = RTCM_DEC_STATUS();
    _status.header = keep;
    _filter.mean = 0.0;
    _filter.count = 0;
    _filter.limit = 20;
    int n = 0;
    // Primes the filter with one good result.
    _filter.update(1.0, n);
}

void RTCM_Decoder::reset(tRcvPort) {
    init();
    if (_client != nullptr) {
        _client->reset();
    }
}

int RTCM_Decoder::getDataSize() const {
    return _buffer.freeSpace();
}

int RTCM_Decoder::putData(const unsigned char* data, int length, tRcvPort port) {
    _port = port;
    int stored = 0;
    for (int i = 0; i < length; ++i) {
        // Only 6-of-8 data bytes (01xxxxxx) carry the stream.
        if ((data[i] & 0xC0) == 0x40) {
            // Skipped bytes are not counted, so the result can be below `length` even when there
            // is room.
            stored += _buffer.put(data[i]);
        }
    }
    return stored;
}

float RTCM_Decoder::updateQuality(bool good) {
    int n = 0;
    _quality = static_cast<float>(_filter.update(good ? 1.0 : 0.0, n) * 100.0);
    _status.quality = _quality;
    return _quality;
}

// Reverses the low six bits, since the first bit sent is the least significant: 000001 becomes
// 100000. The top two bits are dropped.
unsigned char RTCM_Decoder::swapBits(unsigned char byte) {
    unsigned char out = 0;
    for (int i = 0; i < 6; ++i) {
        out = static_cast<unsigned char>(out << 1 | ((byte >> i) & 1));
    }
    return out;
}

int RTCM_Decoder::glueWord(int offset, int start) const {
    std::uint32_t word = 0;
    for (int g = 0; g < 5; ++g) {
        const int k = start + g;
        const int b0 = _buffer.see(k);
        const int b1 = offset != 0 ? _buffer.see(k + 1) : 0;
        const unsigned lo = b0 < 0 ? 0u : static_cast<unsigned>(b0 & 63);
        const unsigned hi = b1 < 0 ? 0u : static_cast<unsigned>(b1);
        // With offset 2, the first two bits sent in `lo` belong to the previous word. Its other
        // four move down, and the first two of the next byte fill the top. The final mask removes
        // the marker bits of `hi`.
        const unsigned six = ((hi << (6 - offset)) | (lo >> offset)) & 63u;
        word = word << 6 | swapBits(static_cast<unsigned char>(six));
    }
    word |= static_cast<std::uint32_t>(_lastBits & 3) << 30;
    return static_cast<int>(word);
}

// Unpacks `count` adjacent fields of equal width, starting at `layout`, and returns the layout of
// the field that would follow, so that calls can be chained. The frame length is not consulted
// here.
int RTCM_Decoder::extractArray(const int* words, signed char* out, int layout, int count) const {
    int word = BitExtractor::word(layout);
    int bit = BitExtractor::firstBit(layout);
    const int width = BitExtractor::width(layout);
    const int sign = layout & BitExtractor::kSigned;
    for (int i = 0; i < count; ++i) {
        const int end = bit + width - 1;
        if (end <= 24) {
            out[i] = static_cast<signed char>(
                BitExtractor::extractBits(true, words, BitExtractor::buildDecod(word, bit, width) | sign));
        } else {
            // A field that crosses a word boundary is read in two parts. Starting at bit 20 with
            // width 8, `end` is 27: five bits come from this word and three from the next, and the
            // next field starts there at bit 4.
            const int upper = BitExtractor::buildDecod(word, bit, 25 - bit) | sign;
            const int lower = BitExtractor::buildDecod(word + 1, 1, end - 24);
            out[i] = static_cast<signed char>(BitExtractor::extractBits(true, words, upper, lower));
        }
        bit = end + 1;
        if (bit > 24) {
            bit -= 24;
            ++word;
        }
    }
    return BitExtractor::buildDecod(word, bit, width) | sign;
}

// Checks both header words at the current offset. Nothing leaves the buffer unless both pass.
bool RTCM_Decoder::getSynchro() {
    int offset = _status.wordOffset;
    int w1 = glueWord(offset, 0);
    if (!GpsParity::checkParity(&w1, 1)) {
        // The preamble settles D30* but not D29*, so the other D29* is tried. The word must be
        // glued again because it contains these bits.
        _lastBits ^= 2;
        w1 = glueWord(offset, 0);
        if (!GpsParity::checkParity(&w1, 1)) {
            return false;
        }
    }
    const int saved = _lastBits;
    _lastBits = ownLastBits(w1);
    int w2 = glueWord(offset, 5);
    if (!GpsParity::checkParity(&w2, 1)) {
        _lastBits = saved;
        return false;
    }
    _words[0] = w1;
    _words[1] = w2;
    _lastBits = ownLastBits(w2);
    // With a non-zero offset the eleventh byte is shared with the first data word and therefore
    // stays in the buffer.
    _buffer.erase(10);
    return true;
}

bool RTCM_Decoder::findPreamble() {
    // Two words take ten bytes, and an eleventh is needed when they do not start on a byte
    // boundary.
    while (_buffer.count() > 10) {
        const unsigned window = static_cast<unsigned>(swapBits(static_cast<unsigned char>(_buffer.see(0)))) << 12 |
                                static_cast<unsigned>(swapBits(static_cast<unsigned char>(_buffer.see(1)))) << 6 |
                                swapBits(static_cast<unsigned char>(_buffer.see(2)));
        for (int i = 0; i < 6; ++i) {
            // Three bytes give 18 bits, enough for eight bits at any of the six offsets: offset 0
            // takes the top eight, offset 5 shifts right by 5.
            const unsigned eight = (window >> (10 - i)) & 0xFF;
            if (eight != 0x66 && eight != 0x99) {
                continue;
            }
            const int saved = _lastBits;
            // A plain preamble means D30* was 0, an inverted one that it was 1. D29* is kept as a
            // first guess.
            _lastBits = eight == 0x66 ? (_lastBits & 2) : (_lastBits | 1);
            _status.wordOffset = static_cast<std::uint8_t>(i);
            if (getSynchro()) {
                return true;
            }
            // A false preamble must not disturb the bits used for the next candidate.
            _lastBits = saved;
        }
        _buffer.erase(1);
    }
    return false;
}

void RTCM_Decoder::decode_Header(const int* words) {
    _header.msgType = static_cast<std::uint8_t>(BitExtractor::extractBits(true, words, RTCM_HEAD_MSG_TYPE));
    _header.refStation = static_cast<std::int16_t>(BitExtractor::extractBits(true, words, RTCM_HEAD_REF_STAT));
    _header.zCount = static_cast<std::int16_t>(BitExtractor::extractBits(true, words, RTCM_HEAD_ZCOUNT));
    _header.seqNo = static_cast<std::uint8_t>(BitExtractor::extractBits(true, words, RTCM_HEAD_SEQNO));
    _header.length = static_cast<std::uint8_t>(BitExtractor::extractBits(true, words, RTCM_HEAD_LENGTH));
    _header.health = static_cast<std::uint8_t>(BitExtractor::extractBits(true, words, RTCM_HEAD_HEALTH));
    using namespace std::chrono;
    _status.headerTime = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000000;
    if (bDispRtcmDec && !_testMode) {
        std::printf("\n[RTCM]  Len=%4d  Type=%4d  RefId=%4d  Seq=%d  Zcnt=%4d  Health=%d\n", _header.length,
                    _header.msgType, _header.refStation, _header.seqNo, _header.zCount, _header.health);
    }
}

int RTCM_Decoder::stateSynchro() {
    if (_buffer.count() <= 10 || !findPreamble()) {
        return WAIT_INPUT;
    }
    decode_Header(_words);
    if (Set.sequenceCheck && _lastSeq != 10) {
        // Sequence numbers run from 0 to 7, so 7 is followed by 0. A gap lowers the quality and is
        // counted, but the frame is still decoded.
        const int expected = (_lastSeq + 1) % 8;
        if (_header.seqNo != expected) {
            _status.sequenceErrors = nextCount(_status.sequenceErrors);
            updateQuality(false);
        }
    }
    _lastSeq = _header.seqNo;
    return COLLECTING;
}

int RTCM_Decoder::stateCollecting() {
    const int n = _header.length;
    // Three data words at offset 2 need 16 bytes. Until they are there nothing is consumed, and
    // the state can simply be entered again.
    const int need = 5 * n + (_status.wordOffset != 0 ? 1 : 0);
    if (_buffer.count() < need) {
        return WAIT_INPUT;
    }
    for (int j = 0; j < n; ++j) {
        int w = glueWord(_status.wordOffset, 5 * j);
        if (!GpsParity::checkParity(&w, 1)) {
            if (bDispRtcmDec && !_testMode) {
                std::printf("\n  ERR: check parity\n");
            }
            updateQuality(false);
            // The data bytes are still buffered, so the search for a preamble resumes inside them.
            return SYNCHRO;
        }
        // Entries 0 and 1 hold the header; a length of at most 31 ends at entry 32, the last one.
        _words[2 + j] = w;
        _lastBits = ownLastBits(w);
    }
    _status.framesReceived = nextCount(_status.framesReceived);
    _buffer.erase(5 * n);
    return DECODING;
}

int RTCM_Decoder::stateDecoding() {
    if (_header.msgType == 34 && _header.length == 0) {
        // The six-bit type field cannot yield 65, so this value marks an empty type 34 without
        // clashing with a received type.
        _header.msgType = 65;
    }
    const bool unhealthy = _header.health == 7 || (_header.health == 6 && !Set.acceptHealth6);
    // The message decoders call `_client` without checking it, so this test must stay ahead of
    // them. Skipped frames still reach the status update below.
    if (!unhealthy && !_testMode && _client != nullptr) {
        decodeMessage();
    }
    _status.header = _header;
    updateQuality(true);
    if (_client != nullptr) {
        _client->updateStatus(&_status, _port);
    }
    return SYNCHRO;
}
