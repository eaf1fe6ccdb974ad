// Little-endian, unaligned reads of message bodies, each bounded by the body's length, and the
// string member that every decoder's rendering adds.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AdvancedBasicMessage/basic_message_param_consts.h"
#include "TBasicObject.h"

namespace advanced_message {

inline std::uint32_t le(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
inline std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(le(p, 2)); }
inline std::uint32_t u32(const std::uint8_t* p) { return le(p, 4); }
inline float f32(const std::uint8_t* p) {
    const std::uint32_t bits = le(p, 4);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
inline double f64(const std::uint8_t* p) {
    double d;
    basic_message_param_consts::make_double_from_bytes(d, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    return d;
}

// Reads fields one after another; a read past the end gives zero (callers test the length first).
class Reader {
  public:
    explicit Reader(const std::vector<std::uint8_t>& body, std::size_t at = 0) : m_body(body), m_at(at) {}
    bool has(std::size_t n) const { return m_at <= m_body.size() && m_body.size() - m_at >= n; }
    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
    std::int16_t i16() { return static_cast<std::int16_t>(take(2)); }
    std::uint32_t u32() { return take(4); }
    std::int32_t i32() { return static_cast<std::int32_t>(take(4)); }
    float f32() {
        const std::uint32_t bits = take(4);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double f64() {
        double d = 0;
        if (has(8)) d = advanced_message::f64(&m_body[m_at]);
        m_at += 8;
        return d;
    }
    std::size_t at() const { return m_at; }

  private:
    std::uint32_t take(int n) {
        std::uint32_t v = has(static_cast<std::size_t>(n)) ? le(&m_body[m_at], n) : 0;
        m_at += static_cast<std::size_t>(n);
        return v;
    }
    const std::vector<std::uint8_t>& m_body;
    std::size_t m_at;
};

// Each byte as the decimal text of its unsigned value, joined with no separator.
inline std::string decimalBytes(const std::uint8_t* p, std::size_t n) {
    std::string out;
    out.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) out += std::to_string(static_cast<unsigned>(p[i]));
    return out;
}

// Adds name (a constant text) with a copy of text.
inline void addText(TDocument& doc, TValue& object, const char* name, const std::string& text) {
    object.AddMember(rapidjson::StringRef(name),
                     TValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), doc.GetAllocator()),
                     doc.GetAllocator());
}

}  // namespace advanced_message
