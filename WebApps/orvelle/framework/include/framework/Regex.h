#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::framework {

// A PCRE2 pattern that must match the whole text (as the dispatcher and the regex field use it).
class Regex {
  public:
    // Throws std::invalid_argument when the pattern does not compile.
    explicit Regex(const std::string& pattern);

    bool fullMatch(std::string_view text) const;
    // On a match, groups[0] is the whole text and groups[i] group i ("" when it took no part).
    bool fullMatch(std::string_view text, std::vector<std::string>& groups) const;

    const std::string& pattern() const { return _pattern; }

  private:
    struct Code;
    std::string _pattern;
    std::shared_ptr<Code> _code;
};

}  // namespace orvelle::framework
