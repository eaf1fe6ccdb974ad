/*
 * Turns a JSON-like text into a cJSON tree by recursive descent, accepting one form that JSON
 * lacks: strings in braces without colons, which become an array. One Reader goes by reference
 * through all the value parsers, each starting at its value's first character and, on success,
 * leaving the position just past its last. A null result means failure and travels up unchanged,
 * while each list parser deletes the partial tree it holds, so the caller gets a whole tree or
 * nothing.
 */
#include "cTOLK_Parse.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

namespace {

// Nesting limit as cJSON's own parser has.
constexpr int kMaxDepth = CJSON_NESTING_LIMIT;

struct Reader {
    const char* p;
    int depth = 0;

    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // pass as a blank.
    void skip() {
        while (*p != '\0' && static_cast<unsigned char>(*p) <= 32) {
            ++p;
        }
    }
};

// Declared ahead because lists and values call each other.
cJSON* parseValue(Reader& r);

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// On failure out may hold the digits read so far, so callers use it only after true. "00e9" gives
// 233.
bool readHex4(const char* p, unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hexDigit(p[i]);  // stops at the terminating NUL, which is no digit
        if (d < 0) return false;
        out = out * 16 + static_cast<unsigned>(d);
    }
    return true;
}

// Expects a code point already cleared of surrogates, as parseString does. 0xE9 takes the two-byte
// branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A quoted string at r.p; false when it is not one.
bool parseString(Reader& r, std::string& out) {
    if (*r.p != '"') return false;
    // Works on a copy of the position, so r.p moves only once the closing quote is found; out may
    // be left partly filled on failure.
    const char* p = r.p + 1;
    out.clear();
    while (*p != '"') {
        if (*p == '\0') return false;
        if (*p != '\\') {
            out += *p++;
            continue;
        }
        ++p;
        switch (*p) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '"': case '\\': case '/': out += *p; break;
            case 'u': {
                unsigned cp = 0;
                if (!readHex4(p + 1, cp)) return false;
                // Moves from the "u" to the last hex digit; the common step after the switch
                // passes that digit.
                p += 4;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    // The order of the tests keeps the reads inside the text: each character is
                    // looked at only when the one before it was not the terminating NUL.
                    if (p[1] != '\\' || p[2] != 'u' || !readHex4(p + 3, low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    p += 6;
                    // Each half carries ten bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600,
                    // plus 0x10000 = 0x1F600.
                    cp = 0x10000 + (((cp & 0x3FF) << 10) | (low & 0x3FF));
                }
                // The text is later handed over as a C string, which a NUL inside would cut short.
                if (cp == 0) return false;
                appendUtf8(out, cp);
                break;
            }
            default: return false;
        }
        ++p;
    }
    r.p = p + 1;
    return true;
}

// Checks the form by hand, since strtod alone would also take "inf", "nan" and hex. "1." and "-"
// are refused, leading zeros are not: "007" gives 7.
cJSON* parseNumber(Reader& r) {
    const char* p = r.p;
    if (*p == '-') ++p;
    if (*p < '0' || *p > '9') return nullptr;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
        ++p;
        if (*p < '0' || *p > '9') return nullptr;
        while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (*p < '0' || *p > '9') return nullptr;
        while (*p >= '0' && *p <= '9') ++p;
    }
    // strtod sees just the checked characters: from "0x10" it gets "0", where the whole text would
    // read as 16.
    const std::string text(r.p, p);
    r.p = p;
    return cJSON_CreateNumber(std::strtod(text.c_str(), nullptr));
}

cJSON* parseBracketList(Reader& r) {
    ++r.p;
    cJSON* array = cJSON_CreateArray();
    r.skip();
    if (*r.p == ']') {
        ++r.p;
        return array;
    }
    for (;;) {
        r.skip();
        // After a comma a value must follow, so "[1,]" fails here on the "]".
        cJSON* item = parseValue(r);
        if (item == nullptr) {
            cJSON_Delete(array);
            return nullptr;
        }
        // The array owns the item from here on, so deleting the array frees it too.
        cJSON_AddItemToArray(array, item);
        r.skip();
        if (*r.p == ',') {
            ++r.p;
            continue;
        }
        if (*r.p == ']') {
            ++r.p;
            return array;
        }
        cJSON_Delete(array);
        return nullptr;
    }
}

// What follows the first string decides the result: {"a":1} is an object, {"a","b"} an array of
// two strings. {} is an empty object, and {"a"} alone is refused.
cJSON* parseBraceList(Reader& r) {
    ++r.p;
    r.skip();
    if (*r.p == '}') {
        ++r.p;
        return cJSON_CreateObject();
    }
    std::string first;
    if (!parseString(r, first)) return nullptr;
    r.skip();
    if (*r.p == ':') {
        cJSON* object = cJSON_CreateObject();
        std::string key = first;
        for (;;) {
            ++r.p;  // the colon
            r.skip();
            cJSON* value = parseValue(r);
            if (value == nullptr) {
                cJSON_Delete(object);
                return nullptr;
            }
            // cJSON copies the key, so the string can be reused for the next member. A repeated
            // key is added again, not replaced.
            cJSON_AddItemToObject(object, key.c_str(), value);
            r.skip();
            if (*r.p == '}') {
                ++r.p;
                return object;
            }
            // Every break out of this loop is a syntax error and ends at the one delete below it.
            if (*r.p != ',') break;
            ++r.p;
            r.skip();
            if (!parseString(r, key)) break;
            r.skip();
            if (*r.p != ':') break;
        }
        cJSON_Delete(object);
        return nullptr;
    }
    if (*r.p != ',') return nullptr;
    cJSON* array = cJSON_CreateArray();
    cJSON_AddItemToArray(array, cJSON_CreateString(first.c_str()));
    while (*r.p == ',') {
        ++r.p;
        r.skip();
        std::string next;
        if (!parseString(r, next)) {
            cJSON_Delete(array);
            return nullptr;
        }
        cJSON_AddItemToArray(array, cJSON_CreateString(next.c_str()));
        r.skip();
    }
    if (*r.p != '}') {
        cJSON_Delete(array);
        return nullptr;
    }
    ++r.p;
    return array;
}

cJSON* parseValue(Reader& r) {
    if (std::strncmp(r.p, "null", 4) == 0) {
        r.p += 4;
        return cJSON_CreateNull();
    }
    if (std::strncmp(r.p, "false", 5) == 0) {
        r.p += 5;
        return cJSON_CreateFalse();
    }
    if (std::strncmp(r.p, "true", 4) == 0) {
        r.p += 4;
        return cJSON_CreateTrue();
    }
    if (*r.p == '"') {
        std::string text;
        return parseString(r, text) ? cJSON_CreateString(text.c_str()) : nullptr;
    }
    if (*r.p == '-' || (*r.p >= '0' && *r.p <= '9')) {
        return parseNumber(r);
    }
    if (*r.p == '[' || *r.p == '{') {
        // Bounds the recursion, and with it the stack. The count is of lists open at once, so
        // "[[1],[2]]" reaches 2, not 3; a refusal leaves it raised, which does no harm as the
        // whole parse then fails.
        if (++r.depth > kMaxDepth) return nullptr;
        cJSON* list = *r.p == '[' ? parseBracketList(r) : parseBraceList(r);
        --r.depth;
        return list;
    }
    return nullptr;
}

}  // namespace

// The caller owns the result and frees it with cJSON_Delete. Null comes back for null, empty or
// malformed text; reading ends with the first value, and what follows it is not looked at.
cJSON* cTOLK_Parse(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    Reader r{text};
    r.skip();
    return parseValue(r);
}
