#include "util/BitFields.h"

namespace {

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

void BitReader::init(const int* stream, int startBit, std::int64_t capacity) {
    words = stream;
    wordIndex = startBit / 32;
    bitOffset = startBit % 32;
    capacityBits = capacity;
    error = false;
}

void BitWriter::init(int* stream, int count, int startBit, std::int64_t capacity) {
    words = stream;
    wordIndex = startBit / 32;
    bitOffset = startBit % 32;
    capacityBits = capacity;
    error = false;
    for (int i = 0; i < count; ++i) {
        words[i] = 0;
    }
}

bool isBase64Encoded(const std::string& text) {
    // Linear form of ^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$
    const std::size_t n = text.size();
    if (n % 4 != 0) {
        return false;
    }
    std::size_t padding = 0;
    while (padding < n && padding < 3 && text[n - 1 - padding] == '=') {
        ++padding;
    }
    if (padding > 2) {
        return false;
    }
    for (std::size_t i = 0; i < n - padding; ++i) {
        if (base64Value(static_cast<unsigned char>(text[i])) < 0) {
            return false;
        }
    }
    return true;
}

std::string decodeBase64(const std::string& text) {
    if (!isBase64Encoded(text)) {
        return {};
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(base64Value(static_cast<unsigned char>(c)));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}
