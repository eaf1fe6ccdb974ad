// Moving the log file while the program runs.
#pragma once

#include <string>

namespace zek::log {

// Every file sink goes on writing at path (appending): for a log file that was moved. False when
// there is no file sink or the file cannot be opened (the old file is kept then).
bool reopen_file(const std::string& path);

}  // namespace zek::log
