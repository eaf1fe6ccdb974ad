#pragma once

#include <cstdio>
#include <string>

namespace simlane {

// The lock that serialises the runs on the modem port: no other program looks for it, so it lives
// in the board's own folder (platform::ownFolder), never where another account can put a file.
inline const char* const kLockName = "modem.wGEZmf24PWIgPVj";

// The whole program; messages go to `err` (and the system log). Returns the exit status.
int run(int argc, char** argv, std::FILE* err);

}  // namespace simlane
