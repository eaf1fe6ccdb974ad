#pragma once

#include <cstdint>
#include <cstring>

// Little-endian fields of the IMU protocols, read and written byte by byte so that neither the
// host's byte order nor alignment matters.
namespace xmbytes {

inline std::uint16_t getU16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t getU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline float getF32(const unsigned char* p) {
    const std::uint32_t bits = getU32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
inline double getF64(const unsigned char* p) {
    const std::uint64_t bits = static_cast<std::uint64_t>(getU32(p)) | (static_cast<std::uint64_t>(getU32(p + 4)) << 32);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
inline void putU16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void putU32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    }
}
inline void putF32(unsigned char* p, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(p, bits);
}
inline void putF64(unsigned char* p, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putU32(p, static_cast<std::uint32_t>(bits));
    putU32(p + 4, static_cast<std::uint32_t>(bits >> 32));
}

// A cursor over a message body.
class Reader {
public:
    explicit Reader(const unsigned char* p) : _p(p) {}
    std::uint8_t u8() { return *_p++; }
    std::uint16_t u16() { auto v = getU16(_p); _p += 2; return v; }
    std::uint32_t u32() { auto v = getU32(_p); _p += 4; return v; }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    float f32() { auto v = getF32(_p); _p += 4; return v; }
    double f64() { auto v = getF64(_p); _p += 8; return v; }

private:
    const unsigned char* _p;
};

class Writer {
public:
    explicit Writer(unsigned char* p) : _start(p), _p(p) {}
    void u8(std::uint8_t v) { *_p++ = v; }
    void u16(std::uint16_t v) { putU16(_p, v); _p += 2; }
    void u32(std::uint32_t v) { putU32(_p, v); _p += 4; }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f32(float v) { putF32(_p, v); _p += 4; }
    void f64(double v) { putF64(_p, v); _p += 8; }
    int written() const { return static_cast<int>(_p - _start); }

private:
    unsigned char* _start;
    unsigned char* _p;
};

}  // namespace xmbytes
