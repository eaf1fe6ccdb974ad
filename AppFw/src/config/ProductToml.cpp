// The product description file: mirrors the unit's TOML file into the configuration once per unit.
#include <sys/sysinfo.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <Poco/File.h>
#include <toml++/toml.h>

#include "config/ConfigUtil.h"
#include "platform/StartFile.h"
#include "util/ReceiverInfo.h"
#include "util/StringUtils.h"
#include "util/TextUtils.h"

namespace {

constexpr unsigned kReceiverIdLength = 16;
const char* const kDefaultTomlFolder = "/home/root/config";
// A few tables of short strings; a few hundred bytes as shipped.
constexpr std::size_t kMaxTomlBytes = 64 * 1024;

// The id names a file: nothing that could leave the folder or hide in a log.
bool usableFileId(const std::string& id) {
    // Only the whole names "." and ".." are refused; dots elsewhere are harmless, since without a
    // slash a name like "a..b" cannot climb out of the folder.
    if (id.empty() || id == "." || id == "..") {
        return false;
    }
    // Taking each byte as unsigned keeps UTF-8 ids usable: where char is signed, a byte such as
    // 0xC3 would be negative and fail the test against 0x20.
    return std::none_of(id.begin(), id.end(),
                        [](unsigned char c) { return c == '/' || c < 0x20 || c == 0x7f; });
}

// TOML names become one element of a configuration key each.
bool usableKeyName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    // The character functions are defined only for unsigned char values and EOF, so a negative
    // char must be cast first.
    const auto first = static_cast<unsigned char>(name.front());
    if (!std::isalpha(first) && first != '_') {
        return false;
    }
    // A dot is refused because it separates the levels of a configuration key. TOML allows it in a
    // quoted name, and an entry "a.b" would otherwise pass for two levels.
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// Reads a number from the start of the text and leaves value alone on failure. A minus sign is
// taken, but a leading space or plus sign fails, as does a number beyond int. Reading stops at the
// first character that is no digit, so "12 a" gives 12.
bool parseDecimal(const std::string& text, int& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    int parsed = 0;
    auto [ptr, ec] = std::from_chars(begin, end, parsed);
    if (ec != std::errc() || ptr == begin) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

std::string ConfigUtil::persistFolderForToml() {
    std::string folder = kDefaultTomlFolder;
    if (getString("product_toml.filepath", folder) != 0) {
        writeInitLog("Error getting toml file path from xml config, using default location");
        // Set again so that the result is the default folder, whatever the failed read left in the
        // string.
        folder = kDefaultTomlFolder;
    }
    return getAbsolutePath(folder);
}

std::string ConfigUtil::receiverIdForToml() {
    return zek::ReceiverInfo::instance().id(kReceiverIdLength);
}

// The product file's tables of strings under product_toml; false when it does not parse.
bool ConfigUtil::importProductTables(const std::string& document, const std::string& path) {
    try {
        // The whole document is parsed before the first entry is stored, so a syntax error leaves
        // the configuration as it was.
        const toml::table table = toml::parse(document, path);
        for (const auto& [tableName, node] : table) {
            const toml::table* inner = node.as_table();
            // Values at the top level, outside a table, are passed over, as is a table whose name
            // cannot be a key element.
            if (inner == nullptr || !usableKeyName(tableName.str())) {
                continue;
            }
            for (const auto& [entryName, entry] : *inner) {
                // Only TOML strings are taken: user_id = "42" is imported, while user_id = 42
                // without quotes is skipped without a message.
                const auto* text = entry.as_string();
                if (text == nullptr || !usableKeyName(entryName.str())) {
                    continue;
                }
                // The entry "revision" of the table [system_board] becomes
                // product_toml.system_board.revision, the form in which InitProductToml reads it
                // back.
                const std::string key =
                    "product_toml." + std::string(tableName.str()) + "." + std::string(entryName.str());
                // Existing entries are overwritten and new ones added. Nothing is removed, so an
                // entry that this file lacks keeps the value of an earlier import.
                if (has(key)) {
                    setString(key, text->get(), true);
                } else {
                    addString(key, text->get());
                }
            }
        }
        // True means that the document parsed, even if each of its entries was skipped.
        return true;
    } catch (const toml::parse_error& e) {
        writeInitLog(std::string("Error loading toml file: ") + std::string(e.description()));
        return false;
    }
}

// Works in two parts. The first imports the product file and derives the par.* settings from it,
// but only while par.rcv.id differs from the id of this unit. The second sets userId from the
// configuration and is reached whether or not the import ran. A step that fails is logged and the
// next one still runs, so one absent entry does not hold back the others.
void ConfigUtil::InitProductToml() {
    const std::string id = receiverIdForToml();
    // Without a par.rcv.id entry this text stays and differs from a real id, which starts the
    // import.
    std::string stored = "N/A";
    if (has("par.rcv.id") && getString("par.rcv.id", stored) != 0) {
        writeInitLog("Error getting serial number from config file");
    }
    // This must come before the id is joined to a path. An unusable id ends the method here, so
    // userId is not set either.
    if (!usableFileId(id)) {
        writeInitLog("Receiver id unusable as a toml file name: " + util::sanitize(id));
        return;
    }

    if (id != stored) {
        const std::string path = persistFolderForToml() + "/" + id + ".toml";
        std::string document;
        const platform::StartFileRead read = platform::readStartFile(path, kMaxTomlBytes, document);
        // Without a file no setting is touched and par.rcv.id keeps its old value, so the next
        // start looks for the file again.
        if (read.state == platform::StartFileState::missing) {
            writeInitLog(read.line.empty() ? "Toml file not found: " + path : read.line);
        } else {
            // Stays false for a damaged file as well as for one that does not parse. The settings
            // below are still written then, from what the configuration already holds, but the
            // unit is not marked as imported.
            bool parsed = false;
            if (read.state == platform::StartFileState::damaged) {
                writeInitLog(read.line);
            } else {
                parsed = importProductTables(document, path);
            }

            std::string vendor = "Velcor";
            if (getString("product_toml.receiver.vendor", vendor) != 0) {
                writeInitLog("Error getting receiver vendor from config file");
            }
            if (setString("par.rcv.vendor", vendor, true) != 0) {
                writeInitLog("Error setting receiver vendor to config file");
            }

            std::string model = "Stellan Quor";
            if (getString("product_toml.receiver.name", model) != 0) {
                writeInitLog("Error getting receiver name from config file");
            }
            if (setString("par.rcv.model", model, true) != 0) {
                writeInitLog("Error setting receiver name to config file");
            }

            // An antenna is replaced only if the present one contains the name tested below;
            // another antenna type stays. The spaces in the new name are part of the value, which
            // is 20 characters long.
            if (model.find("Telmar") != std::string::npos) {
                std::string antenna;
                if (getString("par.ref.ant.id", antenna) != 0) {
                    writeInitLog("Error getting receiver antenna type from config file");
                } else if (antenna.find("ZEKSTELLAN_QUOR") != std::string::npos &&
                           setString("par.ref.ant.id", "ORSTELMAR       NONE", true) != 0) {
                    writeInitLog("Error setting receiver antenna for Telmar");
                }
            }

            std::string caster;
            if (getString("app.ntrip.caster.name", caster) != 0) {
                // Only an empty name is filled in, so a name that was already set survives the
                // import. Spaces become hyphens: a model "AB 12" gives "AB-12".
                writeInitLog("Error getting ntrip caster name");
            } else if (caster.empty()) {
                std::string generated = model;
                vccommon::replace_all(generated, " ", "-");
                if (setString("app.ntrip.caster.name", generated, true) != 0) {
                    writeInitLog("Error setting generated ntrip caster name");
                }
            }

            std::string sn = "N/A";
            if (getString("product_toml.receiver.serial_number", sn) != 0) {
                writeInitLog("Error getting receiver serial number from config file");
            }
            if (setString("par.rcv.sn", sn, true) != 0) {
                writeInitLog("Error setting receiver serial number to config file");
            }

            std::string boardSn = "N/A";
            if (getString("product_toml.system_board.serial_number", boardSn) != 0) {
                writeInitLog("Error getting system board serial number from config file");
            }
            if (setString("par.rcv.ver.pwr.sn", boardSn, true) != 0) {
                writeInitLog("Error setting system board serial number to config file");
            }

            std::string revision = "N/A";
            if (getString("product_toml.system_board.revision", revision) != 0) {
                writeInitLog("Error getting hw version from config file");
            }
            if (setString("par.rcv.ver.pwr.hw", revision, true) != 0) {
                writeInitLog("Error setting hw version to config file");
            }

            // Builds the board name from the model in capitals without spaces, an underscore and
            // the revision, and then turns each dot into an underscore. Model "Ab 1" with revision
            // "2.3" gives "AB1_2.3" and finally "AB1_2_3".
            std::string board;
            for (char c : model) {
                if (c != ' ') {
                    board += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
            }
            board += "_" + revision;
            std::replace(board.begin(), board.end(), '.', '_');
            if (setString("par.rcv.ver.board", board, true) != 0) {
                writeInitLog("Error setting board serial number to config file");
            }

            std::string mac;
            if (getString("product_toml.mac_addresses.mac_EoUSB", mac) != 0) {
                writeInitLog("Error getting mac address from config file");
            }
            // There is no stand-by address: an empty one is not written, so the present setting
            // stays. The setting must already exist, as it is not added here.
            if (has("par.net.mac.addr") && !mac.empty() && setString("par.net.mac.addr", mac, true) != 0) {
                writeInitLog("Error setting mac address to config file");
            }

            struct sysinfo info {};
            if (::sysinfo(&info) == 0) {
                // totalram counts units of mem_unit bytes. It is widened before the multiplication
                // because unsigned long may have 32 bits: 1048576 units of 4096 bytes are 4 GiB,
                // which would wrap to 0. The setting is in KiB, here 4194304.
                const unsigned long long total =
                    static_cast<unsigned long long>(info.totalram) * info.mem_unit;
                if (setString("par.rcv.mem", std::to_string(total / 1024), true) != 0) {
                    writeInitLog("Error setting total RAM to config file");
                }
            }

            // A file that did not parse has not been imported; the next start tries again.
            if (parsed) {
                // This entry is what the comparison near the top reads. Once it equals the id of
                // the unit, later calls skip the import and all settings derived from it.
                if (has("par.rcv.id")) {
                    if (setString("par.rcv.id", id, true) != 0) {
                        writeInitLog("Error setting serial number to config file");
                    }
                } else if (addString("par.rcv.id", id) != 0) {
                    writeInitLog("Error adding serial number to config file");
                }
            }

            std::string radio = "N/A";
            if (getString("product_toml.peripheral.radio", radio) != 0) {
                writeInitLog("Error reading product_toml.peripheral.radio.");
            } else {
                // Lower case lets the matches below ignore how the file spells the radio.
                radio = util::lower(radio);
                struct RadioChoice {
                    bool match;
                    const char* description;
                    const char* failure;
                };
                // The first match wins, so the order matters and the entry that is always true
                // must stay last. The first entry needs the whole text to be equal, while the next
                // two accept their type anywhere in it. "tr489" does not contain "tr9" and so
                // reaches its own entry; "N/A" falls through to the last.
                const RadioChoice choices[] = {
                    {radio == "alinco", "/dev/modem/a;Alinco|XE9030P@115200",
                     "Error setting alinco type to config file"},
                    {radio.find("tr9") != std::string::npos, "/dev/modem/a;SATEL|TR9@115200",
                     "Error setting Satel TR9 type to config file"},
                    {radio.find("tr489") != std::string::npos, "/dev/modem/a;SATEL|TR489@115200",
                     "Error setting Satel TR489 type to config file"},
                    {true, "/dev/modem/a;SATEL|TR4+@115200", "Error setting Satel TR4+ type to config file"},
                };
                for (const auto& choice : choices) {
                    if (choice.match) {
                        if (setString("par.com.c.id", choice.description, true) != 0) {
                            writeInitLog(choice.failure);
                        }
                        break;
                    }
                }
            }

            {
                // Held across both writes, so that no other thread that takes this mutex can
                // change anything between the two files.
                std::lock_guard<std::recursive_mutex> lock(mutex);
                WriteToConfigFile(appFile);
                WriteToConfigFile(tolkFile);
            }
        }
    }

    const std::string path = persistFolderForToml() + "/" + id + ".toml";
    // The file is only tested for here. The user id itself comes from the configuration entry that
    // an import wrote, so this part also works on starts that skip the import.
    if (!Poco::File(path).exists()) {
        writeInitLog("Toml file not found: " + path);
        return;
    }
    std::string userText;
    if (getString("product_toml.id.user_id", userText) != 0) {
        writeInitLog("Error getting userId from config file");
        return;
    }
    int value = 0;
    // Text that is no number is logged and leaves userId as it was.
    if (parseDecimal(userText, value)) {
        userId = value;
    } else {
        writeInitLog("Error setup userId from config file");
    }
}

// Sets the same userId as the end of InitProductToml, but from a par entry and without a product
// file. If both run, the later one with a valid number decides. Nothing happens until allLoaded
// reports true.
void ConfigUtil::setupDevelopUserId() {
    if (!allLoaded()) {
        return;
    }
    std::string text;
    if (getString("par.veripos.userID", text) != 0) {
        writeInitLog("Error getting userId from config file");
        return;
    }
    int value = 0;
    if (parseDecimal(text, value)) {
        userId = value;
    } else {
        writeInitLog("Error setup userId from config file");
    }
}
