#pragma once

#include <string>
#include <vector>

// The GNSS module's command interface, as command handlers and subsystems use it.
class MosaicControllerIF {
public:
    virtual ~MosaicControllerIF() = default;
    // Sends one command line and collects the reply lines; 0 on success. quiet keeps the
    // command's arguments (passwords) out of the log.
    virtual int sendMsg(const std::string& command, std::vector<std::string>& replies, bool quiet) = 0;
};
