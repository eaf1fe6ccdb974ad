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

// The same, and `output` gets what the command wrote to standard output, less its trailing line
// feeds (callers read one line, such as a path, from it).
int exec(const std::string& command, std::string& output);

// The board's assembly serial number. Here it is the first line of <root>/etc/zek/barcode_asn;
// empty when it cannot be read, and then `error`, when given, says why.
std::string GetBarcodeASN(std::string* error = nullptr);

// Stores the assembly serial number; false when it could not be written. `note`, when given, gets
// what was found at the file's names and set aside, or why it was not written (empty when nothing
// is to be said); without it that goes to standard error.
bool SetBarcodeASN(const std::string& asn, std::string* note = nullptr);

}  // namespace zek_util::system
