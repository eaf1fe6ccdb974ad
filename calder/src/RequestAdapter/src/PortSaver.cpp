#include "PortSaver.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "logger/log.h"
#include "utils/string_utils.h"

namespace {

bool acceptedImode(const std::string& mode) {
    static const std::array<const char*, 10> modes{"rtcm", "rtcm3", "cryp", "cmr", "nct",
                                                   "rvs",  "omni",  "auto", "cmd", "echo"};
    for (const char* m : modes) {
        if (mode == m) {
            return true;
        }
    }
    return false;
}

// Length of a reply frame head at the start of a line: "RE" or "ER", three hex digits, "%tag%".
std::size_t frameHead(const std::string& line) {
    if (line.size() < 7 || (line.compare(0, 2, "RE") != 0 && line.compare(0, 2, "ER") != 0)) {
        return 0;
    }
    for (std::size_t i = 2; i < 5; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(line[i]))) {
            return 0;
        }
    }
    if (line[5] != '%') {
        return 0;
    }
    const auto close = line.find('%', 6);
    return close == std::string::npos ? 0 : close + 1;
}

// Brandel wraps a long reply into several frames; their texts joined give the reply.
std::string joinFrames(const std::string& reply) {
    std::string joined;
    bool first = true;
    std::size_t at = 0;
    while (at < reply.size()) {
        auto end = reply.find('\n', at);
        if (end == std::string::npos) {
            end = reply.size();
        }
        std::string line = reply.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!first) {
            line.erase(0, frameHead(line));
        }
        joined += line;
        first = false;
        at = end + 1;
    }
    return joined;
}

}  // namespace

bool PortSaver::saveSettings() {
    const bool imode = saveImode();
    const bool msgs = saveMsgs();
    return imode && msgs;
}

bool PortSaver::saveImode() {
    const std::string query = fmt::format("%%print,/par/{}/imode:on\r\n", m_portName);
    const std::string reply = m_sender(query);
    const auto pieces = vccommon::tokenize_path(vccommon::trim(reply), "=");
    if (pieces.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "Incorrect tolk response={}. Will restore CMD imode for tolk modem port", reply);
        m_imode = "cmd";
        return false;
    }
    if (acceptedImode(pieces.back())) {
        zek::log::trace(ZEK_LOG_LOC, "Tolk request={} tolk response={}, imode={}", query, reply, pieces.back());
        m_imode = pieces.back();
        return true;
    }
    zek::log::warn(ZEK_LOG_LOC, "Incorrect tolk port imode. Tolk request={} tolk response={}", query, reply);
    m_imode = "cmd";
    return false;
}

bool PortSaver::parseMsgs(const std::string& reply, std::vector<std::string>& entries) {
    const std::string text = vccommon::trim_right(joinFrames(reply));
    if (text.find("{}") != std::string::npos && text.find('{') == text.find("{}")) {
        entries.clear();
        return true;
    }
    const auto open = text.find('{');
    if (open == std::string::npos) {
        return false;
    }
    const std::string inner = open + 1 < text.size() ? text.substr(open + 1, text.size() - open - 2) : std::string();
    // Every top-level "name={...}"; a piece that never opens a brace gives none.
    std::vector<std::string> found;
    std::string current;
    int depth = 0;
    bool opened = false;
    for (const char c : inner) {
        if (depth == 0 && (c == ',' || c == ' ')) {
            current.clear();
            opened = false;
            continue;
        }
        current += c;
        if (c == '{') {
            ++depth;
            opened = true;
        } else if (c == '}' && depth > 0 && --depth == 0 && opened) {
            // An entry goes back as one TOLK line: one holding a control character is dropped.
            if (std::none_of(current.begin(), current.end(), [](char ch) {
                    return static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) == 0x7f;
                })) {
                found.push_back(current);
            }
            current.clear();
            opened = false;
        }
    }
    entries = std::move(found);
    return true;
}

bool PortSaver::saveMsgs() {
    const std::string query = fmt::format("%%print,/par/out/{}:on\r\n", m_portName);
    const std::string reply = vccommon::trim_right(m_sender(query));
    zek::log::debug(ZEK_LOG_LOC, "Ordered msgs TOLK resp={}", reply);
    std::vector<std::string> entries;
    if (!parseMsgs(reply, entries)) {
        zek::log::error(ZEK_LOG_LOC, "Incorrect TOLK response = {}", reply);
        return false;
    }
    if (entries.empty()) {
        zek::log::debug(ZEK_LOG_LOC, "Port does not have ordered msgs");
    }
    m_msgs = std::move(entries);
    return true;
}

void PortSaver::restoreSettings() {
    restoreImode();
    restoreMsgs();
}

void PortSaver::restoreImode() {
    const std::string line = fmt::format("%%set,/par/{}/imode,{}\r\n", m_portName, m_imode);
    zek::log::trace(ZEK_LOG_LOC, "Restore imode TOLK cmd = {}", line);
    m_sender(line);
}

void PortSaver::restoreMsgs() {
    for (auto& entry : m_msgs) {
        vccommon::replace_all(entry, "=", ":");
        const std::string line = fmt::format("%%em,{},{}\r\n", m_portName, entry);
        zek::log::trace(ZEK_LOG_LOC, "Restore msgs TOLK cmd = {}", line);
        m_sender(line);
    }
}
