#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pellard {

// The value of "debug/seriald" that switches the flag on; any value above 0 reads as on.
constexpr int kDebugOn = 5;
constexpr int kDebugOff = 0;

// `pellard [yes|no]` without the program name; everything goes to `out`. Returns the exit status.
int run(const std::vector<std::string>& args, std::FILE* out);

}  // namespace pellard
