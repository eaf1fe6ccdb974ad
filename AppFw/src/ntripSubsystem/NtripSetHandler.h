#pragma once

#include <string>

#include "tolkInterpreter/TolkType.h"

namespace ntrip {

// Whether key holds a value that goes into a module command as one field: a user, password,
// mount point, caster or mount-point name, or message set of the NTRIP client, servers or caster.
bool isFieldKey(const std::string& key);

// set's writer for the NTRIP keys: refuses a field value that isValidField rejects (error 7),
// also inside a list written to a parent, and otherwise stores like the generic writer.
std::string setNtripValue(const std::string& key, const tolk::type& value, int& error);

// Hands /par/ntrip and /app/ntrip to setNtripValue; called once at start-up.
void registerSetHandlers();

}  // namespace ntrip
