#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/ConfigUtil.h"

namespace bttest {

inline const std::string kTty = "/dev/ttyBT7";

// The adapter reads its UART from the application configuration.
inline void loadConfigOnce() {
    static const bool loaded = [] {
        const std::string path =
            (std::filesystem::temp_directory_path() / ("bt-adapter-" + std::to_string(::getpid()) + ".xml"))
                .string();
        std::ofstream(path) << "<config><bluetooth_config><dev_tty>" << kTty
                            << "</dev_tty></bluetooth_config></config>";
        const bool ok = ConfigUtil::getInstance().ConfigInitialize(path) == 0;
        std::filesystem::remove(path);
        return ok;
    }();
    ASSERT_TRUE(loaded);
}

}  // namespace bttest
