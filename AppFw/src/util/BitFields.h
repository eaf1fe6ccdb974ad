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
