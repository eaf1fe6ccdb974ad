#pragma once

#include <string>

class TermFeedbackIF;

namespace zek::tolk {

extern const std::string LOG_MATCH;  // "/log/"

// Completes a path by the rule of a verb: em puts "/msg/" before a relative path. A final "/"
// is dropped except under /log/; /par/dfu is /app/dfu.
std::string apply_path_rules(int verb, const std::string& path);
// The target of em, dm and out: "/cur/term" when empty, always absolute.
std::string emdmout_fix_path(const std::string& path);
// The text after the last "/".
std::string get_term_from_path(const std::string& path);

}  // namespace zek::tolk

namespace tolk {

// Replaces "cur/term" in path by "dev/" and the terminal's name with "_" turned into "/",
// when path begins with prefix (or prefix is empty).
void subCurTerm(std::string& path, const std::string& prefix, TermFeedbackIF& terminal);

}  // namespace tolk
