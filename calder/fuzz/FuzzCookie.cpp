// Fuzz target: a Cookie text (first line), an Origin (second line), a Host (third line) and the
// allowed origins (the rest, comma-separated) through the session-token search and the Origin rule.
// A token is a whole run of word characters that follows "User=token:" in the cookie; an accepted
// origin is a "scheme://authority" without path; a Host that admits an origin admits it as an
// allowed entry too.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ISocketAdapter.h"
#include "OriginRule.h"

namespace {

std::string line(const std::string& input, std::size_t& at) {
    if (at > input.size()) return {};
    const auto end = input.find('\n', at);
    const std::string out = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? input.size() + 1 : end + 1;
    return out;
}

bool word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    const std::string cookie = line(input, at);
    const std::string origin = line(input, at);
    const std::string host = line(input, at);
    const std::string rest = at <= input.size() ? input.substr(at) : std::string();
    std::vector<std::string> allowed;
    for (std::size_t start = 0; start <= rest.size();) {
        const auto comma = rest.find(',', start);
        allowed.push_back(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }

    const std::string token = socketadapter::sessionIdFromCookie(cookie);
    if (!token.empty()) {
        for (const char c : token) {
            if (!word(c)) std::abort();
        }
        const std::string whole = "User=token:" + token;
        const auto found = cookie.find(whole);
        if (found == std::string::npos) std::abort();
        const auto after = found + whole.size();
        if (after < cookie.size() && word(cookie[after])) std::abort();
    }
    const std::string logged = socketadapter::cookieForLog(cookie);
    if (logged != (cookie.empty() ? "no cookie" : "a cookie of " + std::to_string(cookie.size()) + " bytes")) {
        std::abort();
    }

    const bool pass = socketadapter::originAllowed(origin, host, allowed);
    if (origin.empty() && !pass) std::abort();
    if (pass && !origin.empty()) {
        const auto separator = origin.find("://");
        if (separator == std::string::npos) std::abort();
        for (std::size_t i = separator + 3; i < origin.size(); ++i) {
            const auto c = static_cast<unsigned char>(origin[i]);
            if (c == '/' || c == '@' || std::isspace(c) || std::iscntrl(c)) std::abort();
        }
    }
    const bool trimmed = !host.empty() && host.front() != ' ' && host.front() != '\t' && host.back() != ' ' &&
                         host.back() != '\t' && host.find(',') == std::string::npos;
    if (trimmed && socketadapter::originAllowed(origin, host, {}) != socketadapter::originAllowed(origin, "", {host})) {
        std::abort();
    }
    return 0;
}
