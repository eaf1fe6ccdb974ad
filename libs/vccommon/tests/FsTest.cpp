/*
 * Exercises the zek::fs helpers against real files, folders, links and processes. Tests that need
 * files make a temporary folder first, and expectations that follow a change on disk depend on
 * that order. The readers and status queries answer a missing path with an empty or zero value,
 * while browse throws for one. The last test forks a child and learns through a pipe when that
 * child holds its folder, then sweeps before and after killing it.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "sys/fs.h"

namespace stdfs = std::filesystem;

// 8-4-4-4-12 lower-case hexadecimal digits, version 4, RFC 4122 variant.
bool isV4Text(const std::string& t) {
    // The length test must stay first: it is what makes reading positions 14 and 19 valid for
    // short input.
    if (t.size() != 36 || t[14] != '4' || std::string("89ab").find(t[19]) == std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The conditional picks the rule for the position: index 8 must be a dash, index 9 must be
        // a digit from the list. An upper-case letter is not in the list, so it fails.
        if (dash ? t[i] != '-' : std::string("0123456789abcdef").find(t[i]) == std::string::npos) {
            return false;
        }
    }
    return true;
}

TEST(VcFs, LineAndFileReaders) {
    testsupport::TempDir dir("vcfs");
    testsupport::writeFile(dir / "first", "  abc  \r\nsecond\n");
    testsupport::writeFile(dir / "two", "a\nb");
    testsupport::writeFile(dir / "one", "a\n");
    testsupport::writeFile(dir / "empty", "");
    // Both the blanks around the word and the carriage return before the newline are expected to
    // go.
    EXPECT_EQ(zek::fs::readline(dir / "first"), "abc");
    EXPECT_EQ(zek::fs::readline(dir / "empty"), "");
    // An empty file and a missing one give the same answer, so a caller cannot tell them apart by
    // the result.
    EXPECT_EQ(zek::fs::readline(dir / "missing"), "");
    EXPECT_EQ(zek::fs::readlines(dir / "two"), (std::vector<std::string>{"a", "b"}));
    // A final newline ends the last line and does not start an empty one: "a\n" is one line, and
    // "a\nb" is two although its last has no newline.
    EXPECT_EQ(zek::fs::readlines(dir / "one"), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(zek::fs::readlines(dir / "missing").empty());

    const auto bytes = zek::fs::read_file(dir / "two");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "a\nb");
    EXPECT_TRUE(zek::fs::read_file(dir / "empty").empty());
    EXPECT_TRUE(zek::fs::read_file(dir / "missing").empty());
    ::chmod((dir / "two").c_str(), 0);
    if (::geteuid() != 0) {  // root reads anything
        EXPECT_TRUE(zek::fs::read_file(dir / "two").empty());
    }
}

TEST(VcFs, StatusQueries) {
    testsupport::TempDir dir("vcfs");
    testsupport::writeFile(dir / "f", "12345");
    // The target is never made, so exists() has to follow the link to answer false; a check of the
    // link itself would say true.
    stdfs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_TRUE(zek::fs::exists(dir / "f"));
    EXPECT_FALSE(zek::fs::exists(dir / "dangling"));
    EXPECT_EQ(zek::fs::size(dir / "f"), 5u);
    EXPECT_EQ(zek::fs::size(dir / "missing"), 0u);
    EXPECT_TRUE(zek::fs::is_regular_file(dir / "f"));
    EXPECT_FALSE(zek::fs::is_directory(dir / "f"));
    EXPECT_TRUE(zek::fs::is_directory(dir.path()));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(zek::fs::last_write_time(dir / "f"), st.st_mtime);
    EXPECT_EQ(zek::fs::last_write_time(dir / "missing"), 0);
}

TEST(VcFs, BrowseHandsOutEntriesUntilTheCallbackStops) {
    testsupport::TempDir dir("vcfs");
    testsupport::writeFile(dir / "file", "x");
    stdfs::create_directory(dir / "sub");
    testsupport::writeFile(dir / "sub/inner", "y");

    // A set, because a directory is read in no fixed order.
    std::set<std::string> names;
    zek::fs::browse(dir.path(), zek::fs::entry::any_e, [&](const zek::fs::entry& e) {
        names.insert(e.name());
        if (e.name() == "file") {
            EXPECT_TRUE(e.is(zek::fs::entry::regular_e));
            EXPECT_FALSE(e.is(zek::fs::entry::dir_e));
            // any_e serves as a filter for browse; asking an entry whether it is of that kind
            // throws.
            EXPECT_THROW(e.is(zek::fs::entry::any_e), std::out_of_range);
        } else {
            EXPECT_TRUE(e.is(zek::fs::entry::dir_e));
        }
        return true;
    }, false);
    EXPECT_EQ(names, (std::set<std::string>{"file", "sub"}));

    // Three entries lie below the folder and the walk is recursive, so a count of 1 shows that
    // false ends the whole walk and not just one level.
    int calls = 0;
    zek::fs::browse(dir.path(), 0, [&](const zek::fs::entry&) { return ++calls, false; }, true);
    EXPECT_EQ(calls, 1);

    names.clear();
    zek::fs::browse(dir.path(), 0, [&](const zek::fs::entry& e) { return names.insert(e.name()), true; }, true);
    // With the last argument true the walk goes down into sub, and name() gives "inner" without
    // the folder before it.
    EXPECT_EQ(names, (std::set<std::string>{"file", "sub", "inner"}));
    EXPECT_THROW(zek::fs::browse(dir / "missing", 0, [](const zek::fs::entry&) { return true; }, false),
                 stdfs::filesystem_error);
}

TEST(VcFs, UniqueNamesAreRandomVersion4Uuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string name = zek::fs::uniq_file_name("ignored");
        ASSERT_EQ(name.size(), 36u);
        EXPECT_TRUE(isV4Text(name)) << name;
        seen.insert(name);
    }
    // A repeated name would leave the set smaller than the number of rounds.
    EXPECT_EQ(seen.size(), 50u);
    const std::string tmp = zek::fs::temp_file_path("x");
    // Joining "x" and taking the parent again drops a trailing slash the temporary folder's path
    // may carry, so both sides compare in the same form.
    EXPECT_EQ(stdfs::path(tmp).parent_path(), (stdfs::temp_directory_path() / "x").parent_path());
    EXPECT_EQ(stdfs::path(tmp).filename().string().size(), 36u);
}

TEST(VcFs, DataFileNamesCountOnWhenTaken) {
    testsupport::TempDir dir("vcfs");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // Month and day take two digits each and the hour becomes a letter from 'a' for midnight: 9
    // March at 14 o'clock gives "log0309o". tm_mon counts from 0, hence the 1 added.
    const std::string base = fmt::format("log{:02}{:02}{}", local.tm_mon + 1, local.tm_mday,
                                         static_cast<char>('a' + local.tm_hour));
    EXPECT_EQ(zek::fs::genZEKfilename(dir.path(), "log"), base + ".zek");
    testsupport::writeFile(dir / (base + ".zek"), "");
    testsupport::writeFile(dir / (base + "000.zek"), "");
    // The plain name is tried before the numbered ones; with it and 000 both taken, 001 is the
    // first free.
    EXPECT_EQ(zek::fs::genZEKfilename(dir.path(), "log"), base + "001.zek");
    for (int n = 1; n < 1000; ++n) {
        testsupport::writeFile(dir / fmt::format("{}{:03}.zek", base, n), "");
    }
    // Once the plain name and 000 to 999 are all taken, the result is an empty string and not a
    // fourth digit.
    EXPECT_EQ(zek::fs::genZEKfilename(dir.path(), "log"), "");
}

// A folder held by a running process stays; one whose process was killed goes, with what it
// holds; files and links of the same names and other folders stay.
TEST(VcFs, HeldFoldersOutliveTheSweepUntilTheirProcessIsKilled) {
    testsupport::TempDir dir("vcfs-held");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Forking before the parent makes its own folder keeps the parent's lock descriptor out of the
    // child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int lock = -1;
        const std::string path = zek::fs::make_held_folder(dir / "run.XXXXXX", lock);
        const bool made = !path.empty() && ::write(ready[1], path.data(), path.size()) > 0;
        ::close(ready[1]);
        // The child stays alive here so that its hold lasts until the signal; _exit keeps it from
        // running on into the test framework's code.
        if (made) {
            ::pause();
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    char buffer[4096];
    // Blocks until the child has written its path, which it does only once the folder is held. If
    // the child fails, the read returns 0 because the parent has closed its own writing end.
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    ::close(ready[0]);
    ASSERT_GT(n, 0);
    const std::string killed(buffer, static_cast<std::size_t>(n));
    testsupport::writeFile(killed + "/package.itb", "copy");
    // Ours, held while this process lives.
    int lock = -1;
    const std::string own = zek::fs::make_held_folder(dir / "run.XXXXXX", lock);
    ASSERT_FALSE(own.empty());
    // The mask leaves out the set-id and sticky bits, which a new folder can inherit from its
    // parent.
    EXPECT_EQ(stdfs::status(own).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
    testsupport::writeFile(dir / "run.file", "kept");
    stdfs::create_directories(dir / "other");
    stdfs::create_directory_symlink(dir / "other", dir / "run.link");
    // The one folder with the prefix that nobody holds, so the first sweep must remove it and
    // nothing else.
    stdfs::create_directories(dir / "run.left");

    std::size_t held = 0;
    EXPECT_EQ(zek::fs::remove_unheld_folders(dir.path(), "run.", &held),
              std::vector<std::string>{dir / "run.left"});
    EXPECT_EQ(held, 2u);
    EXPECT_TRUE(stdfs::exists(killed + "/package.itb"));
    ::kill(child, SIGKILL);
    int status = 0;
    // kill() returns before the process is gone; waiting for its end makes sure its descriptors
    // are closed, and the hold with them, before the next sweep.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(zek::fs::remove_unheld_folders(dir.path(), "run.", &held), std::vector<std::string>{killed});
    // Down from 2 to 1: the count is set afresh by each sweep, not added to.
    EXPECT_EQ(held, 1u);
    EXPECT_TRUE(stdfs::exists(own));
    for (const char* kept : {"run.file", "run.link", "other"})
        EXPECT_TRUE(stdfs::exists(stdfs::symlink_status(dir / kept))) << kept;
    ::close(lock);
    // With the descriptor closed the folder goes although this process still runs: the hold lies
    // in the open lock, not in the life of its maker.
    EXPECT_EQ(zek::fs::remove_unheld_folders(dir.path(), "run.", &held), std::vector<std::string>{own});
}
