/*
 * Checks how a logger's file names are built from a template, when a file is due for rotation, and
 * which files on disk count as a logger's own. The name tests work below a scratch folder that is
 * also set as the platform's root, and they create the returned files themselves, because a later
 * call reacts to names already taken. The counter carries over from call to call, so the order of
 * the calls and their times decides the names expected. The ownership test needs real files, group
 * ids and extended attributes, and is skipped where the file system keeps no such attributes.
 */
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/LogFileNames.h"

using namespace zeklog;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// 2025-02-12 00:00:00 on the engine's scale, plus an offset.
EngineTime namesAt(int hour, int minute, int second = 0, long long nanos = 0) {
    // Hours past 23 run on into the next day: hour 24, minute 1 is 00:01 on 2025-02-13.
    return EngineTime(seconds(1739318400LL + hour * 3600 + minute * 60 + second) + nanoseconds(nanos));
}

// root is declared before params and initialised in its declaration, so the folder exists when the
// constructor body uses it. The destructor clears the root override before the folder is removed,
// so the override does not outlive the test.
struct NamesFixture {
    // The board's length limit counts below the root folder, so the scratch folder is the root.
    NamesFixture() : params("n") {
        platform::setRootDirForTesting(root.path());
        params.directoryName = root.path() + "/d";
        fs::create_directories(params.directoryName);
        params.filenamePrefix = "LOG";
    }
    ~NamesFixture() { platform::setRootDirForTesting(""); }
    std::string operator/(const std::string& rel) const { return params.directoryName + "/" + rel; }
    void touch(const std::string& path) { testsupport::writeFile(path, ""); }
    testsupport::TempDir root{"names"};
    LoggerParamsBase params;
};

}  // namespace

TEST(LogFileNames, CounterRunsWithinTheHourAndRestartsInTheNext) {
    NamesFixture f;
    // The placeholders take the prefix, a letter for the hour (a for 0, k for 10) and the counter,
    // which is empty for the first name.
    f.params.fileNameTemplate = "{}_%Y%m%d_{}{}.sbf";
    const std::string first = createFilename(namesAt(10, 5), f.params);
    EXPECT_EQ(first, f / "LOG_20250212_k.sbf");
    f.touch(first);
    EXPECT_EQ(createFilename(namesAt(10, 6), f.params), f / "LOG_20250212_k000.sbf");
    f.touch(f / "LOG_20250212_k000.sbf");
    // Once a suffix is used, the plain name is not tried again within the hour.
    fs::remove(first);
    // This name is not created on disk, yet the next call gives 002: the counter moves on with the
    // calls, not only with the files found.
    EXPECT_EQ(createFilename(namesAt(10, 7), f.params), f / "LOG_20250212_k001.sbf");
    // An earlier hour keeps counting.
    EXPECT_EQ(createFilename(namesAt(9, 59), f.params), f / "LOG_20250212_j002.sbf");
    // 23:59 then 00:01 of the next day: plain name, letter a.
    f.touch(createFilename(namesAt(23, 59), f.params));
    EXPECT_EQ(createFilename(namesAt(24, 1), f.params), f / "LOG_20250213_a.sbf");
}

TEST(LogFileNames, TemplateWithoutCounterRunsOutOfNames) {
    NamesFixture f;
    f.params.fileNameTemplate = "{}_fixed.sbf";
    const std::string name = createFilename(namesAt(3, 0), f.params);
    f.touch(name);
    try {
        // Nothing in this template varies within the hour, so once the file exists there is no
        // other name to try.
        createFilename(namesAt(3, 1), f.params);
        FAIL() << "expected no unique name";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "LogFileManager: Unable to create a unique log file name.");
    }
    EXPECT_THROW(createFilename(namesAt(3, 2), f.params), std::runtime_error);
    fs::remove(name);
    EXPECT_EQ(createFilename(namesAt(4, 0), f.params), name);  // next hour starts afresh
}

TEST(LogFileNames, SecondsCarryNanosecondsAndEmptyPartsAreRefused) {
    NamesFixture f;
    f.params.fileNameTemplate = "{}_%H%M%S";
    // The fraction is padded to nine digits, so 5 ns after second 3 reads 03.000000005.
    EXPECT_EQ(createFilename(namesAt(1, 2, 3, 5), f.params), f / "LOG_010203.000000005");
    LoggerParamsBase empty("e");
    try {
        createFilename(namesAt(0, 0), empty);
        FAIL();
    } catch (const BadFileNameException& e) {
        EXPECT_STREQ(e.what(), "LogFileManager::createUniqueLogfileFilename: File name template empty.");
    }
    // A template alone is not enough: with no prefix or directory set, the name is still refused.
    empty.fileNameTemplate = "{}_x";
    EXPECT_THROW(createFilename(namesAt(0, 0), empty), BadFileNameException);
}

TEST(LogFileNames, PrefixThatLeavesTheDirectoryIsRefused) {
    NamesFixture f;
    f.params.fileNameTemplate = "{}_a.sbf";
    f.params.filenamePrefix = "../../etc/x";
    EXPECT_THROW(createFilename(namesAt(0, 0), f.params), BadFileNameException);
}

TEST(LogFileNames, CustomNames) {
    testsupport::TempDir root{"customroot"};
    platform::setRootDirForTesting(root.path());
    // 63 characters on the board, whatever the length of the scratch root.
    const std::string boardDir = "/home/root/data";
    const std::string dir = root.path() + boardDir;
    fs::create_directories(dir);
    // The folder takes 15 characters and the slash 1, which leaves 47 for the name; one more makes
    // 64 and is refused below.
    const std::string name63(63 - boardDir.size() - 1, 'n');
    EXPECT_EQ(createCustomFilename(name63, dir), dir + "/" + name63);
    EXPECT_THROW(createCustomFilename(name63 + "n", dir), BadFileNameException);
    // This resolves to the parent folder, which exists, so it is reported as taken.
    EXPECT_THROW(createCustomFilename("..", dir), FileAlreadyExistsException);
    EXPECT_THROW(createCustomFilename("", dir), ErrorCreatingFileException);
    EXPECT_THROW(createCustomFilename("a", ""), ErrorCreatingFileException);
    for (const char* bad : {"../outside", "sub/../../outside", "./."}) {
        // EXPECT_THROW also accepts derived types, so only the refusal is fixed here, not which
        // exception it is.
        EXPECT_THROW(createCustomFilename(bad, dir), std::runtime_error) << bad;
    }
    platform::setRootDirForTesting("");
}

// The result is the first multiple of the period strictly after the given time, so exactly 3600 s
// gives 7200. Times before zero round down: -1 ns gives 0, where plain integer division would give
// 60.
TEST(LogFileNames, RotationPoints) {
    const struct {
        long long nanos;
        unsigned period;
        long long expect;
    } cases[] = {
        {3599'900'000'000LL, 3600, 3600}, {3600'000'000'000LL, 3600, 7200}, {3600'500'000'000LL, 3600, 7200},
        {59'999'999'999LL, 60, 60},       {0, 86400, 86400},               {-1, 60, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calculateRotationPoint(EngineTime(nanoseconds(c.nanos)), c.period).time_since_epoch(),
                  seconds(c.expect))
            << c.nanos;
    }
}

// A logger's own file is of its group and carries its mark; the name plays no part. A folder an
// earlier version wrote (no marks at all) is taken over once, and a file put there later is not.
TEST(LogFileNames, OwnershipByGroupAndTheLoggersMark) {
    testsupport::TempDir dir{"owner"};
    const std::string mine = dir / "20260101a.zek";
    const std::string user = dir / "20260101b.zek";
    const std::string other = dir / "20260101c.zek";
    for (const auto& f : {mine, user, other})
        testsupport::writeFile(f, "x");
    LoggerParamsBase params("o");
    ASSERT_TRUE(markOwned(mine, "o"));
    ASSERT_TRUE(markOwned(other, "b"));
    EXPECT_FALSE(isOwnedByLogger(mine, params)) << "no group configured";
    params.groupId = static_cast<int>(::getgid());
    if (ownerMark(mine, "o") == OwnerMark::Unsupported) {
        GTEST_SKIP() << "the file system of " << dir.path() << " keeps no extended attributes";
    }
    EXPECT_TRUE(isOwnedByLogger(mine, params));
    EXPECT_FALSE(isOwnedByLogger(user, params)) << "a user's file with a logger-like name";
    EXPECT_FALSE(isOwnedByLogger(other, params)) << "another logger's file";
    EXPECT_FALSE(isOwnedByLogger(dir / "missing", params));
    EXPECT_EQ(getLoggerName(""), "");
    EXPECT_EQ(getLoggerName(dir.path()), "");

    // Written by an earlier version: its unmarked files become the logger's, once.
    testsupport::TempDir old{"owner-old"};
    testsupport::writeFile(old / "x.zek", "x");
    testsupport::writeFile(old / "sub/y.zek", "y");
    testsupport::writeFile(old / "b.zek", "b");
    ASSERT_TRUE(markOwned(old / "b.zek", "b"));
    // Adoption goes down into subfolders and leaves a file that already bears another logger's
    // mark as it is.
    EXPECT_TRUE(adoptUnmarkedFiles(old.path(), params));
    EXPECT_TRUE(isOwnedByLogger(old / "x.zek", params));
    EXPECT_TRUE(isOwnedByLogger(old / "sub/y.zek", params));
    EXPECT_FALSE(isOwnedByLogger(old / "b.zek", params));
    testsupport::writeFile(old / "later.zek", "l");
    // The second call finds the folder already taken over and returns false, although later.zek
    // has no mark.
    EXPECT_FALSE(adoptUnmarkedFiles(old.path(), params));
    EXPECT_FALSE(isOwnedByLogger(old / "later.zek", params));
}
