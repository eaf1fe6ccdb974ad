#pragma once

#include <string>

// The board's utility library, as the receiver uses it.
namespace zek_util::system {

// The hardware identity of the unit. status is 0 when it was read, 1 when the identity has not been
// initialised yet (the barcode tool's --hwidinit does that), 2 on any other failure.
// Here the identity is the first line of <root>/etc/zek/device_id.
std::string GetDeviceID(int& status);

// Runs a shell command line through the command runner; returns its exit status.
int exec(const std::string& command);

}  // namespace zek_util::system
