#include "tolkInterpreter/TolkPaths.h"

#include <algorithm>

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

}  // namespace tolk
