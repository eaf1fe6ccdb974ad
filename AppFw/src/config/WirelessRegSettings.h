#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

// The wireless regulatory limits (Bluetooth transmit powers and front-end loss, Wi-Fi country),
// kept in a small TOML file of their own whose location is the setting
// "wireless_reg_toml.filepath". Every getter yields a value: the one set or loaded, else the
// built-in default. Each set rewrites the file at once.
class WirelessRegSettings {
  public:
    // The process-wide store, loaded on first use.
    static WirelessRegSettings* instance();

    // A store whose file location comes from `location` (empty: no file); loads it at once.
    explicit WirelessRegSettings(std::function<std::string()> location);

    int getBluetoothBrEdrMaxTransmitPower() const;
    int getBluetoothLEMaxTransmitPower() const;
    int getBluetoothFeLoss() const;
    std::string getWiFiCountryCode() const;

    // Store the value and save the file; false when no file location is configured.
    bool setBluetoothBrEdrMaxTransmitPower(int dbm);
    bool setBluetoothLEMaxTransmitPower(int dbm);
    bool setBluetoothFeLoss(int loss);
    bool setWiFiCountryCode(const std::string& country);

    // True when the file was parsed.
    bool initFromStorage();
    // False when no file location is configured (whether the write worked is not told).
    bool saveToStorage();

  private:
    using Value = std::variant<int, std::string>;

    int intValue(const char* key) const;
    bool store(const char* key, Value value);
    bool saveLocked();

    std::function<std::string()> _location;
    // Terminals, the Bluetooth stack and the Wi-Fi start-up read and write from their own threads.
    mutable std::mutex _mutex;
    std::unordered_map<std::string, Value> _values;
};
