#include "platform/BoardPorts.h"

#include <map>
#include <mutex>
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

namespace {

std::mutex forwardsMutex;
std::map<std::string, long long>& forwards() {
    static std::map<std::string, long long> held;
    return held;
}

std::string holderLocked(long long port, const std::string& setting) {
    for (const auto& [holder, heldPort] : forwards()) {
        if (heldPort == port && holder != setting)
            return holder;
    }
    return {};
}

}  // namespace

std::string forwardHolder(long long port, const std::string& setting) {
    if (port == 0)
        return {};
    std::lock_guard<std::mutex> lock(forwardsMutex);
    return holderLocked(port, setting);
}

std::string holdForward(const std::string& setting, long long port) {
    std::lock_guard<std::mutex> lock(forwardsMutex);
    if (port == 0) {
        forwards().erase(setting);
        return {};
    }
    if (std::string holder = holderLocked(port, setting); !holder.empty())
        return holder;
    forwards()[setting] = port;
    return {};
}

}  // namespace platform
