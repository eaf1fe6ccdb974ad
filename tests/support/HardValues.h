// The values a store must give back exactly as it was given them, across restarts, or refuse where
// they come in: what users type by mistake or on purpose, and what breaks naive codecs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace testsupport {

struct HardValue {
    std::string name;
    std::string bytes;
    // Every text field takes it (a backslash, a quote, a character outside the Basic Multilingual
    // Plane): a refusal of it is a fault.
    bool textTakes = false;
};

// sizes: the long values too (10 KB and 1 MB), which some routes refuse before they are read.
inline std::vector<HardValue> hardValues(bool sizes = true) {
    std::vector<HardValue> values = {
        {"empty", ""},
        {"backslash", "a\\b", true},
        {"lone backslash", "\\", true},
        {"trailing backslash", "ab\\", true},
        {"backslash quote", "a\\\"b", true},
        {"quote", "say \"hi\" now", true},
        {"lone quote", "\"", true},
        {"single quote", "it's", true},
        {"outside the BMP", "\xF0\x9F\x98\x80 \xF0\x90\x8D\x88", true},
        {"markup", "<a href='x'>&amp;</a> ]]>", true},
        {"spaces around", "  a b  ", true},
        {"NUL", std::string("a\0b", 3)},
        {"invalid UTF-8", "/bad\xff\xfe"},
        {"cut UTF-8", "ab\xC3"},
        {"overlong UTF-8", "a\xC0\xAF"},
        {"UTF-8 surrogate", "a\xED\xA0\x80"},
        {"U+FFFE", "a\xEF\xBF\xBE"},
    };
    for (int c = 1; c < 0x20; ++c) {
        char name[32];
        std::snprintf(name, sizeof name, "control 0x%02x", c);
        values.push_back({name, std::string("a") + static_cast<char>(c) + "b"});
    }
    values.push_back({"control 0x7f", "a\177b"});
    if (sizes) {
        values.push_back({"10 KB", std::string(10 * 1024, 'k')});
        values.push_back({"1 MB", std::string(1024 * 1024, 'm')});
    }
    return values;
}

}  // namespace testsupport
