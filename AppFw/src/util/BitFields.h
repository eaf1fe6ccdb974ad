#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// Bit fields of 1 to 32 bits, most significant bit first, over arrays of 32-bit words.
//
// The fields are public because decoders set the word index and bit offset directly. When a
// capacity is given (in bits), every access is checked against it: a read past the end gives 0,
// a write past the end writes nothing, and both set `error`. Without one the caller guarantees
// the array is large enough.
class BitReader {
  public:
    static constexpr std::int64_t kUnbounded = -1;

    void init(const int* stream, int startBit) { init(stream, startBit, kUnbounded); }
    void init(const int* stream, int startBit, std::int64_t capacityBits);
    // The next width bits, two's complement when isSigned.
    int read(int width, bool isSigned);
    std::uint32_t read_u(int width) { return static_cast<std::uint32_t>(read(width, false)); }
    std::int32_t read_s(int width) { return read(width, true); }

    const int* words = nullptr;
    int wordIndex = 0;
    int bitOffset = 0;
    std::int64_t capacityBits = kUnbounded;
    bool error = false;
};

class BitWriter {
  public:
    static constexpr std::int64_t kUnbounded = -1;

    // Clears the first count words; totalBits is left as it is.
    void init(int* stream, int count, int startBit) { init(stream, count, startBit, kUnbounded); }
    void init(int* stream, int count, int startBit, std::int64_t capacityBits);
    // Appends the low width bits of value; the words must have been cleared.
    void write(int value, int width);

    int* words = nullptr;
    int wordIndex = 0;
    int totalBits = 0;
    int bitOffset = 0;
    std::int64_t capacityBits = kUnbounded;
    bool error = false;
};

namespace bitfields {

inline std::int64_t position(int wordIndex, int bitOffset) {
    return static_cast<std::int64_t>(wordIndex) * 32 + bitOffset;
}

inline void advance(int& wordIndex, int& bitOffset, int width) {
    const int end = bitOffset + width;
    wordIndex += end / 32;
    bitOffset = end % 32;
}

}  // namespace bitfields

// Inline: the correction decoders call these for every field of every message.
inline int BitReader::read(int width, bool isSigned) {
    if (width <= 0 || width > 32) {
        if (width != 0) {
            error = true;
        }
        return 0;
    }
    if (capacityBits >= 0 && bitfields::position(wordIndex, bitOffset) + width > capacityBits) {
        // Past the end reads as zero padding would.
        error = true;
        bitfields::advance(wordIndex, bitOffset, width);
        return 0;
    }
    const std::uint32_t w = static_cast<std::uint32_t>(words[wordIndex]) << bitOffset;
    std::uint32_t v = 0;
    if (width == 32) {
        v = w;
    } else if (isSigned) {
        v = static_cast<std::uint32_t>(static_cast<std::int32_t>(w) >> (32 - width));
    } else {
        v = w >> (32 - width);
    }
    const int end = bitOffset + width;
    if (end > 32) {
        const int k = end - 32;
        v |= static_cast<std::uint32_t>(words[wordIndex + 1]) >> (32 - k);
        bitOffset = k;
        ++wordIndex;
    } else if (end == 32) {
        bitOffset = 0;
        ++wordIndex;
    } else {
        bitOffset = end;
    }
    return static_cast<int>(v);
}

inline void BitWriter::write(int value, int width) {
    if (width <= 0 || width > 32) {
        if (width != 0) {
            error = true;
        }
        return;
    }
    if (capacityBits >= 0 && bitfields::position(wordIndex, bitOffset) + width > capacityBits) {
        error = true;
        return;
    }
    totalBits += width;
    const std::uint32_t b =
        width == 32 ? static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value) << (32 - width);
    words[wordIndex] = static_cast<int>(static_cast<std::uint32_t>(words[wordIndex]) | (b >> bitOffset));
    const int end = bitOffset + width;
    if (end > 32) {
        const int oldOffset = bitOffset;
        bitOffset = end - 32;
        ++wordIndex;
        words[wordIndex] =
            static_cast<int>(static_cast<std::uint32_t>(words[wordIndex]) | (b << (32 - oldOffset)));
    } else if (end == 32) {
        bitOffset = 0;
        ++wordIndex;
    } else {
        bitOffset = end;
    }
}

// True when the whole text is standard Base64 with "=" padding (the empty text included).
bool isBase64Encoded(const std::string& text);
// The decoded bytes, or empty when the text is not Base64.
std::string decodeBase64(const std::string& text);

// Owns one plain mutex for a subsystem's own locking.
class MutexUtil {
  public:
    MutexUtil() : _mutex(new std::mutex) {}
    ~MutexUtil() { delete _mutex; }
    MutexUtil(const MutexUtil&) = delete;
    MutexUtil& operator=(const MutexUtil&) = delete;
    void lock() { _mutex->lock(); }
    void unlock() { _mutex->unlock(); }

  private:
    std::mutex* _mutex;
};
