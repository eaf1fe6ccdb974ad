/*
 * Compiles a PCRE2 pattern once and tests whole texts against it, handing out the captured groups
 * as strings.
 */
#include "framework/Regex.h"

// pcre2.h needs this before it is included; with 8 the plain pcre2_ names work on bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace orvelle::framework {

// Owns the compiled pattern and frees it with the last shared pointer to it. After a failed
// compile the pointer is null, which pcre2_code_free accepts.
struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

Regex::Regex(const std::string& pattern) : _pattern(pattern), _code(std::make_shared<Code>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    _code->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                PCRE2_ANCHORED | PCRE2_ENDANCHORED, &error, &offset, nullptr);
    if (!_code->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        throw std::invalid_argument("Bad pattern " + pattern + ": " + reinterpret_cast<const char*>(message));
    }
}

bool Regex::fullMatch(std::string_view text) const {
    std::vector<std::string> ignored;
    return fullMatch(text, ignored);
}

bool Regex::fullMatch(std::string_view text, std::vector<std::string>& groups) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(_code->code, nullptr), &pcre2_match_data_free);
    if (!data)
        return false;
    const int rc = pcre2_match(_code->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                               data.get(), nullptr);
    // Covers errors during matching as well as no match; groups then keeps its former content.
    if (rc < 0)
        return false;
    uint32_t count = 0;
    pcre2_pattern_info(_code->code, PCRE2_INFO_CAPTURECOUNT, &count);
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
    groups.assign(count + 1, std::string());
    // rc is one more than the highest group that took part, so groups beyond it stay empty. For
    // "/a(/b)?(c)?" on "/a/b", count and rc are both 2, which gives "/a/b", "/b" and "".
    for (uint32_t i = 0; i <= count && static_cast<int>(i) < rc; ++i) {
        if (vector[2 * i] == PCRE2_UNSET)
            continue;
        groups[i].assign(text.substr(vector[2 * i], vector[2 * i + 1] - vector[2 * i]));
    }
    return true;
}

}  // namespace orvelle::framework
