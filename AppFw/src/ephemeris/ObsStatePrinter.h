#pragma once

#include <sstream>

#include "recstate/RecState.h"

namespace rtkppp {

// Receiver-maker names shown by the dump, by the state's maker index; the last row is "Unknown".
extern const char* const devs[7];

// Writes a receiver state as a fixed-width text table; the tag must not be null.
std::stringstream& printObsState(std::stringstream& out, const char* tag, const RecState& state);
// Writes the observation part of one table row, from the first group to the end of the line.
std::stringstream& printSatObsState(std::stringstream& out, const SatObsState& sat);

}  // namespace rtkppp
