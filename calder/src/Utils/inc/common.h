// Helpers shared by the whole web back end: texts, JSON checks, digests, the receiver's identity.
#pragma once

#include <list>
#include <string>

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

namespace zek {

std::string cJSON_CopyAndFree(char* text);
// A node as compact JSON text.
std::string cJSON_Compact(const cJSON* node);
// The whole file, read as bytes; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& out);
// The parsed JSON of a whole file; null when it cannot be read or is no JSON. The caller deletes it.
cJSON* readJsonFile(const std::string& path);
std::string md5HashHex(const std::string& text);
// A string value of table.key of a TOML file; empty otherwise.
std::string getSettingFromToml(const std::string& file, const std::string& table, const std::string& key);
// The hardware id from the receiver-id tool, "none" without it; asked once per process.
std::string getReceiverId();
// The radio model of the receiver description file; read once per process.
std::string getModemModel();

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
