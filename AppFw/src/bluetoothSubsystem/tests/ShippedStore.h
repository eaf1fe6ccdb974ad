/*
 * Points the platform root at a scratch directory and initialises the ConfigUtil singleton from
 * copies of the shipped XML files placed there.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"

namespace bttest {

// The shipped settings in a scratch root, loaded once per process; tests change keys and put
// them back.
inline void loadShippedConfig(const char* name) {
    // The initialiser runs on the first call only. Later calls ignore their name and assert the
    // same result, so a failed load fails each test that calls this.
    static const bool loaded = [name] {
        // Static, so that the directory object outlives the lambda and its paths stay usable for
        // later tests.
        static testsupport::TempDir dir(name);
        platform::setRootDirForTesting(dir.path());
        std::filesystem::create_directories(dir.path() + "/home/root/config");
        const std::string etc = std::string(ZEK_SHIPPED_CONFIG_DIR) + "/";
        std::filesystem::copy_file(etc + "DefAppFwConfig.xml", dir / "app.xml");
        std::filesystem::copy_file(etc + "DefTolkConfig.xml", dir / "tolk.xml");
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        c.setNotificationCenter(eMsgType::SYSTEM, std::make_shared<zek::NotificationCenter>());
        c.setNotificationCenter(eMsgType::ZEK, std::make_shared<zek::NotificationCenter>());
        return c.ConfigInitialize(dir / "app.xml") == 0 && c.TolkInitialize(dir / "tolk.xml") == 0 &&
               c.TolkPersistInitialize(dir / "persist.xml") == 0;
    }();
    // A failed ASSERT returns from this function only; the calling test carries on unless it
    // checks for the failure.
    ASSERT_TRUE(loaded);
}

}  // namespace bttest
