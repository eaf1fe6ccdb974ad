#pragma once

#include <functional>
#include <string>
#include <string_view>

// The framework's logger: every line goes to the system log (identifier "web", facility daemon)
// with its module name in front, and to the file sink when the settings name one.
namespace orvelle::framework::log {

enum class Level { error, warning, info, debug };

void write(Level level, std::string_view module, std::string_view message);

inline void error(std::string_view module, std::string_view message) {
    write(Level::error, module, message);
}
inline void warning(std::string_view module, std::string_view message) {
    write(Level::warning, module, message);
}
inline void info(std::string_view module, std::string_view message) {
    write(Level::info, module, message);
}
inline void debug(std::string_view module, std::string_view message) {
    write(Level::debug, module, message);
}

// Lines below this level are dropped (default: debug, so nothing is).
void setLevel(Level lowest);

// Appends every line to the file as well; an empty path stops that. False when it cannot be opened.
// `said`, when given, gets what stood at the name and became of it (set aside, a device node left
// unwritten), or why no file was opened; empty when there is nothing to say.
bool setFileSink(const std::string& path, std::string* said = nullptr);

// Receives every line beside the other sinks while installed (tests); null removes it.
using Sink = std::function<void(Level, std::string_view module, std::string_view message)>;
void setSink(Sink sink);

const char* levelName(Level level);

}  // namespace orvelle::framework::log
