// A receiver message body assembled field by field, little-endian, for the decoder tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Appends each field to one vector and returns itself, so calls chain; wider integers go low half
// first, and floats are stored by their bits: u16(0x1234) adds 0x34, then 0x12.
struct Body {
    std::vector<std::uint8_t> b;
    Body& u8(unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); return *this; }
    Body& u16(unsigned v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
    Body& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Body& f32(float f) { std::uint32_t v; std::memcpy(&v, &f, 4); return u32(v); }
    Body& f64(double d) { std::uint64_t v; std::memcpy(&v, &d, 8); return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }
    Body& text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    Body& zeros(std::size_t n) { b.insert(b.end(), n, 0); return *this; }
    // Gives the vector itself, not a copy: the Body must outlive the reference.
    operator std::vector<std::uint8_t>&() { return b; }
};
