/*
 * Decides whether a request may come from the page its Origin names: an empty origin passes, one
 * that does not parse is refused, and any other must match the Host header or an entry of the
 * allowed list. All sides go through one parser, which lowers the host's case and fills in a
 * missing port, so that matching is plain equality.
 */
#include "OriginRule.h"

#include <cctype>
#include <cstdint>
#include <optional>

#include "Configurator.h"

namespace socketadapter {

namespace {

struct HostPort {
    std::string host;
    std::uint32_t port = 0;
};

std::string lower(std::string text) {
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "host[:port]", the host a name, an IPv4 address or a bracketed IPv6 address; defaultPort where the
// port is missing (0: none known, which matches nothing).
std::optional<HostPort> parseAuthority(const std::string& text, std::uint32_t defaultPort) {
    HostPort out;
    std::string rest;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // No closing bracket, or nothing between the brackets.
        if (close == std::string::npos || close == 1) return std::nullopt;
        // The brackets stay part of the host: "[::1]:8080" gives "[::1]" and leaves ":8080" for
        // the port.
        out.host = text.substr(0, close + 1);
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        out.host = text.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : text.substr(colon);
    }
    if (out.host.empty()) return std::nullopt;
    for (const char c : out.host) {
        const auto u = static_cast<unsigned char>(c);
        if (std::iscntrl(u) || std::isspace(u) || c == '/' || c == '@' || c == '?' || c == '#' || c == ',') {
            return std::nullopt;
        }
    }
    out.host = lower(out.host);
    if (rest.empty()) {
        out.port = defaultPort;
    } else {
        // A colon and one to five digits, so the sum is at most 99999 and cannot overflow before
        // the range check.
        if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
        std::uint32_t port = 0;
        for (std::size_t i = 1; i < rest.size(); ++i) {
            if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
            port = port * 10 + static_cast<std::uint32_t>(rest[i] - '0');
        }
        if (port == 0 || port > 65535) return std::nullopt;
        out.port = port;
    }
    if (out.port == 0) return std::nullopt;
    return out;
}

std::uint32_t defaultPort(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return 0;
}

struct Origin {
    std::string scheme;
    HostPort where;
};

// "scheme://host[:port]" with nothing after it.
std::optional<Origin> parseOrigin(const std::string& text) {
    const auto separator = text.find("://");
    if (separator == std::string::npos || separator == 0) return std::nullopt;
    Origin out;
    out.scheme = lower(text.substr(0, separator));
    const auto where = parseAuthority(text.substr(separator + 3), defaultPort(out.scheme));
    if (!where) return std::nullopt;
    out.where = *where;
    return out;
}

bool same(const HostPort& a, const std::optional<HostPort>& b) { return b && a.host == b->host && a.port == b->port; }

}  // namespace

bool originAllowed(const std::string& origin, const std::string& host, const std::vector<std::string>& allowed) {
    if (origin.empty()) return true;
    const auto from = parseOrigin(origin);
    // This refuses the "null" that browsers send for an opaque origin, as it has no "://".
    if (!from) return false;
    // A Host without a port was reached on the default port of the page's own scheme.
    const std::uint32_t port = defaultPort(from->scheme);
    if (!host.empty() && same(from->where, parseAuthority(host, port))) return true;
    for (const auto& raw : allowed) {
        const std::string entry = trim(raw);
        if (entry.empty()) continue;
        if (entry.find("://") != std::string::npos) {
            const auto other = parseOrigin(entry);
            if (other && other->scheme == from->scheme && same(from->where, other->where)) return true;
        } else if (same(from->where, parseAuthority(entry, port))) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> allowedOrigins() {
    std::string text;
    Configurator::instance().get_string("service.allowed_origins", text, "");
    std::vector<std::string> out;
    std::size_t start = 0;
    // start equals the size after a trailing comma; substr then gives an empty entry, which is
    // skipped like any blank one.
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string entry = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!entry.empty()) out.push_back(entry);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

}  // namespace socketadapter
