#pragma once

#include <string>

// Small text rules of the TOLK front end.
namespace tolk::text {

// Without leading and trailing space, TAB, LF, VT, FF and CR.
std::string trim(const std::string& s);

// Whether decimal text of the parser fits 32 bits (signed or unsigned); the parser has already
// matched the digits, so they are not examined.
bool fitsInteger32(const std::string& s);

}  // namespace tolk::text
