#include "util/BitFields.h"

namespace {

std::int64_t position(int wordIndex, int bitOffset) { return static_cast<std::int64_t>(wordIndex) * 32 + bitOffset; }

void advance(int& wordIndex, int& bitOffset, int width) {
    const int end = bitOffset + width;
    wordIndex += end / 32;
    bitOffset = end % 32;
}

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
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

int BitReader::read(int width, bool isSigned) {
    if (width <= 0 || width > 32) {
        if (width != 0) {
            error = true;
        }
        return 0;
    }
    if (capacityBits >= 0 && position(wordIndex, bitOffset) + width > capacityBits) {
        // Past the end reads as zero padding would.
        error = true;
        advance(wordIndex, bitOffset, width);
        return 0;
    }
    const std::uint32_t w = static_cast<std::uint32_t>(words[wordIndex]) << bitOffset;
    std::uint32_t v = 0;
    if (width == 32) {
        v = w;
    } else if (isSigned) {
        v = static_cast<std::uint32_t>(static_cast<std::int32_t>(w) >> (32 - width));
    } else {
        v = w >> (32 - width);
    }
    const int end = bitOffset + width;
    if (end > 32) {
        const int k = end - 32;
        v |= static_cast<std::uint32_t>(words[wordIndex + 1]) >> (32 - k);
        bitOffset = k;
        ++wordIndex;
    } else if (end == 32) {
        bitOffset = 0;
        ++wordIndex;
    } else {
        bitOffset = end;
    }
    return static_cast<int>(v);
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

void BitWriter::write(int value, int width) {
    if (width <= 0 || width > 32) {
        if (width != 0) {
            error = true;
        }
        return;
    }
    if (capacityBits >= 0 && position(wordIndex, bitOffset) + width > capacityBits) {
        error = true;
        return;
    }
    totalBits += width;
    const std::uint32_t b =
        width == 32 ? static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value) << (32 - width);
    words[wordIndex] = static_cast<int>(static_cast<std::uint32_t>(words[wordIndex]) | (b >> bitOffset));
    const int end = bitOffset + width;
    if (end > 32) {
        const int oldOffset = bitOffset;
        bitOffset = end - 32;
        ++wordIndex;
        words[wordIndex] = static_cast<int>(static_cast<std::uint32_t>(words[wordIndex]) | (b << (32 - oldOffset)));
    } else if (end == 32) {
        bitOffset = 0;
        ++wordIndex;
    } else {
        bitOffset = end;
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
