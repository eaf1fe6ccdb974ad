// The technical dump's script on a scratch root: the two names the board fixes in /tmp are made
// afresh and renamed over whatever another account put there, its lock and its work lie in the
// board's own folder, and what it takes from /tmp into the archive is only a file of ours.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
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

namespace {

// Where a stand-in of a program the script runs (date, tar, cp) holds it: the stand-in writes its
// pid to <marks>/<name> and waits until <marks>/go exists (at most 60 s), then runs the real one.
// tar and cp first write a part of their output, as a kill in the middle of them leaves it.
void holdAt(const std::string& bin, const std::string& marks, const std::string& name) {
    fs::create_directories(bin);
    const std::string real = name == "date" ? "/bin/date" : name == "tar" ? "/bin/tar" : "/bin/cp";
    std::string partial;
    if (name == "tar")
        partial = "head -c 300000 /dev/zero > \"$2\"\n";  // tar -czf OUT -C ...
    if (name == "cp")
        partial = "for a; do last=$a; done; head -c 300000 /dev/zero > \"$last\"\n";
    testsupport::writeFile(bin + "/" + name, "#!/bin/bash\n" + partial + "echo $$ > '" + marks + "/" + name +
                                                 "'\nfor i in $(seq 600); do [ -e '" + marks +
                                                 "/go' ] && break; sleep 0.1; done\nexec " + real +
                                                 " \"$@\"\n");
    ASSERT_EQ(::chmod((bin + "/" + name).c_str(), 0755), 0);
}

std::vector<std::string> leftovers(const std::string& own, const std::string& log) {
    std::vector<std::string> left;
    for (const std::string& folder : {own, log})
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename();
            if ((name.rfind("techdump.", 0) == 0 && name != "techdump.lock") ||
                (name.rfind(".techdump_", 0) == 0 && name.size() > 5 &&
                 name.substr(name.size() - 5) == ".part"))
                left.push_back(name);
        }
    std::sort(left.begin(), left.end());
    return left;
}

}  // namespace

// Runs killed at every step leave work folders and placeholders behind; the next run removes
// those, and only those: the folder of a dump that still runs, and its placeholder, stay.
TEST_F(TechdumpScript, ARunRemovesWhatKilledRunsLeftAndNothingOfOneThatRuns) {
    const std::string log = root + "/home/root/log";
    testsupport::writeFile(log + "/gnss_param.txt", std::string(200000, 'p'));
    const std::string marks = dir / "marks";
    fs::create_directories(marks);
    const auto started = [&](const std::string& bin) {
        return std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/bin/bash",
                                     testsupport::sourceDir() + "/platform/core/sbin/techdump.sh", "1.2.3"},
            std::map<std::string, std::string>{{"ZEK_ROOT", root},
                                               {"ZEK_DISK_RESERVE_MB", "0"},
                                               {"PATH", bin + ":" + std::string(::getenv("PATH"))}},
            dir.path());
    };
    // Waits for the stand-in to hold the script there; its pid.
    const auto heldAt = [&](const std::string& name) -> int {
        for (int i = 0; i < 600; ++i) {
            if (fs::exists(marks + "/" + name)) {
                const std::string pid = testsupport::readFile(marks + "/" + name);
                if (!pid.empty() && pid.back() == '\n')
                    return std::stoi(pid);
            }
            std::this_thread::sleep_for(100ms);
        }
        return -1;
    };
    int kills = 0;
    for (int round = 0; round < 3; ++round) {
        for (const std::string name : {"date", "tar", "cp"}) {
            SCOPED_TRACE(name + " in round " + std::to_string(round));
            const std::string bin = dir / ("bin-" + name);
            ASSERT_NO_FATAL_FAILURE(holdAt(bin, marks, name));
            fs::remove(marks + "/" + name);
            auto script = started(bin);
            const int standIn = heldAt(name);
            ASSERT_GT(standIn, 0) << script->err();
            script->signal(SIGKILL);
            ASSERT_TRUE(script->wait(60s));
            ::kill(standIn, SIGKILL);  // what the script ran ends too, as tar or cp would
            ++kills;
        }
    }
    EXPECT_EQ(kills, 9);
    EXPECT_FALSE(leftovers(own, log).empty()) << "the last kill left its work";

    // A dump held in its tar while the next one runs to its end.
    const std::string bin = dir / "bin-tar";
    fs::remove(marks + "/tar");
    auto running = started(bin);
    ASSERT_GT(heldAt("tar"), 0) << running->err();
    const std::vector<std::string> its = leftovers(own, log);
    ASSERT_EQ(run(), 0) << errors;
    const std::vector<std::string> after = leftovers(own, log);
    EXPECT_EQ(after.size(), 2u) << "only the running dump's folder and placeholder";
    for (const std::string& name : after)
        EXPECT_NE(std::find(its.begin(), its.end(), name), its.end()) << name << " is not the running dump's";
    testsupport::writeFile(marks + "/go", "");
    ASSERT_EQ(running->wait(120s), 0) << running->err();
    EXPECT_EQ(leftovers(own, log), std::vector<std::string>{});
    EXPECT_EQ(testsupport::readFile(status), "Techdump completed.\n");
}
