/*
 * Checks that the log's file sink takes lines at or above the set level and drops the others.
 * Level and sink are shared by the whole process, so the order of calls decides what lands in the
 * file.
 */
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "framework/Log.h"

namespace {

namespace log = orvelle::framework::log;

TEST(OrvelleLogTest, FileSinkTakesLinesAtOrAboveTheLevel) {
    testsupport::TempDir dir{"orvelle-log"};
    const std::string file = dir.path() + "/orvelle.log";
    ASSERT_TRUE(log::setFileSink(file));
    log::setLevel(log::Level::info);
    log::info("orvelle", "orvelle start");
    log::debug("orvelle", "dropped");
    log::error("orvelle", "FAIL spclib::setPar \"net/hostname\"");
    log::setLevel(log::Level::debug);
    // An empty path detaches the file, so the next line must not reach it.
    ASSERT_TRUE(log::setFileSink(""));
    log::info("orvelle", "not in the file");
    const std::string text = testsupport::readFile(file);
    EXPECT_NE(text.find("info, orvelle: orvelle start\n"), std::string::npos) << text;
    EXPECT_NE(text.find("error, orvelle: FAIL spclib::setPar \"net/hostname\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_EQ(text.find("not in the file"), std::string::npos);
    // A file that cannot be opened is reported by the return value.
    EXPECT_FALSE(log::setFileSink(dir.path() + "/no/such/folder/x.log"));
}

}  // namespace
