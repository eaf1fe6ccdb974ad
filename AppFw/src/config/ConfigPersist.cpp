// Persistent values, subtree replacement, factory reset and uptime.
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Util/XMLConfiguration.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"

namespace {

// At the root the child stands alone: an empty key with "par" gives "par", not ".par", while "par"
// with "net" gives "par.net".
std::string childKey(const std::string& key, const std::string& child) {
    return key.empty() ? child : key + "." + child;
}

}  // namespace

// Lays the values under "par" in the persistent file over those of the Tolk configuration, then
// saves the latter. Does nothing until both are loaded.
void ConfigUtil::CopyPersistentValues() {
    std::vector<std::pair<std::string, std::string>> values;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (tolkFile.xmlConfig.isNull() || tolkPersistFile.xmlConfig.isNull()) {
            return;
        }
        // gatherKeys() reads through this shared pointer rather than a parameter, so it is set and
        // used under the same lock.
        currentConfig = tolkPersistFile.xmlConfig.get();
        gatherKeys(values, "par");
        for (const auto& [key, value] : values) {
            tolkFile.xmlConfig->setString(key, value);
            persistentKeys.insert(key);
        }
    }
    // Called after the lock is released: the mutex is recursive, so a lock still held here would
    // stay held through the disk write and make other threads wait for it.
    WriteToConfigFile(tolkFile);
}

// Walks depth first and appends one full key and value for each leaf below the given key. Entries
// already in the list are kept.
void ConfigUtil::gatherKeys(std::vector<std::pair<std::string, std::string>>& out, const std::string& key) {
    if (currentConfig == nullptr) {
        return;
    }
    Poco::Util::AbstractConfiguration::Keys children;
    currentConfig->keys(key, children);
    for (const auto& child : children) {
        const std::string full = childKey(key, child);
        Poco::Util::AbstractConfiguration::Keys grandChildren;
        currentConfig->keys(full, grandChildren);
        // Only leaves are collected; text standing directly in an element that also has children
        // is passed over.
        if (!grandChildren.empty()) {
            gatherKeys(out, full);
        } else if (currentConfig->has(full)) {
            // The raw string keeps references such as ${name} unexpanded, so they are copied as
            // written.
            out.emplace_back(full, currentConfig->getRawString(full, ""));
        }
    }
}

// Copies the subtree at the key recursively, adding to the destination without clearing it first;
// recursiveReplace() removes the old subtree beforehand. A key absent from the source is ignored.
void ConfigUtil::copyConfigValues(const Poco::Util::AbstractConfiguration& source,
                                  Poco::Util::AbstractConfiguration& dest, const std::string& key,
                                  const std::vector<std::string>& attributes) {
    if (!source.has(key)) {
        return;
    }
    Poco::Util::AbstractConfiguration::Keys children;
    source.keys(key, children);
    // Only a leaf has its text written. A branch comes into being when its attributes or
    // descendants are set.
    if (children.empty()) {
        dest.setString(key, source.getRawString(key));
    }
    for (const auto& attribute : attributes) {
        // Attributes are not among the children that keys() lists, so each wanted name is looked
        // up directly: key "par.net" with attribute "id" gives "par.net[@id]". Names not passed in
        // are not copied.
        const std::string attributeKey = key + "[@" + attribute + "]";
        if (source.has(attributeKey)) {
            dest.setString(attributeKey, source.getRawString(attributeKey));
        }
    }
    for (const auto& child : children) {
        copyConfigValues(source, dest, childKey(key, child), attributes);
    }
}

// Replaces one subtree of the loaded configuration with that of another file; returns 0 when done
// and 1 on failure. Nothing is written to disk here.
int ConfigUtil::recursiveReplace(const std::string& sourcePath, const std::string& key,
                                 const std::vector<std::string>& attributes) {
    Poco::AutoPtr<Poco::Util::XMLConfiguration> source;
    try {
        // Read and parsed before the lock is taken, so other users of the store do not wait for
        // this file.
        source = loadFile(configuredPath(sourcePath));
    } catch (const Poco::Exception& e) {
        logError("ConfigUtil::recursiveReplace() ERROR loading source and destination XML: " +
                 e.displayText());
        return 1;
    } catch (const std::exception& e) {
        logError(std::string("ConfigUtil::recursiveReplace() ERROR loading source and destination XML: ") +
                 e.what());
        return 1;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Selects the destination through the shared currentConfig, which is why the lock is taken
    // first and the pointer copied at once.
    SetCurrentConfig(key);
    Poco::Util::AbstractConfiguration* dest = currentConfig;
    // Both sides are checked before anything is removed, so a key missing from either leaves the
    // destination untouched.
    if (!source->has(key)) {
        logError("Source config file does not have the expected key: " + key);
        return 1;
    }
    if (dest == nullptr || !dest->has(key)) {
        logError("Destination config file does not have the expected key: " + key);
        return 1;
    }
    try {
        // Removing first means that entries the source does not have disappear instead of
        // surviving beside the copied ones.
        dest->remove(key);
        copyConfigValues(*source, *dest, key, attributes);
    } catch (const Poco::Exception& e) {
        logError("Error during config replacement: " + e.displayText());
        return 1;
    } catch (const std::exception& e) {
        logError(std::string("Error during config replacement: ") + e.what());
        return 1;
    }
    return 0;
}

// The copy a save kept of the file: left behind, it would bring the settings of before the
// factory reset back at the next start in place of the defaults.
void ConfigUtil::removeKeptBackup(ConfigBasics& record) {
    // The first backup entry is the path WriteToConfigFile() keeps its copy at; the later entry,
    // under the application's etc folder, is not touched.
    Poco::File backup(getAbsolutePath(record.backups.front()));
    if (backup.exists()) {
        backup.remove();
        logInfo("Config backup removed: " + backup.path());
    }
}

// Removes the Tolk and application files with their kept backups. The persistent file is left to
// RemovePersistConfigFile().
int ConfigUtil::RemoveConfigFiles() {
    int result = 0;
    try {
        struct Target {
            ConfigBasics& record;
            const char* removed;
            const char* failed;
        };
        for (const Target& t :
             {Target{tolkFile, "Tolk Config file removed: ", "Error removing Tolk Config file: "},
              Target{appFile, "Config file removed: ", "Error removing Config file: "}}) {
            removeKeptBackup(t.record);
            Poco::File file(t.record.path);
            if (file.exists()) {
                file.remove();
                logInfo(t.removed + t.record.path);
            } else {
                // A file already gone makes the result 1, but the loop goes on: with the Tolk file
                // missing, the application file is still removed.
                logError(t.failed + t.record.path);
                result = 1;
            }
        }
    } catch (const Poco::Exception& e) {
        logError("Error removing tolk config file: " + e.displayText());
        return 1;
    }
    return result;
}

int ConfigUtil::RemovePersistConfigFile() {
    try {
        // The backup goes even when the file itself turns out to be missing, since that check
        // comes after.
        removeKeptBackup(tolkPersistFile);
        Poco::File file(tolkPersistFile.path);
        if (!file.exists()) {
            logError("Error removing the following persistent tolk config file: " + tolkPersistFile.path);
            return 1;
        }
        file.remove();
        logInfo("Persist Tolk Config file removed: " + tolkPersistFile.path);
        return 0;
    } catch (const Poco::Exception& e) {
        logError("Error removing persistent tolk config file: " + e.displayText());
        return 1;
    }
}

std::uint64_t ConfigUtil::uptime() const {
    // Seconds since the ConfigUtil instance was constructed, not since boot: the constructor
    // stores the kernel uptime that is subtracted here.
    return static_cast<std::uint64_t>(getLinuxKernelUptime() - startUptime);
}

std::string ConfigUtil::uptimeString() const {
    return formatUptime(uptime());
}

std::string ConfigUtil::formatUptime(std::uint64_t total) {
    // A year is a flat 365 days, with no leap days. For 31626061 seconds this gives 1 year, and
    // the lines below leave 1 day, 1 hour, 1 minute and 1 second: "01y1d01h01m01s".
    const std::uint64_t years = total / (365ULL * 86400);
    const std::uint64_t days = (total / 86400) % 365;
    const std::uint64_t hours = (total / 3600) % 24;
    const std::uint64_t minutes = (total / 60) % 60;
    const std::uint64_t seconds = total % 60;
    std::string text;
    // The year part appears only from 365 days on: 90061 seconds gives "1d01h01m01s", and 0 gives
    // "0d00h00m00s".
    if (years != 0) {
        text = fmt::format("{:02}y", years);
    }
    return text + fmt::format("{}d{:02}h{:02}m{:02}s", days, hours, minutes, seconds);
}
