// The settings' file as Brandel meets it: a cut TolkConfig.xml in a kept root (make-root puts the
// new TCP password where Brandel will start from, and Brandel starts from the file its last save
// replaced), a stored value its definition refuses, and a disk that fills up under it.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "TmpfsChild.h"

namespace {

using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// A root with one TCP terminal and no module.
struct SettingsRoot {
    SettingsRoot() {
        testsupport::makeRoot(root,
                              {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                               "--tcp-port", std::to_string(tcpPort), "--tcp-password", "pw"});
    }
    testsupport::TempDir dir{"brandelsettings"};
    const std::string root = dir / "root";
    const std::string tolk = root + "/home/root/config/TolkConfig.xml";
    const int tcpPort = testsupport::freeLoopbackPort();
};

// Moves the folder onto a 4 MB tmpfs of its own (in the child's mount namespace), its files with it.
void onASmallTmpfs(const std::string& folder) {
    namespace fs = std::filesystem;
    const std::string kept = folder + ".before";
    fs::rename(folder, kept);
    fs::create_directories(folder);
    ASSERT_EQ(::mount("zektest", folder.c_str(), "tmpfs", 0, "size=4m"), 0) << std::strerror(errno);
    fs::copy(kept, folder, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(kept);
}

TEST(BrandelConfigRecoveryTest, ACutTerminalFileStartsFromItsBackupWithThePrintedPassword) {
    testsupport::TempDir dir{"brandelrecovery"};
    const std::string root = dir / "root";
    const int tcpPort = testsupport::freeLoopbackPort();
    std::vector<std::string> options = {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                                        "--tcp-port", std::to_string(tcpPort), "--tcp-password", "pw-one"};
    testsupport::makeRoot(root, options);
    const std::string tolk = root + "/home/root/config/TolkConfig.xml";
    const std::string backup = root + "/home/root/config/TolkConfig_bckp.xml";
    const auto cutAndRemake = [&](const std::string& password) {
        const std::string text = testsupport::readFile(tolk);
        testsupport::writeFile(tolk, text.substr(0, text.size() / 2));
        options.back() = password;
        testsupport::makeRoot(root, options);
    };
    // One run of Brandel: logged in with the password, the commands asked, stopped as run.sh does.
    const auto session = [&](const std::string& password, const std::function<void(e2e::TcpLine&)>& body) {
        e2e::BrandelUnderTest brandel(root);
        std::string out;
        if (!brandel.start(dir.path())) {
            ADD_FAILURE() << brandel.output();
            return out;
        }
        {
            e2e::TcpLine line(tcpPort);
            if (line.login("", password)) {
                body(line);
            } else {
                ADD_FAILURE() << "the password " << password << " was refused: " << line.received;
            }
        }
        EXPECT_EQ(brandel.stop(), SIGTERM);
        return brandel.output();
    };

    // Never saved by Brandel, so no backup yet: make-root makes it from the default.
    cutAndRemake("pw-two");
    ASSERT_TRUE(std::filesystem::exists(backup));
    std::string out = session("pw-two", [](e2e::TcpLine& line) {
        EXPECT_EQ(e2e::ask(line, "set,/par/pos/pd/nbeam/gain,12.5").find("ER"), std::string::npos);
    });
    EXPECT_NE(out.find("Started from " + backup + ": " + tolk + " could not be loaded"), std::string::npos) << out;
    // A run that changes nothing: every save of it replaces a file that holds the set value.
    session("pw-two", [](e2e::TcpLine&) {});

    cutAndRemake("pw-three");
    out = session("pw-three", [](e2e::TcpLine& line) {
        EXPECT_NE(e2e::ask(line, "print,/par/pos/pd/nbeam/gain").find("12.500"), std::string::npos);
    });
    EXPECT_NE(out.find("Started from " + backup), std::string::npos) << out;
}

// A file that holds a transfer limit its definition refuses (an older file, saved before the limit
// had a range, after a set of -1): Brandel starts with the default and says so once, a set of it
// is refused as out of range, and transfers work.
TEST(BrandelConfigRecoveryTest, AStoredTransferLimitOutOfRangeStartsWithTheDefault) {
    SettingsRoot r;
    const std::string text = testsupport::readFile(r.tolk);
    const std::string held =
        std::regex_replace(text, std::regex("<maxbs[^>]*>[^<]*</maxbs>"), "<maxbs>-1</maxbs>");
    ASSERT_NE(held, text);
    testsupport::writeFile(r.tolk, held);
    const std::string file(5000, 'x');
    testsupport::writeFile(r.root + "/home/root/dtp/x.bin", file);

    e2e::BrandelUnderTest brandel(r.root);
    ASSERT_TRUE(brandel.start(r.dir.path())) << brandel.output();
    {
        e2e::TcpLine line(r.tcpPort);
        ASSERT_TRUE(line.login("", "pw")) << line.received;
        EXPECT_EQ(e2e::ask(line, "%a%set,/par/dtp/maxbs,-1"), "ER01A%a%{5,,value out of range}\r\n");
        EXPECT_EQ(e2e::ask(line, "%b%set,/par/dtp/maxbs,0"), "ER01A%b%{5,,value out of range}\r\n");
        EXPECT_NE(e2e::ask(line, "print,/par/dtp/maxbs").find("4096"), std::string::npos);
        line.send("%g%get,/x.bin:{10,1024}\r\n");
        ASSERT_TRUE(line.readUntil("RE003%g%\r\n" + file, 60s)) << line.received.substr(0, 200);
    }
    EXPECT_EQ(brandel.stop(), SIGTERM);
    const std::string out = brandel.output();
    EXPECT_EQ(occurrences(out,
                          "The stored par.dtp.maxbs \"-1\" is refused (value out of range): the default "
                          "\"4096\" is taken"),
              1u)
        << out;
    EXPECT_TRUE(std::regex_search(testsupport::readFile(r.tolk), std::regex("<maxbs[^>]*>4096</maxbs>")));
}

// The settings' folder on a small file system that something else fills (as dd would): a set is
// answered with error 31 while the settings cannot be saved, yet takes effect; the log says it
// once; once room comes back the flush saves without a restart and sets answer as before.
TEST(BrandelConfigRecoveryTest, ASetOnAFullDiskIsAnsweredNotSaved) {
    tmpfschild::expectPassesOnASmallTmpfs("BrandelSettingsFullDisk.DISABLED_InTheChild");
}

// Runs only in the child that the test above starts, in a mount namespace of its own.
TEST(BrandelSettingsFullDisk, DISABLED_InTheChild) {
    namespace fs = std::filesystem;
    SettingsRoot r;
    const std::string config = r.root + "/home/root/config";
    ASSERT_NO_FATAL_FAILURE(onASmallTmpfs(config));

    e2e::BrandelUnderTest brandel(r.root);
    ASSERT_TRUE(brandel.start(r.dir.path())) << brandel.output();
    const auto waitForOutput = [&](const std::string& text) {
        for (const auto end = std::chrono::steady_clock::now() + 60s;
             brandel.output().find(text) == std::string::npos && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(50ms);
        }
        return brandel.output().find(text) != std::string::npos;
    };
    {
        e2e::TcpLine line(r.tcpPort);
        ASSERT_TRUE(line.login("", "pw")) << line.received;
        EXPECT_EQ(e2e::ask(line, "%a%set,/par/com/c/id,before"), "RE003%a%\r\n");
        const std::string filler = config + "/filler";
        tmpfschild::fillUp(filler);
        const std::string unsaved = "{31,,file write error}";
        EXPECT_EQ(e2e::ask(line, "%b%set,/par/com/c/id,full2"), "ER019%b%" + unsaved + "\r\n");
        EXPECT_NE(e2e::ask(line, "print,/par/com/c/id").find("full2"), std::string::npos) << "in effect";
        // Past the pause between the tries of a burst of sets: this one tries again, and fails.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(e2e::ask(line, "%c%set,/par/com/c/id,full3"), "ER019%c%" + unsaved + "\r\n");
        const std::string onDisk = testsupport::readFile(r.tolk);
        EXPECT_EQ(onDisk.find("full2"), std::string::npos);
        EXPECT_EQ(onDisk.find("full3"), std::string::npos);

        fs::remove(filler);
        ASSERT_TRUE(waitForOutput(r.tolk + " saved again after ")) << brandel.output();
        EXPECT_NE(testsupport::readFile(r.tolk).find("<id>full3</id>"), std::string::npos)
            << "without a restart";
        EXPECT_EQ(e2e::ask(line, "%d%set,/par/com/c/id,full4"), "RE003%d%\r\n");
    }
    EXPECT_EQ(brandel.stop(), SIGTERM);
    const std::string out = brandel.output();
    EXPECT_EQ(occurrences(out, "No space left on device (" + r.tolk), 1u) << out;
    EXPECT_NE(testsupport::readFile(r.tolk).find("<id>full4</id>"), std::string::npos);
}

// A TERM while the settings cannot be saved (a full disk, and a FIFO at the save's side file that a
// save once waited on for good) ends Brandel within run.sh's stop wait.
TEST(BrandelConfigRecoveryTest, ATermEndsBrandelWhileItsSettingsCannotBeSaved) {
    tmpfschild::expectPassesOnASmallTmpfs("BrandelSettingsFullDisk.DISABLED_StopInTheChild");
}

// Runs only in the child that the test above starts, in a mount namespace of its own.
TEST(BrandelSettingsFullDisk, DISABLED_StopInTheChild) {
    namespace fs = std::filesystem;
    SettingsRoot r;
    const std::string config = r.root + "/home/root/config";
    ASSERT_NO_FATAL_FAILURE(onASmallTmpfs(config));

    e2e::BrandelUnderTest brandel(r.root);
    ASSERT_TRUE(brandel.start(r.dir.path())) << brandel.output();
    {
        e2e::TcpLine line(r.tcpPort);
        ASSERT_TRUE(line.login("", "pw")) << line.received;
        ASSERT_EQ(::mkfifo((r.tolk + ".new").c_str(), 0600), 0);
        tmpfschild::fillUp(config + "/filler");
        EXPECT_EQ(e2e::ask(line, "%b%set,/par/com/c/id,full").substr(0, 5), "ER019") << "not saved";
    }
    EXPECT_EQ(brandel.stop(10s), SIGTERM) << brandel.output();
    EXPECT_NE(testsupport::readFile(r.tolk).find("</config>"), std::string::npos) << "the file stays whole";
}

}  // namespace
