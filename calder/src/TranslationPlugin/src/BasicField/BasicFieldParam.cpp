/*
 * Converts parameter values both ways: request JSON into the fragments that BasicField places in
 * its TOLK lines, and receiver replies into pieces that can be written as JSON. The request side
 * appends to the caller's string or list and reports bad input with false, which may come after
 * part of the output is written, so a caller drops that output on failure. Lists and messages are
 * positional, so absent members still leave their separators. The latest reply is kept in two
 * forms, with and without quotes. The general toTOLK and getRapidJsonValue of this class only
 * refuse or write null.
 */
#include "BasicFieldParam.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cjson/cJSON.h>

#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/BoundedJson.h"

namespace cst = zek::calder::constants;

namespace zek::calder::text {

// Works in one pass into a new string, so text that comes together after a removal is not looked
// at again: taking "ab" out of "aabb" leaves "ab".
void eraseAll(std::string& text, const std::string& what) {
    // An empty pattern is found at every position without moving forward, so the loop below would
    // not end.
    if (what.empty()) {
        return;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
}

// Inserted text is not searched again, so the replacement may contain the pattern.
// tolkArrayPreprocess depends on this when it turns a comma into a quoted comma.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) {
        return;
    }
    std::string out;
    // The extra quarter is only a first guess at the growth; the string still grows if more is
    // needed.
    out.reserve(text.size() + text.size() / 4);
    std::size_t from = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        out += with;
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
}

// Each character of seps separates on its own. The result has at least one piece, even for empty
// text. "a,,b" gives a, an empty piece and b, or just a and b with compress. A separator at the
// end leaves a last empty piece in both modes.
std::vector<std::string> split(const std::string& text, const std::string& seps, bool compress) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
        const auto at = text.find_first_of(seps, from);
        if (at == std::string::npos) {
            out.push_back(text.substr(from));
            break;
        }
        out.push_back(text.substr(from, at - from));
        from = at + 1;
        if (compress) {
            const auto next = text.find_first_not_of(seps, from);
            from = next == std::string::npos ? text.size() : next;
            // Only separators were left, so the closing empty piece is added here and the loop
            // ends.
            if (next == std::string::npos) {
                out.emplace_back();
                break;
            }
        }
    }
    return out;
}

std::string trim(const std::string& text) {
    const char* ws = " \t\n\v\f\r";
    const auto b = text.find_first_not_of(ws);
    // Blank text has no first character to start from, and substr would throw on npos.
    if (b == std::string::npos) {
        return {};
    }
    const auto e = text.find_last_not_of(ws);
    // Both ends are inclusive, hence the + 1: in " ab " they are 1 and 2, which makes two
    // characters.
    return text.substr(b, e - b + 1);
}

// Text that does not parse gives null rather than an error, so a caller cannot tell it from a JSON
// null.
void parseInto(TDocument& doc, TValue& value, const std::string& text) {
    TDocument fresh;
    platform::parseJson(fresh, text);
    if (fresh.HasParseError()) {
        value.SetNull();
        return;
    }
    // A deep copy into the target document's allocator, because the memory of fresh is gone when
    // this function returns.
    value.CopyFrom(fresh, doc.GetAllocator());
}

}  // namespace zek::calder::text

using namespace zek::calder::text;

namespace {

// Accepts a null node, so lookups can be made without a test at the call.
const cJSON* member(const cJSON* node, const char* name) {
    return node == nullptr ? nullptr : cJSON_GetObjectItemCaseSensitive(node, name);
}

// A member that is not a string is read as missing.
const char* stringMember(const cJSON* node, const char* name) {
    // The pointer returned belongs to the tree, so it may be used only while the JsonTree around
    // it exists.
    const cJSON* m = member(node, name);
    return cJSON_IsString(m) && m->valuestring != nullptr ? m->valuestring : nullptr;
}

// Two decimals in all cases, so 1.5 is written 1.50 and 2 is written 2.00.
std::string fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Owns a parsed tree for the length of a scope, which lets the converters below return early
// without freeing it themselves. A null node means the text could not be parsed, and users test
// for that. Copying is disabled because two owners would delete the same tree.
struct JsonTree {
    explicit JsonTree(const std::string& text) : node(zek::parseCJson(text)) {}
    ~JsonTree() { cJSON_Delete(node); }
    JsonTree(const JsonTree&) = delete;
    JsonTree& operator=(const JsonTree&) = delete;
    cJSON* node;
};

}  // namespace

void BasicFieldParam::getRapidJsonValue(TDocument&, TValue& value, const std::string&) {
    zek::log::warn(ZEK_LOG_LOC, "NOT IMPLEMENTED");
    value.SetNull();
}

void BasicFieldParam::getRapidJsonValue(TDocument&, TValue& value, cJSON*) {
    zek::log::warn(ZEK_LOG_LOC, "NOT IMPLEMENTED - type: {}", static_cast<int>(m_type));
    value.SetNull();
}

// Refuses the value, which BasicField reports as a wrong payload, unless a derived type supplies
// its own conversion.
bool BasicFieldParam::toTOLK(const std::string&, std::string&) { return false; }

void BasicFieldParam::dump() {
    zek::log::trace(ZEK_LOG_LOC,
                    "Name: {}, Type: {}, Firmware: {}, Model: {}, True: {}, False: {}, Test: {}, Default: {}, Index: {}",
                    name(), getType(), m_firmwareVersions, m_boardModels, m_true, m_false, m_test, m_default, m_index);
    for (const auto& child : children()) {
        if (child) {
            child->dump();
        }
    }
}

// Text that is not a whole number is logged and stored as -1.
void BasicFieldParam::setIndex(const std::string& text) {
    int n = 0;
    if (!zek::calder::convert::toInt(text, n)) {
        zek::log::error(ZEK_LOG_LOC, "Unable to convert string: '{}' to int value, returning -1", text);
        m_index = -1;
        return;
    }
    m_index = n;
}

// Keeps a reply in two forms. For "abc" in quotes, a string type has the quoted text in m_lastText
// and abc in m_lastValue. Other types leave m_lastText alone, so the type has to be set before the
// first reply is stored.
void BasicFieldParam::setLastValue(const std::string& value) {
    if (m_type == efbtString || m_type == efbtQString) {
        m_lastText = value;
    }
    m_lastValue = value;
    std::erase(m_lastValue, '"');
}

// Both spellings of the quoted string map to one type, so the spelling first used is not kept. An
// unknown name is logged and treated as a plain string.
BasicFieldParam::EBasicFieldType BasicFieldParam::typeFromStringToEnum(const std::string& text) {
    static const std::pair<const char*, EBasicFieldType> table[] = {
        {cst::BF_TYPE_BOOL, efbtBoolean},       {cst::BF_TYPE_INT, efbtInteger},
        {cst::BF_TYPE_FLOAT, efbtFloat},        {cst::BF_TYPE_MSG, efbtMessage},
        {cst::BF_TYPE_STR, efbtString},         {cst::BF_TYPE_DATE, efbtDate},
        {cst::BF_TYPE_TIME, efbtTime},          {cst::BF_TYPE_A_LIST, efbtList},
        {cst::BF_TYPE_A_BOOL, efbtArrayBoolean}, {cst::BF_TYPE_A_INT, efbtArrayInteger},
        {cst::BF_TYPE_A_FLOAT, efbtArrayFloat}, {cst::BF_TYPE_A_MSG, efbtArrayMessage},
        {cst::BF_TYPE_A_STR, efbtArrayString},  {cst::BF_TYPE_AA_LIST, efbtArrayList},
        {cst::BF_TYPE_QSTR_S, efbtQString},     {cst::BF_TYPE_QSTR_F, efbtQString},
        {cst::BF_TYPE_ARRAY, efbtArray},        {cst::BF_TYPE_OBJECT, efbtObject}};
    for (const auto& [t, e] : table) {
        if (text == t) {
            return e;
        }
    }
    zek::log::error(ZEK_LOG_LOC, "Found invalid BasicField type: {}", text);
    return efbtString;
}

// The position in the table is the type number, so the order has to follow the enum. A quoted
// string comes back in one spelling whichever it was read from.
std::string BasicFieldParam::typeFromEnumToString(int type) {
    static const char* const names[] = {nullptr,
                                        cst::BF_TYPE_BOOL,
                                        cst::BF_TYPE_INT,
                                        cst::BF_TYPE_FLOAT,
                                        cst::BF_TYPE_MSG,
                                        cst::BF_TYPE_STR,
                                        cst::BF_TYPE_QSTR_F,
                                        cst::BF_TYPE_A_BOOL,
                                        cst::BF_TYPE_A_INT,
                                        cst::BF_TYPE_A_FLOAT,
                                        cst::BF_TYPE_A_MSG,
                                        cst::BF_TYPE_A_STR,
                                        cst::BF_TYPE_A_LIST,
                                        cst::BF_TYPE_AA_LIST,
                                        cst::BF_TYPE_DATE,
                                        cst::BF_TYPE_TIME,
                                        cst::BF_TYPE_ARRAY,
                                        cst::BF_TYPE_OBJECT};
    // Starts at 1 because entry 0 is null, from which no string can be made. A number outside the
    // table comes back as digits, so 18 gives "18".
    if (type >= 1 && type <= 17) {
        return names[type];
    }
    return std::to_string(type);
}

// ---- request side ----

bool BasicFieldParam::scalarToTolk(const std::string& value, std::string& out) {
    // Copied as it stands, with any quotes; callers that want them gone strip them afterwards.
    out += value;
    return true;
}

// The words written come from m_true and m_false, so each parameter can have its own pair for the
// same JSON values.
bool BasicFieldParam::booleanToTolk(const std::string& value, std::string& out) {
    if (value == cst::BF_VAL_TRUE) {
        out += m_true;
    } else if (value == cst::BF_VAL_FALSE) {
        out += m_false;
    } else {
        out += "error";
    }
    return true;
}

namespace {
// "[a, b]" as "{a,b}": brackets dropped, each element trimmed and written by one.
void braceList(const std::string& value, std::string& out, const std::function<void(const std::string&)>& one) {
    std::string copy = value;
    // Removes brackets wherever they stand, so nested arrays are flattened into one list.
    eraseAll(copy, cst::JSON_ARRAY_START);
    eraseAll(copy, cst::JSON_ARRAY_END);
    const auto pieces = split(copy, cst::TOLK_SEPARATOR);
    out += cst::TOLK_ARRAY_START;
    // split returns at least one piece, so "[]" still calls one, with an empty string, and a
    // numeric list comes out as {}.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) {
            out += cst::TOLK_SEPARATOR;
        }
        one(trim(pieces[i]));
    }
    out += cst::TOLK_ARRAY_END;
}
}  // namespace

bool BasicFieldParam::arrayNumericToTolk(const std::string& value, std::string& out) {
    braceList(value, out, [&out](const std::string& e) { out += e; });
    return true;
}

bool BasicFieldParam::arrayBooleanToTolk(const std::string& value, std::string& out) {
    braceList(value, out, [this, &out](const std::string& e) { booleanToTolk(e, out); });
    return true;
}

// Unlike the other arrays, this one gets no braces and its elements are not trimmed: "[a, b]"
// becomes "a, b".
bool BasicFieldParam::arrayMessageToTolk(const std::string& value, std::string& out) {
    std::string copy = value;
    eraseAll(copy, cst::JSON_ARRAY_START);
    eraseAll(copy, cst::JSON_ARRAY_END);
    out += copy;
    return true;
}

// Writes an object's members in the order of this parameter's children, not in the order they were
// sent. With children a, b and c, {"c":3,"a":1} becomes {1,,3}: b was not sent, so its place stays
// empty. Members whose name matches no child are ignored. The text is cut at separators and not
// parsed as JSON, so it has to be a flat object.
bool BasicFieldParam::listToTolk(std::string& in, std::string& out) {
    zek::log::debug(ZEK_LOG_LOC, "input: {}, {}", in, out);
    out += cst::TOLK_ARRAY_START;
    std::map<std::string, std::string> values;
    for (const auto& item : split(in, cst::TOLK_SEPARATOR)) {
        auto kv = split(item, cst::TOLK_COLON);
        // A member must have exactly one colon, so a value that contains one is refused. The
        // opening brace is already in out by then.
        if (kv.size() != 2) {
            zek::log::error(ZEK_LOG_LOC, "Wrong input data to split: {}", item);
            return false;
        }
        // What is left of the key has to equal a child's name exactly, so its quotes, braces and
        // line breaks are removed. The value keeps its quotes, and the child's own toTOLK decides
        // about them.
        std::string& key = kv[0];
        if (auto at = key.find('\t'); at != std::string::npos) {
            key.erase(at, 1);
        }
        if (auto at = key.find('"'); at != std::string::npos) {
            key.erase(at, 1);
        }
        if (auto at = key.rfind('"'); at != std::string::npos) {
            key.erase(at, 1);
        }
        for (const char* s : {"{", "}", "\r", "\n"}) {
            eraseAll(key, s);
        }
        std::string& value = kv[1];
        if (auto at = value.find('\t'); at != std::string::npos) {
            value.erase(at, 1);
        }
        for (const char* s : {"{", "}", "\n"}) {
            eraseAll(value, s);
        }
        zek::log::debug(ZEK_LOG_LOC, "key: {}, value: {}", key, value);
        // When a name is sent twice, the later value replaces the earlier one.
        values[key] = value;
    }
    for (const auto& child : children()) {
        if (!child) {
            // A child that is null still takes its place, so the ones after it do not shift.
            out += cst::TOLK_SEPARATOR;
            continue;
        }
        const auto found = values.find(child->name());
        if (found != values.end()) {
            child->toTOLK(found->second, out);
        }
        out += cst::TOLK_SEPARATOR;
    }
    if (children().empty()) {
        out += cst::TOLK_ARRAY_END;
    } else {
        // With children present, the loop has just written a separator after the last one, and
        // that character is turned into the closing brace. Without children there is none to
        // replace, so the brace is appended instead.
        out.back() = '}';
    }
    zek::log::debug(ZEK_LOG_LOC, "Result: {}", out);
    return true;
}

// Appends nothing when it fails, so out can still be used for another attempt.
bool BasicFieldParam::nameToTolk(cJSON* node, std::string& out) {
    if (node == nullptr) {
        zek::log::error(ZEK_LOG_LOC, "Invalid JSON");
        return false;
    }
    const char* name = stringMember(node, cst::PROPR_NAME);
    if (name == nullptr) {
        zek::log::warn(ZEK_LOG_LOC, "Name not found");
        return false;
    }
    out += name;
    return true;
}

bool BasicFieldParam::nameToTolk(const std::string& text, std::string& out) {
    JsonTree tree(text);
    if (tree.node == nullptr) {
        zek::log::error(ZEK_LOG_LOC, "Invalid JSON: {}", text);
        return false;
    }
    if (!nameToTolk(tree.node, out)) {
        zek::log::error(ZEK_LOG_LOC, "Name not found: {}", text);
        return false;
    }
    return true;
}

// Collects the names of an array of messages, for building create lines. One element without a
// name fails the whole call, and names found before it stay in out.
bool BasicFieldParam::nameArrayToTolk(const std::string& text, std::list<std::string>& out) {
    JsonTree tree(text);
    if (tree.node == nullptr) {
        zek::log::error(ZEK_LOG_LOC, "Invalid JSON: {}", text);
        return false;
    }
    if (!cJSON_IsArray(tree.node)) {
        zek::log::error(ZEK_LOG_LOC, "Invalid JSON, is not an array: {}", text);
        return false;
    }
    // An empty array is refused here, while messageArrayToTolk accepts it.
    if (tree.node->child == nullptr) {
        return false;
    }
    for (cJSON* e = tree.node->child; e != nullptr; e = e->next) {
        std::string name;
        if (!nameToTolk(e, name)) {
            return false;
        }
        out.push_back(name);
    }
    return true;
}

// Only text that cannot be parsed is an error. A missing name or file is logged and left out, so
// an object with both gives name:file and one with just a name gives name.
bool BasicFieldParam::fileToTolk(const std::string& text, std::string& out) {
    JsonTree tree(text);
    if (tree.node == nullptr) {
        zek::log::error(ZEK_LOG_LOC, "Invalid JSON: {}", text);
        return false;
    }
    if (const char* name = stringMember(tree.node, cst::PROPR_NAME)) {
        out += name;
    } else {
        zek::log::warn(ZEK_LOG_LOC, "Name not found: {}", text);
    }
    if (const char* file = stringMember(tree.node, cst::PROPR_FILE)) {
        out += cst::TOLK_COLON;
        out += file;
    } else {
        zek::log::warn(ZEK_LOG_LOC, "File not found: {}", text);
    }
    return true;
}

// Writes a message as its name, the separator and {period,phase,count,flags}. With period 1, no
// phase, count 5 and flags A the list is {1.00,,5,A}. The name is required; the four members may
// be missing but not of the wrong kind, and a JSON null counts as the wrong kind. On failure after
// the name, out already holds text.
bool BasicFieldParam::messageToTolk(cJSON* node, std::string& out, std::string separator) {
    if (node == nullptr) {
        zek::log::error(ZEK_LOG_LOC, "Invalid JSON");
        return false;
    }
    const char* name = stringMember(node, cst::PROPR_NAME);
    if (name == nullptr) {
        zek::log::warn(ZEK_LOG_LOC, "Name {} not found", cst::PROPR_NAME);
        return false;
    }
    bool good = true;
    out += name;
    out += separator;
    out += cst::TOLK_ARRAY_START;
    // Period and phase as fixed two-decimal numbers, count as an integer; a member of another
    // kind ends the goodness and the later members are not looked at.
    const auto number = [&](const char* name, const char* missing, const char* wrong, bool integral) {
        // Once a member was wrong, the later ones are read as missing, but their separators are
        // still written.
        const cJSON* m = good ? member(node, name) : nullptr;
        if (m == nullptr) {
            zek::log::debug(ZEK_LOG_LOC, missing);
        } else if (cJSON_IsNumber(m)) {
            // valueint drops the fraction, so a count of 2.7 is sent as 2.
            out += integral ? std::to_string(m->valueint) : fixed2(m->valuedouble);
        } else {
            zek::log::warn(ZEK_LOG_LOC, wrong);
            good = false;
        }
        // Written for a missing member too, because the receiver tells these values apart by
        // position alone.
        out += cst::TOLK_SEPARATOR;
    };
    number(cst::PROPR_PERIOD, "Period not found", "Period in wrong format", false);
    number(cst::PROPR_PHASE, "Phase not found", "Phase in wrong format", false);
    number(cst::PROPR_COUNT, "Count not found", "Count in wrong format", true);
    const cJSON* flags = good ? member(node, cst::PROPR_FLAGS) : nullptr;
    if (flags == nullptr) {
        zek::log::warn(ZEK_LOG_LOC, "Flags not found");
    } else if (cJSON_IsString(flags) && flags->valuestring != nullptr) {
        out += flags->valuestring;
    } else {
        zek::log::warn(ZEK_LOG_LOC, "Flags in wrong format");
        good = false;
    }
    out += cst::TOLK_ARRAY_END;
    return good;
}

// Parses the text and keeps the tree alive while the node version reads strings from it.
bool BasicFieldParam::messageToTolk(const std::string& text, std::string& out, const std::string& separator) {
    JsonTree tree(text);
    if (tree.node == nullptr) {
        zek::log::error(ZEK_LOG_LOC, "Invalid JSON: {}", text);
        return false;
    }
    const bool good = messageToTolk(tree.node, out, separator);
    if (!good) {
        zek::log::error(ZEK_LOG_LOC, "Wrong payload: {}", text);
    }
    return good;
}

// Converts an array of messages into one entry each. The first bad element ends the call with
// false and leaves the earlier entries in out. An empty array succeeds with no entries, which lets
// a port be set to no messages.
bool BasicFieldParam::messageArrayToTolk(const std::string& text, std::list<std::string>& out,
                                         const std::string& separator) {
    JsonTree tree(text);
    if (tree.node == nullptr) {
        zek::log::error(ZEK_LOG_LOC, "Invalid JSON: {}", text);
        return false;
    }
    if (!cJSON_IsArray(tree.node)) {
        zek::log::error(ZEK_LOG_LOC, "Invalid JSON, is not an array: {}", text);
        return false;
    }
    for (cJSON* e = tree.node->child; e != nullptr; e = e->next) {
        std::string one;
        if (!messageToTolk(e, one, separator)) {
            return false;
        }
        out.push_back(one);
    }
    return true;
}

bool BasicFieldParam::messageSetToTolk(const std::string& text, std::list<std::string>& out) {
    // The form for set lines, where a separator stands between name and list:
    // name,{1.00,0.00,5,A}.
    return messageArrayToTolk(text, out, cst::TOLK_SEPARATOR);
}

bool BasicFieldParam::portToTolk(const std::string& text, std::list<std::string>& out) {
    // The form for em lines, where a colon joins the name to its list: name:{1.00,0.00,5,A}.
    return messageArrayToTolk(text, out, cst::TOLK_COLON);
}

// ---- reply side ----

void BasicFieldParam::tolkArrayPreprocess(std::string& text) {
    // Turns a flat receiver list into JSON text by adding the missing quotes: {a=1,b=2} becomes
    // {"a":"1","b":"2"}. Values therefore all become strings. The braces come last, supplying the
    // outermost quotes that the comma and equals steps leave open.
    replaceAll(text, ",", "\",\"");
    replaceAll(text, "=", "\":\"");
    replaceAll(text, "{", "{\"");
    replaceAll(text, "}", "\"}");
}

// Changes text in place and replaces what was in out. Runs of separators count as one, so they
// leave no empty tokens between words.
void BasicFieldParam::tolkStringTokenize(std::string& text, std::vector<std::string>& out) {
    eraseAll(text, "{");
    eraseAll(text, "}");
    eraseAll(text, "\"");
    out = split(text, cst::STRING_TOKEN_SEPARATORS, true);
}

// Keeps the values and drops the labels: "{a:1,2}" gives 1 and 2. A piece with more than one colon
// is kept whole, since it is unclear which part would be the label. The braces are also removed
// from the caller's text.
std::vector<std::string> BasicFieldParam::listToJSON(std::string& text) {
    eraseAll(text, "{");
    eraseAll(text, "}");
    std::vector<std::string> out;
    for (const auto& piece : split(text, ",")) {
        auto parts = split(piece, ":");
        out.push_back(parts.size() == 2 ? parts[1] : piece);
    }
    return out;
}

void BasicFieldParam::dateToJSON(std::string& in, std::string& out) {
    // The receiver prints its UTC date as YYYY-MM-DD already.
    const auto isoDate = [](const std::string& text) {
        // The length is tested first, so the fixed positions 4 and 7 exist when they are read.
        if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
        }
        return true;
    };
    if (isoDate(in)) {
        out += in;
        return;
    }
    // A date sent as a number loses the leading zero of its day, which is put back here, also in
    // the caller's string.
    if (in.size() == 5) {
        in.insert(0, "0");
    }
    // Day, month and two-digit year, always taken as 20xx: 50324 becomes 050324 and is written
    // 2024-03-05. Text of another length adds nothing to out.
    if (in.size() == 6) {
        out += "20";
        out += in.substr(4, 2);
        out += "-";
        out += in.substr(2, 2);
        out += "-";
        out += in.substr(0, 2);
    }
}

// Reads the value as seconds counted from the start of 1988, so 86400 gives 1988-01-02 00:00:00.
void BasicFieldParam::timeToJSON(const std::string& in, std::string& out) {
    // lexical_cast throws on text that is not purely a whole number in the range of int, an empty
    // string or stray spaces included, so a caller has to be ready for the exception.
    const int seconds = boost::lexical_cast<int>(in);
    namespace pt = boost::posix_time;
    const pt::ptime epoch(boost::gregorian::date(1988, 1, 1));
    std::string text = pt::to_iso_extended_string(epoch + pt::seconds(seconds));
    // The ISO form puts a T between date and time, replaced by a space here.
    if (auto at = text.find('T'); at != std::string::npos) {
        text[at] = ' ';
    }
    out += text;
}

// Looks for the key among the top-level members only and takes the first match when a name is
// repeated. out stays as it was when the key is absent or the text is not valid JSON.
bool BasicFieldParam::jsonToPair(const std::string& text, const std::string& key,
                                 std::pair<std::string, std::string>& out) {
    try {
        // Checked before parsing because read_json goes one call deeper for each level of nesting,
        // and very deep text could exhaust the stack.
        if (zek::jsonTooDeep(text))
            return false;
        boost::property_tree::ptree tree;
        std::istringstream in(text);
        boost::property_tree::read_json(in, tree);
        for (const auto& [name, child] : tree) {
            if (name == key) {
                // A member that has children of its own is found but returned with an empty value;
                // simple values come back as text, so 5 gives "5".
                out = {name, child.empty() ? child.data() : std::string()};
                return true;
            }
        }
        return false;
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Invalid json: {} {}", text, e.what());
        return false;
    }
}
