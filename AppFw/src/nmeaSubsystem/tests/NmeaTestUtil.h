#pragma once

#include <string>

#include "notification/NmeaMsgNotification.h"

// A sentence with its correct checksum and CR LF.
inline std::string withChecksum(const std::string& body) {
    return body + "*" + NmeaMsgNotification::calculateChecksum(body) + "\r\n";
}
