// Data logger groups: the current file of a logger and the logger settings.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"

namespace tolk::remote::set {

namespace {

Poco::Logger& logLog() {
    static Poco::Logger& l = DebugLogger::getInstance().getLogger("SetParLog");
    return l;
}

}  // namespace

// Takes a logger slot in rest and a file name in value. The type, slot and name checks each return
// early with their own log line, so createLogFile() is reached only with "a" or "b" and a name
// that passed the pattern.
std::string SetCurFile(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    static const std::regex slot("^([ab])$");
    // One to 32 characters from a fixed set that has neither '/' nor a blank, so a name cannot
    // carry a directory part.
    static const std::regex name(R"(^([a-zA-Z0-9_\-.+#;^~=[\]$*!?]{1,32})$)");
    static const std::regex leadingBlanks(R"(^\s+)");
    if (!std::regex_match(rest, slot)) {
        setLog().error("SetCurFile: Invalid logger identifier in path: " + rest);
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    std::string given;
    // A name made only of digits can arrive as an INT. Its text is then taken from orig_str() and
    // goes through the same pattern as a string.
    if (value.kind == tolk::type::STRING) {
        given = value.str_val();
    } else if (value.kind == tolk::type::INT) {
        given = value.orig_str();
    } else {
        setLog().error("SetCurFile: Filename parameter is not a string");
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    // Only blanks at the front are dropped: "  run1.log" becomes "run1.log", while "run1.log "
    // keeps its trailing blank and fails the pattern below.
    const std::string trimmed = std::regex_replace(given, leadingBlanks, "");
    error = 0;
    if (!std::regex_match(trimmed, name)) {
        setLog().error("SetCurFile: Invalid filename format: " + given);
        error = 8;
        return {};
    }
    // The owner's result becomes the error code as it is, so a failure there reaches the caller
    // with the owner's own number.
    error = setOwners().createLogFile(rest, trimmed);
    return {};
}

// Decides whether a text may be used as a log directory. The path is split at '/' and each element
// is checked character by character; the first bad one ends the check. An empty path is accepted,
// while a leading or trailing '/' is refused before the split.
bool isSafeLogPath(const std::string& path) {
    if (path.empty()) {
        return true;
    }
    if (path.front() == '/' || path.back() == '/') {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        // Without a further '/', find() gives npos and min() turns that into the end of the text.
        // For "a//b" the second round has start 2 and end 2, so the element is empty and the path
        // is refused.
        const auto end = std::min(path.find('/', start), path.size());
        const std::string element = path.substr(start, end - start);
        if (element.empty() || element == "." || element == "..") {
            return false;
        }
        for (std::size_t i = 0; i < element.size(); ++i) {
            const char c = element[i];
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               c == '_' || c == '-' || c == '.' || c == '+';
            // A '.' is plain inside an element, so "v1.2" passes; the elements "." and ".." were
            // already refused above as a whole.
            if (plain) {
                continue;
            }
            // A date conversion: '%' and one conversion letter, never a line break or a tab.
            if (c == '%' && i + 1 < element.size() &&
                std::isalpha(static_cast<unsigned char>(element[i + 1])) && element[i + 1] != 'n' &&
                element[i + 1] != 't') {
                // Skips the conversion letter as well, so "%Y%m" is read as two pairs. A '%' at
                // the end of an element or before another '%' finds no letter and is refused.
                ++i;
                continue;
            }
            return false;
        }
        // Steps over the '/'. After the last element end equals the size, so start becomes size +
        // 1 and the loop ends.
        start = end + 1;
    }
    return true;
}

namespace {

// Like the other per-slot setters here, it writes error only when something fails, so the caller
// has to pass it in as 0 for success to be seen.
std::string SetParLogXmsgset(const std::string& slot, const tolk::type& value, int& error) {
    // Only the message sets the loggers know, as whole texts.
    if (value.kind != tolk::type::STRING) {
        error = kWrong2nd;
        return {};
    }
    const std::string text = value.str_val();
    if (text != "def" && text != "def2" && text != "def4") {
        error = kWrong2nd;
        return {};
    }
    if (ConfigUtil::getInstance().setString("par.log." + slot + ".msgset", text, true) != 0) {
        error = kWrong2nd;
        return {};
    }
    // The setting is already stored at this point. If the logger cannot be updated the new value
    // stays in the configuration and the caller gets ER_FILE_READ.
    if (setOwners().updateLogger(slot) != 0) {
        error = zek::tolk::ER_FILE_READ;
    }
    return {};
}

std::string SetParLogXpath(const std::string& slot, const tolk::type& value, int& error) {
    if (value.kind != tolk::type::STRING) {
        error = kWrong2nd;
        return {};
    }
    const std::string text = value.str_val();
    if (!isSafeLogPath(text)) {
        logLog().error("SetParLogXpath(): path refused: it must be relative, of plain elements");
        error = kWrong2nd;
        return {};
    }
    error = setOwners().setLogPath(slot, text);
    return {};
}

std::string SetParLogXquotaNum(const std::string& slot, const tolk::type& value, int& error) {
    if (value.kind != tolk::type::INT) {
        error = kWrong2nd;
        return {};
    }
    // The unsigned cast makes one upper limit cover both ends: 9000 is stored as 8000, and -1
    // turns into a very large number and is stored as 8000 too. Out-of-range counts are thus
    // clamped, not refused.
    const unsigned n = static_cast<unsigned>(value.int_val());
    ConfigUtil::getInstance().setInt("par.log." + slot + ".quota.num", static_cast<int>(n > 8000 ? 8000u : n),
                                     true);
    if (setOwners().updateLogger(slot) != 0) {
        error = zek::tolk::ER_FILE_READ;
    }
    return {};
}

std::string SetParLogXquotaTime(const std::string& slot, const tolk::type& value, int& error) {
    // Here a value outside 0 to 65535 is refused and nothing is stored, unlike the count above,
    // which is clamped.
    if (value.kind != tolk::type::INT || value.int_val() < 0 || value.int_val() > 65535) {
        error = kWrong2nd;
        return {};
    }
    ConfigUtil::getInstance().setInt("par.log." + slot + ".quota.time", value.int_val(), true);
    if (setOwners().updateLogger(slot) != 0) {
        error = zek::tolk::ER_FILE_READ;
    }
    return {};
}

// Accepts integers and reals, since the period is handed on as a real number. SetParLog() also
// uses it for the path without a slot, passing "a".
std::string SetParLogXscPeriod(const std::string& slot, const tolk::type& value, int& error) {
    if (!isNumber(value)) {
        error = kWrong2nd;
        return {};
    }
    error = setOwners().setLogScPeriodSeconds(slot, value.real_val());
    return {};
}

std::string SetParRotScPeriod(const tolk::type& value, int& error) {
    if (!isNumber(value)) {
        error = kWrong2nd;
        return {};
    }
    const int seconds = as<int>(value);
    // From one minute to one day, both ends included: 60 and 86400 pass, 59 and 86401 do not.
    if (seconds < 60 || seconds > 86400) {
        error = kWrong2nd;
        return {};
    }
    if (setOwners().setRotScPeriodSeconds(seconds) != 0) {
        error = zek::tolk::ER_FILE_READ;
    }
    return {};
}

// Takes one boolean for all entries or a list with one item per entry. Entries are those
// enumerated under par.log.imp, and list items are matched to them by position.
std::string SetParLogImp(const tolk::type& value, int& error) {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::vector<std::string> children;
    if (isBool(value)) {
        config.enumerate("par.log.imp", children);
        for (const auto& child : children) {
            error = setOwners().setLogImp(child, value.bool_val());
            if (error != 0) {
                // The first failing entry ends the loop, so entries before it keep the new value
                // and those after it keep the old one.
                break;
            }
        }
        return {};
    }
    if (value.kind != tolk::type::LIST) {
        error = kWrong2nd;
        return {};
    }
    config.enumerate("par.log.imp", children);
    const auto items = value.list_val();
    // A shorter list is fine and leaves the remaining entries alone. A longer one is refused here
    // because children[i] would be read past its end.
    if (items.size() > children.size()) {
        error = kWrong2nd;
        return {};
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An empty item keeps its place in the list but changes nothing: with two entries, a list
        // of none and on touches only the second.
        if (items[i].kind == tolk::type::NONE) {
            continue;
        }
        if (!isBool(items[i])) {
            error = kWrong2nd;
            return {};
        }
        bool current = false;
        if (config.getBool("par.log.imp." + children[i], current) != 0) {
            logLog().error("Failed to get current value");
            error = kWrong2nd;
            return {};
        }
        // The owner is called only for a real change. Items are applied as they are reached, so a
        // wrong type further on returns with the earlier ones already in force.
        if (items[i].bool_val() != current) {
            error = setOwners().setLogImp(children[i], items[i].bool_val());
        }
    }
    return {};
}

// Call it inside the try block of SetParLog(), which turns an exception from the conversion into
// kWrong2nd.
int asIntOrThrow(const tolk::type& value) {
    return as<int>(value);
}

}  // namespace

// Routes a path to its setter. Paths with a slot are tried first, then the common ones; a path
// that fits neither is reported as read only. The reply text is empty on each way out, so the
// outcome is carried by error alone.
std::string SetParLog(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    static const std::regex perSlot(
        "([ab])/((dev)|(mode)|(msgset)|(path)|(quota/count)|(quota/num)|(quota/size)|(quota/"
        "time)|(rinex)|(rot/count)|(rot/"
        "mul)|(sc/period))");
    // The branches below go by group number: 1 is imp with 3 as its slot, 4 to 9 are the rot
    // leaves in the order written, and 10 is sc/period. Adding a group in the middle shifts all
    // later numbers.
    static const std::regex common(
        "(^imp(/([ab01]))?$)|(rot/force)|(rot/mode)|(rot/rmold)|(rot/sc/count)|(rot/sc/period)|(rot/sc/"
        "phase)|(sc/period)");
    SetOwners& owners = setOwners();
    try {
        std::smatch m;
        if (std::regex_search(rest, m, perSlot)) {
            const std::string slot = m[1].str();
            const std::string leaf = m[2].str();
            if (leaf == "dev") {
                if (value.kind != tolk::type::STRING) {
                    error = kWrong2nd;
                } else {
                    ConfigUtil::getInstance().setString("par.log." + slot + ".dev", value.str_val(), true);
                }
            } else if (leaf == "msgset") {
                SetParLogXmsgset(slot, value, error);
            } else if (leaf == "path") {
                SetParLogXpath(slot, value, error);
            } else if (leaf == "quota/num") {
                SetParLogXquotaNum(slot, value, error);
            } else if (leaf == "quota/size") {
                error = owners.setLogQuotaSize(slot, asIntOrThrow(value)) != 0 ? kWrong2nd : 0;
            } else if (leaf == "quota/time") {
                SetParLogXquotaTime(slot, value, error);
            } else if (leaf == "rot/count") {
                error = owners.setLogRotCount(slot, asIntOrThrow(value)) != 0 ? kWrong2nd : 0;
            } else if (leaf == "sc/period") {
                SetParLogXscPeriod(slot, value, error);
            }
            return {};  // mode, quota/count, rinex, rot/mul: accepted, nothing to do
        }
        if (std::regex_match(rest, m, common)) {
            if (m[1].matched) {
                if (m[3].matched) {
                    const std::string which = m[3].str();
                    // The slot may be given as a letter or a digit: "imp/0" and "imp/a" both reach
                    // "a", "imp/1" and "imp/b" reach "b".
                    const std::string slot = (which == "a" || which == "0") ? "a" : "b";
                    error = owners.setLogImp(slot, asType<bool>(value)) != 0 ? kWrong2nd : 0;
                } else {
                    SetParLogImp(value, error);
                }
            } else if (m[4].matched) {
                // Only a true boolean starts a rotation; other values are accepted without effect.
                if (isBool(value) && value.bool_val()) {
                    error = owners.forceRotate();
                }
            } else if (m[5].matched) {
                const bool on = asType<bool>(value);
                // Whether a new file can be created is asked only when switching on, so switching
                // off is never blocked by it. Code 14 is then returned and the mode stays as it
                // was.
                error = (on && owners.cannotCreateNewFile()) ? 14 : owners.setRotMode(on);
            } else if (m[6].matched) {
                error = owners.setRmold(asType<bool>(value));
            } else if (m[7].matched) {
                error = owners.setRotScCount(asIntOrThrow(value)) != 0 ? kWrong2nd : 0;
            } else if (m[8].matched) {
                SetParRotScPeriod(value, error);
            } else if (m[10].matched) {
                SetParLogXscPeriod("a", value, error);
            }
            return {};
        }
    } catch (const std::exception&) {
        error = kWrong2nd;
        return {};
    }
    logLog().information("Read only " + rest);
    error = zek::tolk::ER_WRONG_1ST_PARAM;
    return {};
}

}  // namespace tolk::remote::set
