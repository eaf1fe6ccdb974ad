#pragma once

#include <cstddef>
#include <string_view>

// How far a JSON or XML document from outside may nest, in every program of the board: the
// parsers (and the code that walks what they built) recurse or keep a frame per level, so a text
// of a million brackets must be refused before it is parsed, never be a stack overflow. Each
// parser family's helper reads this one value.
namespace platform {

inline constexpr int kMaxNesting = 64;

// The words of a refusal for nesting past kMaxNesting.
inline constexpr const char* kTooDeep = "nested deeper than 64 levels";

// Whether `text` nests JSON arrays and objects deeper than `limit`, brackets inside strings not
// counted. One pass, no recursion: it runs before any parser sees the text.
bool jsonNestsDeeper(std::string_view text, int limit = kMaxNesting);

// Whether `text` nests XML elements deeper than `limit`: comments, CDATA sections, processing
// instructions, the document type and quoted attribute values are skipped, an empty element
// (<a/>) counts as a level that ends at once. One pass, no recursion.
bool xmlNestsDeeper(std::string_view text, int limit = kMaxNesting);

}  // namespace platform
