#pragma once

#include <string>
#include <vector>

namespace gnsssim {

// Asks an NTRIP caster for its source table (NTRIP v1 request, as the module does through the
// receiver's forward); the table's lines without line ends. False when the caster cannot be
// reached or sends no table.
bool fetchSourceTable(const std::string& address, int port, std::vector<std::string>& lines,
                      int timeoutMs = 3000);

}  // namespace gnsssim
