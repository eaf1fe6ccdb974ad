#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>

// Permission sets of the loggers' directories and files, named by role ("public_dir") or by a
// four-digit octal text ("0775").
namespace zeklog {

const std::unordered_map<std::string, std::filesystem::perms>& getPermissionMap();

// The table's set for the text; the empty set when the text is not a key.
std::filesystem::perms stringToPerms(const std::string& text);

// Nine characters rwx for owner, group and others; special bits are not shown.
std::string permsToString(std::filesystem::perms perms);

// "0" followed by owner*100 + group*10 + others in decimal: 0755 -> "0755", 0007 -> "07".
std::string permsToOctal(std::filesystem::perms perms);

// The decimal digits of number read as octal digits (hundreds owner, tens group, units others).
std::filesystem::perms octalToPerms(int number);

// Applies the named set; a text that is not in the table is refused (false, path unchanged).
bool setPermissions(const std::filesystem::path& path, const std::string& text,
                    std::filesystem::perm_options options = std::filesystem::perm_options::replace);

}  // namespace zeklog
