#include "util/RealPlace.h"

#include <filesystem>
#include <system_error>

namespace util {

std::string placeOf(int fd) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::string() : p.string();
}

std::string realPlace(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(path, ec);
    return ec ? std::string() : real.string();
}

bool within(const std::string& path, const std::string& base) {
    return !base.empty() && (path == base || path.compare(0, base.size() + 1, base + "/") == 0);
}

}  // namespace util
