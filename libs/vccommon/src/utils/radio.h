#pragma once

#include <string>

// Radio modem families by model name (exact, case-sensitive).
namespace vccommon::radio {

bool isSatel(const std::string& model);
bool isAlinco(const std::string& model);
// The maker's own radios, reached through TOLK lines of the receiver.
bool isPavrin(const std::string& model);

}  // namespace vccommon::radio
