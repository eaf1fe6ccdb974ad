#include "tolkParser/LogMasking.h"

#include "config/ConfigUtil.h"
#include "tolkParser/ParseDriver.h"

namespace tolk {

namespace {

// Secret when the path, read as a set path, names a secret key.
bool isSecretPath(const std::string& path) {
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
    return config.isSecretKey(key);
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
        secret = secret || isSecretPath(std::get<0>(r).options.location.first);
    }
    if (!secret) {
        return line;
    }
    std::string out;
    for (const auto& [tree, text, err] : driver.results) {
        out += separator(tree.split);
        const std::string& path = tree.options.location.first;
        if (!isSecretPath(path)) {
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
