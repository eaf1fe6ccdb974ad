/*
 * Scans JSON or XML text once, without recursion or a tree, to tell whether its nesting passes a
 * limit. Both scans raise a depth at an opening, lower it at a closing and return at the first
 * opening beyond the limit. Neither checks that the text is well formed: false means only that the
 * limit was not passed.
 */
#include "platform/ParseBounds.h"

namespace platform {

bool jsonNestsDeeper(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Steps over the escaped character, so that in "a\"[" the inner quote does not end
                // the string and the bracket is not counted.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With limit 1, "[[1]]" reaches depth 2 at the second bracket and returns true.
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

namespace {

bool startsAt(std::string_view text, std::size_t at, std::string_view word) {
    return text.compare(at, word.size(), word) == 0;
}

// The offset just past `end` from `at`, or the text's size when it never comes.
std::size_t past(std::string_view text, std::size_t at, std::string_view end) {
    const std::size_t found = text.find(end, at);
    return found == std::string_view::npos ? text.size() : found + end.size();
}

// From the '<' of a markup declaration or a tag at `at`: the offset past its '>', quoted values
// skipped (and a declaration's internal subset in brackets); `empty` when it ended in "/>".
std::size_t pastTag(std::string_view text, std::size_t at, bool& empty) {
    int brackets = 0;
    char quote = 0;
    empty = false;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']') {
            --brackets;
        } else if (c == '>' && brackets <= 0) {
            empty = text[i - 1] == '/';
            return i + 1;
        }
    }
    return text.size();
}

}  // namespace

bool xmlNestsDeeper(std::string_view text, int limit) {
    int depth = 0;
    // A failed find gives npos, which is not below the size, so it ends the loop.
    for (std::size_t i = text.find('<'); i < text.size(); i = text.find('<', i)) {
        bool empty = false;
        // Comments and CDATA also begin with "<!", so they are tested first: pastTag would take an
        // apostrophe in a comment for an opening quote.
        if (startsAt(text, i, "<!--")) {
            i = past(text, i + 4, "-->");
        } else if (startsAt(text, i, "<![CDATA[")) {
            i = past(text, i + 9, "]]>");
        } else if (startsAt(text, i, "<?")) {
            i = past(text, i + 2, "?>");
        } else if (startsAt(text, i, "<!")) {
            i = pastTag(text, i, empty);
        } else if (startsAt(text, i, "</")) {
            depth = depth > 0 ? depth - 1 : 0;
            i = past(text, i + 2, ">");
        } else {
            i = pastTag(text, i, empty);
            // An element ended in "/>" leaves the depth alone: with limit 1, "<a><b/></a>" gives
            // false, "<a><b></b></a>" true.
            if (!empty && ++depth > limit) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace platform
