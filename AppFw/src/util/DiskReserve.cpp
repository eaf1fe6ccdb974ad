#include "util/DiskReserve.h"

#include <sys/statvfs.h>

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"

namespace util {

namespace {

constexpr const char* kReserveKey = "velcor_config.dtp_reserve_mb";
constexpr std::uint64_t kDefaultReserveMb = 16;

std::uint64_t available(const struct statvfs& figures) {
    return static_cast<std::uint64_t>(figures.f_bavail) * static_cast<std::uint64_t>(figures.f_frsize);
}

}  // namespace

std::uint64_t diskReserveBytes(Poco::Logger& logger) {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::uint64_t mb = kDefaultReserveMb;
    if (config.has(kReserveKey) && (config.getUInt64(kReserveKey, mb) != 0 || mb > (1ull << 24))) {
        mb = kDefaultReserveMb;
        logger.error(std::string(kReserveKey) + " is not a number of MB; 16 MB kept free");
    }
    return mb << 20;
}

std::optional<std::uint64_t> freeBytes(const std::string& path) {
    struct statvfs figures {};
    if (::statvfs(path.c_str(), &figures) != 0)
        return std::nullopt;
    return available(figures);
}

std::optional<std::uint64_t> freeBytes(int fd) {
    struct statvfs figures {};
    if (::fstatvfs(fd, &figures) != 0)
        return std::nullopt;
    return available(figures);
}

}  // namespace util
