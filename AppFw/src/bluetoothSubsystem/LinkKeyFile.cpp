#include "bluetoothSubsystem/LinkKeyFile.h"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "bluetoothSubsystem/BtUtils.h"
#include "platform/DurableFile.h"
#include "platform/StartFile.h"
#include "util/DiskReserve.h"
#include "util/StringUtils.h"

namespace zek::bluetooth {

namespace {

constexpr std::size_t kUnsavedKept = 4;
// A line is 53 bytes: room for many times the bonds kept, of a file from before the bound too.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;
// Peers try again at a human pace, our client every 5 s: one stretch while they go on.
constexpr std::chrono::minutes kNotSavedMerge{1};

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

LinkKeyFile::LinkKeyFile(std::string path, Poco::Logger& logger, std::size_t capacity)
    : _path(std::move(path)),
      _logger(logger),
      _capacity(std::clamp<std::size_t>(capacity, 1, kMaxCapacity)),
      _notSaved(nullptr, kNotSavedMerge) {
    load();
}

void LinkKeyFile::load() {
    std::string text;
    if (const platform::StartFileRead file = platform::readStartFile(_path, kMaxFileBytes, text);
        !file.line.empty()) {
        _logger.warning(file.line);
    }
    std::istringstream in(text);
    std::string line;
    unsigned skipped = 0;
    Entries read;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string keyText;
        Entry entry;
        unsigned type = 0;
        if (!(fields >> entry.address >> keyText >> type) || entry.address.size() != 17 ||
            keyText.size() != 32 || type > 0xFF) {
            ++skipped;
            continue;
        }
        std::uint8_t bytes[6];
        utils::str_to_btaddr(entry.address, bytes);
        bool ok = utils::btaddr_to_str(bytes) == entry.address;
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
        read.push_back(std::move(entry));
    }
    if (skipped > 0) {
        _logger.warning(fmt::format("{}: {} unreadable line(s) left out", _path, skipped));
    }
    // Later lines are the more recently used; of an address given twice the later line holds. A
    // file from before the bound may hold more bonds than it: the most recent are kept.
    std::size_t dropped = 0;
    for (auto it = read.rbegin(); it != read.rend(); ++it) {
        const bool seen = std::any_of(_entries.begin(), _entries.end(),
                                      [&](const Entry& kept) { return kept.address == it->address; });
        if (seen) {
            continue;
        }
        if (_entries.size() == _capacity) {
            ++dropped;
            continue;
        }
        _entries.push_back(std::move(*it));
    }
    std::reverse(_entries.begin(), _entries.end());
    if (dropped > 0) {
        _logger.warning(fmt::format("{}: {} bond(s) beyond the {} kept left out, the least recently used",
                                    _path, dropped, _capacity));
    }
}

LinkKeyFile::Entries::iterator LinkKeyFile::findLocked(const std::string& address) {
    return std::find_if(_entries.begin(), _entries.end(),
                        [&](const Entry& e) { return e.address == address; });
}

bool LinkKeyFile::get_link_key(const std::uint8_t address[6], std::uint8_t key[16], std::uint8_t* type) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = findLocked(utils::btaddr_to_str(address));
    if (it == _entries.end()) {
        return false;
    }
    std::copy(it->key.begin(), it->key.end(), key);
    *type = it->type;
    // Used now: the most recent. The order reaches the file with the next bond, so that a device
    // merely connecting never writes the disk.
    std::rotate(it, it + 1, _entries.end());
    return true;
}

void LinkKeyFile::put_link_key(const std::uint8_t address[6], const std::uint8_t key[16], std::uint8_t type) {
    const std::string text = utils::btaddr_to_str(address);
    std::lock_guard<std::mutex> lock(_mutex);
    Entries next = _entries;
    if (const auto it =
            std::find_if(next.begin(), next.end(), [&](const Entry& e) { return e.address == text; });
        it != next.end()) {
        next.erase(it);
    }
    Entry& entry = next.emplace_back();
    entry.address = text;
    std::copy(key, key + 16, entry.key.begin());
    entry.type = type;
    std::string dropped;
    if (next.size() > _capacity) {
        dropped = next.front().address;
        next.erase(next.begin());
    }
    if (const std::string why = saveLocked(next, true); !why.empty()) {
        markUnsavedLocked(text, why);
        return;
    }
    _entries = std::move(next);
    _unsaved.erase(std::remove(_unsaved.begin(), _unsaved.end(), text), _unsaved.end());
    if (const std::uint64_t before = _notSaved.quiet(); before > 1 && _logger.notice()) {
        _logger.notice(fmt::format("{}: {} bonds were not kept since the first was logged", _path, before));
    }
    if (_logger.information()) {
        _logger.information("link key stored for " + text +
                            (dropped.empty() ? std::string()
                                             : fmt::format("; the bond of {} dropped (at most {} kept)",
                                                           dropped, _capacity)));
    }
}

void LinkKeyFile::delete_link_key(const std::uint8_t address[6]) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = findLocked(utils::btaddr_to_str(address));
    if (it == _entries.end()) {
        return;
    }
    _entries.erase(it);
    // Forgetting a device frees room, so no reserve holds it back.
    if (const std::string why = saveLocked(_entries, false); !why.empty()) {
        _logger.error(fmt::format("{}: link key not removed from the file: {}", _path, why));
    }
}

bool LinkKeyFile::removeAll() {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::size_t forgotten = _entries.size();
    _entries.clear();
    // A side file left by a save cut short holds keys as well.
    for (const std::string& file : {_path + ".new", _path}) {
        const platform::FileWrite removed = platform::removeFile(file);
        for (const std::string& line : removed.setAside) {
            _logger.error(line);
        }
        if (!removed.done) {
            _logger.error(fmt::format("{}: link keys not removed from the disk: {}", _path, removed.error));
            return false;
        }
    }
    if (_logger.information()) {
        _logger.information(fmt::format("{}: all bonds removed ({} in memory)", _path, forgotten));
    }
    return true;
}

bool LinkKeyFile::takeUnsaved(const std::uint8_t address[6]) {
    const std::string text = utils::btaddr_to_str(address);
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = std::find(_unsaved.begin(), _unsaved.end(), text);
    if (it == _unsaved.end()) {
        return false;
    }
    _unsaved.erase(it);
    return true;
}

std::size_t LinkKeyFile::size() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries.size();
}

std::string LinkKeyFile::saveLocked(const Entries& entries, bool keepReserve) {
    std::string text;
    text.reserve(entries.size() * 53);
    for (const Entry& entry : entries) {
        text += entry.address + ' ';
        for (std::uint8_t b : entry.key) {
            fmt::format_to(std::back_inserter(text), "{:02x}", b);
        }
        text += fmt::format(" {}\n", entry.type);
    }
    if (keepReserve) {
        const std::uint64_t reserve = util::diskReserveBytes(_logger);
        if (const auto left = util::freeBytes(folderOf(_path));
            reserve > 0 && left && *left < reserve + text.size()) {
            return fmt::format("{} bytes free on its disk, {} kept in reserve", *left, reserve);
        }
    }
    platform::ReplaceOptions options;
    options.side = _path + ".new";
    const platform::FileWrite wrote = platform::replaceFile(_path, text, options);
    for (const std::string& line : wrote.setAside) {
        _logger.error(line);
    }
    return wrote.done ? std::string() : wrote.error;
}

void LinkKeyFile::markUnsavedLocked(const std::string& address, const std::string& why) {
    _unsaved.erase(std::remove(_unsaved.begin(), _unsaved.end(), address), _unsaved.end());
    if (_unsaved.size() == kUnsavedKept) {
        _unsaved.erase(_unsaved.begin());
    }
    _unsaved.push_back(address);
    // A peer may try again and again: a line a stretch.
    std::uint64_t before = 0;
    if (_notSaved.occurEvent(before)) {
        if (before > 1 && _logger.notice()) {
            _logger.notice(
                fmt::format("{}: {} bonds were not kept since the first was logged", _path, before));
        }
        _logger.error(
            fmt::format("{}: bond with {} not kept, its link key cannot be saved: {}", _path, address, why));
    } else if (_notSaved.remind(std::chrono::minutes(1)) && _logger.notice()) {
        _logger.notice(fmt::format("{}: {} bonds not kept so far, their link keys cannot be saved", _path,
                                   _notSaved.count()));
    }
}

}  // namespace zek::bluetooth
