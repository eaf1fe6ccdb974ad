/*
 * Checks log rotation by file size and the two time stamp formats. The file list runs from the
 * current log to the oldest, and each file moves one place towards the end when the first one is
 * over the limit.
 */
#include "zek/LogUtil.h"

#include <cctype>
#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

TEST(LogUtilTest, RotatesOnlyAboveTheLimit) {
    testsupport::TempDir dir;
    const std::vector<std::string> files = {dir / "a.log", dir / "a_0.log", dir / "a_1.log", dir / "a_2.log"};
    writeFile(files[0], std::string(10, 'x'));
    writeFile(files[1], "zero");
    writeFile(files[3], "two");  // a_1 is missing
    // 10 bytes at a limit of 10 stay; 11 bytes below rotate.
    zek::logUtil::logrotate(files, 10);
    EXPECT_EQ(readFile(files[0]), std::string(10, 'x'));

    writeFile(files[0], std::string(11, 'x'));
    zek::logUtil::logrotate(files, 10);
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    EXPECT_EQ(readFile(files[1]), std::string(11, 'x'));
    // What stood in a_0 is now in a_1, so no file is overwritten before it has moved on.
    EXPECT_EQ(readFile(files[2]), "zero");
    EXPECT_FALSE(std::filesystem::exists(files[3]));  // the missing one moved down in its place
}

TEST(LogUtilTest, SingleFileIsRemoved) {
    testsupport::TempDir dir;
    writeFile(dir / "only.log", "abc");
    // 3 bytes are over the limit of 2, and with no next name to move to, the file is dropped.
    zek::logUtil::logrotate({dir / "only.log"}, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "only.log"));
}

// '9' in the pattern stands for any digit.
bool matches(const std::string& text, const std::string& pattern) {
    // Equal lengths first, so the loop can index both texts with one counter.
    if (text.size() != pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast matters because std::isdigit is undefined for negative char values.
        if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

TEST(LogUtilTest, TimeStampKinds) {
    EXPECT_TRUE(matches(zek::logUtil::getCurrentDateTime("now"), "9999-99-99 99:99:99"));
    EXPECT_TRUE(matches(zek::logUtil::getCurrentDateTime("date"), "9999-99-99"));
}

}  // namespace
