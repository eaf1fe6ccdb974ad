#pragma once

#include <cstdio>

namespace simlane {

// Board path of the lock that serialises the runs on the modem port.
inline const char* const kLockPath = "/tmp/modem.wGEZmf24PWIgPVj";

// The whole program; messages go to `err` (and the system log). Returns the exit status.
int run(int argc, char** argv, std::FILE* err);

}  // namespace simlane
