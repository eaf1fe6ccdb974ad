/*
 * Scans the README for the heading of one log, then splits the line right after it into a map of
 * block number to count; a README that can't be opened, a heading not found or no "Blocks (" there
 * gives an empty map.
 */
#pragma once

#include <fstream>
#include <map>
#include <string>

// Block counts per block number from the inventory of one log in the shared data README
// ("### sbf/<file>" followed by "Blocks (...): 4006r2 PVTCartesian×42, ...").
inline std::map<int, int> sbfInventory(const std::string& dataDir, const std::string& file) {
    std::ifstream in(dataDir + "/README.md");
    std::string line;
    std::map<int, int> counts;
    while (std::getline(in, line)) {
        if (line != "### " + file)
            continue;
        std::getline(in, line);
        const auto blocks = line.find("Blocks (");
        if (blocks == std::string::npos)
            break;
        const std::string body = line.substr(line.find(':', blocks) + 1);
        const std::string times = "×";
        std::size_t pos = 0;
        while (pos < body.size()) {
            std::size_t end = body.find(", ", pos);
            if (end == std::string::npos)
                end = body.size();
            const std::string item = body.substr(pos, end - pos);
            const std::size_t mark = item.rfind(times);
            const std::size_t first = item.find_first_of("0123456789");
            if (mark != std::string::npos && first != std::string::npos) {
                // stoi stops at the first non-digit, so "4006r2 PVTCartesian×42" adds 42 under
                // 4006, and revisions of one block number sum up.
                counts[std::stoi(item.substr(first))] += std::stoi(item.substr(mark + times.size()));
            }
            pos = end + 2;
        }
        break;
    }
    return counts;
}
