// Modem configuration files (MCF): the channel lists and call sign of an uploaded XML file as
// the radio commands that load them.
#pragma once

#include <string>
#include <vector>

// The commands in sending order, each ending in "\r\n"; empty when the file cannot be used.
std::vector<std::string> getLoadMcfCmds(const std::string& path, const std::string& model);
// Whether the command is the call-sign setting, whose answer is not checked.
bool isCallSignCMD(const std::string& command);
