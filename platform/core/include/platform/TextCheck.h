// What a store's text format cannot carry, found where a value comes in rather than at the next
// start: one rule for every program, so that a value taken by one is never refused by another.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Why the text is no valid UTF-8 (overlong forms, surrogates and code points past U+10FFFF are
// not): "invalid UTF-8 at byte N"; empty when it is.
std::string utf8Fault(std::string_view text);

// Why XML 1.0 cannot carry the text: invalid UTF-8, a NUL, a control character other than tab,
// line feed and carriage return, U+FFFE or U+FFFF ("a control character (0x01) at byte 2"); empty
// when it can.
std::string xmlTextFault(std::string_view text);

// Where a one-line value holds a control character (any below 0x20 but tab, and DEL); npos when
// it holds none.
std::size_t lineControlAt(std::string_view text);

}  // namespace platform
