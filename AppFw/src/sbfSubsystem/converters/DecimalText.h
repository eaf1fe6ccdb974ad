#pragma once

#include <cstdint>
#include <string>

namespace sbfepoch {

// Appends `value` in decimal, zero-padded to `width` characters with the sign first, as "{:0Nd}"
// formats it: the converters write a few of these per satellite and epoch, where a formatting call
// with its parsing costs more than the digits.
inline void appendZeroPadded(std::string& out, long long value, unsigned width) {
    char digits[20];
    unsigned n = 0;
    const bool negative = value < 0;
    unsigned long long u =
        negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (negative)
        out += '-';
    for (unsigned len = n + (negative ? 1u : 0u); len < width; ++len)
        out += '0';
    while (n > 0)
        out += digits[--n];
}

inline std::string zeroPadded(long long value, unsigned width) {
    std::string out;
    appendZeroPadded(out, value, width);
    return out;
}

}  // namespace sbfepoch
