// Helpers shared by the whole web back end: texts, JSON checks, digests, the receiver's identity.
#pragma once

#include <cstddef>
#include <filesystem>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/regex_fwd.hpp>

#include "platform/ParseBounds.h"

struct cJSON;

// Drops a trailing ch, then a leading one.
void removeFirstAndLast(char ch, std::string& text);
// Moves the member named key (exact name) out of json: its compact JSON is appended to out.
bool searchJsonKeyReturnValue(cJSON* json, std::string key, std::string& out);
// Two lower-case hex digits a byte; blanks between bytes unless compact.
std::string to_hex_string(const std::string& bytes, bool compact);
// Every named leaf below node and its following siblings, as prefix + path + "/name".
void getKeysTree(const cJSON* node, std::string path, std::list<std::string>& keys, std::string prefix);
// One complete JSON value (or an empty text when allowed); an invalid one is logged with its
// secrets masked.
bool validateJson(const std::string& text, const bool& allowEmpty);

// Whether a client address is that of a device on the receiver's USB network port: its DHCP
// lease gives the MAC address, the bridge's MAC table the port, compared with usb0's bridge port.
bool isIpFromUsb(const std::string& address);
bool getMacByIpLease(const std::string& file, const std::string& address, std::string& mac);
bool getPortByMac(const std::string& file, const std::string& mac, int& port);
bool getPortByName(const std::string& file, int& port);
// The value of a header in a raw header block, exactly as it stands after the colon; empty when absent.
std::string getHeaderValueByName(const std::string& name, const std::string& block);

namespace tinyxml2 {
class XMLDocument;
}

namespace zek {

// The deepest nesting of arrays and objects taken from a client (the board's one bound); the JSON
// readers recurse per level.
constexpr int kMaxJsonDepth = platform::kMaxNesting;
// The error detail of a body or message nested deeper than kMaxJsonDepth.
extern const char* const kJsonTooDeep;
// Whether text nests arrays and objects deeper than limit, brackets inside strings not counted. One
// pass without recursion, so it may run before any parser sees the text.
bool jsonTooDeep(std::string_view text, int limit = kMaxJsonDepth);

// cJSON's parse of text from outside (a body, a stored or a start file): null when it nests deeper
// than kMaxJsonDepth, before cJSON recurses into it.
cJSON* parseCJson(std::string_view text);
// Why a client's JSON text holds a string that calder cannot keep as it came: "Invalid text for:
// /<member path>: <why>" for bytes that are no UTF-8 (JSON is UTF-8, and every answer must be), a
// NUL (\u0000: the parsers' strings end there) or half of a surrogate pair (no UTF-8 holds it);
// empty when every string can be kept. Only the strings at `within` and below count ("/body" of a
// WebSocket message; all of them when empty). One pass, before any parser reads the text.
std::string jsonTextFault(std::string_view text, std::string_view within = {});

std::string cJSON_CopyAndFree(char* text);
// A node as compact JSON text.
std::string cJSON_Compact(const cJSON* node);
// The most of a file that calder reads whole: its stores hold at most 4 MiB each, and an older
// run's may hold more (they are brought within their bounds at the start).
constexpr std::size_t kMaxFileBytes = 32u << 20;
// A key, a certificate and its chain: far less.
constexpr std::size_t kMaxCertificateBytes = 1u << 20;
// The whole file, read as bytes, when it is a regular file of at most maxBytes (nothing else is
// waited on or read, and in a folder other accounts can write only a file of ours and of that one
// name); false when it cannot be opened or read, or is larger (errno EFBIG).
bool readWholeFile(const std::string& path, std::string& out, std::size_t maxBytes = kMaxFileBytes);
// Writes text to path whole: a fresh file of mode 0600 beside it, synced, then renamed into place,
// so a reader never sees half of it and no planted link is followed. False when any step fails.
bool writeWholeFile(const std::string& path, const std::string& text);
// Syncs the folder that holds path, so that a rename or a new name in it reaches the disk; false
// when the folder cannot be opened or synced.
bool syncFolderOf(const std::string& path);
// Appends the text to an existing regular file of that one name and syncs it; false when the file is
// missing, when something else stood there (a FIFO, a link, a folder: set aside, never waited on or
// followed) or a write fails (a part of the text may stand in the file then).
bool appendToFile(const std::string& path, const std::string& text);
// The parsed JSON of a whole file; null when it cannot be read or is no JSON. The caller deletes it.
cJSON* readJsonFile(const std::string& path);

// What came of reading a file that calder reads at its start.
enum class StartFile { read, missing, damaged };
// Reads such a file whole without waiting on it (platform::readStartFile). One that is there but is no
// regular file (a FIFO, a folder, a device, a socket) or holds more than kMaxFileBytes is damaged: it is set
// aside as
// "<path>.damaged", said at warning level, and calder goes on as without it. missing also for a
// file that cannot be read (its rights), which stays where it is.
StartFile readStartFile(const std::string& path, std::string& out);
// The XML document of such a file; false when it is missing, set aside or no XML.
bool loadStartXml(tinyxml2::XMLDocument& doc, const std::string& path);
// tinyxml2's parse of text from outside, bounded in nesting: empty, or why it failed.
std::string parseXml(tinyxml2::XMLDocument& doc, std::string_view text);
std::string md5HashHex(const std::string& text);
// A string value of table.key of a TOML file; empty otherwise.
std::string getSettingFromToml(const std::string& file, const std::string& table, const std::string& key);
// The hardware id from the receiver-id tool, "none" without it; asked once per process.
std::string getReceiverId();
// The radio model of the receiver description file; read once per process.
std::string getModemModel();
// A self-signed certificate and its new RSA key (2048 bits, PEM, not encrypted): subject the
// entries in name order, then CN the host name; issuer the same; valid `days` from now; version 3
// with a random serial, basicConstraints CA:FALSE and subjectAltName the host's names and
// addresses. Each file is written whole with mode 0600 (a missing folder above it is made with
// mode 0700); when the certificate cannot be written the key is removed. False when anything failed.
bool generateSelfSignedCert(const std::string& certificatePath, const std::string& keyPath,
                            const std::map<std::string, std::string>& entries, int days);
// True when the PEM certificate in the file carries at least one subjectAltName entry.
bool certificateHasSubjectAltName(const std::string& certificatePath);

// A JSON body fit for a log line: the values of members that carry credentials ("old", "new",
// "confirm", any name containing "pass", any case) are replaced; text that does not parse is
// shown by its length only.
std::string maskSecrets(const std::string& json);
// TOLK lines fit for a log line: a line whose path names a password ("pass" or "pwd", any case)
// keeps its command and path, its value is replaced.
std::string maskTolkSecrets(const std::string& lines);

namespace net {
// "127.0.0.1" or "localhost", exactly.
bool is_loopback(const std::string& host);
}  // namespace net

}  // namespace zek

// ---- Storage media and client paths ----
// A client path starts with a medium name ("media_flash", "media_sd", "media_usb", "default");
// each medium's mount folder is named by the marker file "/tmp/<name>" that the system's mount
// handling writes ("default" is the board's "/tmp/" itself). Board paths go through the root folder.

class ErrorStructVector;

// The four medium names, in their fixed order ("default" is the fourth).
const std::vector<std::string>& get_mount_points();
// The mount folder of a medium, empty when it is not available; always true.
bool getMountPointFromWildCard(const std::string& medium, std::string& folder);
// A board path as a client names it ("<medium>/<rest>"), empty when no mounted medium holds it.
std::string clientPathOf(const std::string& real);
// The first line of "/tmp/<name>" (no special case for "default"), empty when the marker is
// missing or not trusted; also written to folder.
std::string getMountPointContentFromWildCard(const std::string& name, std::string& folder);
// The first line of a marker file that can be trusted: a regular file (not a link), owned by root
// or by our own user, writable by nobody else, naming an absolute board path (returned rooted).
// Empty otherwise.
std::string readTrustedMarker(const std::string& markerPath);
bool checkIsInternalFlash(std::string text);
// No "." / ".." / empty element, and the first element is a medium name.
bool checkPathValidity(const std::string& path, ErrorStructVector& errors);
// Replaces a checked client path by its real path; refuses an unavailable medium and a path whose
// deepest existing folder above its last element lies outside the medium.
bool sanitizePath(std::string& path, ErrorStructVector& errors);
// The canonical form of realPath (links followed; a missing tail kept as written) lies inside the
// canonical mount folder of the medium.
bool isInsideMedium(const std::string& medium, const std::string& realPath);
// The five marker files and the media's own mount folders: never written to or removed.
bool isProtectedPath(const std::string& realPath);
// Regular files (links followed) whose whole name matches, as canonical paths; the tree form walks
// every folder below without following links to folders. Throws when the folder cannot be read.
void iterate_folder(const std::string& folder, const boost::regex& expression,
                    std::list<std::filesystem::path>& files);
void iterate_folder(const std::string& folder, const boost::regex& expression,
                    std::list<std::filesystem::path>& files, bool recursive);
std::filesystem::path replaceEmptyValueOnPath(const std::filesystem::path& path);

// The firmware update folder (update.folder, default "/tmp"), created (mode 0700) when missing.
std::filesystem::path getUpdateFolderPath();
// An uploaded package inside the update folder, by its name or else by its last element.
std::optional<std::filesystem::path> findUpdateFile(const std::filesystem::path& name);
// The front web server's certificate folder (folders.ssl); false when it is not configured.
bool getSSLCertificateFolder(std::filesystem::path& folder);

namespace zek {
// Files below folder whose whole name matches; never fails (an error is logged).
std::list<std::filesystem::path> getMatchedFiles(const std::filesystem::path& folder, const boost::regex& expression,
                                                 bool recursive);
}  // namespace zek
