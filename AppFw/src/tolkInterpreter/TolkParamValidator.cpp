// libstdc++'s <regex> trips -Wmaybe-uninitialized inside its own headers at -O1 with sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "tolkInterpreter/TolkParamValidator.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <regex>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "util/SharedLogStretch.h"
#include "util/TextUtils.h"

namespace tolk {

using zek::tolk::ER_OK;
using zek::tolk::ER_OUT_OF_RANGE;
using zek::tolk::ER_WRONG_2ND_PARAM;
using zek::tolk::tolk_er_codes;

// Keyed by the text of a parameter's type attribute. A kind that is absent here leaves _validator
// at its initial value and is logged by the constructor.
const std::unordered_map<std::string, TolkParamValidator::rule_t> TolkParamValidator::_validators = {
    {"bool", &TolkParamValidator::validateBool},
    {"int", &TolkParamValidator::validateInt},
    {"uint", &TolkParamValidator::validateUInt},
    {"float", &TolkParamValidator::validateFloat},
    {"enum", &TolkParamValidator::validateEnum},
    {"string", &TolkParamValidator::validateString},
    {"list", &TolkParamValidator::validateList},
    {"listOfBools", &TolkParamValidator::validateListOfBools},
    {"mac", &TolkParamValidator::validateMac},
    {"ip4", &TolkParamValidator::validateIp4},
    {"ip4host", &TolkParamValidator::validateIp4Host},
    {"stream", &TolkParamValidator::validateStream},
    {"spec", &TolkParamValidator::validateSpec},
    {"optionSpec", &TolkParamValidator::validateTimeSpecOption},
    {"port", &TolkParamValidator::validatePort},
};

// Second step for kinds whose accepted value is not yet what should be stored; validate() runs it
// after the rule of the same kind has passed.
const std::unordered_map<std::string, TolkParamValidator::rule_t> TolkParamValidator::_modifers = {
    {"optionSpec", &TolkParamValidator::modifyTimeSpecOption},
    {"port", &TolkParamValidator::modifyPort},
};

namespace {

// Every set of such a parameter meets it, and a client may send them as fast as it likes: said
// once a stretch.
SharedLogStretch& unvalidated() {
    // Allocated and never deleted, so it can still be used while other static objects are being
    // destroyed at exit.
    static SharedLogStretch& line = *new SharedLogStretch("set parameters without a rule to validate them");
    return line;
}

}  // namespace

// Picks the rule and the modifier once, from the configuration entry at _param; validate() then
// just calls through the two pointers. Each early return leaves both at their initial values.
TolkParamValidator::TolkParamValidator(const std::string& param, Poco::LogStream& log, TermFeedbackIF& term)
    : _param(param), _log(log), _config(&ConfigUtil::getInstance()), _term(term) {
    if (!_config->has(_param)) {
        if (unvalidated().occurs(_log.rdbuf()->logger()))
            _log.warning() << "No rule to validate the param " << _param << std::endl;
        return;
    }
    std::string kind;
    // Asked first: a read of a missing attribute is logged as an error of the store.
    if (!_config->has(_param + "[@type]") || _config->getString(_param + "[@type]", kind) != 0 ||
        kind.empty()) {
        if (unvalidated().occurs(_log.rdbuf()->logger()))
            _log.warning() << "No type to validate the param " << _param << std::endl;
        return;
    }
    if (const auto v = _validators.find(kind); v != _validators.end()) {
        _validator = v->second;
    } else if (unvalidated().occurs(_log.rdbuf()->logger())) {
        _log.warning() << "No validator for type " << kind << " of param " << _param << std::endl;
    }
    if (const auto m = _modifers.find(kind); m != _modifers.end()) {
        _modifier = m->second;
    }
}

// Takes value by reference because an accepted value may be rewritten, so callers have to store
// what is in it after the call. The rules assign to it just before returning ER_OK, which leaves a
// refused value as it came.
tolk_er_codes TolkParamValidator::validate(type& value) {
    const tolk_er_codes r = (this->*_validator)(value);
    if (r != ER_OK || _modifier == nullptr) {
        return r;
    }
    return (this->*_modifier)(value);
}

// Builds a key such as "par.x[@range]". The result of getString is ignored, and callers treat an
// empty text as no constraint.
std::string TolkParamValidator::attribute(const char* name) {
    std::string text;
    _config->getString(fmt::format("{}[@{}]", _param, name), text);
    return text;
}

std::string TolkParamValidator::getRangeAttr() {
    return attribute("range");
}
std::string TolkParamValidator::getSetAttr() {
    return attribute("set");
}
std::string TolkParamValidator::getRegexAttr() {
    return attribute("regex");
}

namespace {

template <typename T>
void readBound(const std::string& side, T& bound) {
    // A blank side keeps the bound the caller preset: "10:" sets the low bound alone and ":50" the
    // high one alone.
    if (side.find_first_not_of(" \t\n\v\f\r") == std::string::npos) {
        return;
    }
    std::istringstream in(side);
    T v{};
    in >> v;
    bound = v;
}

// An integer typed with more digits than 32 bits hold: the parser keeps its text (up to ten
// digits) or reads it as a real (more), never as an integer.
bool beyond32Bits(const type& value) {
    std::string text;
    if (value.kind == type::STRING) {
        text = value.str_val();
    } else if (value.kind == type::REAL) {
        text = value.orig;
    } else {
        return false;
    }
    std::size_t at = text.find_first_not_of(" \t");
    if (at != std::string::npos && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    // Judges the form and not the size, relying on smaller integers arriving as INT. "+4294967296"
    // passes with at on the first digit; "4e9" fails on the letter, and a lone sign fails because
    // at equals the size.
    return at < text.size() && text.find_first_not_of("0123456789", at) == std::string::npos;
}

}  // namespace

// Callers must preset low and high to the widest limits of the type, since a missing attribute, or
// one without a colon, changes neither.
template <typename T>
void TolkParamValidator::readRange(T& low, T& high) {
    const std::string range = getRangeAttr();
    const auto colon = range.find(':');
    if (colon == std::string::npos) {
        return;
    }
    readBound(range.substr(0, colon), low);
    readBound(range.substr(colon + 1), high);
}

tolk_er_codes TolkParamValidator::validateNone(type&) {
    return ER_OK;
}

tolk_er_codes TolkParamValidator::validateBool(type& value) {
    return value.kind == type::BOOL ? ER_OK : ER_WRONG_2ND_PARAM;
}

tolk_er_codes TolkParamValidator::validateInt(type& value) {
    if (value.kind != type::INT) {
        return ER_WRONG_2ND_PARAM;
    }
    // Without a range attribute these limits still count: a typed 2147483648 is refused because
    // the comparison below runs in long long.
    std::int32_t low = INT32_MIN;
    std::int32_t high = INT32_MAX;
    readRange(low, high);
    // As typed: the parser holds a larger number at the limit, which would be stored in its place.
    const long long v = typedInteger(value);
    return (v < low || v > high) ? ER_OUT_OF_RANGE : ER_OK;
}

tolk_er_codes TolkParamValidator::validateUInt(type& value) {
    if (value.kind != type::INT) {
        // An integer beyond 32 bits is a number all the same, only too large for the setting.
        return beyond32Bits(value) ? ER_OUT_OF_RANGE : ER_WRONG_2ND_PARAM;
    }
    // As typed: the parser holds 2147483648 to 4294967295 at 2147483647, which the store must not
    // take in their place.
    const long long v = typedInteger(value);
    if (v < 0 || v > UINT32_MAX) {
        return ER_OUT_OF_RANGE;  // a negative one would wrap to a large count
    }
    std::uint32_t low = 0;
    std::uint32_t high = UINT32_MAX;
    readRange(low, high);
    // Both bounds widen to long long here, so no signed value is compared as unsigned. With no
    // range set, 3000000000 passes.
    return (v < low || v > high) ? ER_OUT_OF_RANGE : ER_OK;
}

tolk_er_codes TolkParamValidator::validateFloat(type& value) {
    // A whole number such as 5 arrives as INT and is as good a real as 5.0.
    if (value.kind != type::INT && value.kind != type::REAL) {
        return ER_WRONG_2ND_PARAM;
    }
    // The lowest double is -DBL_MAX; DBL_MIN would be the smallest positive normal one and would
    // shut out zero and all negatives.
    double low = -DBL_MAX;
    double high = DBL_MAX;
    readRange(low, high);
    const double v = value.real_val();
    // Has to come before the range test: a NaN compares false with both bounds and would pass it.
    if (!std::isfinite(v)) {
        return ER_WRONG_2ND_PARAM;  // an overflowing literal reads as infinity
    }
    return (v < low || v > high) ? ER_OUT_OF_RANGE : ER_OK;
}

// Reduces each accepted kind to one text and looks that up in the set attribute. Numbers are
// compared as typed, so 01 does not match a member "1".
tolk_er_codes TolkParamValidator::validateEnum(type& value) {
    std::string text;
    switch (value.kind) {
        case type::INT:
        case type::REAL:
            text = value.orig;
            break;
        case type::BOOL:
            // A bool is matched by these two words whatever was typed, so a set has to list "on"
            // or "off" to accept one.
            text = value.bool_val() ? "on" : "off";
            break;
        case type::STRING:
            text = value.str_val();
            break;
        case type::ENUM:
            // Accepted without a look at the set attribute.
            return ER_OK;
        default:
            return ER_WRONG_2ND_PARAM;
    }
    if (text.empty()) {
        return ER_WRONG_2ND_PARAM;
    }
    const std::string names = getSetAttr();
    // Without a set, any text that is not empty passes.
    if (names.empty()) {
        return ER_OK;
    }
    return inWordList(names, text) ? ER_OK : ER_WRONG_2ND_PARAM;
}

// Matches a whole word between bars, with case. For "off" in "on|off", start 0 and bar 2 give
// "on", then start 3 and bar 6 give the match. The bar > start test skips empty pieces, so an
// empty word is never found.
bool TolkParamValidator::inWordList(const std::string& words, const std::string& word) {
    std::size_t start = 0;
    while (start <= words.size()) {
        const auto bar = std::min(words.find('|', start), words.size());
        if (bar > start && words.compare(start, bar - start, word) == 0) {
            return true;
        }
        // After the last word bar is words.size(), so this moves start past it and ends the loop.
        start = bar + 1;
    }
    return false;
}

tolk_er_codes TolkParamValidator::validateString(type& value) {
    std::string text;
    // A text made of digits arrives as a number; its typed form keeps what the number would lose,
    // such as leading zeros.
    if (value.kind == type::INT || value.kind == type::REAL) {
        text = value.orig;
    } else if (value.kind == type::STRING) {
        text = value.str_val();
    } else {
        return ER_WRONG_2ND_PARAM;
    }
    // Limits on the length in bytes, both inclusive. They are applied before the pattern, so the
    // matcher is not run on a text of a refused length.
    std::uint32_t low = 0;
    std::uint32_t high = 255;
    readRange(low, high);
    if (text.size() < low || text.size() > high) {
        return ER_OUT_OF_RANGE;
    }
    // A pattern has to match the whole text, and it alone decides which characters are allowed:
    // the printable check below is reached just when there is none.
    const std::string pattern = getRegexAttr();
    if (!pattern.empty()) {
        try {
            return std::regex_match(text, std::regex(pattern, std::regex::ECMAScript)) ? ER_OK
                                                                                       : ER_WRONG_2ND_PARAM;
        } catch (const std::regex_error&) {
            // A definition with a broken pattern accepts nothing rather than everything.
            _log.warning() << "Invalid regex of param " << _param << std::endl;
            return ER_WRONG_2ND_PARAM;
        }
    }
    // Lets through space to tilde, so tabs, line ends and the bytes of non-ASCII UTF-8 characters
    // are refused. An empty text passes if the range allows length 0.
    for (const unsigned char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return ER_WRONG_2ND_PARAM;
        }
    }
    return ER_OK;
}

// Checks items by position against the children configured under _param. A shorter list passes, a
// longer one is out of range, and a parameter without children takes any list.
tolk_er_codes TolkParamValidator::validateList(type& value) {
    if (value.kind != type::LIST) {
        return ER_WRONG_2ND_PARAM;
    }
    std::vector<std::string> children;
    _config->enumerate(_param, children);
    if (children.empty()) {
        return ER_OK;
    }
    std::vector<type> items = value.list_val();
    if (items.size() > children.size()) {
        return ER_OUT_OF_RANGE;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Each item gets a validator of its own for the child's path, so a child that is itself a
        // list is checked by recursion. The first refusal ends the check with its code.
        TolkParamValidator item(_param + "." + children[i], _log, _term);
        if (const auto r = item.validate(items[i]); r != ER_OK) {
            return r;
        }
    }
    return ER_OK;
}

// Accepts one bool for the whole list or a list of bools by position. The single form is refused
// unless there are children and each has the type "bool".
tolk_er_codes TolkParamValidator::validateListOfBools(type& value) {
    if (value.kind == type::BOOL) {
        std::vector<std::string> children;
        _config->enumerate(_param, children);
        if (children.empty()) {
            return ER_WRONG_2ND_PARAM;
        }
        for (const auto& c : children) {
            std::string kind;
            if (_config->getString(fmt::format("{}.{}[@type]", _param, c), kind) != 0 || kind != "bool") {
                return ER_WRONG_2ND_PARAM;
            }
        }
        // Spreads the one value: true with three children becomes a list of three trues. The typed
        // text no longer describes that, hence the clear.
        value = type(std::vector<type>(children.size(), type(value.bool_val())));
        value.orig.clear();
        return ER_OK;
    }
    if (value.kind != type::LIST) {
        return ER_WRONG_2ND_PARAM;
    }
    const std::vector<type> items = value.list_val();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A position left out is not checked, but i still advances, so the items after it keep
        // their own keys.
        if (items[i].kind == type::NONE) {
            continue;
        }
        bool b = false;
        // Item 0 belongs to the key "_0", item 1 to "_1". The read is made for its result code,
        // and b is not used further.
        if (items[i].kind != type::BOOL || _config->getBool(fmt::format("{}._{}", _param, i), b) != 0) {
            return ER_WRONG_2ND_PARAM;
        }
    }
    return ER_OK;
}

tolk_er_codes TolkParamValidator::validateMac(type& value) {
    if (value.kind != type::STRING) {
        return ER_WRONG_2ND_PARAM;
    }
    // Static, so the pattern is compiled once. It wants six pairs of hex digits with colons
    // between them, in either case.
    static const std::regex mac("^([0-9A-Fa-f]{2}:){5}([0-9A-Fa-f]{2})$", std::regex::ECMAScript);
    return std::regex_match(value.str_val(), mac) ? ER_OK : ER_WRONG_2ND_PARAM;
}

namespace {

// 0 for a plain octet (1 to 3 digits, at most 255); 5 for a piece that does not start with a
// number or whose number lies outside 0 to 255; 7 for an empty piece or one with anything else.
tolk_er_codes octet(const std::string& piece) {
    if (piece.empty()) {
        return ER_WRONG_2ND_PARAM;
    }
    std::size_t i = 0;
    // Blanks and a sign are stepped over just to choose the error code; a piece that has them is
    // still refused at the end.
    while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        negative = piece[i] == '-';
        ++i;
    }
    const std::size_t digits = i;
    long long v = 0;
    // Stops once v exceeds 255, so a long run of digits cannot overflow: "25600" ends at 256 and
    // is out of range.
    while (i < piece.size() && std::isdigit(static_cast<unsigned char>(piece[i])) && v <= 255) {
        v = v * 10 + (piece[i] - '0');
        ++i;
    }
    if (i == digits) {
        return ER_OUT_OF_RANGE;
    }
    if (negative || v > 255) {
        return ER_OUT_OF_RANGE;
    }
    // digits == 0 means no blank or sign came first, and i at the end means nothing follows. So
    // "01" passes, while "+1", "1a" and "0001" are ER_WRONG_2ND_PARAM.
    const bool plain = digits == 0 && i == piece.size() && piece.size() <= 3;
    return plain ? ER_OK : ER_WRONG_2ND_PARAM;
}

}  // namespace

tolk_er_codes TolkParamValidator::validateIp4(type& value) {
    if (value.kind != type::STRING) {
        return ER_WRONG_2ND_PARAM;
    }
    // Blanks around the address are tolerated and dropped; inside it only a strict dotted quad
    // passes, so nothing can ride along behind a valid address.
    const std::string text = vccommon::trim(value.str_val());
    int count = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = std::min(text.find('.', start), text.size());
        if (count == 5) {
            return ER_WRONG_2ND_PARAM;
        }
        if (const auto r = octet(text.substr(start, dot - start)); r != ER_OK) {
            return r;
        }
        ++count;
        if (dot == text.size()) {
            break;
        }
        // After a trailing dot start equals the size, so the next piece is empty and is refused.
        start = dot + 1;
    }
    if (count != 4) {
        return ER_WRONG_2ND_PARAM;
    }
    value = type(text);
    value.orig = text;
    return ER_OK;
}

tolk_er_codes TolkParamValidator::validateIp4Host(type& value) {
    if (validateIp4(value) == ER_OK) {
        return ER_OK;
    }
    // Needs at least one dot and a last label of letters, so "localhost" does not pass. The
    // lookahead holds each label before that to 63 characters, and the optional xn-- admits the
    // double hyphen that the rest forbids.
    static const std::regex host(
        "^((?=[a-zA-Z0-9-]{1,63}\\.)(xn--)?[a-zA-Z0-9]+(-[a-zA-Z0-9]+)*\\.)+[a-zA-Z]{2,63}$",
        std::regex::ECMAScript);
    return value.kind == type::STRING && std::regex_match(value.str_val(), host) ? ER_OK : ER_WRONG_2ND_PARAM;
}

tolk_er_codes TolkParamValidator::validatePort(type& value) {
    if (value.kind != type::STRING) {
        return ER_WRONG_2ND_PARAM;
    }
    const std::string text = value.str_val();
    // These need no client: modifyPort replaces the empty text and "/cur/term" by a device path,
    // and "/dev/null" stays as it is.
    if (text.empty() || text == "/dev/null" || text == "/cur/term") {
        return ER_OK;
    }
    if (text.rfind("/dev/", 0) != 0) {
        return ER_WRONG_2ND_PARAM;
    }
    // Drops "/dev/" and turns the path into a terminal name: "/dev/com/1" is looked up as "com_1".
    std::string name = text.substr(5);
    std::replace(name.begin(), name.end(), '/', '_');
    return _config->termNames.getClient(name) != nullptr ? ER_OK : ER_WRONG_2ND_PARAM;
}

tolk_er_codes TolkParamValidator::modifyPort(type& value) {
    if (value.kind != type::STRING) {
        return ER_WRONG_2ND_PARAM;
    }
    const std::string text = value.str_val();
    std::string port;
    // The reverse of the mapping in validatePort: on a terminal named com_1 this gives
    // "/dev/com/1". Stored as "/cur/term", the value would not say which terminal was meant.
    if (text == "/cur/term") {
        std::string name = _term.getTerm();
        std::replace(name.begin(), name.end(), '_', '/');
        port = fmt::format("/dev/{}", name);
    } else if (text.empty()) {
        port = "/dev/null";
    } else {
        return ER_OK;
    }
    value = type(port);
    value.orig = port;
    return ER_OK;
}

tolk_er_codes TolkParamValidator::validateStream(type& value) {
    if (value.kind != type::STRING) {
        return ER_WRONG_2ND_PARAM;
    }
    // Built afresh each time: log files and devices come and go with the configuration.
    std::vector<std::string> streams{"/cur/term", "/dev/null"};
    std::vector<std::string> files;
    _config->enumerate("par.out.cur.file", files);
    for (const auto& f : files) {
        streams.push_back("/cur/file/" + f);
    }
    std::vector<std::string> devices;
    _config->enumerate("par.out.dev", devices);
    for (const auto& d : devices) {
        std::vector<std::string> ports;
        _config->enumerate("par.out.dev." + d, ports);
        // A device with no ports below it is a stream itself; one with ports is reachable through
        // them alone.
        if (ports.empty()) {
            streams.push_back(fmt::format("/dev/{}", d));
        }
        for (const auto& p : ports) {
            // The key "_1" under com becomes "/dev/com/1". The size test keeps a key that is just
            // an underscore from turning empty.
            streams.push_back(
                fmt::format("/dev/{}/{}", d, p.size() > 1 && p.front() == '_' ? p.substr(1) : p));
        }
    }
    const std::string text = value.str_val();
    return std::find(streams.begin(), streams.end(), text) != streams.end() ? ER_OK : ER_WRONG_2ND_PARAM;
}

namespace {

// Two passes give two codes: "5x" breaks the syntax and is ER_WRONG_2ND_PARAM, while "25h" is well
// formed but ER_OUT_OF_RANGE.
tolk_er_codes checkTimeSpec(const std::string& spec) {
    if (!TimeSpecValidation::checkSyntax(spec)) {
        return ER_WRONG_2ND_PARAM;
    }
    // An empty spec is valid syntax but must return here, as the range pattern demands a unit
    // letter.
    if (spec.empty()) {
        return ER_OK;
    }
    return TimeSpecValidation::checkValueRanges(spec) ? ER_OK : ER_OUT_OF_RANGE;
}

}  // namespace

tolk_er_codes TolkParamValidator::validateSpec(type& value) {
    return value.kind == type::STRING ? checkTimeSpec(value.str_val()) : ER_WRONG_2ND_PARAM;
}

// Accepts a bare true, or an OPTION whose item is true and whose spec is a valid time text. The
// path in the OPTION is not looked at.
tolk_er_codes TolkParamValidator::validateTimeSpecOption(type& value) {
    if (value.kind == type::BOOL) {
        return value.bool_val() ? ER_OK : ER_WRONG_2ND_PARAM;
    }
    if (value.kind != type::OPTION) {
        return ER_WRONG_2ND_PARAM;
    }
    const auto [path, item, spec] = value.opt_val();
    if (item.kind != type::BOOL || !item.bool_val() || spec.kind != type::STRING) {
        return ER_WRONG_2ND_PARAM;
    }
    return checkTimeSpec(spec.str_val());
}

// Reduces both accepted forms to plain text: a bare true becomes the empty spec, an OPTION becomes
// its spec alone.
tolk_er_codes TolkParamValidator::modifyTimeSpecOption(type& value) {
    if (value.kind == type::BOOL && value.bool_val()) {
        value = type(std::string());
        value.orig.clear();
        return ER_OK;
    }
    if (value.kind != type::OPTION) {
        return ER_WRONG_2ND_PARAM;
    }
    const auto [path, item, spec] = value.opt_val();
    if (item.kind != type::BOOL || !item.bool_val() || spec.kind != type::STRING) {
        return ER_WRONG_2ND_PARAM;
    }
    const std::string text = spec.str_val();
    value = type(text);
    value.orig = text;
    return ER_OK;
}

}  // namespace tolk

// Two groups per unit, tens then ones: 1 and 2 for d, 3 and 4 for h, 5 and 6 for m, 7 and 8 for s.
// For "5m" group 5 is unmatched and group 6 holds 5. Values are not checked, so "99h" matches too.
const std::regex& TimeSpecValidation::getParsingRegex() {
    static const std::regex parsingRegex(
        "^(?=.*[dhms])(?:(?:([0-9_])?([0-9_])d)|(?:([0-9_])?([0-9_])h)|(?:([0-9_])?([0-9_])m)|"
        "(?:([0-9_])?([0-9_])s))+$",
        std::regex::ECMAScript);
    return parsingRegex;
}

// Takes any number of digits, or one or two underscores, before each unit letter, and the empty
// text. "100s" passes here and is left for the range check to refuse.
bool TimeSpecValidation::checkSyntax(const std::string& spec) {
    static const std::regex syntaxRegex("^(?:(?=.*[dhms])(?:(?:[0-9]+|_{1,2})[dhms])+|)$",
                                        std::regex::ECMAScript);
    return std::regex_match(spec, syntaxRegex);
}

// Allows days 1 to 7, hours 0 to 23, minutes and seconds 0 to 59, or underscores in their place.
// Every part must fit, so "1d24h" fails as a whole, and so does "0d".
bool TimeSpecValidation::checkValueRanges(const std::string& spec) {
    static const std::regex valueRangeRegex(
        "^(?=.*[dhms])(?:(?:(?:[1-7]|0[1-7]|_{1,2})d)|(?:(?:[0-9]|[01][0-9]|2[0-3]|_{1,2})h)|"
        "(?:(?:[0-9]|[0-5][0-9]|_{1,2})m)|(?:(?:[0-9]|[0-5][0-9]|_{1,2})s))+$",
        std::regex::ECMAScript);
    return std::regex_match(spec, valueRangeRegex);
}
