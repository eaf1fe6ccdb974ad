#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Little-endian fields of the receiver's own air records, read and written by width.
namespace zek::bluetooth::air {

inline void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline void putDouble(std::vector<std::uint8_t>& out, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
}

inline std::uint16_t getU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline double getDouble(const std::uint8_t* p) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = bits << 8 | p[i];
    }
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// A cursor over a record that never reads past its end.
class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : p(data), left(size) {}
    bool u8(std::uint8_t& v) {
        if (left < 1) return false;
        v = *p++;
        --left;
        return true;
    }
    bool u16(std::uint16_t& v) {
        if (left < 2) return false;
        v = getU16(p);
        p += 2;
        left -= 2;
        return true;
    }
    bool f64(double& v) {
        if (left < 8) return false;
        v = getDouble(p);
        p += 8;
        left -= 8;
        return true;
    }
    bool text(std::string& v, std::size_t n) {
        if (left < n) return false;
        v.assign(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return true;
    }
    std::size_t remaining() const { return left; }

  private:
    const std::uint8_t* p;
    std::size_t left;
};

}  // namespace zek::bluetooth::air
