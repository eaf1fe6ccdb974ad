#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Text, number, time-text and small file helpers shared by the TOLK parser, the command handlers
// and several subsystems.
namespace vccommon {

// Replaces every occurrence of search, scanning on after each inserted replacement; an empty
// search text leaves the text unchanged.
void replace_all(std::string& text, const std::string& search, const std::string& replacement);
std::string rewrite_target_path(const std::string& path, const std::string& prefix,
                                const std::string& replacement);
// Seconds since 1988-01-01 00:00:00 UTC.
std::int64_t secondsFromDefaultTime(const std::int32_t& time);
std::string trim(const std::string& text);
std::string trim_right(const std::string& text);
int devIdFromIfaceName(const std::string& prefix, const std::string& interfaceName);
// A 32-bit value, signed or unsigned: -2147483648 to 4294967295.
bool isDecInteger32(const std::string& text, bool digitsKnown);
// Local time as 2024Y03M02D09h05m03s.
std::string tolk_time(const std::int32_t& time);
bool create_file(const std::string& path);
// The file's lines as TOLK replies of at most 75 characters of body; 0 or a TOLK error number.
int print_file_to_tolk(const std::string& path, const std::string& tag, std::vector<std::string>& replies);
// Letters and digits drawn from the operating system's random source.
std::string randomString(unsigned length);
std::vector<std::string> tokenize_path(const std::string& text, const std::string& separators);
std::vector<std::string> tokenize_list(const std::string& text);
int getERMsgCode(const std::string& reply);
// Splits at "=" and blanks, with quotes and backslash escapes; throws on a bad escape.
std::vector<std::string> tokenize(const std::string& text);
int end_number(const std::string& text);

}  // namespace vccommon

namespace zek {

// Accepts every update file name; not a guard.
bool isUpdateExtValid(const std::string& name);
// The first line of the file, trimmed; empty when it cannot be read.
std::string readline(const std::string& path);

}  // namespace zek
