#include "util/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <Poco/Path.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "platform/RootPath.h"
#include "platform/TextCheck.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace {

bool hasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// "." and ".." resolved as text, without asking the file system (the loggers' folder is a symlink).
std::string normalisePath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const std::size_t next = std::min(path.find('/', pos), path.size());
        const std::string part = path.substr(pos, next - pos);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string out;
    for (const auto& part : parts) {
        out += "/" + part;
    }
    return out.empty() ? "/" : out;
}

}  // namespace

std::string getCfgKey(const std::string& name) {
    const auto p = name.rfind('_');
    if (p == std::string::npos) {
        return {};
    }
    return "par.dev." + name.substr(0, p) + "." + name.substr(p + 1);
}

namespace util {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string filePathResolver(const std::string& path) {
    std::string rest;
    std::string base;
    if (strip::prefix(path, "/log", rest)) {
        base = zeklog::LoggingSubsystem::_zekLoggerBaseDir;
    } else {
        if (ConfigUtil::getInstance().getString("velcor_config.dtp_dir", base) != 0) {
            base.clear();
        }
        rest = path;
    }
    if (hasControl(rest) || path.find('\0') != std::string::npos) {
        return {};
    }
    // Only the configured base is expanded; "~" and "$" in the user's part stay literal.
    if (!base.empty() && base.front() == '~') {
        base = platform::resolve(base);
    }
    base = normalisePath(platform::rooted(Poco::Path::expand(base)));
    const std::string joined = normalisePath(base + "/" + rest);
    if (joined != base && joined.compare(0, base.size() + 1, base == "/" ? "/" : base + "/") != 0) {
        return {};
    }
    const bool trailingSlash = rest.empty() || rest.back() == '/';
    return (trailingSlash && joined.back() != '/') ? joined + "/" : joined;
}

bool TOLKBool(std::string& text) {
    std::string lower;
    lower.reserve(text.size());
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower == "on" || lower == "y" || lower == "true";
}

std::string sanitize(const std::string_view& text) {
    std::string out(text);
    for (char& c : out) {
        if (!std::isprint(static_cast<unsigned char>(c))) {
            c = '.';
        }
    }
    return out;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;  // the allowed range of the second byte
        if (c >= 0xc2 && c <= 0xdf) {
            length = 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3;
            low = c == 0xe0 ? 0xa0 : 0x80;
            high = c == 0xed ? 0x9f : 0xbf;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4;
            low = c == 0xf0 ? 0x90 : 0x80;
            high = c == 0xf4 ? 0x8f : 0xbf;
        } else {
            return false;
        }
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::string settingTextFault(std::string_view text) {
    std::string fault = platform::xmlTextFault(text);
    if (!fault.empty()) {
        return fault;
    }
    if (const std::size_t i = platform::lineControlAt(text); i != std::string_view::npos) {
        return fmt::format("a control character (0x{:02x}) at byte {}", static_cast<unsigned char>(text[i]), i + 1);
    }
    return {};
}

std::string sanitize(const std::string& text) {
    return sanitize(std::string_view(text));
}

namespace strip {

bool prefix(const std::string& text, const std::string& prefix, std::string& rest) {
    if (text.compare(0, prefix.size(), prefix) == 0) {
        rest = text.substr(prefix.size());
        return true;
    }
    rest = text;
    return false;
}

}  // namespace strip

}  // namespace util
