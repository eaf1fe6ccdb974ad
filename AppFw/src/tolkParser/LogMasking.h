#pragma once

#include <string>

namespace tolk {

// A command line as it may be logged: every command that addresses a secret parameter keeps
// its verb and path and loses the rest. Lines without such a command come back unchanged.
std::string maskSecrets(const std::string& line);

}  // namespace tolk
