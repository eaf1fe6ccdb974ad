/*
 * Reads the text that precedes the file bytes in an upload body and turns the client's file name
 * into one that can be stored. parsePartHead walks the body line by line through safeGetLine and
 * collects the header fields; a caller passes one field's value to headerAttribute, and the
 * attribute found there to storedFileName. The functions keep no state between calls and report
 * bad input through their results, not by throwing on it.
 */
#include "UploadHead.h"

#include <strings.h>
#include <cctype>
#include <stdexcept>

#include "logger/log.h"

namespace upload {

namespace {

std::string trim(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && (text[first] == ' ' || text[first] == '\t'))
        ++first;
    // A carriage return is cut only at the end, where a CRLF line leaves one.
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r'))
        --last;
    return std::string(text.substr(first, last - first));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An incomplete or non-hex escape stays as literal text. Decoding is a single pass:
        // "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

bool parseContentLength(const std::string& text, std::uint64_t& value, std::string& error) {
    try {
        value = std::stoull(text);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// The line keeps its line feed, so its size is the distance to the next line. Without a line feed
// the rest of data is returned. The view points into data and must not outlive it.
std::string_view safeGetLine(std::string_view data, std::size_t offset) {
    if (offset >= data.size()) {
        return {};
    }
    const auto lf = data.find('\n', offset);
    const auto line =
        data.substr(offset, lf == std::string_view::npos ? std::string_view::npos : lf - offset + 1);
    zek::log::trace(ZEK_LOG_LOC, "Extract | {} |", line);
    return line;
}

bool headerAttribute(const std::string& value, const std::string& name, std::string& out) {
    std::size_t i = 0;
    while (i < value.size()) {
        // One attribute: up to the next ";" outside quotes.
        std::string key;
        std::string text;
        bool quoted = false;
        bool inValue = false;
        bool wasQuoted = false;
        for (; i < value.size(); ++i) {
            const char c = value[i];
            if (quoted) {
                if (c == '\\' && i + 1 < value.size()) {
                    text += value[++i];
                } else if (c == '"') {
                    quoted = false;
                } else {
                    text += c;
                }
                continue;
            }
            if (c == ';') {
                // The break skips the loop's own increment; without this step the next pass would
                // stop at the same ";" forever.
                ++i;
                break;
            }
            if (!inValue && c == '=') {
                // A quote opens a quoted value only before other value text; blanks between "="
                // and the quote are dropped.
                inValue = true;
            } else if (inValue && c == '"' && trim(text).empty()) {
                quoted = true;
                wasQuoted = true;
                text.clear();
            } else if (inValue) {
                text += c;
            } else {
                key += c;
            }
        }
        if (inValue && ::strcasecmp(trim(key).c_str(), name.c_str()) == 0) {
            out = percentDecoded(wasQuoted ? text : trim(text));
            return true;
        }
    }
    return false;
}

// Takes the decoded attribute, so a slash sent as %2F also separates: "a%2Fb.bin" arrives as
// "a/b.bin" and gives "b.bin". An empty result means no usable name.
std::string storedFileName(const std::string& filenameAttribute) {
    const auto slash = filenameAttribute.rfind('/');
    std::string name = slash == std::string::npos ? filenameAttribute : filenameAttribute.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
        return {};
    }
    return name;
}

PartHead parsePartHead(std::string_view body) {
    PartHead head;
    head.boundaryLine = safeGetLine(body, 0).size();
    std::size_t at = head.boundaryLine;
    while (at < body.size()) {
        const auto line = safeGetLine(body, at);
        if (line.back() != '\n') {
            break;  // cut off before its line end
        }
        // Advancing before the blank-line test counts that line in headBytes, so the file data
        // starts right after boundaryLine + headBytes.
        at += line.size();
        if (line == "\r\n" || line == "\n") {
            head.complete = true;
            break;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            // The 2 stands for the colon and the line feed: "A: b\n" has size 5 and colon 1,
            // leaving 2 characters, " b", before trimming.
            head.headers.emplace(trim(line.substr(0, colon)),
                                 trim(line.substr(colon + 1, line.size() - colon - 2)));
        }
    }
    head.headBytes = at - head.boundaryLine;
    return head;
}

}  // namespace upload
