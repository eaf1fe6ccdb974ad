/*
 * Tests the buffered log writer, mostly against an in-memory file system that records the size of
 * each write and can run out of space, and then against real files. Messages collect in a buffer
 * and go to disk in multiples of 4096 bytes; the remainder waits for a flush, a close or the
 * destructor. The disk-full tests compare the bytes reported as taken with what is on the disk
 * after a later flush, so a lost or doubled byte shows. The real-file tests cover permissions,
 * group, the register of open files, non-regular files at the path and sizes beyond 32 bits. The
 * program also replaces umask with a counting version, so that a test can prove that opening a
 * file leaves the mask alone.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <Poco/Logger.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "util/OpenFiles.h"
#include "zekLoggerSubsystem/LogFileWriter.h"

using namespace zeklog;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Atomic because threads other than the test's own may call umask.
std::atomic<int> g_umaskCalls{0};
}  // namespace

// Every change of the process's mask in this program is counted: it is the mask of every thread's
// files at once.
extern "C" mode_t umask(mode_t mask) noexcept {
    g_umaskCalls.fetch_add(1);
    using Real = mode_t (*)(mode_t);
    // This definition takes the place of the C library's, so the real function has to be looked up
    // as the next one in link order; calling umask by name here would recurse.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "umask"));
    return real(mask);
}

namespace {

// Records every write and sync; writes past a byte budget fail with ENOSPC.
struct RecordingFileSystem {
    std::vector<std::size_t> writes;
    std::string content;
    int syncs = 0;
    int gathered = 0;
    // Tests change this between calls to fill the disk and to make room again; the writer sees it
    // at once because it works on this same object.
    long budget = -1;  // bytes the disk still takes; -1 unlimited
    int closeResult = 0;
    bool present = false;

    int open(const std::string&, int, unsigned) { return 7; }
    long write(int, const void* data, std::size_t n) {
        // All or nothing, unlike writev below: with 4095 bytes left, a 4096-byte write takes none
        // and leaves the budget as it was.
        if (budget >= 0 && static_cast<long>(n) > budget) {
            errno = ENOSPC;
            return -1;
        }
        if (budget >= 0) budget -= static_cast<long>(n);
        writes.push_back(n);
        content.append(static_cast<const char*>(data), n);
        return static_cast<long>(n);
    }
    // Takes what the budget allows, as a file system near full does; nothing left is ENOSPC.
    long writev(int, const struct iovec* parts, int count) {
        std::size_t n = 0;
        for (int i = 0; i < count; ++i) n += parts[i].iov_len;
        // Only an exhausted budget is an error. With 1000 left, a larger batch first returns 1000
        // as a short write, and the writer meets ENOSPC when it tries the rest.
        if (budget == 0 && n > 0) {
            errno = ENOSPC;
            return -1;
        }
        if (budget >= 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(budget));
        if (budget >= 0) budget -= static_cast<long>(n);
        writes.push_back(n);
        // A short write may end inside a part, so the bytes are copied part by part until the
        // count taken is used up.
        std::size_t left = n;
        for (int i = 0; i < count && left > 0; ++i) {
            const std::size_t take = std::min(left, parts[i].iov_len);
            content.append(static_cast<const char*>(parts[i].iov_base), take);
            left -= take;
        }
        ++gathered;
        return static_cast<long>(n);
    }
    // The comma expression counts the call and still returns 0 for success.
    int fdatasync(int) { return ++syncs, 0; }
    int close(int) {
        if (closeResult != 0) errno = EIO;
        return closeResult;
    }
    int fileSize(int, std::uint64_t& size) { return size = 0, 0; }
    int fchown(int, int) { return 0; }
    int markOwner(int, const std::string&, std::uint64_t) { return 0; }
    long linkCount(int) { return 1; }
    bool exists(const std::string&) { return present; }
    int createDirectories(const std::string&, unsigned, std::string&) { return 1; }
};

std::string writerBytes(std::size_t n, char seed) {
    std::string s(n, '\0');
    // The period of 251 does not divide 4096: each chunk starts 80 steps further into the pattern
    // than the one before, so swapped or repeated chunks change the content.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 251);
    return s;
}

// writer comes last because it uses params and fsys: it is built after them and destroyed before
// them, while its destructor can still flush into fsys. The group id has to be set before the
// open, which fails without one.
struct WriterFixture {
    WriterFixture() : params("w"), writer(Poco::Logger::get("LogFileWriterTest"), params, fsys) {
        params.groupId = static_cast<int>(::getgid());
        EXPECT_TRUE(writer.open("/x/f").success);
    }
    LoggerParamsBase params;
    RecordingFileSystem fsys;
    LogFileWriter<RecordingFileSystem> writer;
};

}  // namespace

// Each row gives the bytes already buffered, the size of the next message, the writes it causes
// and what stays buffered. For 100 and 20000 the total is 20100: four chunks make 16384 and 3716
// remain. A buffer filled exactly, as by 4095 and 1, is written at once.
TEST(LogFileWriter, ChunkingTable) {
    const struct {
        std::size_t before;
        std::size_t n;
        std::vector<std::size_t> writes;
        std::uint32_t buffered;
    } cases[] = {
        {0, 0, {}, 0},
        {0, 4095, {}, 4095},
        {4095, 1, {4096}, 0},
        {0, 8192, {4096, 4096}, 0},
        {0, 8193, {4096, 4096}, 1},
        {4000, 5000, {4096, 4096}, 808},
        {100, 20000, {4096, 4096, 4096, 4096}, 3716},
        {100, 12000, {4096, 4096}, 3908},
    };
    for (const auto& c : cases) {
        WriterFixture f;
        const std::string first = writerBytes(c.before, 'a');
        const std::string second = writerBytes(c.n, 'k');
        ASSERT_TRUE(f.writer.writeMessage(first).success);
        f.fsys.writes.clear();
        const auto r = f.writer.writeMessage(second);
        EXPECT_TRUE(r.success);
        // The count is of bytes accepted, whether written or still buffered.
        EXPECT_EQ(r.bytes, c.n);
        EXPECT_EQ(f.fsys.writes, c.writes) << c.before << "+" << c.n;
        EXPECT_EQ(f.writer.buffered(), c.buffered) << c.before << "+" << c.n;
        ASSERT_TRUE(f.writer.close().success);
        EXPECT_EQ(f.fsys.content, first + second);
        EXPECT_EQ(f.writer.fileSize(), c.before + c.n);
    }
}

TEST(LogFileWriter, DiskFullDuringDirectWriteKeepsTakenBytesAndWritesNoneTwice) {
    WriterFixture f;
    // Room for two chunks of 4096; the third write fails.
    f.fsys.budget = 8192;
    const std::string data = writerBytes(20480, 'z');
    const auto r = f.writer.writeMessage(data);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, make_error_code(LogFileWriterError::DiskFull));
    // Of 20480 bytes, 8192 reached the disk and 8192 stay in the buffer. The last 4096 were not
    // taken, so they are missing from the content after the flush too.
    EXPECT_EQ(r.bytes, 8192u + 8192u);
    EXPECT_EQ(f.writer.buffered(), 8192u);
    f.fsys.budget = -1;
    EXPECT_TRUE(f.writer.flushBuffer().success);
    EXPECT_EQ(f.fsys.content, data.substr(0, r.bytes));
}

TEST(LogFileWriter, DiskFullWhileFlushingChunksDropsOnlyWrittenBytes) {
    WriterFixture f;
    f.fsys.budget = 4096;
    const std::string data = writerBytes(8192, 'q');
    const auto r = f.writer.writeMessage(data);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, make_error_code(LogFileWriterError::DiskFull));
    // The first chunk was written and has left the buffer; the second stays, so the later flush
    // completes the data without repeating anything.
    EXPECT_EQ(f.writer.buffered(), 4096u);
    f.fsys.budget = -1;
    EXPECT_TRUE(f.writer.flushBuffer().success);
    EXPECT_EQ(f.fsys.content, data);
}

// One call passes several records and the whole chunks go out together. For 100 buffered bytes and
// records of 5000, 3000, 9000 and 17 the total is 17117: one write of 16384, and 733 stay. In the
// last row the first write carries 256 records of 100 bytes, and the second brings the sum to
// 28672, seven chunks, so only the sum is a multiple of 4096.
TEST(LogFileWriter, GatheredRecordsGoOutInWholeChunksWithOneWriteABatch) {
    const struct {
        std::size_t before;
        std::vector<std::size_t> records;
        std::vector<std::size_t> writes;
        std::uint32_t buffered;
    } cases[] = {
        {0, {10, 20, 30}, {}, 60},
        {4000, {50, 46}, {4096}, 0},
        {4000, {50, 47}, {4096}, 1},
        {7000, {100}, {}, 3004},
        {100, {5000, 3000, 9000, 17}, {16384}, 733},
        {0, {40000}, {36864}, 3136},
        {8191, {1, 8192, 0, 3}, {12288}, 3},
        // More records than one gathered write takes.
        {0, std::vector<std::size_t>(300, 100), {25600, 3072}, 1328},
    };
    for (const auto& c : cases) {
        WriterFixture f;
        const std::string first = writerBytes(c.before, 'a');
        ASSERT_TRUE(f.writer.writeMessage(first).success);
        // Filling the buffer may itself have written a chunk, as 7000 bytes do, and that write is
        // not part of the expected list.
        f.fsys.writes.clear();
        std::vector<std::string> records;
        std::string all = first;
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            records.push_back(writerBytes(c.records[i], static_cast<char>('c' + i % 50)));
            all += records.back();
        }
        // The views are made only after the last push_back: a growing vector moves its strings,
        // and views taken earlier could point at freed memory.
        const std::vector<std::string_view> views(records.begin(), records.end());
        const auto r = f.writer.writeGathered(views.data(), views.size());
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.bytes, all.size() - c.before);
        EXPECT_EQ(f.fsys.writes, c.writes) << c.before;
        EXPECT_EQ(f.writer.buffered(), c.buffered) << c.before;
        // While the file is open, its size leaves out the bytes still in the buffer.
        EXPECT_EQ(f.writer.fileSize(), all.size() - c.buffered);
        ASSERT_TRUE(f.writer.close().success);
        EXPECT_EQ(f.fsys.content, all);
    }
}

TEST(LogFileWriter, DiskFullInAGatheredWriteKeepsTakenBytesAndWritesNoneTwice) {
    // Budgets that end inside the buffer's bytes, inside a record and on a record's end.
    for (const long budget : {0L, 1000L, 6000L, 9000L, 12288L}) {
        WriterFixture f;
        const std::string first = writerBytes(3000, 'a');
        ASSERT_TRUE(f.writer.writeMessage(first).success);
        f.fsys.budget = budget;
        const std::string one = writerBytes(6000, 'm');
        const std::string two = writerBytes(9288, 'n');
        const std::string_view views[] = {one, two};
        const auto r = f.writer.writeGathered(views, 2);
        EXPECT_FALSE(r.success) << budget;
        EXPECT_EQ(r.error, make_error_code(LogFileWriterError::DiskFull)) << budget;
        // The short write uses the whole budget before the next attempt fails, so the disk holds
        // exactly that many bytes.
        EXPECT_EQ(f.fsys.content.size(), static_cast<std::size_t>(budget));
        // What was taken is on the disk or in the buffer, once: written after room is made.
        f.fsys.budget = -1;
        EXPECT_TRUE(f.writer.flushBuffer().success);
        // r.bytes counts only the new records, so the 3000 bytes accepted earlier are added to
        // find where the content has to end.
        EXPECT_EQ(f.fsys.content, (first + one + two).substr(0, first.size() + r.bytes)) << budget;
    }
}

TEST(LogFileWriter, StateErrors) {
    LoggerParamsBase params("w");
    RecordingFileSystem fsys;
    LogFileWriter<RecordingFileSystem> writer(Poco::Logger::get("LogFileWriterTest"), params, fsys);
    EXPECT_EQ(writer.writeMessage("x").error, make_error_code(LogFileWriterError::NotInitialized));
    EXPECT_EQ(writer.close().error, make_error_code(LogFileWriterError::NotInitialized));
    EXPECT_EQ(writer.flushBuffer().error, make_error_code(LogFileWriterError::NotInitialized));
    // The empty path is reported first, although the group is missing as well.
    EXPECT_EQ(writer.open("").error, make_error_code(LogFileWriterError::InvalidPath));
    // No group configured is an error, not "leave the group as it is".
    EXPECT_EQ(writer.open("/x/f").error, make_error_code(LogFileWriterError::GroupError));
    EXPECT_FALSE(writer.isOpen());
    // Set after the writer was built and still effective, so the writer reads the parameters at
    // each open.
    params.groupId = static_cast<int>(::getgid());
    fsys.present = true;
    EXPECT_EQ(writer.create("/x/f").error, make_error_code(LogFileWriterError::FileAlreadyExists));
    ASSERT_TRUE(writer.open("/x/f").success);
    EXPECT_EQ(writer.open("/x/g").error, make_error_code(LogFileWriterError::FileAlreadyOpen));
    EXPECT_TRUE(writer.writeMessage("abc").success);
    // Writing a message does not sync by itself.
    EXPECT_EQ(fsys.syncs, 0);
    fsys.closeResult = -1;
    EXPECT_FALSE(writer.close().success);
    // A failed close still leaves the writer closed, with the buffer already written out, so the
    // same object can be opened again.
    EXPECT_FALSE(writer.isOpen());
    EXPECT_EQ(fsys.content, "abc");
    fsys.closeResult = 0;
    EXPECT_TRUE(writer.open("/x/f").success);
    EXPECT_TRUE(writer.flushBuffer().success);  // empty buffer: only a sync
    // The one write is the "abc" from the close above.
    EXPECT_EQ(fsys.writes.size(), 1u);
}

TEST(LogFileWriter, CategoryTexts) {
    const auto& cat = LogFileWriter_category::instance();
    EXPECT_STREQ(cat.name(), "LogFileWriter");
    EXPECT_EQ(cat.message(1), "DiskFull");
    EXPECT_EQ(cat.message(18), "IsDoneAlready");
    // 18 is the last value with a text of its own; a number beyond it gets the fallback.
    EXPECT_EQ(cat.message(19), "Unknown Error");
    // Error categories compare by address, so this holds only if error codes use the same single
    // instance.
    EXPECT_EQ(make_error_code(LogFileWriterError::SyncError).category(), cat);
}

TEST(LogFileWriter, RealFilesPermissionsGroupAndMissingDirectories) {
    testsupport::TempDir dir{"writer"};
    LoggerParamsBase params("w");
    params.groupId = static_cast<int>(::getgid());
    params.filePermissions = fs::perms(0640);
    RealFileSystem rfs;
    {
        LogFileWriter<RealFileSystem> writer(Poco::Logger::get("LogFileWriterTest"), params, rfs);
        // Neither a nor b exists yet, so the open has to create both.
        const std::string path = dir / "a/b/log.sbf";
        ASSERT_TRUE(writer.open(path).success);
        EXPECT_TRUE(writer.writeMessage(writerBytes(5000, 'a')).success);
        // One chunk is on disk; the other 904 bytes stay in the buffer until the writer goes out
        // of scope.
        EXPECT_EQ(fs::file_size(path), 4096u);
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0640));
        EXPECT_EQ(writer.create(path).error, make_error_code(LogFileWriterError::FileAlreadyOpen));
        // The destructor flushes what is left.
    }
    EXPECT_EQ(fs::file_size(dir / "a/b/log.sbf"), 5000u);

    LogFileWriter<RealFileSystem> again(Poco::Logger::get("LogFileWriterTest"), params, rfs);
    EXPECT_EQ(again.create(dir / "a/b/log.sbf").error, make_error_code(LogFileWriterError::FileAlreadyExists));
    // A directory at the path counts as an existing file too.
    EXPECT_EQ(again.create(dir / "a").error, make_error_code(LogFileWriterError::FileAlreadyExists));
    ASSERT_TRUE(again.open(dir / "a/b/log.sbf").success);
    // An existing file is continued, so its present length is the starting size.
    EXPECT_EQ(again.fileSize(), 5000u);
    EXPECT_TRUE(again.close().success);

    params.groupId = -1;
    EXPECT_EQ(again.open(dir / "c.sbf").error, make_error_code(LogFileWriterError::GroupError));
    // The group is applied after the file has been created, so a refused open leaves an empty file
    // behind.
    EXPECT_TRUE(fs::exists(dir / "c.sbf"));
    EXPECT_EQ(fs::file_size(dir / "c.sbf"), 0u);
    EXPECT_FALSE(again.isOpen());
}

// A logger's new file takes its configured mode on its own descriptor, whatever the process's mask,
// and the mask (every other thread's files go by it meanwhile) is never changed for it.
TEST(LogFileWriter, AFreshFileTakesItsModeAndTheProcessMaskStays) {
    testsupport::TempDir dir{"writer"};
    LoggerParamsBase params("w");
    params.groupId = static_cast<int>(::getgid());
    params.filePermissions = fs::perms(0640);
    // Under this mask a mode given only to open would shrink from 0640 to 0400, so the check at
    // the end passes only if the mode is set explicitly.
    const mode_t previous = ::umask(0277);
    // Read after the test's own umask call, which is counted as well; for the same reason the
    // comparison comes before the mask is restored.
    const int calls = g_umaskCalls.load();
    RealFileSystem rfs;
    {
        LogFileWriter<RealFileSystem> writer(Poco::Logger::get("LogFileWriterTest"), params, rfs);
        ASSERT_TRUE(writer.open(dir / "fresh.log").success);
        EXPECT_TRUE(writer.close().success);
    }
    EXPECT_EQ(g_umaskCalls.load(), calls) << "the open changed the process's mask";
    ::umask(previous);
    EXPECT_EQ(fs::status(dir / "fresh.log").permissions() & fs::perms::all, fs::perms(0640));
}

// While a writer has its file open, the file counts as the receiver's own (a file transfer leaves
// it alone, by any of its names); closed, on every path, it no longer does.
TEST(LogFileWriter, AnOpenFileCountsAsTheReceiversOwn) {
    testsupport::TempDir dir{"writer"};
    LoggerParamsBase params("w");
    params.groupId = static_cast<int>(::getgid());
    RealFileSystem rfs;
    const std::string path = dir / "held.log";
    // Looks the file up by its stat data, not by its path, and is false when the file does not
    // exist.
    const auto held = [&] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && util::OpenFiles::instance().holds(st);
    };
    {
        LogFileWriter<RealFileSystem> writer(Poco::Logger::get("LogFileWriterTest"), params, rfs);
        ASSERT_TRUE(writer.open(path).success);
        EXPECT_TRUE(held());
        EXPECT_TRUE(writer.close().success);
        EXPECT_FALSE(held());
        // Opened again so that this time the destructor does the closing.
        ASSERT_TRUE(writer.open(path).success);
        EXPECT_TRUE(held());
    }
    EXPECT_FALSE(held()) << "closed by the destructor";
    params.groupId = -1;
    LogFileWriter<RealFileSystem> refused(Poco::Logger::get("LogFileWriterTest"), params, rfs);
    EXPECT_FALSE(refused.open(path).success);
    EXPECT_FALSE(held()) << "closed by a failed open";
}

namespace {

// A log past 2 and 4 GiB (a sparse file, so it takes no room): the board's 32-bit build must open,
// size and append to it with 64-bit offsets.
// A logger's file is appended to only when it is a regular file of its own name: a FIFO or a link
// there (a name planted where the next file of the day goes) is set aside with a line in the
// logger's log and a fresh file made; the open never waits and never writes through.
TEST(LogFileWriter, WhatStandsAtTheFilesNameIsSetAsideNotWaitedOnOrFollowed) {
    // Each kind gets its own folder, so the .damaged file of one run cannot stand in for that of
    // the other.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a FIFO");
        testsupport::TempDir dir{"writer"};
        LoggerParamsBase params("w");
        params.groupId = static_cast<int>(::getgid());
        RealFileSystem rfs;
        const std::string path = dir / "SBF_20260101r000.sbf";
        const std::string outside = dir / "outside.txt";
        testsupport::writeFile(outside, "kept\n");
        if (link) {
            fs::create_symlink(outside, path);
        } else {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        testsupport::LogCapture lines("LogFileWriterTest");
        LogFileWriter<RealFileSystem> writer(Poco::Logger::get("LogFileWriterTest"), params, rfs);
        // Opening a FIFO for writing can block until a reader appears, so the open runs on its own
        // thread and a hang becomes a failure after 30 seconds.
        auto opened = std::async(std::launch::async, [&] { return writer.open(path).success; });
        if (opened.wait_for(30s) == std::future_status::timeout) {
            ADD_FAILURE() << "the open waited";
            // A reader releases the blocked open. Without it get() would wait forever, and so
            // would the destructor of a future returned by std::async.
            const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            opened.get();
            ::close(reader);
            continue;
        }
        ASSERT_TRUE(opened.get());
        ASSERT_TRUE(writer.writeMessage("data").success);
        ASSERT_TRUE(writer.close().success);
        EXPECT_EQ(testsupport::readFile(outside), "kept\n");
        EXPECT_EQ(testsupport::readFile(path), "data");
        // symlink_status looks at the entry itself, so the renamed link is found without following
        // it to its target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(path + ".damaged")));
        EXPECT_NE(lines.all().find(path + " is no regular file: set aside as " + path + ".damaged"),
                  std::string::npos)
            << lines.all();
    }
}

TEST(LogFileWriter, FilesPastFourGibibytesAreSizedAndAppended) {
    testsupport::TempDir dir{"writer-large"};
    const std::string path = dir / "large.sbf";
    // 5368709243 bytes; cut to 32 bits this would read 1073741947, so a narrow size or offset
    // shows in the checks below.
    constexpr std::uint64_t kLarge = (5ULL << 30) + 123;
    { std::ofstream(path).put('x'); }
    std::error_code ec;
    // Extending the one-byte file leaves a hole, which takes no disk blocks on file systems that
    // support sparse files.
    fs::resize_file(path, kLarge, ec);
    ASSERT_FALSE(ec) << ec.message();
    LoggerParamsBase params("w");
    params.groupId = static_cast<int>(::getgid());
    params.filePermissions = fs::perms(0600);
    RealFileSystem rfs;
    LogFileWriter<RealFileSystem> writer(Poco::Logger::get("LogFileWriterTest"), params, rfs);
    ASSERT_TRUE(writer.open(path).success);
    EXPECT_EQ(writer.fileSize(), kLarge);
    const std::string record = writerBytes(5000, 'b');
    EXPECT_TRUE(writer.writeMessage(record).success);
    EXPECT_TRUE(writer.close().success);
    // Checked after the close, because 904 of the 5000 bytes are buffered until then.
    EXPECT_EQ(fs::file_size(path), kLarge + 5000);
    std::ifstream in(path, std::ios::binary);
    // Reading from the old end shows that the record was appended there and not at a wrapped
    // offset.
    in.seekg(static_cast<std::streamoff>(kLarge));
    std::string tail(5000, '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    EXPECT_EQ(in.gcount(), 5000);
    EXPECT_EQ(tail, record);
}

}  // namespace
