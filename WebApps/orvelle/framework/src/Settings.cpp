/*
 * Loads settings from a JSON file or text and reads them by dotted paths such as "service.api".
 * The loading functions go through parse(), which insists on an object at the top. The typed
 * getters look the path up with find() and throw SettingsError when a value has the wrong type or
 * a required one is missing.
 */
#include "framework/Settings.h"

#include <cerrno>
#include <sstream>

#include <json/reader.h>

#include "framework/Json.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"

namespace orvelle::framework {

namespace {

// The settings are a page of JSON; far more than that is no settings file.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

Json::Value parse(std::istream& in, const std::string& what) {
    Json::CharReaderBuilder builder = boundedJsonReader();
    builder["allowComments"] = true;
    // A key written twice is an error, so that neither of its values is silently lost.
    builder["rejectDupKeys"] = true;
    Json::Value root;
    std::string errors;
    if (!parseBoundedJson(builder, in, root, errors))
        throw SettingsError("Cannot parse " + what + ": " + errors);
    if (!root.isObject())
        throw SettingsError("Settings of " + what + " are not a JSON object");
    return root;
}

[[noreturn]] void badType(const std::string& path, const char* wanted) {
    throw SettingsError("Invalid type of setting " + path + ": " + wanted + " expected");
}

}  // namespace

Settings Settings::fromFile(const std::string& path) {
    std::string text;
    if (!platform::readRegularFile(path, text, 0, kMaxSettingsBytes)) {
        // Saved at once, because building the message below may change errno.
        const int error = errno;
        throw SettingsError("Cannot open settings file " + path + ": " +
                            (error == EFBIG ? "larger than " + std::to_string(kMaxSettingsBytes) + " bytes"
                                            : platform::openRefusal(error)));
    }
    std::istringstream in(text);
    return Settings(parse(in, path));
}

Settings Settings::fromText(const std::string& text) {
    std::istringstream in(text);
    return Settings(parse(in, "the settings text"));
}

// The first -c or --config decides; other arguments before it are passed over and what follows its
// file is not looked at.
Settings Settings::fromCommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "-c" || option == "--config") {
            if (i + 1 >= argc)
                throw SettingsError("Option " + option + " needs a file");
            return fromFile(argv[i + 1]);
        }
    }
    throw SettingsError("No settings file given (-c FILE)");
}

// Returns null if any part of the path is missing or lies below something that is not an object.
// The pointer leads into _root, so it is good only while this object lives unchanged.
const Json::Value* Settings::find(const std::string& path) const {
    const Json::Value* at = &_root;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        // For "service.api" the first end is 7 and the second 11, the length; begin then becomes
        // 12 and the loop ends. A key that itself contains a dot cannot be reached.
        const std::size_t end = std::min(path.find('.', begin), path.size());
        const std::string part = path.substr(begin, end - begin);
        if (!at->isObject() || !at->isMember(part))
            return nullptr;
        at = &(*at)[part];
        begin = end + 1;
    }
    return at;
}

const Json::Value& Settings::require(const std::string& path) const {
    const Json::Value* value = find(path);
    if (!value)
        throw SettingsError("Missing setting " + path);
    return *value;
}

std::string Settings::getString(const std::string& path) const {
    const Json::Value& value = require(path);
    if (!value.isString())
        badType(path, "text");
    return value.asString();
}

int Settings::getInt(const std::string& path) const {
    const Json::Value& value = require(path);
    // JsonCpp also takes 5.0 as an integer, but not 5.5, the text "5" or a number beyond the range
    // of int.
    if (!value.isInt())
        badType(path, "integer");
    return value.asInt();
}

bool Settings::getBool(const std::string& path) const {
    const Json::Value& value = require(path);
    if (!value.isBool())
        badType(path, "true or false");
    return value.asBool();
}

// The fallback stands in for a setting that has() does not find; one that is there with the wrong
// type still throws, so a mistake in the file is not hidden. The two getters below work the same
// way.
std::string Settings::getString(const std::string& path, const std::string& fallback) const {
    return has(path) ? getString(path) : fallback;
}

int Settings::getInt(const std::string& path, int fallback) const {
    return has(path) ? getInt(path) : fallback;
}

bool Settings::getBool(const std::string& path, bool fallback) const {
    return has(path) ? getBool(path) : fallback;
}

}  // namespace orvelle::framework
