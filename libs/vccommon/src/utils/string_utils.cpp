#include "utils/string_utils.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <locale>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>
#include <boost/tokenizer.hpp>
#include <fmt/format.h>

#include "platform/DurableFile.h"

namespace vccommon {
namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;

bool isSpace(char c) { return std::isspace(c, std::locale()); }

}  // namespace

void replace_all(std::string& s, const std::string& from, const std::string& to) {
    if (from.empty()) {
        return;
    }
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

std::string rewrite_target_path(const std::string& path, const std::string& from, const std::string& to) {
    if (path.compare(0, from.size(), from) != 0) {
        return path;
    }
    return to + path.substr(from.size());
}

std::int64_t secondsFromDefaultTime(long t) { return static_cast<std::int64_t>(t) - 567993600; }

std::string trim(const std::string& s) {
    std::size_t begin = 0;
    while (begin < s.size() && isSpace(s[begin])) {
        ++begin;
    }
    std::size_t end = s.size();
    while (end > begin && isSpace(s[end - 1])) {
        --end;
    }
    return s.substr(begin, end - begin);
}

std::string trim_right(const std::string& s) {
    std::size_t end = s.size();
    while (end > 0 && isSpace(s[end - 1])) {
        --end;
    }
    return s.substr(0, end);
}

int devIdFromIfaceName(const std::string& prefix, const std::string& name) {
    if (name.find(prefix) == std::string::npos || name.size() == prefix.size()) {
        return -1;
    }
    std::size_t i = prefix.size();
    bool negative = false;
    if (i < name.size() && name[i] == '-') {
        negative = true;
        ++i;
    }
    long long value = 0;
    bool any = false;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        any = true;
        value = value * 10 + (name[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            return -1;
        }
    }
    if (!any) {
        return -1;
    }
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN) {
        return -1;
    }
    return static_cast<int>(value);
}

bool matches_kind_and_name(int kind, const std::string& name, const char* fragment, const char* exact) {
    if (kind != 6) {
        return false;
    }
    return (exact != nullptr && name == exact) || (fragment != nullptr && name.find(fragment) != std::string::npos);
}

bool isDecInteger32(const std::string& text, bool digits) {
    if (text.empty()) {
        return false;
    }
    const bool signedText = text[0] == '+' || text[0] == '-';
    const std::string body = signedText ? text.substr(1) : text;
    if (body.empty() || body.size() > 10) {
        return false;
    }
    if (!digits) {
        for (char c : body) {
            if (c < '0' || c > '9') {
                return false;
            }
        }
    }
    if (body.size() < 10) {
        return true;
    }
    if (text[0] == '-') {
        return text.compare("-2147483648") <= 0;
    }
    return body.compare("4294967295") <= 0;
}

std::string tolk_time(long t) {
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr) {
        return {};
    }
    return fmt::format("{}Y{:02}M{:02}D{:02}h{:02}m{:02}s", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

bool create_file(const std::string& path) {
    // Made afresh and renamed into place: nothing that stands at the name is written through.
    platform::ReplaceOptions options;
    options.mode = 0644;
    options.clearTarget = false;
    return platform::replaceFile(path, std::string(), options).done;
}

void write_network_file(const std::string& path, const boost::property_tree::ptree& tree) {
    std::string text;
    for (const auto& [section, children] : tree) {
        if (children.empty()) {
            continue;
        }
        text += '[' + section + "]\n";
        for (const auto& [key, child] : children) {
            text += key + '=' + child.data() + '\n';
        }
        text += '\n';
    }
    // Written beside the target and renamed over it, so a crash never leaves half a network file;
    // network files are world-readable.
    platform::ReplaceOptions options;
    options.mode = 0644;
    options.clearTarget = false;
    if (!platform::replaceFile(path, text, options).done) {
        throw std::runtime_error("Unable to write systemd .network file");
    }
}

std::string randomString(unsigned length) {
    std::string text;
    text.reserve(length);
    unsigned char pool[64];
    while (text.size() < length) {
        const ssize_t got = ::getrandom(pool, sizeof pool, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("randomString: the system's random source failed");
        }
        for (ssize_t i = 0; i < got && text.size() < length; ++i) {
            // 248 = 4 * 62: dropping the bytes above keeps every character equally likely.
            if (pool[i] < 248) {
                text += kAlphabet[pool[i] % kAlphabetSize];
            }
        }
    }
    return text;
}

std::vector<std::string> tokenize_path(const std::string& text, const std::string& separators) {
    boost::char_separator<char> sep(separators.c_str());
    boost::tokenizer<boost::char_separator<char>> tokens(text, sep);
    return {tokens.begin(), tokens.end()};
}

std::vector<std::string> tokenize(const std::string& text) {
    boost::escaped_list_separator<char> sep("\\", "= ", "\"'");
    boost::tokenizer<boost::escaped_list_separator<char>> tokens(text, sep);
    return {tokens.begin(), tokens.end()};
}

int end_number(const std::string& text) {
    std::size_t begin = text.size();
    while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') {
        --begin;
    }
    if (begin == text.size()) {
        return 0;
    }
    long long value = 0;
    for (std::size_t i = begin; i < text.size(); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) {
            return 0;
        }
    }
    return static_cast<int>(value);
}

}  // namespace vccommon
