#pragma once

#include <cstddef>
#include <string>

namespace Poco {
class Logger;
}

// The technical dump's files that the board fixes in /tmp, where any account may put something
// at their names first: the status the dump's script keeps and the result that names its archive.
namespace tolk::remote::techdump {

extern const char* const kStatusFile;
extern const char* const kResultFile;

// The most either file holds: the script writes one short line to each.
constexpr std::size_t kMaxBytes = 4096;

// Reads path (rooted) when it is a regular file of that one name and ours, of at most kMaxBytes,
// without waiting on it or following a link. What else stands there (a FIFO, a link, a second
// name of a file elsewhere, a stranger's or a far larger file, a folder) is set aside, or refused
// when it cannot be, with a line on logger (once a stretch). False when there is nothing to read.
bool readOwnFile(const std::string& path, std::string& text, Poco::Logger& logger);

// The last line of text, as a reader line by line meets it; false when text holds no line.
bool lastLine(const std::string& text, std::string& line);

// The logger of the TOLK commands.
Poco::Logger& commandLogger();

}  // namespace tolk::remote::techdump
