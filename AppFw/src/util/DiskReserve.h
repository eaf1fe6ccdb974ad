#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Poco {
class Logger;
}

namespace util {

// The room that a file written for a client (a transfer, a technical dump) leaves free on its
// disk, so that the settings can always be saved and the loggers go on:
// velcor_config.dtp_reserve_mb, 16 MB without the setting or with a value that is no size.
std::uint64_t diskReserveBytes(Poco::Logger& logger);

// The bytes an unprivileged writer may still take on the file system of a path or an open file;
// nothing when it cannot be told.
std::optional<std::uint64_t> freeBytes(const std::string& path);
std::optional<std::uint64_t> freeBytes(int fd);

}  // namespace util
