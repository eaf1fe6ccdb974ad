// The technical dump's script on a scratch root: the two names the board fixes in /tmp are made
// afresh and renamed over whatever another account put there, its lock and its work lie in the
// board's own folder, and what it takes from /tmp into the archive is only a file of ours.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TechdumpScript : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* folder : {"/home/root/log", "/dev"})
            fs::create_directories(root + folder);
        fs::create_directories(tmp);
        // As on the board: every account may write there.
        ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
        testsupport::writeFile(outside, "a user's file\n");
        ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
        ASSERT_EQ(::stat(outside.c_str(), &outsideBefore), 0);
    }

    // Runs the script to its end: its exit status, or -1 when it did not end.
    int run() {
        testsupport::ChildProcess script(
            {"/bin/bash", testsupport::sourceDir() + "/platform/core/sbin/techdump.sh", "1.2.3"},
            {{"ZEK_ROOT", root}, {"ZEK_DISK_RESERVE_MB", "0"}}, dir.path());
        const auto status = script.wait(60s);
        if (!status) {
            ADD_FAILURE() << "the script waits";
            script.signal(SIGKILL);
            script.wait(30s);
            return -1;
        }
        errors = script.err();
        return *status;
    }

    // The members of the archive the result names.
    std::string members() {
        const std::string name =
            testsupport::readFile(result).substr(0, testsupport::readFile(result).find('\n'));
        testsupport::ChildProcess tar({"/bin/tar", "-tzf", root + "/home/root/log/" + name}, {}, dir.path());
        EXPECT_EQ(tar.wait(60s), 0);
        return tar.out();
    }

    void expectOutsideUntouched() {
        struct stat now {};
        ASSERT_EQ(::stat(outside.c_str(), &now), 0);
        EXPECT_EQ(testsupport::readFile(outside), "a user's file\n");
        EXPECT_EQ(now.st_mode, outsideBefore.st_mode);
        EXPECT_EQ(now.st_mtim.tv_sec, outsideBefore.st_mtim.tv_sec);
        EXPECT_EQ(now.st_mtim.tv_nsec, outsideBefore.st_mtim.tv_nsec);
    }

    testsupport::TempDir dir{"techdump-script"};
    const std::string root = dir / "root";
    const std::string tmp = root + "/tmp";
    const std::string status = tmp + "/techdumpStatus.txt";
    const std::string result = tmp + "/techdump.txt";
    const std::string own = root + "/var/run/zek";
    // Outside the root, on its file system (a hard link may reach it).
    const std::string outside = dir / "user.txt";
    struct stat outsideBefore {};
    std::string errors;
};

bool regularFile(const std::string& path) {
    return fs::is_regular_file(fs::symlink_status(path)) && fs::hard_link_count(path) == 1;
}

// Whatever stands at the status and the result when the dump starts is replaced by the script's
// own files, never opened, waited on or written through; a folder there is set aside.
TEST_F(TechdumpScript, TheFixedNamesInTmpAreMadeAfreshWhateverStandsThere) {
    const std::string zero = root + "/dev/zero";
    if (::mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0)
        fs::create_symlink("/dev/zero", zero);  // no node may be made here: the machine's then
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
        {"a link to a file outside", [&](const std::string& at) { fs::create_symlink(outside, at); }},
        {"a hard link to a file outside", [&](const std::string& at) { fs::create_hard_link(outside, at); }},
        {"a folder", [](const std::string& at) { fs::create_directory(at); }},
        {"a link to a device node", [&](const std::string& at) { fs::create_symlink(zero, at); }},
        {"a sparse file of 3 GB",
         [](const std::string& at) {
             testsupport::writeFile(at, "");
             fs::resize_file(at, 3ULL << 30);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& at : {status, result}) {
            fs::remove_all(at);
            fs::remove_all(at + ".damaged");
            ASSERT_NO_FATAL_FAILURE(c.plant(at));
        }
        ASSERT_EQ(run(), 0) << errors;
        EXPECT_TRUE(regularFile(status));
        EXPECT_EQ(testsupport::readFile(status), "Techdump completed.\n");
        EXPECT_TRUE(regularFile(result));
        EXPECT_TRUE(std::regex_match(testsupport::readFile(result),
                                     std::regex(R"(techdump_[0-9]{8}_[0-9]{6}(_[0-9]+)?\.tgz\n)")))
            << testsupport::readFile(result);
        EXPECT_NE(members().find("techdump/versions.txt"), std::string::npos);
        if (std::string(c.name) == "a folder") {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(status + ".damaged")));
            EXPECT_NE(errors.find(status + " is no regular file: set aside as " + status + ".damaged"),
                      std::string::npos)
                << errors;
        }
        ASSERT_NO_FATAL_FAILURE(expectOutsideUntouched());
    }
}

// The lock and the work lie in the board's own folder, made ours alone when missing; nothing of
// the script's own stays in /tmp, and a lock's old name there is not opened.
TEST_F(TechdumpScript, TheLockAndTheWorkLieInTheBoardsOwnFolder) {
    fs::create_symlink(outside, tmp + "/techdump.lock");
    ASSERT_EQ(run(), 0) << errors;
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(fs::exists(own + "/techdump.lock"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp))
        left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"techdump.lock", "techdump.txt", "techdumpStatus.txt"}));
    for (const auto& e : fs::directory_iterator(own))
        EXPECT_EQ(e.path().filename(), "techdump.lock") << "the work is gone";
    ASSERT_NO_FATAL_FAILURE(expectOutsideUntouched());
}

// A folder of the board's own that another account could have put there or may write in is not
// used: the dump fails with its status, and nothing lands where the link leads.
TEST_F(TechdumpScript, AnOwnFolderThatIsALinkOrOpenToOthersIsRefused) {
    const std::string elsewhere = dir / "elsewhere";
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link" : "a folder open to others");
        fs::remove_all(own);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        fs::create_directories(root + "/var/run");
        if (link) {
            ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
            fs::create_directory_symlink(elsewhere, own);
        } else {
            fs::create_directory(own);
            ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
        }
        EXPECT_EQ(run(), 1);
        EXPECT_NE(errors.find(own + " is no folder of ours alone"), std::string::npos) << errors;
        EXPECT_EQ(testsupport::readFile(status), "Techdump failed.\n");
        EXPECT_TRUE(fs::is_empty(link ? elsewhere : own));
    }
}

// From /tmp the dump takes the receiver's log only when it is a file of ours: a link there to a
// file outside is not followed into the archive.
TEST_F(TechdumpScript, FromTmpOnlyAFileOfOursGoesIntoTheArchive) {
    testsupport::writeFile(tmp + "/Brandel.log", "the receiver's log\n");
    fs::create_symlink(outside, tmp + "/Brandel.log.1");
    ASSERT_EQ(run(), 0) << errors;
    const std::string listed = members();
    EXPECT_NE(listed.find("techdump/Brandel.log\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("Brandel.log.1"), std::string::npos) << listed;
    ASSERT_NO_FATAL_FAILURE(expectOutsideUntouched());
}

}  // namespace
