#include <gtest/gtest.h>

#include <string>

#include "config/ConfigUtil.h"
#include "sbfSubsystem/bench/SbfLogRun.h"

// The log run's store has both its files before its first logger reads a level: a setting read
// from a file not yet loaded prints the store's banner on the standard output. First in this
// program, so that nothing has loaded the store before it.
TEST(SbfLogRunConfig, LoadsItsFilesBeforeAnySettingIsRead) {
    testing::internal::CaptureStdout();
    sbfbench::loadConfig();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("file not initialized"), std::string::npos) << out;
    EXPECT_EQ(out.find("DON'T CALL ConfigUtil"), std::string::npos) << out;
    EXPECT_TRUE(ConfigUtil::getInstance().has("debug_config"));
    EXPECT_TRUE(ConfigUtil::getInstance().has("par.pos.elm"));
}
