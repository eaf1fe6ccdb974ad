#include "util/TextUtils.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/tokenizer.hpp>

#include "platform/DurableFile.h"
#include "util/TolkReply.h"

namespace {

constexpr std::int64_t kDefaultTimeSeconds = 567993600;  // 1988-01-01 00:00:00 UTC
constexpr std::size_t kReplyPiece = 75;
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr unsigned kAlphabetSize = 62;
// The most of a text file that is printed to a terminal, and of a one-line file that is read.
constexpr std::size_t kPrintedFileMaxBytes = 1u << 20;
constexpr std::size_t kLineFileHead = 64u * 1024u;

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// An optional "-" and decimal digits, stopping at the first other character.
bool leadingInt(const std::string& text, int& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    long long v = 0;
    bool any = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        any = true;
        v = v * 10 + (text[i] - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) {
            return false;
        }
    }
    if (!any) {
        return false;
    }
    v = negative ? -v : v;
    if (v < INT_MIN || v > INT_MAX) {
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

}  // namespace

namespace vccommon {

void replace_all(std::string& text, const std::string& search, const std::string& replacement) {
    if (search.empty()) {
        return;
    }
    std::size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        pos += replacement.size();
    }
}

std::string rewrite_target_path(const std::string& path, const std::string& prefix,
                                const std::string& replacement) {
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return path;
    }
    return replacement + path.substr(prefix.size());
}

std::int64_t secondsFromDefaultTime(const std::int32_t& time) {
    return static_cast<std::int64_t>(time) - kDefaultTimeSeconds;
}

std::string trim(const std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size() && isSpace(text[begin])) {
        ++begin;
    }
    std::size_t end = text.size();
    while (end > begin && isSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::string trim_right(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && isSpace(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

int devIdFromIfaceName(const std::string& prefix, const std::string& interfaceName) {
    if (interfaceName.find(prefix) == std::string::npos || prefix.size() == interfaceName.size()) {
        return -1;
    }
    int value = 0;
    return leadingInt(interfaceName.substr(prefix.size()), value) ? value : -1;
}

bool isDecInteger32(const std::string& text, bool digitsKnown) {
    if (text.empty()) {
        return false;
    }
    const bool negative = text[0] == '-';
    const std::size_t start = (text[0] == '+' || negative) ? 1 : 0;
    const std::string digits = text.substr(start);
    if (digits.empty() || digits.size() > 10) {
        return false;
    }
    if (!digitsKnown) {
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return false;
            }
        }
    }
    if (digits.size() < 10) {
        return true;
    }
    if (negative) {
        return text.compare("-2147483648") <= 0;
    }
    return digits.compare("4294967295") <= 0;
}

std::string tolk_time(const std::int32_t& time) {
    const std::time_t t = time;
    std::tm local{};
    localtime_r(&t, &local);
    return fmt::format("{}Y{:02}M{:02}D{:02}h{:02}m{:02}s", local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// Made afresh and renamed into place: nothing that stands at the name is written through.
bool create_file(const std::string& path) {
    platform::ReplaceOptions options;
    options.mode = 0644;
    return platform::replaceFile(path, "", options).done;
}

int print_file_to_tolk(const std::string& path, const std::string& tag, std::vector<std::string>& replies) {
    std::string text;
    if (!platform::readRegularFile(path, text, 0, kPrintedFileMaxBytes)) {
        return zek::tolk::kErrFileOpen;
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string rest = line;
        while (rest.size() > kReplyPiece) {
            // Cut at the last blank that leaves a piece of at most 75 characters; a run without
            // blanks is cut at 75 so the loop always moves on.
            std::size_t cut = rest.find_last_of(' ', kReplyPiece);
            if (cut == std::string::npos || cut == 0) {
                cut = kReplyPiece;
            }
            replies.push_back(zek::tolk::re_string(tag, rest.substr(0, cut), true));
            rest.erase(0, cut);
        }
        replies.push_back(zek::tolk::re_string(tag, rest, true));
    }
    return 0;
}

std::string randomString(unsigned length) {
    std::string text;
    text.reserve(length);
    unsigned char pool[64];
    while (text.size() < length) {
        ssize_t got = ::getrandom(pool, sizeof pool, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("randomString: no random source");
        }
        for (ssize_t i = 0; i < got && text.size() < length; ++i) {
            // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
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

std::vector<std::string> tokenize_list(const std::string& text) {
    std::string bare;
    for (char c : text) {
        if (c != '{' && c != '}') {
            bare += c;
        }
    }
    return tokenize_path(bare, ",");
}

int getERMsgCode(const std::string& reply) {
    const auto parts = tokenize_path(reply, "{,");
    int value = 0;
    if (parts.size() >= 3 && leadingInt(parts[1], value)) {
        return value;
    }
    return zek::tolk::kErrNotSupported;
}

std::vector<std::string> tokenize(const std::string& text) {
    boost::escaped_list_separator<char> sep("\\", "= ", "\"'");
    boost::tokenizer<boost::escaped_list_separator<char>> tokens(text, sep);
    return {tokens.begin(), tokens.end()};
}

int end_number(const std::string& text) {
    std::size_t begin = text.size();
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) {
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

namespace zek {

bool isUpdateExtValid(const std::string&) {
    return true;
}

std::string readline(const std::string& path) {
    std::string text;
    if (!platform::readRegularFileHead(path, text, kLineFileHead)) {
        return {};
    }
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) {
        return {};
    }
    return vccommon::trim(line);
}

}  // namespace zek
