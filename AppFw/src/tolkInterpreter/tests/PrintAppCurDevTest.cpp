// /app/ble, /app/ntrip, /cur and /dev.
#include <sys/statvfs.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <Poco/Util/Application.h>

#include "PrintTreeConfig.h"
#include "TestSupport.h"
#include "TestTerminal.h"
#include "bluetoothSubsystem/BTstackAdapter.h"
#include "btstack/StandInStack.h"
#include "bluetoothSubsystem/BluetoothSubsystem.h"
#include "config/WirelessRegSettings.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

using namespace tolk::remote::print;

namespace {

// Poco keeps one current Application per process, so a test that needs the subsystems makes this
// object locally and drops it at its end. Neither init() nor run() is called on it, so the
// subsystems are registered but not initialized through it. addSubsystem takes over each raw
// pointer, so nothing here deletes them.
struct App : Poco::Util::Application {
    App() {
        addSubsystem(new zeklog::LoggingSubsystem());
        addSubsystem(new BluetoothSubsystem());
    }
};

class PrintAppCurDev : public ::testing::Test {
  protected:
    void SetUp() override { printtest::loadConfig(); }

    // The answer joins the result code and the text, so "3:" is code 3 with no text and "0:" is
    // success with an empty value. Verbose answers carry a "=" after the colon.
    std::string printed(const std::string& path, int verbose = 0, const std::string& aux = "") {
        return printtest::printedAt(term, path, verbose, aux);
    }

    TestTerminal term;
};

}  // namespace

TEST_F(PrintAppCurDev, AppBleAndNtrip) {
    App app;
    // Read from the settings instead of written as a figure, so the expected text follows whatever
    // limit applies to this build.
    const std::string power = std::to_string(WirelessRegSettings::instance()->getBluetoothLEMaxTransmitPower());
    // The adapter before the stack is ready; the broadcast listener stopped.
    EXPECT_EQ(printed("/app/ble", 1),
              "0:={client={state=off},device={addr=\"00:00:00:00:00:00\",name=rx,txpower=" + power + "}}");
    // A name below a leaf is unknown and gives 3, while pincode is a known name that is refused
    // with 7.
    EXPECT_EQ(printed("/app/ble/device/addr/x"), "3:");
    EXPECT_EQ(printed("/app/ble/device/pincode"), "7:");
    zek::bluetooth::BTstackAdapter::instance();
    // The six bytes come out in the same order as upper-case hex pairs, so 0x1A becomes "1A", and
    // the quotes are part of the value.
    const std::uint8_t address[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    platform::bt::standInStack().reportWorking(address);
    EXPECT_EQ(printed("/app/ble/device/addr"), "0:\"00:1A:7D:DA:71:13\"");

    // Server 1 has no mode, and that still succeeds with an empty text. Only a name below the mode
    // leaf gives 3, and the password gives 7.
    for (const auto& [path, answer] : std::vector<std::pair<std::string, std::string>>{
             {"/app/ntrip/server/1/mode", "0:"},
             {"/app/ntrip/server/2/mode", "0:on"},
             {"/app/ntrip/caster/mode", "0:off"},
             {"/app/ntrip/caster/mode/extra", "3:"},
             {"/app/ntrip/caster/usr/1/passwd", "7:"},
         }) {
        EXPECT_EQ(printed(path), answer) << path;
    }
    // Inside a larger print the refused password is left out and the rest still prints; asked for
    // directly it gave 7 above.
    const std::string ntrip = printed("/app/ntrip", 1);
    EXPECT_NE(ntrip.find("caster={mode=off,usr={1={name=un}}}"), std::string::npos) << ntrip;
    EXPECT_NE(ntrip.find("server={1={mode=},2={mode=on,user=su}}"), std::string::npos) << ntrip;
    EXPECT_EQ(ntrip.find("pw"), std::string::npos) << ntrip;

    // Other stored words pass unchanged.
    std::string out;
    // Both calls append to the same string: the first leaves "7", the second adds "on", so the
    // final "7on" also shows that earlier output is kept.
    EXPECT_EQ(printAppNtripInstanceMode("", term, {}, out, "par", "foo"), 0);
    EXPECT_EQ(printAppNtripInstanceMode("", term, {}, out, "par.pos.mode", "sp"), 0);
    EXPECT_EQ(out, "7on");
}

TEST_F(PrintAppCurDev, CurrentTerminal) {
    // The name is split at its last underscore only: "a_b_c" gives a_b/c. A name without one, such
    // as "tolkShell", serves as both folder and entry.
    for (const auto& [name, verbose, answer] : std::vector<std::tuple<std::string, int, std::string>>{
             {"ser_a", 0, "0:/dev/ser/a"}, {"ser_a", 1, "0:=/dev/ser/a"}, {"ntrip_1", 0, "0:/dev/ntrip/1"},
             {"tolkShell", 0, "0:/dev/tolkShell/tolkShell"}, {"a_b_c", 0, "0:/dev/a_b/c"}}) {
        term.name = name;
        EXPECT_EQ(printed("/cur/term", verbose), answer) << name;
    }
    // The name is read at each print, so renaming the same terminal is enough. Whatever follows
    // /cur/term is ignored.
    term.name = "tcp_b";
    EXPECT_EQ(printed("/cur/term/anything"), "0:/dev/tcp/b");
}

TEST_F(PrintAppCurDev, LoggerFiles) {
    App app;
    // No logger yet: no children, and the next print asks again.
    EXPECT_EQ(printed("/cur/file/a"), "3:");
    EXPECT_EQ(printed("/cur/file", 1), "0:={}");
    EXPECT_EQ(printed("/cur/log"), "0:");

    testsupport::TempDir dir("curfile");
    // Both parts matter below: the full form is this path as it stands, while the short form
    // replaces all up to and including "zek" with "/log", giving /log/a/F.sbf.
    const std::string file = dir / "zek/a/F.sbf";
    std::filesystem::create_directories(dir / "zek/a");
    testsupport::writeFile(file, std::string(123, 'x'));
    // Index 0 answers as a and index 1 as b, whose empty name stands for a logger without a file.
    // The lambda holds its own copy of the path.
    zeklog::LoggingSubsystem::setZekLoggersForTesting(2, [file](int index) { return index == 0 ? file : ""; });

    EXPECT_EQ(printed("/cur/file", 1), "0:={a=/log/a/F.sbf,b=}");
    EXPECT_EQ(printed("/cur/file/c"), "3:");
    EXPECT_EQ(printed("/cur/file/a/x"), "3:");
    EXPECT_EQ(printed("/cur/file/a", 0, "full"), "0:" + file);
    EXPECT_EQ(printed("/cur/file/a", 0, "size"), "0:123");
    EXPECT_EQ(printed("/cur/file/b", 0, "size"), "0:");
    // Without a letter the first logger's file is given. Unlike /cur/file, an unknown name here
    // succeeds with an empty text instead of 3.
    EXPECT_EQ(printed("/cur/log"), "0:/log/a/F.sbf");
    EXPECT_EQ(printed("/cur/log/b", 0, "full"), "0:");
    EXPECT_EQ(printed("/cur/log/zz"), "0:");
    EXPECT_EQ(printed("/cur/log/#"), "0:");
    // The logger still names the file after it is gone, so the size answer is a message with code
    // 0, not an error code.
    std::filesystem::remove(file);
    EXPECT_EQ(printed("/cur/log", 0, "size"), "0:File not found");

    // Built once: a later change in the number of loggers does not show.
    zeklog::LoggingSubsystem::setZekLoggersForTesting(3, nullptr);
    EXPECT_EQ(printed("/cur/file/c"), "3:");
    EXPECT_EQ(prePendLog(""), "");
}

TEST_F(PrintAppCurDev, DataPartitionBlocks) {
    // Configured devices a, d and cur: the fixed cur entry stays first.
    TPBDev dev;
    std::vector<std::string> keys;
    // Insertion order and print order differ: cur was put in first, yet the verbose print of /dev
    // further down shows a, cur, d.
    for (std::size_t i : dev.children().insertionOrder()) {
        keys.push_back(dev.children().entry(i).first.text);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"blk/cur", "blk/a", "blk/d"}));

    // The base folder is a static shared by the whole process, so it is put back at the end for
    // the tests that follow.
    const std::string saved = zeklog::LoggingSubsystem::_zekLoggerBaseDir;
    zeklog::LoggingSubsystem::_zekLoggerBaseDir = "/home/root/log/devblk";
    const std::string base = platform::rooted("/home/root/log/devblk");
    std::filesystem::create_directories(base);
    struct statvfs figures {};
    ASSERT_EQ(::statvfs(base.c_str(), &figures), 0);
    // Capacity in units of 4096 bytes: with 1024-byte fragments and 1000000 of them the result is
    // 250000. The factor is widened first so the product cannot overflow where these fields are 32
    // bits wide.
    const std::uint64_t blocks = std::uint64_t{figures.f_frsize} * figures.f_blocks / 4096;
    EXPECT_EQ(printed("/dev/blk/cur", 0, "blocks"), "0:" + std::to_string(blocks));
    EXPECT_EQ(printed("/dev/blk/d", 0, "blocks"), "0:" + std::to_string(blocks));
    EXPECT_EQ(printed("/dev/blk/a", 0, "block_size"), "0:4096");
    EXPECT_EQ(printed("/dev/blk/a"), "0:");
    EXPECT_EQ(printed("/dev/blk/a/x", 0, "block_size"), "0:");
    EXPECT_EQ(printed("/dev/blk/b"), "3:");
    // The auxiliary word is handed down to each device, so a print of the whole branch shows that
    // one figure per device.
    EXPECT_EQ(printed("/dev", 1, "block_size"), "0:={blk={a=4096,cur=4096,d=4096}}");

    // A missing base folder, and none configured, have no capacity.
    zeklog::LoggingSubsystem::_zekLoggerBaseDir = "/home/root/log/missing";
    EXPECT_EQ(printed("/dev/blk/cur", 0, "blocks"), "0:0");
    zeklog::LoggingSubsystem::_zekLoggerBaseDir = "";
    EXPECT_EQ(printed("/dev/blk/cur", 0, "blocks"), "0:0");
    zeklog::LoggingSubsystem::_zekLoggerBaseDir = saved;
}
