#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "platform/RootPath.h"

namespace testconfig {

// The configuration store on a TOLK file of the test's own, in a fresh root folder kept to the
// end of the program.
inline void load(const std::string& prefix, const std::string& tolkXml) {
    static std::vector<std::unique_ptr<testsupport::TempDir>> dirs;
    dirs.push_back(std::make_unique<testsupport::TempDir>(prefix));
    const testsupport::TempDir& dir = *dirs.back();
    platform::setRootDirForTesting(dir.path());
    std::filesystem::create_directories(dir.path() + "/home/root/config");
    testsupport::writeFile(dir / "app.xml", "<config><flush_interval>0</flush_interval></config>");
    testsupport::writeFile(dir / "tolk.xml", tolkXml);
    testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
    ConfigUtil& c = ConfigUtil::getInstance();
    ASSERT_EQ(c.ConfigInitialize(dir / "app.xml"), 0);
    ASSERT_EQ(c.TolkInitialize(dir / "tolk.xml"), 0);
    ASSERT_EQ(c.TolkPersistInitialize(dir / "persist.xml"), 0);
}

}  // namespace testconfig
