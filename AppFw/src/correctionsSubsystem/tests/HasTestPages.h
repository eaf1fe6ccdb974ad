#pragma once

// HAS pages made from a message body: an RS(255, 32) encoder written from the code's generator,
// for the HAS tests and benchmark.
#include <algorithm>
#include <vector>

namespace hastest {

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, from its definition.
inline unsigned char gmul(unsigned a, unsigned b) {
    unsigned p = 0;
    for (; b; b >>= 1) {
        if (b & 1) p ^= a;
        a <<= 1;
        if (a & 0x100) a ^= 0x11D;
    }
    return static_cast<unsigned char>(p);
}

// Systematic RS(255, 32): information at positions 0..31 (the highest powers), then the remainder
// of m(x) x^223 divided by g(x) = (x - a^1) ... (x - a^223).
inline std::vector<unsigned char> encode(const std::vector<unsigned char>& info) {
    std::vector<unsigned char> g = {1};  // highest power first
    unsigned char root = 1;
    for (int j = 1; j <= 223; ++j) {
        root = gmul(root, 2);
        std::vector<unsigned char> next(g.size() + 1, 0);
        for (std::size_t i = 0; i < g.size(); ++i) {
            next[i] ^= g[i];
            next[i + 1] ^= gmul(g[i], root);
        }
        g = next;
    }
    std::vector<unsigned char> c(255, 0);
    std::copy(info.begin(), info.end(), c.begin());
    std::vector<unsigned char> r(c);
    for (int i = 0; i < 32; ++i) {
        const unsigned char f = r[i];
        if (f == 0) continue;
        for (std::size_t k = 0; k < g.size(); ++k) r[i + k] ^= gmul(g[k], f);
    }
    for (int i = 32; i < 255; ++i) c[i] = r[i];
    return c;
}

// All 255 pages of a message body (pages of 53 bytes, zero-filled), page id p at index p - 1.
inline std::vector<std::vector<unsigned char>> pagesOf(const std::vector<unsigned char>& body, int size) {
    std::vector<std::vector<unsigned char>> pages(255, std::vector<unsigned char>(53, 0));
    for (int col = 0; col < 53; ++col) {
        std::vector<unsigned char> info(32, 0);
        for (int p = 0; p < size; ++p) {
            const std::size_t at = static_cast<std::size_t>(p) * 53 + static_cast<std::size_t>(col);
            info[p] = at < body.size() ? body[at] : 0;
        }
        const auto c = encode(info);
        for (int p = 0; p < 255; ++p) pages[p][col] = c[p];
    }
    return pages;
}

// An E6-B page: 14 reserved bits, the HAS header and 424 data bits.
inline std::vector<unsigned> pageWords(unsigned mid, int size, unsigned pageId, const std::vector<unsigned char>& data,
                                unsigned status = 0, unsigned type = 1) {
    std::vector<unsigned> w(15, 0);
    int at = 14;
    auto put = [&](unsigned v, int width) {
        for (int i = width - 1; i >= 0; --i, ++at) {
            if (v >> i & 1u) w[at / 32] |= 1u << (31 - at % 32);
        }
    };
    put(status, 2);
    put(0, 2);
    put(type, 2);
    put(mid, 5);
    put(static_cast<unsigned>(size - 1), 5);
    put(pageId, 8);
    for (unsigned char b : data) put(b, 8);
    return w;
}

}  // namespace hastest
