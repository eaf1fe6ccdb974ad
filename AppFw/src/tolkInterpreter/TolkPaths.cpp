#include "tolkInterpreter/TolkPaths.h"

#include <algorithm>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "tolkInterpreter/TolkAst.h"

namespace zek::tolk {

const std::string LOG_MATCH = "/log/";

std::string apply_path_rules(int verb, const std::string& path) {
    std::string result = path;
    if ((result.empty() || result.front() != '/') && verb == ::tolk::CMD_EM) {
        result = "/msg/" + result;
    }
    if (!result.empty() && result.back() == '/' && result.rfind(LOG_MATCH, 0) != 0) {
        result.pop_back();
    }
    if (result == "/par/dfu") {
        result = "/app/dfu";
    }
    return result;
}

std::string emdmout_fix_path(const std::string& path) {
    if (path.empty()) {
        return "/cur/term";
    }
    return path.front() == '/' ? path : "/" + path;
}

std::string get_term_from_path(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace zek::tolk

namespace tolk {

void subCurTerm(std::string& path, const std::string& prefix, TermFeedbackIF& terminal) {
    static const std::string kCurTerm = "cur/term";
    const auto found = path.find(kCurTerm);
    if (found == std::string::npos) {
        return;
    }
    if (!prefix.empty() && path.rfind(prefix, 0) != 0) {
        return;
    }
    // "cur/term" inside the prefix itself is not the current-terminal part.
    if (found < prefix.size()) {
        return;
    }
    std::string name = terminal.getTerm();
    std::replace(name.begin(), name.end(), '_', '/');
    path = prefix + path.substr(prefix.size(), found - prefix.size()) + "dev/" + name +
           path.substr(found + kCurTerm.size());
}

namespace {

bool safeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool isSafePath(const std::string& path, bool allowEmpty) {
    std::size_t start = path.empty() || path.front() != '/' ? 0 : 1;
    if (start >= path.size()) {
        return false;
    }
    while (true) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end == start && !allowEmpty) {
            return false;
        }
        for (std::size_t i = start; i < end; ++i) {
            if (!safeChar(path[i])) {
                return false;
            }
        }
        if (end == path.size()) {
            return true;
        }
        start = end + 1;
    }
}

std::string pathToConfigKey(const std::string& path) {
    if (!isSafePath(path, false)) {
        return {};
    }
    const std::string rel = path.front() == '/' ? path.substr(1) : "par/" + path;
    std::string key;
    bool elementStart = true;
    for (const char c : rel) {
        if (c == '/') {
            key += '.';
            elementStart = true;
            continue;
        }
        if (elementStart && c >= '0' && c <= '9') {
            key += '_';
        }
        key += c;
        elementStart = false;
    }
    return key;
}

std::string loggableValue(const std::string& key, const std::string& value) {
    return ConfigUtil::getInstance().isSecretKey(key) ? std::string("***") : value;
}

}  // namespace tolk
