/*
 * Formats the local time for log stamps and shifts a row of log files along by one when the first
 * outgrows its limit.
 */
#include "zek/LogUtil.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace zek::logUtil {

std::string getCurrentDateTime(const std::string& kind) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[80];
    const char* format = kind == "date" ? "%Y-%m-%d" : "%Y-%m-%d %X";
    std::size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

int logrotate(const std::vector<std::string>& files, unsigned int maxSize) {
    if (files.empty()) {
        return 0;
    }
    struct stat st {};
    const long long size = ::stat(files.front().c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    if (size <= static_cast<long long>(maxSize)) {
        return 0;
    }
    // Works from the back, so no rename lands on a file still waiting to move: with four names the
    // fourth is removed, then 3 becomes 4, 2 becomes 3 and 1 becomes 2.
    int rc = std::remove(files.back().c_str());
    for (std::size_t i = files.size() - 1; i > 0; --i) {
        rc = std::rename(files[i - 1].c_str(), files[i].c_str());
    }
    return rc;
}

}  // namespace zek::logUtil
