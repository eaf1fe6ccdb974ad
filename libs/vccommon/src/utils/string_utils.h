#pragma once

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Text helpers of the web back end and the updater. Neutral results (empty text, 0, -1, false)
// stand for "not found"; only write_network_file and tokenize throw.
namespace vccommon {

// Replaces every occurrence of `from`, searching on behind each inserted text; an empty `from`
// changes nothing.
void replace_all(std::string& s, const std::string& from, const std::string& to);
// `path` with a leading `from` replaced by `to`; unchanged when it does not begin with `from`.
std::string rewrite_target_path(const std::string& path, const std::string& from, const std::string& to);
// Seconds since 1988-01-01 00:00:00 UTC.
std::int64_t secondsFromDefaultTime(long t);
std::string trim(const std::string& s);
std::string trim_right(const std::string& s);
// The decimal number behind `prefix` in an interface name (wlan0 -> 0); -1 when there is none.
int devIdFromIfaceName(const std::string& prefix, const std::string& name);
bool matches_kind_and_name(int kind, const std::string& name, const char* fragment, const char* exact);
// Whether `text` is a decimal integer from -2147483648 to 4294967295; `digits` vouches that the
// body holds digits only.
bool isDecInteger32(const std::string& text, bool digits);
// Local time as 2024Y01M05D13h07m09s.
std::string tolk_time(long t);
// Creates or empties the file.
bool create_file(const std::string& path);
// Writes the sections of `tree` as a systemd .network file, repeated keys included.
void write_network_file(const std::string& path, const boost::property_tree::ptree& tree);
// Letters and digits from the system's random source; safe for credentials and from any thread.
std::string randomString(unsigned length);
// Pieces between any of the separator characters; empty pieces are dropped.
std::vector<std::string> tokenize_path(const std::string& text, const std::string& separators);
// Split at "=" and blanks with quotes and backslash escapes; empty fields are kept.
std::vector<std::string> tokenize(const std::string& text);
// The number at the end of the text (ttyS3 -> 3); 0 when there is none or it overflows an int.
int end_number(const std::string& text);

}  // namespace vccommon
