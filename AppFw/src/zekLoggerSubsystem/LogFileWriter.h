/*
 * Collects log records in a fixed buffer and appends them to one file, going through a file system
 * type given as template parameter; RealFileSystem supplies the real system calls. open() prepares
 * the folder, the descriptor, the group and the owner mark before any byte is accepted.
 * writeMessage() and writeGathered() then hand whole chunks to the kernel and leave a tail in the
 * buffer, while flushBuffer() writes that tail and syncs. Outcomes travel in a WriteResult whose
 * byte count matters on failure too. A step that fails after the descriptor is obtained in open()
 * closes it again, whereas a failed write leaves the file open and the unwritten buffer in place.
 */
#pragma once

#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <Poco/Logger.h>

#include "zekLoggerSubsystem/LoggerParams.h"

namespace zeklog {

// The numeric values index the text table in LogFileWriter_category::message(), so a new value
// needs its text at the same position there. None must stay 0, because an error_code with value 0
// tests as no error.
enum class LogFileWriterError {
    None = 0,
    DiskFull,
    ReachedScCountLimit,
    ReachedTimeSpanLimit,
    ReachedMaxCountLimit,
    ReachedMaxSizeLimit,
    IOError,
    NotInitialized,
    AlreadyInitialized,
    GroupError,
    FileOpenError,
    FileAlreadyExists,
    FileAlreadyOpen,
    PartialWrite,
    SystemError,
    DirectoryCreationFailed,
    InvalidPath,
    SyncError,
    IsDoneAlready,
};

}  // namespace zeklog

namespace std {
// Lets an enum value convert implicitly to std::error_code. The conversion finds make_error_code()
// by argument lookup, so that function has to stay in the enum's own namespace.
template <>
struct is_error_code_enum<zeklog::LogFileWriterError> : true_type {};
}  // namespace std

namespace zeklog {

// Gives the writer's own codes a category apart from the errno values, so that code 6 here and
// errno 6 are never equal.
class LogFileWriter_category : public std::error_category {
  public:
    const char* name() const noexcept override;
    std::string message(int code) const override;
    // Error categories compare by address, so codes have to be built with this one object; a
    // second instance would make equal codes differ.
    static const LogFileWriter_category& instance();
};

std::error_code make_error_code(LogFileWriterError error);

// Errors come from two categories: the writer's own enum for cases it classifies, and the system
// category for raw errno values. A caller that looks for one condition may have to test both: a
// full disk during a write is DiskFull, but ENOSPC from opening the file arrives as an errno
// value.
struct WriteResult {
    bool success = true;
    // For writeMessage() and writeGathered() this counts the caller's bytes taken over, whether
    // they reached the file or the buffer, and it holds on failure as well. The caller must resend
    // only what lies beyond it. For flushBuffer() it counts bytes written to the file.
    std::uint32_t bytes = 0;
    std::error_code error{0, std::system_category()};

    static WriteResult ok(std::uint32_t n = 0) { return {true, n, std::error_code(0, std::system_category())}; }
    static WriteResult fail(LogFileWriterError e, std::uint32_t n = 0) { return {false, n, make_error_code(e)}; }
    static WriteResult failErrno(int err, std::uint32_t n = 0) { return {false, n, std::error_code(err, std::system_category())}; }
};

// The operating-system calls of the writer. The slow-disk delays (microseconds per write and per
// sync, 0 by default) let benchmarks and tests see what a slow card does to the producers.
struct RealFileSystem {
    // Of the flags only O_CREAT is looked at; the file is opened for appending whatever else is
    // passed. Returns the descriptor, or a negative value with errno kept across the bookkeeping
    // of the set-aside line.
    int open(const std::string& path, int flags, unsigned mode);
    long write(int fd, const void* data, std::size_t n);
    long writev(int fd, const struct iovec* parts, int count);
    // The call is counted before it is made, so a sync that fails is in syncCount() too.
    int fdatasync(int fd);
    // Goes through the same registry that opened the file, so that the registry learns of the
    // close; a plain ::close() would leave its entry behind.
    int close(int fd);
    // Returns 0, or -1 with errno, in which case size is left as it was.
    int fileSize(int fd, std::uint64_t& size);
    // Passes -1 as the user, which leaves the file's owner unchanged and sets the group alone.
    int fchown(int fd, int gid);
    // Marks the open file as the logger's own, with its place in the logger's order (0, or -1
    // with errno).
    int markOwner(int fd, const std::string& loggerName, std::uint64_t sequence);
    // The open file's link count (0: removed while open), -1 with errno on a failure.
    long linkCount(int fd);
    // Looks at the name itself without following a link, so a dangling link counts as existing. A
    // status that cannot be read gives false.
    bool exists(const std::string& path);
    // The folder with `mode` (and the missing ones above it): 1 there, 0 nothing made, -1 error
    // (errno set, text in error).
    int createDirectories(const std::string& dir, unsigned mode, std::string& error);

    // What the last open found at its name and set aside (a line to log), and forgets it.
    std::string takeSetAside() { return std::move(_setAside); }

    // The delays are process-wide atomics shared by all instances. Each is slept before the system
    // call, and 0 skips the sleep.
    static void setSlowDisk(unsigned writeDelayUs, unsigned syncDelayUs);
    // fdatasync calls of the process so far (benchmarks).
    static std::uint64_t syncCount();

  private:
    // createDirectories() replaces this text and open() appends to it after "; ". The folder
    // therefore has to be made before the file is opened, and the text taken after both, to get
    // the two findings in one line.
    std::string _setAside;
};

// Appends a logger's bytes to one file in page-sized writes. Not thread-safe: the owner
// serialises every call.
template <typename FileSystem>
class LogFileWriter {
  public:
    // Must be a multiple of kChunk: writeMessage() fills the buffer to the brim, flushes whole
    // chunks and then copies to the front, which relies on a full buffer flushing to exactly
    // nothing.
    static constexpr std::uint32_t kBufferSize = 8192;
    // Also the threshold at which buffered bytes start to go out; with less than this in the
    // buffer, a small record costs no system call.
    static constexpr std::uint32_t kChunk = 4096;
    // Pieces of one gathered write (the kernel takes up to IOV_MAX, 1024): room for an epoch of
    // receiver messages.
    static constexpr int kMaxParts = 256;

    // Keeps references, so the logger, the parameters and the file system must outlive the writer.
    // The parameters are read during open(), so a changed group, mode or sequence number applies
    // from the next open.
    LogFileWriter(Poco::Logger& logger, const LoggerParamsBase& params, FileSystem& fileSystem)
        : _logger(logger), _params(params), _fs(fileSystem) {
        if (_logger.trace()) _logger.trace("LogFileWriter initialized");
    }
    LogFileWriter(const LogFileWriter&) = delete;
    LogFileWriter& operator=(const LogFileWriter&) = delete;

    ~LogFileWriter() {
        if (_fd < 0) return;
        // The flush stands first in the condition so that it runs even when warnings are switched
        // off. A destructor has no result to return, so the log is the one place where lost bytes
        // show.
        if (!flushBuffer().success && _logger.warning()) {
            _logger.warning(fmt::format("Error during buffer flush in destructor for: {}", _path));
        }
        if (!syncToDisk().success && _logger.warning()) {
            _logger.warning(fmt::format("Error syncing file in destructor for: {}", _path));
        }
        _fs.close(_fd);
        _fd = -1;
        if (_logger.debug()) _logger.debug(fmt::format("Closed file: {}", _path));
    }

    bool isOpen() const { return _fd >= 0; }
    // The open file was removed (its last link went); false while it is linked or not open.
    bool isUnlinked() { return _fd >= 0 && _fs.linkCount(_fd) == 0; }
    const std::string& path() const { return _path; }
    // Size found at open plus the bytes written since. Bytes still in the buffer are not in it;
    // add buffered() for the size the file will have after a flush.
    std::uint64_t fileSize() const { return _fileSize; }
    std::uint32_t buffered() const { return _used; }

    // Opens or creates the file for appending and readies it in a fixed order: folder, descriptor,
    // size, group, owner mark. Every failure past the descriptor goes through handleError(), which
    // closes it, so the writer is either fully open or not open at all.
    WriteResult open(const std::string& path) {
        // Returns without handleError(), since that would close the file that is already in use.
        if (_fd >= 0) return WriteResult::fail(LogFileWriterError::FileAlreadyOpen);
        if (path.empty()) {
            handleError("Empty path provided");
            return WriteResult::fail(LogFileWriterError::InvalidPath);
        }
        const std::string parent = std::filesystem::path(path).parent_path().string();
        // A bare file name has an empty parent and needs no folder.
        if (!parent.empty()) {
            std::string text;
            const int made = _fs.createDirectories(
                parent, static_cast<unsigned>(_params.directoryPermissions) & 07777u, text);
            if (made == 0) {
                handleError(fmt::format("Failed to create directories for {}", path));
                return WriteResult::fail(LogFileWriterError::DirectoryCreationFailed);
            }
            if (made < 0) {
                // Saved before handleError(), whose logging may overwrite errno.
                const int err = errno;
                handleError(fmt::format("Failed to create directories for {}: {}", path, text));
                return WriteResult::failErrno(err);
            }
        }
        // Cuts off the set-id and sticky bits, which the folder mode above keeps: 02750 stays
        // 02750 for a folder but becomes 0750 for a file.
        const unsigned mode = static_cast<unsigned>(_params.filePermissions) & 0777u;
        const int fd = _fs.open(path, O_WRONLY | O_CREAT | O_APPEND, mode);
        // The method is optional, so a substitute file system without it still compiles. The line
        // is logged before the result is tested, so that what was moved aside is reported even
        // when the open failed.
        if constexpr (requires { _fs.takeSetAside(); }) {
            if (const std::string line = _fs.takeSetAside(); !line.empty()) {
                _logger.error(line);
            }
        }
        if (fd < 0) {
            const int err = errno;
            handleError(fmt::format("Failed to open file {}: {}", path, std::strerror(err)));
            return WriteResult::failErrno(err);
        }
        _fd = fd;
        // An existing file is continued, so counting has to start from its present size and not
        // from 0.
        std::uint64_t size = 0;
        if (_fs.fileSize(_fd, size) != 0) {
            const int err = errno;
            handleError(fmt::format("Failed to get file size for {}: {}", path, std::strerror(err)));
            return WriteResult::failErrno(err);
        }
        _fileSize = size;
        // A negative group id means none was resolved. It is refused here with EINVAL, because
        // fchown() would take -1 as "leave the group alone" and succeed.
        if (_params.groupId < 0 || _fs.fchown(_fd, _params.groupId) != 0) {
            const int err = _params.groupId < 0 ? EINVAL : errno;
            handleError(fmt::format("Failed to set group ownership: {}", std::strerror(err)));
            return WriteResult::fail(LogFileWriterError::GroupError);
        }
        // Before any byte: a file the logger cannot mark as its own would never be its to remove.
        if (_fs.markOwner(_fd, _params.name, _params.fileSequence) != 0) {
            const int err = errno;
            handleError(fmt::format("Failed to mark the file as the logger's own: {}", std::strerror(err)));
            return WriteResult::fail(LogFileWriterError::GroupError);
        }
        // Set after the last step that can fail, so after a failed open the path is still that of
        // the previous file, or empty.
        _path = path;
        if (_logger.debug()) _logger.debug(fmt::format("Opened file: {} with initial size: {}", _path, _fileSize));
        return WriteResult::ok();
    }

    // Refuses a name that is already taken, where open() would append to it. An empty path skips
    // the test and is rejected by open() as InvalidPath.
    WriteResult create(const std::string& path) {
        if (_fd >= 0) return WriteResult::fail(LogFileWriterError::FileAlreadyOpen);
        if (!path.empty() && _fs.exists(path)) {
            handleError(fmt::format("File already exists: {}", path));
            return WriteResult::fail(LogFileWriterError::FileAlreadyExists);
        }
        return open(path);
    }

    // Takes one record through the buffer. With 8000 bytes buffered and 500 coming, 192 fill the
    // buffer, both chunks go out and the other 308 start the buffer anew. Nothing is synced here;
    // that takes flushBuffer() or syncToDisk().
    WriteResult writeMessage(std::string_view data) {
        if (_fd < 0) {
            _logger.error(fmt::format("LogFileWriter::writeMessage(): Attempt to write to uninitialized file: {}", _path));
            return WriteResult::fail(LogFileWriterError::NotInitialized);
        }
        const auto n = static_cast<std::uint32_t>(data.size());
        // Bypassing the buffer is possible only while it is empty, or the new bytes would overtake
        // the buffered ones. A record of 10000 bytes goes out as two chunks and leaves 1808
        // buffered.
        if (_used == 0 && n > kBufferSize) return writeInOptimalChunks(data);
        const std::uint32_t room = kBufferSize - _used;
        if (n <= room) {
            std::memcpy(_buffer + _used, data.data(), n);
            _used += n;
            if (_used >= kChunk) {
                const auto r = flushOptimalChunks();
                // Reports all n bytes as taken, because the record is already in the buffer in
                // full. Sending it again would duplicate it.
                if (!r.success) return {false, n, r.error};
            }
            return WriteResult::ok(n);
        }
        std::memcpy(_buffer + _used, data.data(), room);
        _used = kBufferSize;
        const auto r = flushOptimalChunks();
        // Just the part that filled the buffer was taken; the rest of the record is still the
        // caller's.
        if (!r.success) return {false, room, r.error};
        const std::string_view rest = data.substr(room);
        // The remainder is buffered even when it exceeds a chunk, so up to a full buffer can wait
        // here for the next write or flush.
        if (rest.size() <= kBufferSize) {
            std::memcpy(_buffer, rest.data(), rest.size());
            _used = static_cast<std::uint32_t>(rest.size());
            return WriteResult::ok(n);
        }
        const auto w = writeInOptimalChunks(rest);
        if (!w.success) return {false, room + w.bytes, w.error};
        return WriteResult::ok(n);
    }

    // Takes several records as writeMessage takes them joined, in one pass: the whole chunks go
    // to the file in gathered writes straight from the buffer and the records, the tail (less
    // than a chunk) stays buffered. A batch of records thus costs one system call, not one per
    // chunk or per record, and the file still grows by whole chunks only.
    WriteResult writeGathered(const std::string_view* parts, std::size_t count) {
        if (_fd < 0) {
            _logger.error(fmt::format("LogFileWriter::writeMessage(): Attempt to write to uninitialized file: {}", _path));
            return WriteResult::fail(LogFileWriterError::NotInitialized);
        }
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < count; ++i) total += parts[i].size();
        const std::uint64_t all = _used + total;
        // Less than a chunk in all, so the bytes fit the buffer and no system call is made.
        if (all < kChunk) {
            for (std::size_t i = 0; i < count; ++i) {
                std::memcpy(_buffer + _used, parts[i].data(), parts[i].size());
                _used += static_cast<std::uint32_t>(parts[i].size());
            }
            return WriteResult::ok(static_cast<std::uint32_t>(total));
        }
        // With 1000 bytes buffered and records of 3000 and 5000, all is 9000 and target 8192. One
        // call takes 1000, 3000 and 4192 bytes, and the last 808 are buffered.
        const std::uint64_t target = all - all % kChunk;
        // Bytes of the joined stream (buffer, then the records) written so far.
        std::uint64_t done = 0;
        std::error_code error;
        while (done < target) {
            // Rebuilt on each round from the start of the stream, so a short write in the middle
            // of a record, or more pieces than fit, is handled by going round again with a larger
            // done.
            struct iovec iov[kMaxParts];
            int n = 0;
            std::uint64_t at = 0;  // stream offset of the part looked at
            std::uint64_t want = 0;
            // If a short write stopped at 1500 with 1000 bytes in the buffer, the buffer yields no
            // piece and the first record, at offset 1000, is entered 500 bytes in. Parts already
            // written and empty records use up no slot.
            const auto add = [&](const char* data, std::uint64_t size) {
                // The piece of [at, at + size) that lies in [done, target).
                const std::uint64_t from = std::max(at, done);
                const std::uint64_t to = std::min(at + size, target);
                if (from < to && n < kMaxParts) {
                    iov[n].iov_base = const_cast<char*>(data + (from - at));
                    iov[n].iov_len = static_cast<std::size_t>(to - from);
                    want += to - from;
                    ++n;
                }
                at += size;
            };
            add(_buffer, _used);
            for (std::size_t i = 0; i < count && n < kMaxParts && at < target; ++i) add(parts[i].data(), parts[i].size());
            const long got = _fs.writev(_fd, iov, n);
            if (got <= 0) {
                error = chunkWriteError(got, "writeGathered");
                // An empty error means an interrupted call: done is unchanged, so the same pieces
                // are offered again.
                if (!error) continue;
                break;
            }
            if (_logger.debug()) {
                _logger.debug(fmt::format("LogFileWriter::writeGathered(): Wrote {} of {} bytes to {}", got, want, _path));
            }
            done += static_cast<std::uint64_t>(got);
            _fileSize += static_cast<std::uint64_t>(got);
        }
        // What is left of the stream goes into the buffer: the buffer's own unwritten bytes first,
        // then as much of the records as fits (all of it after a full write: less than a chunk).
        const std::uint32_t fromBuffer = static_cast<std::uint32_t>(std::min<std::uint64_t>(done, _used));
        drop(fromBuffer);
        // From here taken counts bytes of the records alone, without those that came from the
        // buffer. It grows as the tail is copied and becomes the result.
        std::uint64_t taken = done > fromBuffer ? done - fromBuffer : 0;
        std::uint64_t at = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t size = parts[i].size();
            if (at + size > taken) {
                const std::uint64_t skip = taken > at ? taken - at : 0;
                const std::uint64_t copy = std::min<std::uint64_t>(size - skip, kBufferSize - _used);
                std::memcpy(_buffer + _used, parts[i].data() + skip, static_cast<std::size_t>(copy));
                _used += static_cast<std::uint32_t>(copy);
                taken += copy;
                // The buffer is full, which can happen after a failed write. Stopping here keeps
                // the stream without gaps: the caller still holds everything after taken.
                if (copy < size - skip) break;
            }
            at += size;
        }
        if (error) return {false, static_cast<std::uint32_t>(taken), error};
        return WriteResult::ok(static_cast<std::uint32_t>(taken));
    }

    // Writes out everything buffered, whole chunk or not, and syncs. It is what makes earlier
    // writes durable, since the chunk writes do not sync.
    WriteResult flushBuffer() {
        if (_fd < 0) return WriteResult::fail(LogFileWriterError::NotInitialized);
        // Chunks written earlier may still be unsynced, so an empty buffer does not make the call
        // a no-op.
        if (_used == 0) {
            const auto s = syncToDisk();
            if (!s.success) logSyncFailure(s);
            return s;
        }
        std::uint32_t written = 0;
        // Removes what did get written before reporting, so that the next flush continues after it
        // and does not write it twice.
        const auto failAfter = [&](std::error_code error) {
            drop(written);
            _fileSize += written;
            return WriteResult{false, written, error};
        };
        while (written < _used) {
            const std::uint32_t want = _used - written;
            if (_logger.debug()) {
                _logger.debug(fmt::format("LogFileWriter::flushBuffer(): Writing {} bytes to {}", want, _path));
            }
            const long got = _fs.write(_fd, _buffer + written, want);
            if (got < 0) {
                const int err = errno;
                if (err == EINTR) {
                    if (_logger.debug()) _logger.debug("LogFileWriter::flushBuffer(): Write interrupted, retrying");
                    continue;
                }
                if (err == ENOSPC) {
                    if (_logger.debug()) {
                        _logger.debug(fmt::format("LogFileWriter::flushBuffer(): Disk full while writing to {}", _path));
                    }
                    return failAfter(make_error_code(LogFileWriterError::DiskFull));
                }
                _logger.error(fmt::format("LogFileWriter::flushBuffer(): Write failed for {}: {}", _path, std::strerror(err)));
                return failAfter(std::error_code(err, std::system_category()));
            }
            // Trying again after a write that took nothing could loop for ever, so it counts as a
            // full disk. If the sync fails as well, its error is reported instead.
            if (got == 0) {
                _logger.warning(fmt::format("LogFileWriter::flushBuffer(): Zero bytes written to {}", _path));
                const auto s = syncToDisk();
                if (!s.success) {
                    logSyncFailure(s);
                    return failAfter(s.error);
                }
                return failAfter(make_error_code(LogFileWriterError::DiskFull));
            }
            if (static_cast<std::uint32_t>(got) < want && _logger.trace()) {
                _logger.trace(fmt::format("LogFileWriter::flushBuffer(): Partial write to {}: {} of {} bytes", _path, got, want));
            }
            written += static_cast<std::uint32_t>(got);
        }
        _fileSize += written;
        _used = 0;
        const auto s = syncToDisk();
        // The bytes have been written and the buffer is already empty, so this failure concerns
        // durability and leaves nothing to resend.
        if (!s.success) {
            logSyncFailure(s);
            return {false, written, s.error};
        }
        return WriteResult::ok(written);
    }

    // The cause stays in the log: the caller gets SyncError, not the errno value.
    WriteResult syncToDisk() {
        if (_fd < 0) return WriteResult::fail(LogFileWriterError::NotInitialized);
        if (_fs.fdatasync(_fd) != 0) {
            _logger.error(fmt::format("LogFileWriter::syncToDisk(): Failed to sync {} to disk: {}", _path, std::strerror(errno)));
            return WriteResult::fail(LogFileWriterError::SyncError);
        }
        return WriteResult::ok();
    }

    // Gives the descriptor up whatever fails on the way. Bytes that could not be flushed are
    // discarded, and the result reflects only the closing call itself; earlier failures are just
    // logged.
    WriteResult close() {
        if (_fd < 0) return WriteResult::fail(LogFileWriterError::NotInitialized);
        if (!flushBuffer().success) _logger.warning(fmt::format("Error flushing buffer while closing file: {}", _path));
        // Needed when the flush failed partway: it then returned without syncing the bytes it had
        // managed to write.
        if (!syncToDisk().success) _logger.warning(fmt::format("Error syncing file while closing: {}", _path));
        const int rc = _fs.close(_fd);
        const int err = errno;
        _fd = -1;
        _used = 0;
        if (rc != 0) {
            _logger.error(fmt::format("Error closing file {}: {}", _path, std::strerror(err)));
            return WriteResult::failErrno(err);
        }
        if (_logger.debug()) _logger.debug(fmt::format("Closed file: {}", _path));
        return WriteResult::ok();
    }

    // Writes data in whole chunks straight from the caller's memory; the tail is buffered.
    WriteResult writeInOptimalChunks(std::string_view data) {
        std::uint32_t taken = 0;
        while (data.size() - taken >= kChunk) {
            const long got = _fs.write(_fd, data.data() + taken, kChunk);
            if (got < 0) {
                const int err = errno;
                if (err == EINTR) {
                    if (_logger.debug()) _logger.debug("LogFileWriter::writeInOptimalChunks(): Write interrupted, retrying");
                    continue;
                }
                if (err == ENOSPC) {
                    if (_logger.debug()) {
                        _logger.debug(fmt::format("LogFileWriter::writeInOptimalChunks(): Disk full while writing to {}", _path));
                    }
                    // On a full disk the buffer takes as much as it can hold. With 20000 bytes, an
                    // empty buffer and a first write that fails, 8192 are kept and reported as
                    // taken, and 11808 remain with the caller. Other errors buffer nothing.
                    const auto copy = std::min<std::size_t>(data.size() - taken, kBufferSize - _used);
                    std::memcpy(_buffer + _used, data.data() + taken, copy);
                    _used += static_cast<std::uint32_t>(copy);
                    taken += static_cast<std::uint32_t>(copy);
                    return WriteResult::fail(LogFileWriterError::DiskFull, taken);
                }
                _logger.error(fmt::format("LogFileWriter::writeInOptimalChunks(): Write failed for {}: {}", _path, std::strerror(err)));
                return WriteResult::failErrno(err, taken);
            }
            _fileSize += static_cast<std::uint64_t>(got);
            taken += static_cast<std::uint32_t>(got);
            // A short write ends the call and the rest is not buffered; the caller goes on from
            // taken. A write of zero bytes ends up here as well.
            if (static_cast<std::uint32_t>(got) < kChunk) return WriteResult::fail(LogFileWriterError::PartialWrite, taken);
        }
        const auto tail = static_cast<std::uint32_t>(data.size() - taken);
        std::memcpy(_buffer + _used, data.data() + taken, tail);
        _used += tail;
        taken += tail;
        return WriteResult::ok(taken);
    }

    // Writes the whole chunks at the front of the buffer.
    WriteResult flushOptimalChunks() {
        if (_used < kChunk) return WriteResult::ok();
        // With 5000 bytes buffered this is 4096, and the 904 left over move to the front.
        const std::uint32_t target = _used - _used % kChunk;
        std::uint32_t written = 0;
        std::error_code error;
        while (written < target) {
            if (_logger.debug()) {
                _logger.debug(fmt::format("LogFileWriter::flushOptimalChunks(): Writing {} bytes to {}", kChunk, _path));
            }
            // Falls below a chunk only after a short write, and then keeps the write within the
            // filled part of the buffer.
            const std::uint32_t want = std::min(kChunk, _used - written);
            const long got = _fs.write(_fd, _buffer + written, want);
            if (got <= 0) {
                error = chunkWriteError(got, "flushOptimalChunks");
                if (!error) continue;
                break;
            }
            written += static_cast<std::uint32_t>(got);
            _fileSize += static_cast<std::uint64_t>(got);
        }
        // Done on errors too, because bytes already in the file must leave the buffer or they
        // would be written a second time.
        drop(written);
        if (error) return {false, written, error};
        return WriteResult::ok(written);
    }

  private:
    // The error of a chunk write that returned `got` (0 or less, errno set for less); none for
    // an interrupted one, which the caller repeats. A write that takes nothing would loop for
    // ever: the device is full.
    std::error_code chunkWriteError(long got, const char* where) {
        if (got == 0) return make_error_code(LogFileWriterError::DiskFull);
        const int err = errno;
        if (err == EINTR) {
            if (_logger.debug()) _logger.debug(fmt::format("LogFileWriter::{}(): Write interrupted, retrying", where));
            return {};
        }
        if (err == ENOSPC) {
            if (_logger.debug()) {
                _logger.debug(fmt::format("LogFileWriter::{}(): Disk full while writing to {}", where, _path));
            }
            return make_error_code(LogFileWriterError::DiskFull);
        }
        _logger.error(fmt::format("LogFileWriter::{}(): Write failed for {}: {}", where, _path, std::strerror(err)));
        return {err, std::system_category()};
    }

    // The ranges may overlap, hence memmove. n must not exceed _used, or the unsigned subtraction
    // wraps around.
    void drop(std::uint32_t n) {
        std::memmove(_buffer, _buffer + n, _used - n);
        _used -= n;
    }
    void logSyncFailure(const WriteResult& s) {
        _logger.error(fmt::format("LogFileWriter::flushBuffer(): Sync failed for {}: {}", _path, s.error.message()));
    }
    // Serves the opening steps, where a half-prepared file must not stay open. Write errors do not
    // come here, since closing would strand the buffered bytes.
    void handleError(const std::string& message) {
        if (_fd >= 0) {
            _fs.close(_fd);
            _fd = -1;
        }
        _logger.error(message);
    }

    // Only the first _used bytes have meaning; they are the stream's next bytes in order, and
    // _used never exceeds kBufferSize.
    alignas(64) char _buffer[kBufferSize];
    std::uint32_t _used = 0;
    int _fd = -1;
    std::string _path;
    std::uint64_t _fileSize = 0;
    Poco::Logger& _logger;
    const LoggerParamsBase& _params;
    FileSystem& _fs;
};

}  // namespace zeklog

