// The print verb through the interpreter: path rules, verbose and auxiliary echo, errors, and
// the technical-dump status.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ManualClock.h"
#include "PrintTreeConfig.h"
#include "ScriptedModule.h"
#include "TestSupport.h"
#include "TestTerminal.h"
#include "platform/RootPath.h"
#include "tolkParser/TOLKConverter.h"

namespace {

class PrintCommand : public ::testing::Test {
  protected:
    void SetUp() override { printtest::loadConfig(); }

    std::string run(const std::string& line) {
        TestTerminal term;
        tolk::TOLKConverter converter;
        std::string reply;
        converter.convert(line, reply, term);
        return reply;
    }
};

TEST_F(PrintCommand, ValuesBranchesAndErrors) {
    struct Case {
        const char* line;
        const char* reply;
    };
    for (const Case& c : {
             Case{"%a%print,/par/foo", "RE005%a% 7"},
             {"%a%print,foo", "RE005%a% 7"},
             {"%a%print,/par/foo:on", "RE00D%a%/par/foo=7"},
             {"%a%print,foo:on", "RE00D%a%/par/foo=7"},
             {"%a%print,/par/foo&abc:on", "RE011%a%/par/foo&abc=7"},
             {"%a%print,/par/foo&abc:off", "RE005%a% 7"},
             {"%a%print,/par/foo&abc", "RE005%a% 7"},
             {"%a%print,/par/stat", "RE00E%a%{{100,100}}"},
             {"%a%print,/par/stat:on", "RE01F%a%/par/stat={fsinit={100,100}}"},
             {"%a%print,/par/grp", "RE00F%a%{five,1,{3}}"},
             {"%a%print,/par/lpm:on", "RE010%a%/par/lpm=high"},
             {"%a%print,/par/nothing", "ER01B%a%{3,,wrong 1st parameter}"},
             {"%a%print,/nothing:on", "ER01B%a%{3,,wrong 1st parameter}"},
             {"%a%print,/par/foo,1", "ER015%a%{1,,wrong command}"},
             {"%a%print", "ER01B%a%{3,,wrong 1st parameter}"},
             // A group whose nodes live in a library this program does not link.
             {"%a%print,/par/net", "ER016%a%{25,,not supported}"},
             // Without a module link the module's values cannot be read.
             {"%a%print,/par/waas/1/instead0", "ER014%a%{28,,broken file}"},
             // cur/term becomes the asking terminal's own node (not built yet, so 25 rather than 3).
             {"%a%print,cur/term/imode", "ER016%a%{25,,not supported}"},
             {"%a%print,/par/cux/term/imode", "ER01B%a%{3,,wrong 1st parameter}"},
             {"%a%print,/par/wifi/psk", "ER01B%a%{7,,wrong 2nd parameter}"},
             {"%a%print,/x/support/techdump/status", "ER01B%a%{3,,wrong 1st parameter}"},
         }) {
        EXPECT_EQ(run(c.line), c.reply) << c.line;
    }
}

TEST_F(PrintCommand, WholeTree) {
    printtest::ScriptedModuleApp module;
    const std::string plain = run("%w%print,/");
    EXPECT_EQ(plain.rfind("RE", 0), 0u) << plain;
    EXPECT_NE(plain.find("%w%{{{{},{\"00:00:00:00:00:00\",rx,"), std::string::npos) << plain;
    EXPECT_NE(plain.find("{u42,"), std::string::npos) << plain;
    // Verbose: the root's listing without its leading "=".
    const std::string verbose = run("%w%print,/:on");
    EXPECT_EQ(verbose.rfind("RE004%w%{\r\n", 0), 0u) << verbose;
    EXPECT_NE(verbose.find("%w% app={ble={client={state=},device={addr="), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("par={UserID=u42,"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("psk"), std::string::npos);
    EXPECT_EQ(verbose.find("abc"), std::string::npos);
}

TEST_F(PrintCommand, TechdumpStatus) {
    const std::string file = platform::rooted("/tmp/techdumpStatus.txt");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::filesystem::remove(file);
    EXPECT_EQ(run("%s%print,/support/techdump/status"), "RE01C%s% Techdump is not running.");

    std::ofstream(file) << "Techdump started.\nTechdump completed.\n";
    EXPECT_EQ(run("%s%print,/support/techdump/status"), "RE017%s% Techdump completed.");
    EXPECT_EQ(run("%s%print,/support/techdump/status"), "RE01C%s% Techdump is not running.");

    std::ofstream(file) << "Techdump running: 40%\n";
    EXPECT_EQ(run("%s%print,/support/techdump/status/x"), "RE019%s% Techdump running: 40%");
    EXPECT_EQ(run("%s%print,/support/techdump/status"), "RE019%s% Techdump running: 40%");
}

// The status lies in /tmp, where any account may put something at its name before the dump's script
// does. Whatever stands there that the script did not leave is answered at once as no dump running
// and set aside with a line; nothing is waited on, read whole, followed or written through, and a
// file outside the root keeps its bytes and its time, even one that says the dump completed.
TEST_F(PrintCommand, TechdumpStatusTakesOnlyWhatTheScriptLeaves) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    const std::string tmp = platform::rooted("/tmp");
    fs::create_directories(tmp);
    // As on the board: every account may write there.
    ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
    const std::string file = tmp + "/techdumpStatus.txt";
    testsupport::TempDir outsideDir{"techdump-outside"};
    const std::string outside = outsideDir / "user.txt";
    testsupport::writeFile(outside, "Techdump completed.\n");
    const auto outsideTime = fs::last_write_time(outside);
    const std::string devices = platform::rooted("/dev");
    fs::create_directories(devices);
    const std::string zero = devices + "/zero";
    if (!fs::exists(fs::symlink_status(zero)) && ::mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
        fs::create_symlink("/dev/zero", zero);  // no node may be made here: the machine's then
    }

    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0666), 0); }},
        {"a link to a file outside", [&] { fs::create_symlink(outside, file); }},
        {"a hard link to a file outside", [&] { fs::create_hard_link(outside, file); }},
        {"a folder", [&] { fs::create_directory(file); }},
        {"a link to a device node", [&] { fs::create_symlink(zero, file); }},
        {"a sparse file of 3 GB",
         [&] {
             testsupport::writeFile(file, "Techdump completed.\n");
             fs::resize_file(file, 3ULL << 30);
         }},
        {"another account's file",
         [&] {
             testsupport::writeFile(file, "Techdump completed.\n");
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         }},
    };
    fs::remove_all(file);
    EXPECT_EQ(run("%s%print,/support/techdump/status"), "RE01C%s% Techdump is not running.");
    // Each line is said: the cases lie further apart than a stretch of refusals.
    testsupport::ManualClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another account's file" && ::geteuid() != 0)
            continue;  // a file of another account can only be made as root
        fs::remove_all(file);
        fs::remove_all(file + ".damaged");
        ASSERT_NO_FATAL_FAILURE(c.plant());
        clock.advance(10s);
        testsupport::LogCapture lines("TOLKCommand");
        auto reply = std::async(std::launch::async, [&] { return run("%s%print,/support/techdump/status"); });
        if (reply.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << "the answer waits";
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_EQ(reply.get(), "RE01C%s% Techdump is not running.");
        EXPECT_TRUE(fs::exists(fs::symlink_status(file + ".damaged")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        EXPECT_NE(lines.all().find(file + " "), std::string::npos) << lines.all();
        EXPECT_NE(lines.all().find(": set aside as " + file + ".damaged"), std::string::npos) << lines.all();
        EXPECT_EQ(testsupport::readFile(outside), "Techdump completed.\n");
        EXPECT_EQ(fs::last_write_time(outside), outsideTime);
    }
    fs::remove_all(file + ".damaged");

    // The script's own file is read and, once complete, reset by a fresh file of the name.
    testsupport::writeFile(file, "Techdump completed.\n");
    EXPECT_EQ(run("%s%print,/support/techdump/status"), "RE017%s% Techdump completed.");
    EXPECT_EQ(run("%s%print,/support/techdump/status"), "RE01C%s% Techdump is not running.");
    EXPECT_EQ(testsupport::readFile(outside), "Techdump completed.\n");
    fs::remove(file);
}

// A completion is reset while another account plants a link at the status again and again: the
// reset never writes through one, whatever moment the link comes at.
TEST_F(PrintCommand, TechdumpStatusResetWritesThroughNoLinkPlantedMeanwhile) {
    namespace fs = std::filesystem;
    const std::string tmp = platform::rooted("/tmp");
    fs::create_directories(tmp);
    ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
    const std::string file = tmp + "/techdumpStatus.txt";
    testsupport::TempDir outsideDir{"techdump-outside"};
    const std::string outside = outsideDir / "user.txt";
    testsupport::writeFile(outside, "a user's file\n");
    // Each put in place whole by a rename, as the script and the planter do.
    const auto put = [](const std::string& at, const std::function<void(const std::string&)>& make) {
        const std::string next = at + ".next";
        fs::remove(next);
        make(next);
        fs::rename(next, at);
    };
    std::atomic<bool> done{false};
    std::thread planter([&] {
        while (!done.load()) {
            std::error_code ec;
            fs::remove(file + ".link", ec);
            fs::create_symlink(outside, file + ".link", ec);
            fs::rename(file + ".link", file, ec);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        put(file, [](const std::string& at) { testsupport::writeFile(at, "Techdump completed.\n"); });
        run("%s%print,/support/techdump/status");
    }
    done = true;
    planter.join();
    EXPECT_EQ(testsupport::readFile(outside), "a user's file\n");
    fs::remove(file);
    fs::remove(file + ".damaged");
}

}  // namespace
