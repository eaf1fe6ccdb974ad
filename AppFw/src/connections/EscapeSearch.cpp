// GCC 12 reports a false maybe-uninitialized inside <regex> for the patterns compiled here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "connections/EscapeSearch.h"

#include <array>
#include <cstring>

namespace connections {
namespace {

// Start of the first run of kEscapeRunLength bytes equal to `byte` at or after `from`.
std::size_t findRun(std::string_view text, char byte, std::size_t from) {
    std::size_t runStart = from;
    std::size_t runLength = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == byte) {
            if (runLength == 0) {
                runStart = i;
            }
            if (++runLength == kEscapeRunLength) {
                return runStart;
            }
        } else {
            runLength = 0;
        }
    }
    return std::string_view::npos;
}

constexpr std::array<std::string_view, 5> kWords{"#EOFF#", "#MOFF#", "#OFF#", "#POFF#", "!QUIT!"};

}  // namespace

bool findDataEscape(std::string_view text, std::size_t& pos, std::size_t& len) {
    std::size_t best = findRun(text, '\x01', 0);
    std::size_t bestLength = best == std::string_view::npos ? 0 : kEscapeRunLength;
    // Every word starts with '#' or '!': scan for those only.
    for (std::size_t i = 0; i < text.size() && i < best; ++i) {
        const char c = text[i];
        if (c != '#' && c != '!') {
            continue;
        }
        for (std::string_view word : kWords) {
            if (text.compare(i, word.size(), word) == 0) {
                best = i;
                bestLength = word.size();
                break;
            }
        }
    }
    if (best == std::string_view::npos) {
        return false;
    }
    pos = best;
    len = bestLength;
    return true;
}

bool findCmdEscape(std::string_view text, std::size_t& pos, std::size_t& len) {
    const std::size_t run = findRun(text, '\x01', 0);
    if (run == std::string_view::npos) {
        return false;
    }
    pos = run;
    len = kEscapeRunLength;
    if (run >= kEscapeRunLength &&
        text.substr(run - kEscapeRunLength, kEscapeRunLength).find_first_not_of('\x02') == std::string_view::npos) {
        pos = run - kEscapeRunLength;
        len = 2 * kEscapeRunLength;
    }
    return true;
}

const std::regex& dataEscapeRegex() {
    static const std::regex pattern("(([\x01]{128})|(#EOFF#)|(#MOFF#)|(#OFF#)|(#POFF#)|(!QUIT!))",
                                    std::regex::ECMAScript);
    return pattern;
}

const std::regex& cmdEscapeRegex() {
    static const std::regex pattern("([\x02]{128})?([\x01]{128})", std::regex::ECMAScript);
    return pattern;
}


}  // namespace connections
