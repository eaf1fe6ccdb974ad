/*
 * Turns permission texts from one fixed table into fs::perms values, converts such values to and
 * from readable forms, and applies a named set to a path. The table is a function static that
 * nothing changes after it is built, so lookups need no lock. Only setPermissions touches the file
 * system; it reports a file system error on stderr and by its result instead of passing the
 * exception on.
 */
#include "zekLoggerSubsystem/FilePermissions.h"

#include <iostream>

namespace zeklog {

namespace fs = std::filesystem;

const std::unordered_map<std::string, fs::perms>& getPermissionMap() {
    static const std::unordered_map<std::string, fs::perms> table{
        {"0600", fs::perms(0600)},         {"0644", fs::perms(0644)},        {"0660", fs::perms(0660)},
        {"0700", fs::perms(0700)},         {"0755", fs::perms(0755)},        {"0770", fs::perms(0770)},
        {"0775", fs::perms(0775)},         {"private_file", fs::perms(0640)}, {"private_dir", fs::perms(0770)},
        {"public_file", fs::perms(0664)}, {"public_dir", fs::perms(0775)},
    };
    return table;
}

namespace {
// Built before main so that concurrent first calls never race on the table.
[[maybe_unused]] const auto& s_permissionTableAtStart = getPermissionMap();
}  // namespace

fs::perms stringToPerms(const std::string& text) {
    const auto& table = getPermissionMap();
    const auto it = table.find(text);
    // An unknown text and an empty set look alike to the caller, which is why setPermissions
    // searches the table itself.
    return it == table.end() ? fs::perms::none : it->second;
}

std::string permsToString(fs::perms perms) {
    const unsigned bits = static_cast<unsigned>(perms);
    std::string out(9, '-');
    static const char letters[] = "rwx";
    for (int i = 0; i < 9; ++i) {
        // Place 0 tests 0400 (owner read) and place 4 tests 0020 (group write), where 4 % 3 picks
        // 'w'; 0640 comes out as "rw-r-----".
        if (bits & (0400u >> i)) {
            out[static_cast<std::size_t>(i)] = letters[i % 3];
        }
    }
    return out;
}

std::string permsToOctal(fs::perms perms) {
    const unsigned bits = static_cast<unsigned>(perms);
    const unsigned owner = (bits >> 6) & 7u;
    const unsigned group = (bits >> 3) & 7u;
    const unsigned others = bits & 7u;
    // Leading zeros of the sum are lost, so the text is not always four digits long: 0640 gives
    // "0640", but 0070 gives "070", which is no key of the table.
    return "0" + std::to_string(owner * 100 + group * 10 + others);
}

fs::perms octalToPerms(int number) {
    // Expects decimal 755, not the literal 0755, which is 493 and would be read as 4, 9 and 3. The
    // mask folds the digits 8 and 9 to 0 and 1.
    const unsigned owner = static_cast<unsigned>((number / 100) % 10) & 7u;
    const unsigned group = static_cast<unsigned>((number / 10) % 10) & 7u;
    const unsigned others = static_cast<unsigned>(number % 10) & 7u;
    return fs::perms((owner << 6) | (group << 3) | others);
}

bool setPermissions(const fs::path& path, const std::string& text, fs::perm_options options) {
    const auto& table = getPermissionMap();
    const auto it = table.find(text);
    if (it == table.end()) {
        // Applying the empty set would strip every bit of the path.
        std::cerr << "Error setting permissions: unknown permission text " << text << '\n';
        return false;
    }
    try {
        fs::permissions(path, it->second, options);
    } catch (const fs::filesystem_error& e) {
        std::cerr << "Error setting permissions: " << e.what() << '\n';
        return false;
    }
    return true;
}

}  // namespace zeklog
