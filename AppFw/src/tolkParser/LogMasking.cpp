#include "tolkParser/LogMasking.h"

#include <vector>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/TolkPaths.h"
#include "tolkParser/ParseDriver.h"

namespace tolk {

namespace {

bool holdsSecret(ConfigUtil& config, const std::string& key) {
    std::vector<std::string> children;
    config.enumerate(key, children);
    for (const auto& child : children) {
        const std::string below = key + "." + child;
        if (config.isSecretKey(below) || holdsSecret(config, below)) {
            return true;
        }
    }
    return false;
}

// Secret when the path, read as a set path, names a secret key, or when a list is written to a
// group holding one (the list carries the secret).
bool isSecretPath(const std::string& path, const std::string& text) {
    if (path.empty()) {
        return false;
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string key = path.front() == '/' ? path.substr(1) : "par/" + path;
    for (auto& c : key) {
        if (c == '/') {
            c = '.';
        }
    }
    if (config.isSecretKey(key)) {
        return true;
    }
    const auto at = text.find(path);
    if (at == std::string::npos || text.find('{', at + path.size()) == std::string::npos) {
        return false;
    }
    const std::string stored = tolk::pathToConfigKey(path);
    return !stored.empty() && holdsSecret(config, stored);
}

const char* separator(int split) {
    switch (split) {
        case 1: return ";";
        case 2: return "||";
        case 3: return "&&";
        default: return "";
    }
}

}  // namespace

std::string maskSecrets(const std::string& line) {
    parsedriver driver;
    driver.parse(line);
    bool secret = false;
    for (const auto& r : driver.results) {
        secret = secret || isSecretPath(std::get<0>(r).options.location.first, std::get<1>(r));
    }
    if (!secret) {
        return line;
    }
    std::string out;
    for (const auto& [tree, text, err] : driver.results) {
        out += separator(tree.split);
        const std::string& path = tree.options.location.first;
        if (!isSecretPath(path, text)) {
            out += text;
            continue;
        }
        const auto comma = text.find(',');
        const auto at = comma == std::string::npos ? std::string::npos : text.find(path, comma);
        out += at == std::string::npos ? std::string("***") : text.substr(0, at + path.size()) + ",***";
    }
    return out;
}

}  // namespace tolk
