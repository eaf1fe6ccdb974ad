/*
 * Checks helpers for strings, file paths, the receiver's identity and network addresses, mostly by
 * comparing plain input with expected output. The path and identity tests depend on process-wide
 * settings, namely the log folder, the root directory and the command runner, so they set these
 * before calling the code. From the path resolver an empty result means the path was refused.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "util/NetUtils.h"
#include "util/ReceiverInfo.h"
#include "util/StringUtils.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace {

TEST(StringUtils, SmallHelpers) {
    // The last underscore separates the final part, so serial_usb keeps its own underscore; a name
    // without one has no key.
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
    // The prefix is matched as text, not as a path component. On a mismatch rest receives the
    // whole input.
    EXPECT_TRUE(util::strip::prefix("/logfile", "/log", rest));
    EXPECT_EQ(rest, "file");
    EXPECT_FALSE(util::strip::prefix("/lo", "/log", rest));
    EXPECT_EQ(rest, "/lo");
    EXPECT_TRUE(util::strip::prefix("x", "", rest));
}

TEST(StringUtils, Utf8Validity) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"M\xc3\xbcller", true},                  // ü in UTF-8
        {"\xe2\x82\xac \xf0\x9f\x98\x80", true},  // euro sign, an emoji
        {"M\xfcller", false},                     // ü in Latin-1
        {"\xc3", false},                          // cut sequence
        {"\xc0\xaf", false},                      // overlong "/"
        {"\xed\xa0\x80", false},                  // surrogate
        {"\xf4\x90\x80\x80", false},              // above U+10FFFF
        {"\x80", false},                          // lone continuation byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(util::isValidUtf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(StringUtils, FilePathResolverStaysInsideItsBase) {
    zeklog::LoggingSubsystem::_zekLoggerBaseDir = "/data/log";
    struct Case {
        const char* path;
        const char* result;
    };
    for (const Case& c :
         {Case{"/log/a.txt", "/data/log/a.txt"}, Case{"/loga.txt", "/data/log/a.txt"},
          Case{"/log", "/data/log/"}, Case{"/log/sub/../b.txt", "/data/log/b.txt"},
          Case{"/log/../../etc/passwd", ""}, Case{"/log/..", ""}, Case{"/log/~/x", "/data/log/~/x"},
          Case{"/log/$HOME", "/data/log/$HOME"}, Case{"/log/a\nb", ""}}) {
        EXPECT_EQ(util::filePathResolver(c.path), c.result) << c.path;
    }
    // The explicit length 8 keeps the NUL and the b in the string; without it the path would end
    // as /log/a.
    EXPECT_EQ(util::filePathResolver(std::string("/log/a\0b", 8)), "");
}

TEST(StringUtils, FilePathResolverUsesTheTransferFolderForOtherPaths) {
    testsupport::TempDir dir{"dtp"};
    // The root is set first, since the ~ in dtp_dir is expected to lead to home/root below it.
    platform::setRootDirForTesting(dir.path());
    const std::string app = dir / "AppFwConfig.xml";
    testsupport::writeFile(app, "<config><velcor_config><dtp_dir>~/dtp</dtp_dir></velcor_config></config>");
    ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(app), 0);
    const std::string base = dir.path() + "/home/root/dtp";
    EXPECT_EQ(util::filePathResolver("jobs/a.txt"), base + "/jobs/a.txt");
    EXPECT_EQ(util::filePathResolver("/jobs/./b.txt"), base + "/jobs/b.txt");
    EXPECT_EQ(util::filePathResolver("../home"), "");
    EXPECT_EQ(util::filePathResolver(""), base + "/");
    platform::setRootDirForTesting("");
}

}  // namespace

namespace {

TEST(ReceiverInfoIdentity, IdIsCutThenStrippedAndTheBarcodeToolIsAskedOnce) {
    testsupport::TempDir dir{"rcvid"};
    platform::setRootDirForTesting(dir.path());
    platform::RecordingCommandRunner runner;
    platform::setCommandRunner(&runner);
    {
        // With no device_id file the tool is asked for one. The runner records the command, the
        // file stays missing, and id() gives the placeholder.
        zek::ReceiverInfo missing;
        EXPECT_EQ(runner.commands(), std::vector<std::string>{"/usr/bin/barcode --hwidinit"});
        EXPECT_EQ(missing.id(100), "--notavailable--");
    }
    std::filesystem::create_directories(dir.path() + "/etc/zek");
    testsupport::writeFile(dir.path() + "/etc/zek/device_id", "AB CD EF GH" + std::string(40, 'x') + "\n");
    zek::ReceiverInfo info;
    // The cut comes before the blanks go: the first 8 characters are "AB CD EF", which leaves 6.
    EXPECT_EQ(info.id(8), "ABCDEF");
    // "AB CD EF GH" is 11 characters, so 21 of the 40 x fit into 32; without the three blanks 29
    // remain.
    EXPECT_EQ(info.id(100), "ABCDEFGH" + std::string(21, 'x')) << "32 characters kept, blanks removed";
    EXPECT_EQ(runner.commands().size(), 1u);
    // The runner is a local object, so its pointer must be withdrawn before it is destroyed.
    platform::setCommandRunner(nullptr);
    platform::setRootDirForTesting("");
}

TEST(NetUtils, AddressesWithoutTouchingTheNetwork) {
    EXPECT_EQ(zek::net::mac_address(""), "");
    EXPECT_EQ(zek::net::ipv4_address(""), "");
    // The first octet is the highest byte of the number. Text that does not parse gives all ones,
    // the same number as 255.255.255.255.
    EXPECT_EQ(zek::net::ipv4_to_uint("10.0.0.1"), 0x0A000001u);
    EXPECT_EQ(zek::net::ipv4_to_uint("not an address"), 0xFFFFFFFFu);
    EXPECT_EQ(zek::net::ipv4_to_string(0x0A000001u), "10.0.0.1");
    // lo is the Linux loopback interface, present without a network and with a hardware address of
    // zeros.
    EXPECT_EQ(zek::net::ipv4_address("lo"), "127.0.0.1");
    EXPECT_EQ(zek::net::mac_address("lo"), "00:00:00:00:00:00");
    EXPECT_EQ(zek::net::ipv4_address("no-such-iface0"), "");
    EXPECT_EQ(zek::net::mac_address(std::string(40, 'x')), "") << "long names are cut, not overrun";
    EXPECT_EQ(zek::net::getIpAddrByName("127.0.0.1"), "127.0.0.1");
    // A name that does not resolve is no address, the wildcard least of all.
    for (const char* host : {"no-such-host.invalid", "", "0.0.0.0", "::", "0"})
        EXPECT_EQ(zek::net::getIpAddrByName(host), "") << host;
    EXPECT_TRUE(zek::net::isNumericAddress("10.0.0.1"));
    EXPECT_TRUE(zek::net::isNumericAddress("::1"));
    EXPECT_FALSE(zek::net::isNumericAddress("caster.example"));
}

}  // namespace
