#pragma once

#include <stdexcept>
#include <string>

#include <json/value.h>

namespace orvelle::framework {

// A missing or mistyped setting, or a settings file that cannot be read.
class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The service's JSON settings, addressed by dotted paths ("orvelle.root.sync").
class Settings {
  public:
    Settings() = default;
    explicit Settings(Json::Value root) : _root(std::move(root)) {}

    static Settings fromFile(const std::string& path);
    static Settings fromText(const std::string& text);
    // "-c FILE" (or "--config FILE"); other arguments are left alone.
    static Settings fromCommandLine(int argc, const char* const* argv);

    // The value at the path, null when a part of it is missing.
    const Json::Value* find(const std::string& path) const;
    bool has(const std::string& path) const { return find(path) != nullptr; }

    // Throw SettingsError when the value is missing or of another type.
    std::string getString(const std::string& path) const;
    int getInt(const std::string& path) const;
    bool getBool(const std::string& path) const;
    // The default when missing; SettingsError when present with another type.
    std::string getString(const std::string& path, const std::string& fallback) const;
    int getInt(const std::string& path, int fallback) const;
    bool getBool(const std::string& path, bool fallback) const;

    const Json::Value& root() const { return _root; }

  private:
    const Json::Value& require(const std::string& path) const;
    Json::Value _root{Json::objectValue};
};

}  // namespace orvelle::framework
