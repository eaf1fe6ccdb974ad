// A short session on the receiver's TCP terminal for one-off queries (the system information
// dump): it logs in as the receiver link does, sends the lines and collects the output.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zek::rweb {

// The output after the login until `quiet` passes without any after the first bytes, or `limit`
// ends; nullopt when the connection or the login fails.
std::optional<std::string> tolkSession(const std::string& host, const std::string& port, const std::string& password,
                                       const std::vector<std::string>& lines, std::chrono::milliseconds quiet,
                                       std::chrono::milliseconds limit);

}  // namespace zek::rweb
