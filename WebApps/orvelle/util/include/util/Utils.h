#pragma once

#include <sys/types.h>
#include <map>
#include <string>
#include <vector>

namespace platform {
class UpdateLock;
}

namespace orvelle::framework {
class Settings;
}

// The pages' way to the operating system. Board paths go through the root folder.
namespace orvelle::util {

// Flags between the requests and the service loop. They live in /var/run/orvelle (0700, ours),
// not in /tmp, where any local user could plant or remove them.
extern const char* const kFlagFolder;
extern const char* const kRebootFlagFile;
extern const char* const kForceReloadFlagFile;
extern const char* const kFirmwareUpgradeFlagFile;
extern const char* const kFwToolStatusFile;
extern const char* const kFwToolLockFile;
extern const char* const kVolumeStartScript;

// The flag folder under the root folder, made when missing; empty when it is a link or not ours.
std::string FlagFolder();

void MarkRebootRequired();
void MarkForceReload(bool set);
void MarkFirmwareUpgrade(bool set);
bool IsForceReloadFlagged();
bool IsFirmwareUpgradeFlagged();
// The first line of the upgrade tool's status file, at most limit bytes (its line feed kept when
// it fits), read without waiting on whatever stands at the path: false when no regular file is
// there or it cannot be read. locked takes a shared lock first, tried for at most a quarter of a
// second; without it the line is read as it stands.
bool ReadFwToolStatusLine(std::string& line, std::size_t limit, bool locked);
// The reboot flag, or the upgrade tool's status saying it is done.
bool IsRebootRequired();
// True while another process holds the upgrade tool's lock, or while it cannot be queried.
bool IsFirmareUpgradeInProgress();
std::string& FirmwareUpgradeFile();
int& FirmwareUpgradePid();
// The firmware update lock (platform/UpdateLock.h) that the firmware page took for its package:
// held by this process until the upgrade child holds it too.
platform::UpdateLock& FirmwareUpgradeLock();

// Detached children (double fork: this process's child-termination handling stays as it is).
void ForkReboot();
// The detached child's process id, or a negative value when it could not be started.
// With `fwboot` the tool's environment holds FWBOOT=1 (set in the child only). `lockFd`, unless -1,
// is handed to the tool (and to nothing the child runs before it) as its descriptor 3, so that the
// tool holds the update lock for its whole run.
pid_t ForkFirmwareUpgrade(const std::string& file, const std::string& mountDirectory, bool fwboot = false,
                          int lockFd = -1);

// A shell line's standard output, cut to `limit` bytes, the last three then "..." when it was longer.
std::string ShellCommand(const std::string& command, std::size_t limit);
// Through the utility library, which strips trailing line feeds; its result unchanged.
int ShellCommand(const std::string& command, std::string& output);
// A program run without a shell (argv[0] a bare name or a board path), `input` on its standard
// input; its standard output cut as ShellCommand cuts. Empty when it cannot start.
// `status`, when given, gets the exit status (128 + N after signal N, -1 when it did not start).
std::string RunProgram(const std::vector<std::string>& argv, const std::string& input, std::size_t limit,
                       int* status = nullptr);
// A bare program name looked up in the root folder's /usr/sbin and /usr/bin, then on PATH; a board
// path moved under the root folder.
std::string ProgramPath(const std::string& name);

// The processes of this run of the pages outside a board root: our parent (the program that
// started us, run.sh or a test) and everything below it, or only our own tree when our parent is
// the init process. Ascending process ids, at most `limit` of them.
std::vector<int> RunProcessIds(std::size_t limit);

std::string GetEnv(const std::string& name);
// The variable when set and not empty, else the text setting at the dotted path, else "";
// a setting of another type throws framework::SettingsError.
std::string EnvOrSettings(const std::string& variable, const std::string& key,
                          const framework::Settings& settings);
bool FileExists(const std::string& path);
off_t FileSize(const std::string& path);
// Puts `from` in place as `to`: a rename, or across file systems a synced copy into a temporary
// beside `to` (kMoveTemporaryPrefix + the name + 6 characters) renamed over it, so `to` is never
// half written. False with errno set, and `to` untouched, when it fails.
inline constexpr const char* kMoveTemporaryPrefix = ".orvelle-";
bool MoveFile(const std::string& from, const std::string& to);
// Removes the regular files of `folder` whose names match one of the extended regular expressions
// (whole names: anchor them); their paths are added to `removed`.
std::size_t RemoveLeftovers(const std::string& folder, const std::vector<std::string>& patterns,
                            std::vector<std::string>& removed);
// A fresh empty file `folder` + "/" + `prefix` + random hex, made exclusively (owner only), so
// nothing planted can take the write; "" when none could be made.
std::string ReserveSpoolFile(const std::string& folder, const std::string& prefix);
// The same, open for writing: its descriptor (the caller closes it) and `path`, or -1.
int OpenSpoolFile(const std::string& folder, const std::string& prefix, std::string& path);
// For tests: when set, gives the first path that a spool file of `prefix` tries (as though it had
// been drawn); "" draws as usual.
extern std::string (*SpoolNameForTesting)(const std::string& prefix);

// A file another program keeps at a fixed board name, in /tmp say (the DHCP leases, the VPN
// client's log): read without waiting on what stands there, only when it is a regular file of that
// one name (in a folder other accounts can write, no link and ours); at most `limit` bytes of its
// start, or `fromEnd` of its end. What another account put there is refused with a warning in the
// log, once a minute at most; a missing file says nothing.
bool ReadBoardFile(const std::string& path, std::string& text, std::size_t limit, bool fromEnd = false);
// Its text as "cat" shows it through ShellCommand: cut to `limit`, then "..."; empty when refused.
std::string BoardFileText(const std::string& path, std::size_t limit);
// Its last `lines` lines as "tail" shows them, cut as ShellCommand cuts.
std::string BoardFileTail(const std::string& path, std::size_t lines, std::size_t limit);

enum FindFilesType { kFiles = 0, kDirectories = 1, kAll = 2 };
std::vector<std::string> FindFiles(const std::string& directory, int type, const std::string& pattern);

std::string SystemAssemblySN();
std::string SystemDeviceID();
std::string DeviceName();
// Of br1, eth0 and eth1 the first with an IPv4 address (its last one); empty when none has one.
std::string GetCurrentIPAddress();
// The same choice over a listing of (interface, address) pairs in the system's order.
std::string ChooseCurrentIPAddress(const std::vector<std::pair<std::string, std::string>>& addresses);

std::string getPsk(const std::string& ssid, const std::string& passphrase);
// "hash:" and the NT hash; throws std::invalid_argument for text that is not UTF-8.
std::string getNtPasswordHash(const std::string& password);
using CountryChannels = std::map<std::string, std::string>;
// Country code -> its channel numbers, one byte each, from the database of the module's vendor
// (under the stored region's entry when one is stored); read again when any of those changes.
CountryChannels getCountryChannels();
std::string getRegulatoryFriendlyName(const std::string& code);

bool GetCertificateDetails(const std::string& path, std::string& issuer, std::string& subject);

bool containsChars(char c, const std::string& characters);
std::string StripChars(const std::string& text, const std::string& characters);
std::string ValueAfterKey(const std::string& text, const std::string& key, const std::string& delimiters);

}  // namespace orvelle::util
