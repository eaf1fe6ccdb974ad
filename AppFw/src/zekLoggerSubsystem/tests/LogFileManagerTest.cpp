/*
 * Drives LogFileManager through naming, creating, writing, rotating, renaming, closing and
 * removing log files. ManagerFixture supplies a temporary root folder, the logger parameters and
 * an engine clock that moves only when a test sets it, which makes generated names and rotation
 * points predictable. A manager first gets a name, then an open file, and once done it refuses
 * writes. Several tests call createFilename directly with the fixture's parameters, whose counter
 * carries over from one call to the next. The last test closes a file while another thread is
 * writing to it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "EngineTestConfig.h"
#include "TestSupport.h"
#include "platform/RootPath.h"
#include "util/TimeConversion.h"
#include "zekLoggerSubsystem/LogFileManager.h"

using namespace zeklog;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// 2025-02-12 00:00:00 on the engine's scale, plus an offset.
EngineTime managerAt(int hour, int minute, int second = 0, long long millis = 0) {
    return EngineTime(seconds(1739318400LL + hour * 3600 + minute * 60 + second) + milliseconds(millis));
}

// Declare the fixture before any manager, so that it is destroyed last: the engine clock calls
// back into this object, and the root folder and the clock are global settings.
struct ManagerFixture {
    ManagerFixture() : params("m") {
        engineTestConfig();
        platform::setRootDirForTesting(root.path());
        params.directoryName = root.path() + "/d";
        fs::create_directories(params.directoryName);
        params.fileNameTemplate = "{}_%Y%m%d_{}{}.log";
        params.filenamePrefix = "LOG";
        params.groupId = static_cast<int>(::getgid());
        params.afrmPeriodSeconds = 3600;
        setTime(managerAt(10, 20, 5));
    }
    // Puts the global clock and root folder back, since the clock's lambda would otherwise refer
    // to a destroyed fixture in the next test.
    ~ManagerFixture() {
        setEngineClockForTesting({});
        platform::setRootDirForTesting("");
    }
    // The clock reads the stored value at each call, so time stands still between two calls of
    // setTime. The value is atomic because the clock may be read on another thread than the one
    // setting it.
    void setTime(EngineTime t) {
        now = t;
        setEngineClockForTesting([this] { return now.load(); });
    }
    std::string operator/(const std::string& rel) const { return params.directoryName + "/" + rel; }
    // A path whose board length (below the root folder) is n characters.
    std::string boardPathOfLength(std::size_t n) const {
        // The prefix counts towards the length: for n = 127 it takes 3 characters and 124 fillers
        // follow. n must be at least 3, or the unsigned subtraction wraps round.
        const std::string dir = "/d/";
        return root.path() + dir + std::string(n - dir.size(), 'x');
    }
    testsupport::TempDir root{"manager"};
    LoggerParamsBase params;
    std::atomic<EngineTime> now{};
};

// Returns whole seconds of the access time or the modification time. A failed stat is recorded as
// a test failure and yields 0 from the zeroed structure.
std::int64_t fileSeconds(const std::string& path, bool access) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return access ? st.st_atim.tv_sec : st.st_mtim.tv_sec;
}

}  // namespace

TEST(LogFileManager, AfrmRotationClosesTheFileAtItsPointAndDatesIt) {
    ManagerFixture f;
    LogFileManager m(f.params);
    m.createActiveFile("");
    // The placeholders take the prefix, a letter for the hour and a counter. The letter runs from
    // a for hour 0, so 10 o'clock gives k, and the counter stays empty while the name is free.
    EXPECT_EQ(m.getPath(), f / "LOG_20250212_k.log");
    // With a period of 3600 seconds the point is the next full hour after 10:20:05.
    EXPECT_EQ(m.getRotationPoint(), managerAt(11, 0));
    ASSERT_TRUE(m.writeMessage("abc").success);
    EXPECT_EQ(m.getSize(), 3u);

    // One millisecond before the point the file must still be open, while the point itself already
    // ends it.
    f.setTime(managerAt(10, 59, 59, 999));
    EXPECT_EQ(m.isDone(), std::make_pair(false, false));
    f.setTime(managerAt(11, 0));
    // The first value says that the file is done, the second that this very call ended it. The
    // same question further down therefore answers true and false.
    EXPECT_EQ(m.isDone(), std::make_pair(true, true));
    EXPECT_FALSE(m.isOpen());
    // The file is dated with the rotation point and not with the moment of closing. The point is
    // 1739318400 + 39600 = 1739358000 on the engine's scale, and the leap seconds are taken off to
    // reach the file system's scale.
    const std::int64_t boundary = 1739318400LL + 11 * 3600 - TimeConversion::_leap_S.load();
    EXPECT_EQ(fileSeconds(f / "LOG_20250212_k.log", true), boundary);
    EXPECT_EQ(fileSeconds(f / "LOG_20250212_k.log", false), boundary);
    EXPECT_EQ(testsupport::readFile(f / "LOG_20250212_k.log"), "abc");  // reading moves the access time
    EXPECT_EQ(m.isDone(), std::make_pair(true, false));
    // Writing to a finished file returns an error, whereas writing to a file that was named but
    // not yet created throws.
    EXPECT_EQ(m.writeMessage("x").error, make_error_code(LogFileWriterError::IsDoneAlready));
}

TEST(LogFileManager, WithoutAfrmTheFileNeverEndsByTime) {
    ManagerFixture f;
    f.params.afrmRotMode = false;
    LogFileManager m(f.params);
    m.createActiveFile("");
    // The largest possible count stands for no rotation, so the comparison with the clock needs no
    // special case.
    EXPECT_EQ(m.getRotationPoint().time_since_epoch().count(), std::numeric_limits<std::int64_t>::max());
    f.setTime(managerAt(10, 20) + hours(24 * 365));
    EXPECT_EQ(m.isDone(), std::make_pair(false, false));
    // An explicit update computes a real point even in this mode: 10:20 on the day 365 days later
    // gives 11:00 of that day.
    m.updateRotationPoint();
    EXPECT_EQ(m.getRotationPoint(), managerAt(11, 0) + hours(24 * 365));
}

TEST(LogFileManager, StateErrors) {
    ManagerFixture f;
    {
        LogFileManager m(f.params);
        // Without a name there is nothing to create, which throws, while closing nothing merely
        // answers false.
        EXPECT_THROW(m.create(), std::runtime_error);
        EXPECT_FALSE(m.close());
        EXPECT_EQ(m.isDone(), std::make_pair(true, false));
    }
    {
        LogFileManager m(f.params);
        EXPECT_EQ(m.isDone(), std::make_pair(true, false));  // empty manager: becomes done
    }
    {
        LogFileManager m(f.params);
        m.createActiveFilename(f / "named.log");
        // createActiveFilename settles only the name. The file appears on disk with create, so a
        // write in between has no open file to go to.
        EXPECT_FALSE(fs::exists(f / "named.log"));
        EXPECT_THROW(m.writeMessage("x"), LogFileException);
    }
    {
        LogFileManager m(f.params);
        // initialize generates the name and opens the file in one step, and may be called only
        // once on a manager that is in use.
        EXPECT_TRUE(m.initialize().success);
        EXPECT_TRUE(fs::exists(f / "LOG_20250212_k.log"));
        EXPECT_THROW(m.initialize(), std::runtime_error);
    }
    {
        // The writer refuses an existing file: create reports it and stays named.
        testsupport::writeFile(f / "there.log", "old");
        LogFileManager m(f.params);
        m.createActiveFilename(f / "there.log");
        EXPECT_THROW(m.create(), LogFileException);
        EXPECT_FALSE(m.isOpen());
        EXPECT_EQ(testsupport::readFile(f / "there.log"), "old");
    }
}

TEST(LogFileManager, GivenNames) {
    ManagerFixture f;
    struct Case {
        std::string name;
        const char* expectThrow;  // nullptr: accepted
    };
    // The length is counted below the root folder, and 127 characters is the longest accepted. A
    // name that climbs out of the log directory or lies elsewhere is refused, as are blanks,
    // percent signs and ampersands. Other punctuation and new subfolders are accepted.
    const Case cases[] = {
        {f / "plain.log", nullptr},
        {f / "sub/dir/ok+#;^~=[]$*!?.log", nullptr},
        {"relative.log", nullptr},
        {f / "with space.log", "bad"},
        {f / "per%cent.log", "bad"},
        {f / "and&.log", "bad"},
        {f / "../outside.log", "bad"},
        {"/elsewhere/x.log", "bad"},
        {f.boardPathOfLength(127), nullptr},
        {f.boardPathOfLength(128), "long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each name gets a fresh manager, so that isInitialized tells about this name alone.
        LogFileManager m(f.params);
        if (c.expectThrow == nullptr) {
            EXPECT_NO_THROW(m.createActiveFilename(c.name));
            EXPECT_TRUE(m.isInitialized());
            EXPECT_TRUE(m.isCustomFilename());
        } else if (std::string(c.expectThrow) == "bad") {
            EXPECT_THROW(m.createActiveFilename(c.name), BadFileNameException);
            // A refused name must leave the manager without one, so that it does not go on with a
            // half-accepted path.
            EXPECT_FALSE(m.isInitialized());
        } else {
            EXPECT_THROW(m.createActiveFilename(c.name), LogFilePathTooLongException);
        }
    }
    // Variables in a given name stay literal.
    LogFileManager m(f.params);
    m.createActiveFile("$HOME.log");
    // A relative name is placed in the log directory.
    EXPECT_EQ(m.getPath(), f / "$HOME.log");
    EXPECT_TRUE(fs::exists(f / "$HOME.log"));
    LogFileManager generated(f.params);
    // An empty name asks for a generated one, which is not flagged as custom.
    generated.createActiveFile("");
    EXPECT_FALSE(generated.isCustomFilename());
}

TEST(LogFileManager, GeneratedNamesTakeTheLogPathAndStayBelowTheDirectory) {
    ManagerFixture f;
    f.params.loggerPath = "rover/day";
    // A relative log path is appended to the directory. An absolute one, as in the next case, is
    // used as it stands if it lies inside the directory.
    EXPECT_EQ(LogFileManager::createFilename(managerAt(10, 15), f.params), f / "rover/day/LOG_20250212_k.log");
    f.params.loggerPath = f / "abs";
    EXPECT_EQ(LogFileManager::createFilename(managerAt(10, 15), f.params), f / "abs/LOG_20250212_k.log");
    // Date and format characters of a log path are plain text.
    f.params.loggerPath = "p%Y{}";
    EXPECT_EQ(LogFileManager::createFilename(managerAt(10, 15), f.params), f / "p%Y{}/LOG_20250212_k.log");
    // The third path begins inside the directory and leaves it only after its parent steps are
    // resolved, so checking the start of the text would not be enough.
    for (const char* outside : {"../up", "/etc", "a/../../up"}) {
        f.params.loggerPath = outside;
        EXPECT_THROW(LogFileManager::createFilename(managerAt(10, 15), f.params), BadFileNameException) << outside;
    }
    f.params.loggerPath.clear();
    f.params.filenamePrefix = "../../x";
    // The prefix can hold parent steps as well, so the check has to cover the finished path and
    // not just the log path.
    EXPECT_THROW(LogFileManager::createFilename(managerAt(10, 15), f.params), BadFileNameException);

    // 126 board characters are accepted, 127 refused; the counter is used up all the same.
    f.params.filenamePrefix = "P";
    f.params.fileNameTemplate = "{}{}{}";
    const std::string dirPart = "/d/";
    // The directory part takes 3 characters and the hour letter 1, which leaves 122 for the
    // prefix: 3 + 122 + 1 = 126. The counter adds nothing while the name is free. One more p makes
    // 127, which is refused here although a given name may be that long.
    f.params.filenamePrefix = std::string(126 - dirPart.size() - 1, 'p');
    EXPECT_EQ(LogFileManager::createFilename(managerAt(10, 15), f.params).size(), f.root.path().size() + 126);
    f.params.filenamePrefix += "p";
    EXPECT_THROW(LogFileManager::createFilename(managerAt(10, 15), f.params), BadFileNameException);

    f.params.fileNameTemplate.clear();
    // An empty template, like the empty directory below, is an error and is not replaced by a
    // default.
    EXPECT_THROW(LogFileManager::createFilename(managerAt(10, 15), f.params), BadFileNameException);
    f.params.fileNameTemplate = "{}.log";
    f.params.directoryName.clear();
    EXPECT_THROW(LogFileManager::createFilename(managerAt(10, 15), f.params), BadFileNameException);
}

TEST(LogFileManager, GeneratedNamesCountWithinTheHour) {
    ManagerFixture f;
    f.params.fileNameTemplate = "{}_{}{}.log";
    testsupport::writeFile(f / "LOG_k.log", "");
    // The bare name is taken, so the counter comes in, starting at 000 with three digits.
    EXPECT_EQ(LogFileManager::createFilename(managerAt(10, 15), f.params), f / "LOG_k000.log");
    testsupport::writeFile(f / "LOG_k000.log", "");
    EXPECT_EQ(LogFileManager::createFilename(managerAt(10, 16), f.params), f / "LOG_k001.log");
    // A new hour changes the letter and starts again without a counter.
    EXPECT_EQ(LogFileManager::createFilename(managerAt(11, 0), f.params), f / "LOG_l.log");
    EXPECT_EQ(LogFileManager::createFilename(managerAt(23, 0), f.params), f / "LOG_x.log");
    // A thousand files in an hour do not stop the logger: the counter takes a fourth digit.
    f.params.fileNameCounter = 998;
    testsupport::writeFile(f / "LOG_x999.log", "");
    // The stored counter is the last one used, so the search begins at 999, finds that file and
    // goes on to 1000. It does not return to the bare name LOG_x.log within the same hour,
    // although no such file was written here.
    EXPECT_EQ(LogFileManager::createFilename(managerAt(23, 10), f.params), f / "LOG_x1000.log");
    testsupport::writeFile(f / "LOG_x1000.log", "");
    EXPECT_EQ(LogFileManager::createFilename(managerAt(23, 20), f.params), f / "LOG_x1001.log");
    // Without a placeholder for the counter each attempt gives the same name, so the search has to
    // end with an exception and not go on forever.
    f.params.fileNameTemplate = "{}_fixed.log";
    testsupport::writeFile(f / "LOG_fixed.log", "");
    try {
        LogFileManager::createFilename(managerAt(23, 30), f.params);
        ADD_FAILURE() << "no exception";
    } catch (const BadFileNameException& e) {
        EXPECT_STREQ(e.what(), "LogFileManager: Unable to create a unique log file name.");
    }
}

TEST(LogFileManager, FlushCloseDeinitializeAndRename) {
    ManagerFixture f;
    LogFileManager m(f.params);
    m.createActiveFile(f / "a.log");
    ASSERT_TRUE(m.writeMessage("hello").success);
    // The record is still in the writer's buffer, so a reader sees an empty file until a flush.
    EXPECT_EQ(testsupport::readFile(f / "a.log"), "");
    EXPECT_TRUE(m.writeMessage("").success);  // a flush request
    EXPECT_EQ(testsupport::readFile(f / "a.log"), "hello");

    // A rename never takes the name of a file that is there, and keeps the open descriptor.
    testsupport::writeFile(f / "kept.log", "kept");
    // The result is an errno value, with 0 for success, and a failed rename leaves the manager's
    // path unchanged.
    EXPECT_EQ(m.renameFile(f / "kept.log"), EEXIST);
    EXPECT_EQ(testsupport::readFile(f / "kept.log"), "kept");
    EXPECT_EQ(m.getPath(), f / "a.log");
    EXPECT_EQ(m.renameFile(f / "b.log"), 0);
    // This write follows the rename and must land in the renamed file, behind the text written
    // under the old name.
    ASSERT_TRUE(m.writeMessage(" world").success);
    EXPECT_TRUE(m.close());
    EXPECT_EQ(testsupport::readFile(f / "b.log"), "hello world");
    // 5 characters of hello and 6 of the second record. The size remains available after closing.
    EXPECT_EQ(m.getSize(), 11u);
    EXPECT_EQ(m.renameFile(f / "missing/c.log"), ENOENT);
    EXPECT_EQ(m.getPath(), f / "b.log");
    // A name that is too long throws instead of returning an errno value.
    EXPECT_THROW(m.renameFile(f.boardPathOfLength(128)), LogFilePathTooLongException);

    // Finished: deinitialize removes the file and answers false.
    EXPECT_FALSE(m.deinitialize());
    EXPECT_FALSE(fs::exists(f / "b.log"));
    EXPECT_FALSE(m.isInitialized());
    EXPECT_EQ(m.getPath(), fs::path());

    LogFileManager open(f.params);
    open.createActiveFile(f / "open.log");
    // Here the file was still open, so the answer is true. It is removed in both cases.
    EXPECT_TRUE(open.deinitialize());
    EXPECT_FALSE(fs::exists(f / "open.log"));
}

TEST(LogFileManager, ManagedFilesAndTimes) {
    ManagerFixture f;
    testsupport::writeFile(f / "found.log", "12345");
    const EngineTime::duration second = seconds(1);
    const EngineTime created = EngineTime(seconds(1700000000));
    const EngineTime written = created + 600 * second;
    ::timeval tv[2];
    // Engine time counts nanoseconds, so dividing by 1000 gives the microseconds the conversion
    // expects.
    convertMicrosToTimeval(created.time_since_epoch().count() / 1000, tv[0]);
    convertMicrosToTimeval(written.time_since_epoch().count() / 1000, tv[1]);
    // utimes takes the access time first and the modification time second. The manager reads the
    // creation time from the former and the last write from the latter.
    ASSERT_EQ(::utimes((f / "found.log").c_str(), tv), 0);

    LogFileManager m(f.params);
    m.manageFile(f / "found.log");
    // A file taken over by manageFile counts as finished from the start: it has a size and times,
    // but accepts no records.
    EXPECT_EQ(m.isDone(), std::make_pair(true, false));
    EXPECT_EQ(m.getSize(), 5u);
    EXPECT_EQ(m.getEntityCreationTime(), created);
    EXPECT_EQ(m.getEntityLastWriteTime(), written);
    EXPECT_EQ(m.writeMessage("x").error, make_error_code(LogFileWriterError::IsDoneAlready));

    const EngineTime later = written + 3600 * second + microseconds(250);
    // The second argument goes to the modification time on disk only, so afterwards the file and
    // the manager give different last-write times.
    m.setCreationTimes(created + second, later);
    EXPECT_EQ(m.getEntityCreationTime(), created + second);
    EXPECT_EQ(m.getEntityLastWriteTime(), written);  // the stored last-write time stays
    struct stat st {};
    ASSERT_EQ(::stat((f / "found.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, duration_cast<seconds>(later.time_since_epoch()).count());
    // The 250 microseconds added above are 250000 nanoseconds, which shows that fractions of a
    // second reach the file.
    EXPECT_EQ(st.st_mtim.tv_nsec, 250000);

    LogFileManager tooLong(f.params);
    EXPECT_THROW(tooLong.manageFile(f.boardPathOfLength(128)), std::runtime_error);

    timeval t{};
    convertMicrosToTimeval(3000001, t);
    // 3000001 microseconds split into 3 whole seconds and 1 microsecond.
    EXPECT_EQ(t.tv_sec, 3);
    EXPECT_EQ(t.tv_usec, 1);
}

// The writer thread writes records while another thread closes the file: every record is
// either whole in the file or refused, and the file holds them in order.
TEST(LogFileManager, CloseFromAnotherThreadWhileWriting) {
    ManagerFixture f;
    for (int round = 0; round < 20; ++round) {
        LogFileManager m(f.params);
        const std::string path = f / ("race" + std::to_string(round) + ".log");
        m.createActiveFile(path);
        std::atomic<bool> started{false};
        // Only the writer thread changes this string, and the main thread reads it after join, so
        // it needs no lock.
        std::string expected;
        std::thread writer([&] {
            for (int i = 0; i < 2000; ++i) {
                // The running number makes a lost, repeated or misplaced record show up in the
                // comparison, and the closing bracket shows a cut one.
                const std::string record = "<" + std::to_string(i) + std::string(97, 'r') + ">";
                // Set before the write, so that the close can fall into the very first record.
                started = true;
                const WriteResult r = m.writeMessage(record);
                if (!r.success) {
                    // The only accepted reason for a refusal is that the file is done. An error
                    // from writing to a closed descriptor would fail here.
                    EXPECT_EQ(r.error, make_error_code(LogFileWriterError::IsDoneAlready));
                    break;
                }
                expected += record;
            }
        });
        while (!started) std::this_thread::yield();
        // The delay grows from 0 to 950 microseconds over the 20 rounds, so the close meets the
        // writer at different points.
        std::this_thread::sleep_for(microseconds(50 * round));
        m.close();
        writer.join();
        EXPECT_EQ(testsupport::readFile(path), expected);
    }
}
