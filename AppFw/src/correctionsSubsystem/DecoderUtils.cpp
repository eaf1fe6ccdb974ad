#include "correctionsSubsystem/DecoderUtils.h"

#include "ephemeris/Crc24q.h"
#include "util/BitFields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

CycleBuffer::CycleBuffer(int size) : _data(new unsigned char[size > 0 ? size : 1]), _size(size > 0 ? size : 1) {}

void CycleBuffer::clean() {
    _writePos = _readPos = _count = 0;
    _full = false;
}

int CycleBuffer::put(const unsigned char* data, int n) {
    if (_full || n <= 0) {
        return 0;
    }
    const int stored = std::min(n, _size - _count);
    const int first = std::min(stored, _size - _writePos);
    std::memcpy(&_data[_writePos], data, first);
    std::memcpy(&_data[0], data + first, stored - first);
    _writePos = (_writePos + stored) % _size;
    _count += stored;
    _full = _count == _size;
    return stored;
}

int CycleBuffer::get() {
    if (_count == 0) {
        return -1;
    }
    const int b = _data[_readPos];
    _readPos = (_readPos + 1) % _size;
    --_count;
    _full = false;
    return b;
}

int CycleBuffer::get(unsigned char* out, int n) {
    const int taken = see(out, n);
    _full = false;
    if (taken > 0) {
        _readPos = (_readPos + taken) % _size;
        _count -= taken;
    }
    return taken;
}

int CycleBuffer::see(unsigned char* out, int n) const {
    const int taken = std::max(0, std::min(n, _count));
    if (taken <= 8) {
        // A frame header: cheaper byte by byte than two library copies.
        int at = _readPos;
        for (int i = 0; i < taken; ++i) {
            out[i] = _data[at];
            at = at + 1 == _size ? 0 : at + 1;
        }
        return taken;
    }
    const int first = std::min(taken, _size - _readPos);
    std::memcpy(out, &_data[_readPos], first);
    std::memcpy(out + first, &_data[0], taken - first);
    return taken;
}

int CycleBuffer::see(int index) const {
    if (index < 0 || index >= _count) {
        return -1;
    }
    return _data[(_readPos + index) % _size];
}

int CycleBuffer::find(unsigned char byte, int from, int to) const {
    from = std::max(from, 0);
    to = std::min(to, _count);
    if (from >= to) {
        return -1;
    }
    // At most two stretches: up to the end of the storage, then from its start.
    int start = _readPos + from;
    if (start >= _size)
        start -= _size;
    if (_data[start] == byte) return from;
    const int first = std::min(to - from, _size - start);
    if (const void* hit = std::memchr(&_data[start], byte, static_cast<std::size_t>(first))) {
        return from + static_cast<int>(static_cast<const unsigned char*>(hit) - &_data[start]);
    }
    const int rest = to - from - first;
    if (rest > 0) {
        if (const void* hit = std::memchr(&_data[0], byte, static_cast<std::size_t>(rest))) {
            return from + first + static_cast<int>(static_cast<const unsigned char*>(hit) - &_data[0]);
        }
    }
    return -1;
}

void CycleBuffer::erase(int n) {
    if (n <= 0) {
        return;
    }
    _full = false;
    if (n >= _count) {
        _writePos = _readPos = _count = 0;
        return;
    }
    // n is below the count: no division needed.
    _readPos += n;
    if (_readPos >= _size) _readPos -= _size;
    _count -= n;
}

double LeakyFilter::update(double sample, int& n) {
    count = std::min(count + 1, std::max(limit, 1));
    n = count;
    // A failure on a mean already at zero leaves it there: a stream of rejected candidates takes
    // this step once a byte, without the division.
    if (sample == 0.0 && mean == 0.0)
        return mean;
    mean = ((count - 1) * mean + sample) / count;
    // A run of failures shrinks the mean towards zero until it sticks at the least subnormal, where
    // every further step costs a hundred times a normal one. Below the least normal double it is
    // zero for every reader (the quality is a float, and the next good sample adds 1), so make it 0.
    if (mean < std::numeric_limits<double>::min() && mean > -std::numeric_limits<double>::min())
        mean = 0.0;
    return mean;
}

namespace {

// The field's bits right-aligned, unsigned.
std::uint32_t rawField(const int* words, int descriptor) {
    const int w = BitExtractor::width(descriptor);
    if (w == 0) {
        return 0;
    }
    const std::uint32_t word = static_cast<std::uint32_t>(words[BitExtractor::word(descriptor) - 1]);
    // Drop D29*, D30* and the data bits before the field.
    const int shift = BitExtractor::firstBit(descriptor) + 1;
    const std::uint32_t left = shift >= 32 ? 0u : word << shift;
    return left >> (32 - w);
}

int applySign(bool twosComplement, std::uint32_t raw, int width) {
    if (width <= 0 || width >= 32) {
        return static_cast<int>(raw);
    }
    const std::uint32_t top = 1u << (width - 1);
    if ((raw & top) == 0) {
        return static_cast<int>(raw);
    }
    if (twosComplement) {
        return static_cast<int>(raw | ~((1u << width) - 1));
    }
    return -static_cast<int>(raw & (top - 1));
}

}  // namespace

int BitExtractor::extractBits(bool twosComplement, const int* words, int descriptor) {
    const std::uint32_t raw = rawField(words, descriptor);
    return isSigned(descriptor) ? applySign(twosComplement, raw, width(descriptor)) : static_cast<int>(raw);
}

int BitExtractor::extractBits(bool twosComplement, const int* words, int upper, int lower) {
    const int lw = width(lower);
    const int uw = width(upper);
    const std::uint32_t joined = (rawField(words, upper) << lw) | rawField(words, lower);
    return isSigned(upper) ? applySign(twosComplement, joined, uw + lw) : static_cast<int>(joined);
}

int BitExtractor::extractOneBit(const int* words, int descriptor) {
    return static_cast<int>(rawField(words, (descriptor & 0x3FF) | 1 << 10));
}

namespace {
int withSignFromBit31(int descriptor) {
    return (descriptor & 0x7FFF) | ((descriptor < 0) ? BitExtractor::kSigned : 0);
}
}  // namespace

double BitExtractor::ldexpGps(const int* words, int descriptor, int power) {
    return std::ldexp(extractBits(true, words, withSignFromBit31(descriptor)), power);
}

double BitExtractor::ldexpGln(const int* words, int descriptor, int power) {
    return std::ldexp(extractBits(false, words, withSignFromBit31(descriptor)), power);
}

double BitExtractor::ldexpGps(const int* words, int upper, int lower, int power) {
    return std::ldexp(extractBits(true, words, withSignFromBit31(upper), lower & 0x7FFF), power);
}

double BitExtractor::ldexpGln(const int* words, int upper, int lower, int power) {
    return std::ldexp(extractBits(false, words, withSignFromBit31(upper), lower & 0x7FFF), power);
}

namespace {
constexpr std::uint32_t kParityMasks[6] = {0xBB1F3480u, 0x5D8F9A40u, 0xAEC7CD00u,
                                           0x5763E680u, 0x6BB1F340u, 0x8B7A89C0u};
constexpr std::uint32_t kDataBits = 0x3FFFFFC0u;
}  // namespace

int GpsParity::computeParity(std::uint32_t word) {
    int parity = 0;
    for (std::uint32_t mask : kParityMasks) {
        parity = (parity << 1) | (__builtin_popcount(word & mask) & 1);
    }
    return parity;
}

int GpsParity::checkParity(int* words, int count) {
    for (int i = 0; i < count; ++i) {
        std::uint32_t w = static_cast<std::uint32_t>(words[i]);
        if (w & 0x40000000u) {
            w ^= kDataBits;
            words[i] = static_cast<int>(w);
        }
        if (computeParity(w) != static_cast<int>(w & 0x3F)) {
            return 0;
        }
    }
    return 1;
}

void GpsParity::addParity(int* words, int count, int& lastBits) {
    for (int i = 0; i < count; ++i) {
        std::uint32_t w = static_cast<std::uint32_t>(words[i]) & kDataBits;
        w |= static_cast<std::uint32_t>(lastBits & 3) << 30;
        const int parity = computeParity(w);
        if (lastBits & 1) {
            w ^= kDataBits;
        }
        w |= static_cast<std::uint32_t>(parity);
        words[i] = static_cast<int>(w);
        lastBits = parity & 3;
    }
}

int closeRtcm3Frame(BitWriter& writer, const int* words, int messageNumber, unsigned char* frame) {
    const int bits = writer.wordIndex * 32 + writer.bitOffset;
    writer.write(0, (8 - bits % 8) % 8);
    const int length = (bits + 7) / 8;
    if (writer.error || length - 3 > 1023) {
        return 0;
    }
    writer.wordIndex = 0;
    writer.bitOffset = 0;
    writer.write(0xD30000 | (length - 3), 24);
    writer.write(messageNumber, 12);
    for (int i = 0; i < length; ++i) {
        frame[i] = static_cast<unsigned char>(static_cast<std::uint32_t>(words[i / 4]) >> (24 - 8 * (i % 4)));
    }
    const unsigned crc = crc24q(0, reinterpret_cast<const char*>(frame), static_cast<unsigned>(length) * 8);
    frame[length] = static_cast<unsigned char>(crc >> 16);
    frame[length + 1] = static_cast<unsigned char>(crc >> 8);
    frame[length + 2] = static_cast<unsigned char>(crc);
    return length + 3;
}
