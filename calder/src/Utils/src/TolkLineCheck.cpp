#include "TolkLineCheck.h"

#include <cstring>

#include "logger/log.h"

namespace zek::calder::tolk {

namespace {

// A character of a plain word of the scanner.
bool plain(char c) { return c != '\0' && std::strchr(",;:{}\"%@&#'|\t\n\r", c) == nullptr; }

// Length of a quoted text opened at text[at] and closed by close, escapes taken; 0 when open.
std::size_t quoted(const std::string& text, std::size_t at, char close) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (i + 1 < text.size() && text[i + 1] != '\n') {
                ++i;
                continue;
            }
            return 0;
        }
        if (text[i] == close) {
            return i - at + 1;
        }
    }
    return 0;
}

std::size_t plainRun(const std::string& text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && plain(text[i])) {
        ++i;
    }
    return i - at;
}

// The length of the token at text[at] that keeps a ";" inside it whole (a quoted text, a tag, a
// plain word), 1 for any other character; 0 for a quote left open.
std::size_t tokenAt(const std::string& text, std::size_t at) {
    const char c = text[at];
    if (c == '"' || c == '\'') {
        return quoted(text, at, c);
    }
    if (c == '%') {
        // A tag runs to the next "%" and is one token.
        const auto end = text.find('%', at + 1);
        return end == std::string::npos ? 1 : end + 1 - at;
    }
    if (plain(c)) {
        // A bracket quotes only when its text is longer than the plain word there.
        const std::size_t word = plainRun(text, at);
        const std::size_t bracket = c == '[' ? quoted(text, at, ']') : 0;
        return bracket >= word && bracket > 0 ? bracket : word;
    }
    return 1;
}

}  // namespace

bool isSingleCommand(const std::string& line) {
    std::string text = line;
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) {
        text.resize(text.size() - 2);
    }
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) {
            return false;
        }
    }
    int depth = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ';' || c == '#') {
            return false;
        }
        if ((c == '&' || c == '|') && i + 1 < text.size() && text[i + 1] == c) {
            return false;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth < 0) {
            return false;
        }
        const std::size_t n = tokenAt(text, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::vector<std::string> splitCommands(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ';') {
            pieces.push_back(text.substr(begin, i - begin));
            begin = ++i;
            continue;
        }
        const std::size_t n = tokenAt(text, i);
        if (n == 0) {
            break;  // the rest is one piece, which no check takes
        }
        i += n;
    }
    pieces.push_back(text.substr(begin));
    return pieces;
}

bool checkLines(std::vector<std::string>& lines, std::string& errorText, const std::string& objectName) {
    for (const auto& line : lines) {
        if (!isSingleCommand(line)) {
            // The line itself may carry a credential: only the object is named.
            zek::log::warn(ZEK_LOG_LOC, "Refused TOLK line of {}: more than one command or a broken quote",
                           objectName);
            lines.clear();
            errorText = "Wrong payload";
            return false;
        }
    }
    return true;
}

std::string quoteText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            const bool pairs = i + 1 == text.size() || text[i + 1] == '"' || text[i + 1] == '\\';
            out += pairs ? "\\\\" : "\\";
        } else {
            out += c;
        }
    }
    return out;
}

std::string unquoteText(const std::string& quoted) {
    std::string out;
    out.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size() && (quoted[i + 1] == '"' || quoted[i + 1] == '\\')) {
            out += quoted[++i];
        } else {
            out += quoted[i];
        }
    }
    return out;
}

std::string withoutEcho(const std::string& reply, const std::string& printedPath) {
    if (!printedPath.empty() && reply.size() > printedPath.size() &&
        reply.compare(0, printedPath.size(), printedPath) == 0 && reply[printedPath.size()] == '=') {
        return reply.substr(printedPath.size() + 1);
    }
    return reply;
}

}  // namespace zek::calder::tolk
