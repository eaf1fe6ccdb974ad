#pragma once

#include <string>

namespace ntrip {

// The receiver's own address on the module's link, to which every NTRIP connection of the
// module is pointed (mosaic_config.ntrip_fwd_addr overrides it where the module is elsewhere).
inline constexpr const char* kNtripFwdAddr = "192.168.3.2";
// Port on that address where the module's NTRIP client and servers connect.
inline constexpr int kNtripFwdPort = 18000;

enum class EVersion { V1 = 1, V2 = 2 };

// A value that goes into a module command as one comma-separated field: printable ASCII without
// blanks, commas or quotes, so it can neither end its field nor start a second command.
bool isValidField(const std::string& text);

// The module's Status and ErrorCode of an NTRIP connection as the state and error keys show them.
const char* stateText(int status);
const char* errorText(int errorCode);
// "wait" and "Resolving host failed": what a role shows while its caster's name does not resolve,
// whatever the module says of a forward that leads nowhere.
inline constexpr int kWaitStatus = 1;
inline constexpr int kResolvingFailed = 8;

}  // namespace ntrip
