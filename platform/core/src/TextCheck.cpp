/*
 * Checks text for bytes that are invalid as UTF-8, not allowed in XML or unfit for a single line.
 * The two fault functions walk the text one code point at a time through decode() and describe the
 * first fault, or return an empty string when there is none. The line check looks at single bytes
 * and gives an offset instead.
 */
#include "platform/TextCheck.h"

#include <cstdio>

namespace platform {

namespace {

// The code point at text[i] and its length in bytes; 0 bytes for a sequence that is no valid
// UTF-8.
std::size_t decode(std::string_view text, std::size_t i, char32_t& point) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t n = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        n = 2;
        point = lead & 0x1F;
        // The smallest value that needs this length: C0 AF decodes to 0x2F, below 0x80, and is
        // refused as overlong.
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3;
        point = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4;
        point = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + n > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        point = (point << 6) | (byte(i + k) & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    return n;
}

// Offsets count from 0 in the code and from 1 in the message.
std::string at(const char* what, std::size_t offset) {
    return std::string(what) + " at byte " + std::to_string(offset + 1);
}

}  // namespace

std::string utf8Fault(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t point = 0;
        const std::size_t n = decode(text, i, point);
        if (n == 0) {
            return at("invalid UTF-8", i);
        }
        i += n;
    }
    return {};
}

std::string xmlTextFault(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t point = 0;
        const std::size_t n = decode(text, i, point);
        if (n == 0) {
            return at("invalid UTF-8", i);
        }
        // Tested before the control characters, which would otherwise take it in.
        if (point == 0) {
            return at("a NUL", i);
        }
        if (point < 0x20 && point != '\t' && point != '\n' && point != '\r') {
            char what[40];
            std::snprintf(what, sizeof what, "a control character (0x%02x)", static_cast<unsigned>(point));
            return at(what, i);
        }
        if (point == 0xFFFE || point == 0xFFFF) {
            return at(point == 0xFFFE ? "U+FFFE" : "U+FFFF", i);
        }
        i += n;
    }
    return {};
}

// The offset counts from 0, npos when nothing is found. Line feed and carriage return count as
// controls here, tab does not: "a\tb\n" gives 3.
std::size_t lineControlAt(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for controls without
        // the cast.
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace platform
