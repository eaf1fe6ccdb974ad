#pragma once

#include <string>

// Where a name really leads, as the kernel resolved it: what a client names (a transfer, a
// removal) is checked against the folder it must stay in by the descriptor it opened, never by
// its text alone, so that a link on the way cannot lead out.
namespace util {

// The real place of an open descriptor; empty when the kernel does not say.
std::string placeOf(int fd);
// The real place of a path, links followed; empty when it does not exist.
std::string realPlace(const std::string& path);
// Whether the real path lies in base (a real path) or is base itself.
bool within(const std::string& path, const std::string& base);

}  // namespace util
