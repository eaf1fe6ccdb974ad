#include "platform/BoardPorts.h"

#include <sstream>

#include "platform/DurableFile.h"
#include "platform/RootPath.h"

namespace platform {

std::string boardPortsFile() {
    return rooted("/etc/zek/ports");
}

std::vector<BoardPort> boardPorts() {
    std::string text;
    std::vector<BoardPort> ports;
    if (!readRegularFile(boardPortsFile(), text, 0, 64 * 1024))
        return ports;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        BoardPort entry;
        std::string port;
        if (!(words >> entry.protocol >> port) || (entry.protocol != "tcp" && entry.protocol != "udp") ||
            port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        entry.port = std::stoi(port);
        if (entry.port < 1 || entry.port > 65535)
            continue;
        std::getline(words >> std::ws, entry.holder);
        while (!entry.holder.empty() && (entry.holder.back() == ' ' || entry.holder.back() == '\r'))
            entry.holder.pop_back();
        ports.push_back(std::move(entry));
    }
    return ports;
}

std::string listenPortRefusal(long long port) {
    if (port < 1 || port > 65535)
        return "port " + std::to_string(port) + " is outside 1 to 65535";
    for (const auto& entry : boardPorts()) {
        if (entry.protocol == "tcp" && entry.port == port)
            return "port " + std::to_string(port) + " is one of the board's own" +
                   (entry.holder.empty() ? std::string() : " (" + entry.holder + ")");
    }
    return {};
}

}  // namespace platform
