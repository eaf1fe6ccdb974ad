#pragma once

#include <string>
#include <vector>

// Bytes of a frame as numbers, for readable comparisons.
inline std::vector<int> bytesOf(const std::string& s, std::size_t from = 0,
                                std::size_t n = std::string::npos) {
    std::vector<int> out;
    for (std::size_t i = from; i < s.size() && i - from < n; ++i)
        out.push_back(static_cast<unsigned char>(s[i]));
    return out;
}

inline std::string hexOf(unsigned v) {
    static const char d[] = "0123456789ABCDEF";
    return {d[(v >> 4) & 0xF], d[v & 0xF]};
}
