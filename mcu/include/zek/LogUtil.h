#pragma once

#include <string>
#include <vector>

namespace zek::logUtil {

// Local time: kind "now" gives "%Y-%m-%d %X", "date" gives "%Y-%m-%d"; any other kind as "now".
std::string getCurrentDateTime(const std::string& kind);

// When the first file is larger than maxSize: the last file is removed and every other one moves
// down a place, so the next line starts a new first file. Returns the last file-system call's result.
int logrotate(const std::vector<std::string>& files, unsigned int maxSize);

}  // namespace zek::logUtil
