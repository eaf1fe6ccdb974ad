#pragma once

#include <string>

// Points inside the openers where a test puts something at a name between a look and an open, as
// another process may.
namespace platform::seams {

using Hook = void (*)(const std::string& path);

// Called by openAppendFile after it looked at the name and before it opens it.
extern Hook appendOpen;

inline void beforeAppendOpen(const std::string& path) {
    if (appendOpen != nullptr) {
        appendOpen(path);
    }
}

}  // namespace platform::seams
