/*
 * Gives a fuzzing process a private root folder holding copies of the default configuration files,
 * then initialises the ConfigUtil singleton from them and registers a notification centre for each
 * message type in a range.
 */
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "FuzzScratch.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"

// For fuzz targets that run receiver code: the shipped default configuration, loaded from a
// scratch root folder of the process, and the notification centres the start-up registers.
inline void loadShippedConfigForFuzzing() {
    namespace fs = std::filesystem;
    // The process id keeps fuzzers running side by side out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("fuzz-root-" + std::to_string(::getpid()));
    const fs::path config = root / "home/root/config";
    fs::create_directories(config);
    removeAtExitForFuzzing(root);
    const fs::path defaults = fs::path(ZEK_SOURCE_DIR) / "AppFw/etc/Brandel";
    for (const char* name : {"AppFwConfig.xml", "TolkConfig.xml", "TolkPersistConfig.xml"}) {
        // DefTolkConfig.xml becomes TolkConfig.xml, for example; overwriting lets a folder left
        // under a reused process id serve again.
        fs::copy_file(defaults / (std::string("Def") + name), config / name, fs::copy_options::overwrite_existing);
    }
    platform::setRootDirForTesting(root.string());
    ConfigUtil& c = ConfigUtil::getInstance();
    if (c.ConfigInitialize(config / "AppFwConfig.xml") != 0 || c.TolkInitialize(config / "TolkConfig.xml") != 0 ||
        c.TolkPersistInitialize(config / "TolkPersistConfig.xml") != 0) {
        // A non-zero result from any of the three stops the process, so no input runs on a partly
        // loaded configuration.
        std::abort();
    }
    for (int type = static_cast<int>(eMsgType::ZEK); type <= static_cast<int>(eMsgType::SYSTEM); ++type) {
        c.setNotificationCenter(static_cast<eMsgType>(type), std::make_shared<zek::NotificationCenter>());
    }
}
