#include "tolkInterpreter/TolkText.h"

namespace tolk::text {

std::string trim(const std::string& s) {
    static const char* const kBlanks = " \t\n\v\f\r";
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

bool fitsInteger32(const std::string& s) {
    if (s.empty()) {
        return false;
    }
    const bool negative = s[0] == '-';
    const std::size_t start = (negative || s[0] == '+') ? 1 : 0;
    const std::size_t len = s.size() - start;
    if (len == 0 || len > 10) {
        return false;
    }
    if (len < 10) {
        return true;
    }
    if (negative) {
        return s.compare("-2147483648") <= 0;
    }
    return s.compare(start, std::string::npos, "4294967295") <= 0;
}

}  // namespace tolk::text
