#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/RootPath.h"
#include "util/ReceiverInfo.h"
#include "util/StringUtils.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace {

TEST(StringUtils, SmallHelpers) {
    EXPECT_EQ(getCfgKey("tcp_a"), "par.dev.tcp.a");
    EXPECT_EQ(getCfgKey("serial_usb_b"), "par.dev.serial_usb.b");
    EXPECT_EQ(getCfgKey("bluetooth"), "");
    for (const char* t : {"ON", "Y", "True"}) {
        std::string s = t;
        EXPECT_TRUE(util::TOLKBool(s)) << t;
    }
    for (const char* t : {"yes", "1", ""}) {
        std::string s = t;
        EXPECT_FALSE(util::TOLKBool(s)) << t;
    }
    EXPECT_EQ(util::sanitize(std::string("a\tb\nc")), "a.b.c");
    std::string rest;
    EXPECT_TRUE(util::strip::prefix("/logfile", "/log", rest));
    EXPECT_EQ(rest, "file");
    EXPECT_FALSE(util::strip::prefix("/lo", "/log", rest));
    EXPECT_EQ(rest, "/lo");
    EXPECT_TRUE(util::strip::prefix("x", "", rest));
}

TEST(StringUtils, FilePathResolverStaysInsideItsBase) {
    zeklog::LoggingSubsystem::_zekLoggerBaseDir = "/data/log";
    struct Case {
        const char* path;
        const char* result;
    };
    for (const Case& c : {Case{"/log/a.txt", "/data/log/a.txt"}, Case{"/loga.txt", "/data/log/a.txt"},
                          Case{"/log", "/data/log/"}, Case{"/log/sub/../b.txt", "/data/log/b.txt"},
                          Case{"/log/../../etc/passwd", ""}, Case{"/log/..", ""}, Case{"/log/~/x", "/data/log/~/x"},
                          Case{"/log/$HOME", "/data/log/$HOME"}, Case{"/log/a\nb", ""}}) {
        EXPECT_EQ(util::filePathResolver(c.path), c.result) << c.path;
    }
    EXPECT_EQ(util::filePathResolver(std::string("/log/a\0b", 8)), "");
}

TEST(ReceiverInfo, IdentityText) {
    testsupport::TempDir dir{"rcvinfo"};
    platform::setRootDirForTesting(dir.path());
    zek::ReceiverInfo info;  // no device id file and the barcode tool finds nothing
    EXPECT_EQ(info.id(100), "--notavailable--");
    platform::setRootDirForTesting("");
}

}  // namespace
