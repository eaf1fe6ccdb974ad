/*
 * Keeps the radio limits and the country code in a map and mirrors them to a TOML file. The
 * constructor loads the file, the getters answer from the map or with a built-in default, and each
 * setter changes the map through store, which then has the whole set written by saveLocked. One
 * mutex guards the map. The location is asked for at each load and save instead of being kept.
 */
#include "config/WirelessRegSettings.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>

#include <toml++/toml.h>

#include "config/ConfigUtil.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"

namespace {

constexpr const char* kBrEdrPower = "max_bt_tx_pwr";
constexpr const char* kLePower = "max_ble_tx_pwr";
constexpr const char* kCountry = "wifi_country";
constexpr const char* kFeLoss = "bt_fe_loss";
// The file holds four keys: anything larger is not what this writes.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// The values used while neither the file nor a setter has given one. They are not put into the
// map, so a save does not write them.
int defaultInt(const std::string& key) {
    if (key == kBrEdrPower) {
        return 20;
    }
    if (key == kLePower) {
        return 19;
    }
    return -1;  // front-end loss
}

// An integer key of the file: an integer or a whole finite float within 32 bits, or a boolean.
std::optional<int> readInt(const toml::node* node) {
    if (node == nullptr) {
        return std::nullopt;
    }
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (const auto* i = node->as_integer()) {
        const std::int64_t v = i->get();
        return v >= lo && v <= hi ? std::optional<int>(static_cast<int>(v)) : std::nullopt;
    }
    if (const auto* f = node->as_floating_point()) {
        const double v = f->get();
        // The checks come before the cast because converting a NaN or a number out of range to int
        // is undefined. 3.0 gives 3, while 3.5 and 1e10 give no value.
        if (!std::isfinite(v) || std::trunc(v) != v || v < lo || v > hi) {
            return std::nullopt;
        }
        return static_cast<int>(v);
    }
    if (const auto* b = node->as_boolean()) {
        return b->get() ? 1 : 0;
    }
    return std::nullopt;
}

}  // namespace

WirelessRegSettings* WirelessRegSettings::instance() {
    static WirelessRegSettings store([] {
        std::string path;
        if (ConfigUtil::getInstance().getString("wireless_reg_toml.filepath", path) != 0) {
            path.clear();
        }
        return path;
    });
    return &store;
}

WirelessRegSettings::WirelessRegSettings(std::function<std::string()> location) : _location(std::move(location)) {
    // The result is not needed: if nothing could be loaded, the map stays empty and the getters
    // return their defaults.
    initFromStorage();
}

int WirelessRegSettings::intValue(const char* key) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _values.find(key);
    if (it != _values.end()) {
        // An entry that holds text instead of a number counts as absent, so the default answers.
        if (const int* v = std::get_if<int>(&it->second)) {
            return *v;
        }
    }
    return defaultInt(key);
}

int WirelessRegSettings::getBluetoothBrEdrMaxTransmitPower() const { return intValue(kBrEdrPower); }
int WirelessRegSettings::getBluetoothLEMaxTransmitPower() const { return intValue(kLePower); }
int WirelessRegSettings::getBluetoothFeLoss() const { return intValue(kFeLoss); }

std::string WirelessRegSettings::getWiFiCountryCode() const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _values.find(kCountry);
    if (it != _values.end()) {
        if (const auto* v = std::get_if<std::string>(&it->second)) {
            return *v;
        }
    }
    return "global(00)";
}

bool WirelessRegSettings::store(const char* key, Value value) {
    std::lock_guard<std::mutex> lock(_mutex);
    // The map changes first, so the getters return the new value even if the save reports failure.
    _values[key] = std::move(value);
    return saveLocked();
}

bool WirelessRegSettings::setBluetoothBrEdrMaxTransmitPower(int dbm) { return store(kBrEdrPower, dbm); }
bool WirelessRegSettings::setBluetoothLEMaxTransmitPower(int dbm) { return store(kLePower, dbm); }
bool WirelessRegSettings::setBluetoothFeLoss(int loss) { return store(kFeLoss, loss); }
bool WirelessRegSettings::setWiFiCountryCode(const std::string& country) { return store(kCountry, country); }

bool WirelessRegSettings::initFromStorage() {
    const std::string location = _location();
    if (location.empty()) {
        return false;
    }
    const std::string path = platform::rooted(location);
    std::error_code ec;
    // With the error code this overload does not throw; a path that cannot be examined counts as
    // absent.
    if (!std::filesystem::exists(path, ec)) {
        return false;
    }
    // Read as a start file: never waiting on what stands there, and within a bound.
    std::string text;
    if (!platform::readRegularFile(path, text, 0, kMaxFileBytes)) {
        return false;
    }
    toml::table table;
    try {
        // Parsing works on a local table before the lock is taken, so a damaged file changes no
        // value and readers do not wait for the parser.
        table = toml::parse(text);
    } catch (const std::exception&) {
        return false;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    for (const char* key : {kBrEdrPower, kLePower, kFeLoss}) {
        // A key that is absent or has an unusable value leaves the present entry alone, so one bad
        // key does not spoil the others.
        if (const auto v = readInt(table.get(key))) {
            _values[key] = *v;
        }
    }
    if (const auto* country = table.get_as<std::string>(kCountry)) {
        _values[kCountry] = country->get();
    }
    return true;
}

bool WirelessRegSettings::saveToStorage() {
    std::lock_guard<std::mutex> lock(_mutex);
    return saveLocked();
}

// The caller must hold _mutex. It is not recursive, so locking it again here would block the
// thread on itself.
bool WirelessRegSettings::saveLocked() {
    toml::table table;
    // The file is built from the map alone. A key that was neither loaded nor set stays out of it,
    // and its default goes on applying at the next start.
    for (const auto& [key, value] : _values) {
        if (const int* i = std::get_if<int>(&value)) {
            table.insert_or_assign(key, static_cast<std::int64_t>(*i));
        } else {
            table.insert_or_assign(key, std::get<std::string>(value));
        }
    }
    const std::string location = _location();
    if (location.empty()) {
        return false;
    }
    std::ostringstream text;
    text << table << '\n';
    // Made afresh and renamed over the old file: nothing at its name is waited on or written through.
    platform::ReplaceOptions options;
    // The side file stands in the folder of the target, because a rename cannot cross file
    // systems.
    options.side = platform::rooted(location) + ".tmp";
    options.mode = 0644;
    platform::replaceFile(platform::rooted(location), text.str(), options);
    return true;
}
