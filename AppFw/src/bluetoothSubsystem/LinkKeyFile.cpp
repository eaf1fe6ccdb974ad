#include "bluetoothSubsystem/LinkKeyFile.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "bluetoothSubsystem/BtUtils.h"
#include "config/DurableFile.h"
#include "util/StringUtils.h"

namespace zek::bluetooth {

LinkKeyFile::LinkKeyFile(std::string path, Poco::Logger& logger) : _path(std::move(path)), _logger(logger) {
    load();
}

void LinkKeyFile::load() {
    std::ifstream in(_path);
    std::string line;
    unsigned skipped = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, keyText;
        unsigned type = 0;
        if (!(fields >> address >> keyText >> type) || address.size() != 17 || keyText.size() != 32 ||
            type > 0xFF) {
            ++skipped;
            continue;
        }
        std::uint8_t bytes[6];
        utils::str_to_btaddr(address, bytes);
        Entry entry;
        bool ok = utils::btaddr_to_str(bytes) == address;
        for (std::size_t i = 0; ok && i < 16; ++i) {
            const int high = util::hexDigit(keyText[2 * i]), low = util::hexDigit(keyText[2 * i + 1]);
            ok = high >= 0 && low >= 0;
            entry.key[i] = static_cast<std::uint8_t>(high * 16 + low);
        }
        if (!ok) {
            ++skipped;
            continue;
        }
        entry.type = static_cast<std::uint8_t>(type);
        _keys[address] = entry;
    }
    if (skipped > 0) {
        _logger.warning(fmt::format("{}: {} unreadable line(s) left out", _path, skipped));
    }
}

bool LinkKeyFile::get_link_key(const std::uint8_t address[6], std::uint8_t key[16], std::uint8_t* type) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _keys.find(utils::btaddr_to_str(address));
    if (it == _keys.end()) {
        return false;
    }
    std::copy(it->second.key.begin(), it->second.key.end(), key);
    *type = it->second.type;
    return true;
}

void LinkKeyFile::put_link_key(const std::uint8_t address[6], const std::uint8_t key[16], std::uint8_t type) {
    std::lock_guard<std::mutex> lock(_mutex);
    Entry& entry = _keys[utils::btaddr_to_str(address)];
    std::copy(key, key + 16, entry.key.begin());
    entry.type = type;
    saveLocked();
    if (_logger.information()) {
        _logger.information("link key stored for " + utils::btaddr_to_str(address));
    }
}

void LinkKeyFile::delete_link_key(const std::uint8_t address[6]) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_keys.erase(utils::btaddr_to_str(address)) > 0) {
        saveLocked();
    }
}

void LinkKeyFile::saveLocked() {
    std::string text;
    for (const auto& [address, entry] : _keys) {
        text += address + ' ';
        for (std::uint8_t b : entry.key) {
            fmt::format_to(std::back_inserter(text), "{:02x}", b);
        }
        text += fmt::format(" {}\n", entry.type);
    }
    std::string error;
    if (!replaceFileDurably(_path + ".new", _path, text, error)) {
        _logger.error(fmt::format("{}: link keys not saved: {}", _path, error));
    }
}

}  // namespace zek::bluetooth
