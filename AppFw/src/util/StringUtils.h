#pragma once

#include <string>
#include <string_view>

// "par.dev." + the name up to its last "_" + "." + the rest: tcp_a -> par.dev.tcp.a; empty
// without "_".
std::string getCfgKey(const std::string& name);

namespace util {

// The file-system path of a user path of the file-transfer service: "/log..." maps under the data
// loggers' folder, anything else under velcor_config.dtp_dir. The user's part is taken
// literally; empty when it holds control characters or would leave its base folder.
std::string filePathResolver(const std::string& path);

// True for "on", "y" and "true" in any letter case.
bool TOLKBool(std::string& text);

// The value of one hexadecimal digit in either case, -1 for any other character.
int hexDigit(char c);

// A copy in lower case (ASCII letters).
std::string lower(std::string text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view text);

// Why a setting cannot hold the text, as a terminal's set refuses it: not what the settings files
// carry, a control character other than tab, or DEL (escape sequences would reach every terminal
// that prints it); empty when it can. A value another store held is checked by it before it is
// taken.
std::string settingTextFault(std::string_view text);

// A copy with every non-printable character replaced by ".".
std::string sanitize(const std::string& text);
std::string sanitize(const std::string_view& text);

namespace strip {
// rest = text after prefix and true, or rest = text and false.
bool prefix(const std::string& text, const std::string& prefix, std::string& rest);
}  // namespace strip

}  // namespace util
