#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The record a firmware update leaves in the progress file: one compact JSON line
// {"state","size","received","module"}, written whole by the updater and by whoever concludes a run
// it did not end (calder, the receiver's fld), read by calder's status route. One codec for all.
namespace platform {

// Under the root folder.
inline constexpr const char* kUpdateProgressPath = "/home/root/config/calder/update_progress.txt";

// Under the root folder, in the board's own folder of /var/run (empty at every boot): made by the writer of a
// "done" record before it writes it. A "done" that does not say its end is of this boot (its writer
// was stopped before the reboot) while the marker is there, of an earlier boot (the reboot came)
// when it is not. The wall clock cannot tell: the board sets it from GNSS time after its start.
inline constexpr const char* kUpdateDoneMarker = "/var/run/zek/quor_update.done";

// A record is a line of a few hundred bytes: nothing beyond this is parsed.
inline constexpr std::size_t kUpdateRecordLimit = 64 * 1024;

// The modules of a last record that say how its run ended: the reboot was called, the receiver
// resumed (or it could not be), or the package refused before anything was stopped. Any other last record
// belongs to a run that ended without saying so (killed, crashed).
inline constexpr const char* kEndRebooting = "Rebooting";
inline constexpr const char* kEndResumed = "Receiver resumed";
inline constexpr const char* kEndRefused = "Package refused";
// The run ended, the receiver could not be brought back (its resume failed each time it was tried):
// calder's next start tries again.
inline constexpr const char* kEndUnresumed = "the receiver could not be resumed";

struct UpdateRecord {
    bool valid = false;  // a whole record with a state
    std::string state;
    std::string module;
    std::uint64_t size = 0;
    std::uint64_t received = 0;
};

// The record in `text` (its first line), bounded in size and nesting; not valid for anything else.
UpdateRecord parseUpdateRecord(std::string_view text);

// The line of a record, its line feed included.
std::string updateRecordLine(const std::string& state, std::uint64_t size, std::uint64_t received,
                             const std::string& module);

// Whether the module says how its run ended.
bool saysItsEnd(const std::string& module);

}  // namespace platform
