// A file's permission bits as the tests compare them (the file itself, a link not followed); 0
// when it does not exist.
#pragma once

#include <sys/stat.h>

#include <filesystem>

inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
