#pragma once

#include <cstdint>
#include <memory>

// Small helpers shared by the RTCM 2 and RTCM 3 decoder kernels: the input ring, the link-quality
// running mean, and field reads and parity of 30-bit navigation words.

class BitWriter;

// Closes an RTCM 3 frame whose body the writer has filled from bit 36 of words: pads the body to a
// byte, writes preamble, length and message number, copies the bytes into frame and appends the
// CRC-24Q. The frame's total length; 0 when the body does not fit the 10-bit length.
int closeRtcm3Frame(BitWriter& writer, const int* words, int messageNumber, unsigned char* frame);

// The next value of a frame counter, which wraps from 9999 to 1.
inline std::int16_t nextCount(std::int16_t c) {
    return static_cast<std::int16_t>(c >= 9999 ? 1 : c + 1);
}

// Fixed-size byte ring; never reallocates.
class CycleBuffer {
  public:
    explicit CycleBuffer(int size);
    CycleBuffer(const CycleBuffer&) = delete;
    CycleBuffer& operator=(const CycleBuffer&) = delete;

    void clean();
    // Stores min(n, free space) bytes; 0 while the ring is full.
    int put(const unsigned char* data, int n);
    int put(unsigned char byte) { return put(&byte, 1); }
    // Oldest byte (0-255), or -1 when empty.
    int get();
    int get(unsigned char* out, int n);
    // Copies without removing.
    int see(unsigned char* out, int n) const;
    // Byte `index` places after the oldest, or -1 when not held.
    int see(int index) const;
    // Index of the first `byte` at an index in [from, to) that the ring holds, or -1.
    int find(unsigned char byte, int from, int to) const;
    void erase(int n);

    int count() const { return _count; }
    int size() const { return _size; }
    // The storage and the slot of the oldest byte in it: held byte k is at (head() + k) % size(), for
    // a caller that walks many positions without a call per byte.
    const unsigned char* storage() const { return _data.get(); }
    int head() const { return _readPos; }
    int freeSpace() const { return _size - _count; }
    bool full() const { return _full; }

  private:
    int _writePos = 0;
    int _readPos = 0;
    int _count = 0;
    std::unique_ptr<unsigned char[]> _data;
    bool _full = false;
    int _size;
};

// Running mean over at most `limit` samples.
class LeakyFilter {
  public:
    double update(double sample, int& n);

    double mean = 0.0;
    int count = 0;
    int limit = 100;
};

// Field descriptor: bits 0-4 word number (1 = first word), bits 5-9 first data bit (1 = d1),
// bits 10-14 width, bit 15 signed.
class BitExtractor {
  public:
    static constexpr int kSigned = 1 << 15;

    static constexpr int buildDecod(int word, int firstBit, int width) { return word | firstBit << 5 | width << 10; }
    static constexpr int buildDecodSigned(int word, int firstBit, int width) {
        return buildDecod(word, firstBit, width) | kSigned;
    }
    static int word(int decod) { return decod & 0x1F; }
    static int firstBit(int decod) { return (decod >> 5) & 0x1F; }
    static int width(int decod) { return (decod >> 10) & 0x1F; }
    static bool isSigned(int decod) { return (decod & kSigned) != 0; }

    static int extractBits(bool twosComplement, const int* words, int descriptor);
    static int extractBits(bool twosComplement, const int* words, int upper, int lower);
    static int extractOneBit(const int* words, int descriptor);
    static int extractBitsGps(const int* words, int descriptor) { return extractBits(true, words, descriptor); }
    static int extractBitsGln(const int* words, int descriptor) { return extractBits(false, words, descriptor); }
    // Power-of-two scaled reads; these take the signed mark from bit 31 of the descriptor.
    static double ldexpGps(const int* words, int descriptor, int power);
    static double ldexpGln(const int* words, int descriptor, int power);
    static double ldexpGps(const int* words, int upper, int lower, int power);
    static double ldexpGln(const int* words, int upper, int lower, int power);
};

// IS-GPS-200 parity of 30-bit words laid out as D29*, D30* (bits 31, 30), d1..d24 (29..6), D25..D30.
class GpsParity {
  public:
    // 1 when every word passes, 0 at the first that fails. Words whose D30* is set get d1..d24
    // complemented in place.
    static int checkParity(int* words, int count);
    // Fills D25..D30 of each word; lastBits carries D29 (bit 1) and D30 (bit 0) between words.
    static void addParity(int* words, int count, int& lastBits);
    // The six parity bits of one word (D29*, D30* and the data bits as they stand).
    static int computeParity(std::uint32_t word);
};
