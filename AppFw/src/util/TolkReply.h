#pragma once

#include <string>

namespace zek::tolk {

// TOLK error numbers used by the shared text utilities.
constexpr int kErrFileOpen = 9;       // "file open error"
constexpr int kErrNotSupported = 25;  // "not supported"

// "RE", three upper-case hex digits of the tag and body length, the tag, the body and CR LF;
// empty when force is false and both tag and body are empty.
std::string re_string(const std::string& tag, const std::string& body, bool force);

}  // namespace zek::tolk
