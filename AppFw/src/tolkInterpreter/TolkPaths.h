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

// The configuration key of a TOLK path: a leading "/" dropped (or "par/" put in front of a
// relative path), "/" to ".", "_" before each element that begins with a digit. Empty when an
// element is empty or holds anything but letters, digits, "_" and "-": such a path must never
// become a key (the store would take "[" or "@" as a selector).
std::string pathToConfigKey(const std::string& path);

// Whether every element of the path holds only letters, digits, "_" and "-"; empty elements
// pass when allowEmpty is set (handlers addressed as /par/ref/pos//geo).
bool isSafePath(const std::string& path, bool allowEmpty);

// The value as it may appear in a log line: hidden when the key is secret.
std::string loggableValue(const std::string& key, const std::string& value);

}  // namespace tolk
