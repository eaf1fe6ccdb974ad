#include "IParser.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "common.h"
#include "logger/log.h"

IParser::IParser() : m_response(std::make_unique<ReceiverResponse>()) {}

IParser::~IParser() = default;

bool IParser::parseAnswer(std::istream& /*input*/) {
    zek::log::warn(ZEK_LOG_LOC, "parseAnswer virtual call");
    return false;
}

void IParser::setExclusiveMode(bool on) {
    m_exclusive = on;
    zek::log::trace(ZEK_LOG_LOC, "exclusive mode = {}", on);
}

namespace {
std::string upperHex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}
}  // namespace

std::string IParser::getTOLKResponse(const std::string& id, const std::string& text, std::string tag) {
    if (tag == "%%") {
        tag.clear();
    }
    char length[8];
    std::snprintf(length, sizeof length, "%03X", static_cast<unsigned>((text.size() + tag.size()) & 0xFFF));
    return upperHex(id + length + tag + text);
}

void IParser::regex_rules(std::string& tag) {
    // Removes every "T", digits, "_", digits (a terminal's line tag).
    std::string kept;
    for (std::size_t i = 0; i < tag.size();) {
        if (tag[i] == 'T') {
            std::size_t j = i + 1;
            while (j < tag.size() && std::isdigit(static_cast<unsigned char>(tag[j]))) ++j;
            if (j < tag.size() && tag[j] == '_') {
                ++j;
                while (j < tag.size() && std::isdigit(static_cast<unsigned char>(tag[j]))) ++j;
                i = j;
                continue;
            }
        }
        kept += tag[i++];
    }
    tag = kept;
    if (tag == "%%") {
        tag.clear();
    } else if (tag == "%X%") {
        tag = "%%";
    }
}

std::string IParser::getModemResponse(std::string text, std::string tag) {
    const auto cr = text.rfind('\r');
    if (cr != std::string::npos) {
        text.erase(cr, 1);
    }
    regex_rules(tag);
    return upperHex(tag + text);
}

bool IParser::getCRandBF(const std::string& text, int& clientReqId, int& basicFieldId, int& tagLength) {
    zek::log::debug(ZEK_LOG_LOC, "src: '{}'", text);
    const auto first = text.find('%');
    const auto last = text.rfind('%');
    if (first == std::string::npos || first == last) {
        zek::log::error(ZEK_LOG_LOC, "tag not found: '{}'", text);
        return false;
    }
    tagLength = static_cast<int>(last - first - 1);
    const std::string tag = text.substr(first + 1, last - first - 1);
    const auto underscore = tag.find('_');
    if (underscore == std::string::npos) {
        zek::log::warn(ZEK_LOG_LOC, "Number of elements in '{}' less then expected", tag);
        return false;
    }
    const auto number = [&](const std::string& piece, int& out) {
        int value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) {
            zek::log::error(ZEK_LOG_LOC, "Error: unable to convert strings to int: {}{}{}", piece, "", "");
            return false;
        }
        out = value;
        return true;
    };
    const auto second = tag.find('_', underscore + 1);
    return number(tag.substr(0, underscore), clientReqId) &&
           number(tag.substr(underscore + 1, second == std::string::npos ? std::string::npos : second - underscore - 1),
                  basicFieldId);
}
