#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "btstack/StandInStack.h"
#include "config/ConfigUtil.h"
#include "config/WirelessRegSettings.h"
#include "platform/RootPath.h"

namespace bttest {

inline const std::string kTty = "/dev/ttyBT7";
// The BR/EDR limit the adapter starts with, so that no power-on resets the controller to apply it.
inline constexpr int kBrEdrPower = 19;

// A scratch root folder for the link-key file, and the application configuration that names the
// controller's UART and the disk reserve that the link keys keep.
inline void loadConfigOnce() {
    static const bool loaded = [] {
        const std::filesystem::path root =
            std::filesystem::temp_directory_path() / ("bt-adapter-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "home/root/config");
        platform::setRootDirForTesting(root.string());
        std::atexit([] { std::filesystem::remove_all(platform::rootDir()); });
        const std::string path = (root / "AppFwConfig.xml").string();
        std::ofstream(path) << "<config><bluetooth_config><dev_tty>" << kTty
                            << "</dev_tty></bluetooth_config><wireless_reg_toml><filepath>"
                            << (root / "wireless_reg.toml").string() << "</filepath></wireless_reg_toml>"
                            << "<velcor_config><dtp_reserve_mb>16</dtp_reserve_mb></velcor_config></config>";
        return ConfigUtil::getInstance().ConfigInitialize(path) == 0 &&
               WirelessRegSettings::instance()->setBluetoothBrEdrMaxTransmitPower(kBrEdrPower);
    }();
    ASSERT_TRUE(loaded);
}

// An adapter whose stack is working, on a stand-in whose clock only the test moves.
struct WorkingAdapter : ::testing::Test {
    WorkingAdapter() {
        loadConfigOnce();
        // No bonds from an earlier test of the same process.
        std::filesystem::remove(platform::rooted("/home/root/config/bt_link_keys"));
        stack.setManualClock(true);
        adapter = std::make_unique<zek::bluetooth::BTstackAdapter>(stack);
        stack.waitUntilRunning();
        adapter->start({});
        stack.settle();
        stack.clearCalls();
    }

    platform::bt::StandInStack stack;
    std::unique_ptr<zek::bluetooth::BTstackAdapter> adapter;
};

}  // namespace bttest
