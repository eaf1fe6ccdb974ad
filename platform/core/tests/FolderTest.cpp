#include "platform/Folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

struct Scratch {
    std::string path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "folder.XXXXXX").string();
        path = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// The mask of the test process for a moment, as a program started under it would have it.
struct Mask {
    mode_t was;
    explicit Mask(mode_t mask) : was(::umask(mask)) {}
    ~Mask() { ::umask(was); }
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Whatever the mask, each folder made has the mode asked for: the folders above it theirs, the
// folder itself its own.
TEST(MakeFolder, SetsTheModeAskedForWhateverTheMask) {
    for (const mode_t mask : {0000, 0022, 0077, 0777}) {
        SCOPED_TRACE(mask);
        Scratch dir;
        const std::string path = dir.path + "/a/b/c";
        platform::MadeFolder made;
        {
            Mask m(mask);
            made = platform::makeFolder(path + "/", 01750, 0755);
        }
        ASSERT_TRUE(made.ok) << made.line;
        EXPECT_EQ(made.line, "");
        EXPECT_EQ(modeOf(dir.path + "/a"), 0755u);
        EXPECT_EQ(modeOf(dir.path + "/a/b"), 0755u);
        EXPECT_EQ(modeOf(path), 01750u);

        std::string pattern = dir.path + "/work.XXXXXX";
        {
            Mask m(mask);
            ASSERT_TRUE(platform::makeTempFolder(pattern, mask == 0777 ? 0700 : 0750));
        }
        EXPECT_NE(pattern, dir.path + "/work.XXXXXX");
        EXPECT_TRUE(isFolder(pattern));
        EXPECT_EQ(modeOf(pattern), mask == 0777 ? 0700u : 0750u);
    }
}

// A folder of ours that is there keeps what it holds and gets its mode; what else stands at the
// name is set aside and the folder made afresh; a shared folder keeps its own mode.
TEST(MakeFolder, WhatStandsThereIsModedOrSetAside) {
    struct Case {
        const char* name;
        // Puts something at `at` in `dir` (a shared folder when the case says so).
        std::function<void(const std::string& at, const std::string& dir)> put;
        bool shared;
        const char* line;  // the line after the path, empty when none is due
        bool keptContent;
        mode_t mode = 0755;  // what the folder has then
    };
    const Case cases[] = {
        {"a folder of ours with another mode",
         [](const std::string& at, const std::string&) {
             std::filesystem::create_directory(at);
             ::chmod(at.c_str(), 0777);
             std::filesystem::create_directory(at + "/kept");
         },
         false, " had mode 0777: set to 0755", true},
        {"a folder of ours with its mode",
         [](const std::string& at, const std::string&) {
             std::filesystem::create_directory(at);
             ::chmod(at.c_str(), 0755);
             std::filesystem::create_directory(at + "/kept");
         },
         false, "", true},
        {"a private folder of ours",
         [](const std::string& at, const std::string&) {
             std::filesystem::create_directory(at);
             ::chmod(at.c_str(), 0700);
             std::filesystem::create_directory(at + "/kept");
         },
         false, "", true, 0700},
        {"a file", [](const std::string& at, const std::string&) { ::close(::creat(at.c_str(), 0600)); },
         false, " is no folder: set aside as ", false},
        {"a FIFO", [](const std::string& at, const std::string&) { ::mkfifo(at.c_str(), 0600); }, false,
         " is no folder: set aside as ", false},
        {"a link to a file",
         [](const std::string& at, const std::string&) { ::symlink("/etc/hostname", at.c_str()); }, false,
         " is no folder: set aside as ", false},
        {"a link in a shared folder to a folder",
         [](const std::string& at, const std::string& dir) {
             std::filesystem::create_directory(dir + "/elsewhere");
             ::chmod((dir + "/elsewhere").c_str(), 0700);
             ::symlink((dir + "/elsewhere").c_str(), at.c_str());
         },
         true, " is a symbolic link: set aside as ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        if (c.shared) {
            ::chmod(dir.path.c_str(), 01777);
        }
        const std::string at = dir.path + "/logs";
        c.put(at, dir.path);
        platform::MadeFolder made;
        {
            Mask m(0);
            made = platform::makeFolder(at, 0755);
        }
        ASSERT_TRUE(made.ok) << made.line;
        const std::string said = c.line;
        const bool setAside = said.find("set aside") != std::string::npos;
        EXPECT_EQ(made.line, said.empty() ? "" : at + said + (setAside ? at + ".damaged" : ""));
        EXPECT_TRUE(isFolder(at));
        EXPECT_EQ(modeOf(at), c.mode);
        EXPECT_EQ(isFolder(at + "/kept"), c.keptContent);
        if (c.shared) {
            EXPECT_EQ(modeOf(dir.path + "/elsewhere"), 0700u) << "the link's target is left as it was";
            EXPECT_EQ(modeOf(dir.path), 01777u) << "the shared folder keeps its mode";
        }
    }

    // A link in a folder of ours is followed: the folder it leads to is the one moded.
    Scratch dir;
    std::filesystem::create_directory(dir.path + "/blk_d");
    ::chmod((dir.path + "/blk_d").c_str(), 0777);
    ASSERT_EQ(::symlink("blk_d", (dir.path + "/zek").c_str()), 0);
    const platform::MadeFolder made = platform::makeFolder(dir.path + "/zek", 0755);
    ASSERT_TRUE(made.ok) << made.line;
    EXPECT_EQ(modeOf(dir.path + "/blk_d"), 0755u);
    EXPECT_EQ(std::filesystem::read_symlink(dir.path + "/zek"), "blk_d");

    // A shared folder asked for (the parent of a file in /tmp) keeps its sticky mode.
    ::chmod(dir.path.c_str(), 01777);
    const platform::MadeFolder shared = platform::makeFolder(dir.path, 0755);
    EXPECT_TRUE(shared.ok);
    EXPECT_EQ(shared.line, "");
    EXPECT_EQ(modeOf(dir.path), 01777u);
}

// In a folder another account can write, a link on the way is never followed, and a folder of
// another account at the name is theirs, not ours: set aside.
TEST(MakeFolder, TakesNothingAStrangerPutInASharedFolder) {
    Scratch dir;
    Scratch ours;
    ::chmod(dir.path.c_str(), 01777);
    ASSERT_EQ(::symlink(ours.path.c_str(), (dir.path + "/work").c_str()), 0);
    const platform::MadeFolder through = platform::makeFolder(dir.path + "/work/inside", 0700);
    EXPECT_FALSE(through.ok);
    EXPECT_NE(through.line.find("a symbolic link in a folder another account can write"), std::string::npos)
        << through.line;
    EXPECT_FALSE(std::filesystem::exists(ours.path + "/inside"));
    std::string pattern = dir.path + "/work/tmp.XXXXXX";
    EXPECT_FALSE(platform::makeTempFolder(pattern));

    const std::string theirs = dir.path + "/theirs";
    ASSERT_TRUE(std::filesystem::create_directory(theirs));
    if (::chown(theirs.c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "no folder can be given to another account here";
    }
    const platform::MadeFolder made = platform::makeFolder(theirs, 0700);
    ASSERT_TRUE(made.ok) << made.line;
    EXPECT_EQ(made.line, theirs + " belongs to another account: set aside as " + theirs + ".damaged");
    struct stat st {};
    ASSERT_EQ(::stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((theirs + ".damaged").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

// Made only when missing: whatever stands there is left for the caller's own open to refuse.
TEST(MakeMissingFolder, MakesWhatIsMissingAndLeavesWhatStandsThere) {
    Scratch dir;
    platform::MadeFolder made;
    {
        Mask m(0);
        made = platform::makeMissingFolder(dir.path + "/var/run", 0755);
    }
    ASSERT_TRUE(made.ok) << made.line;
    EXPECT_EQ(modeOf(dir.path + "/var"), 0755u);
    EXPECT_EQ(modeOf(dir.path + "/var/run"), 0755u);
    ASSERT_EQ(::chmod((dir.path + "/var/run").c_str(), 0777), 0);
    EXPECT_TRUE(platform::makeMissingFolder(dir.path + "/var/run", 0755).ok);
    EXPECT_EQ(modeOf(dir.path + "/var/run"), 0777u) << "left as it is";
    ::close(::creat((dir.path + "/file").c_str(), 0600));
    made = platform::makeMissingFolder(dir.path + "/file", 0700);
    EXPECT_FALSE(made.ok);
    EXPECT_EQ(made.line, dir.path + "/file is no folder");
    EXPECT_FALSE(isFolder(dir.path + "/file"));
}
