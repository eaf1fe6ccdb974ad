/*
 * Stores log messages in a ring buffer per logger and turns them into text only when flushed. log
 * makes room by moving _readPos past the oldest entries, writes at _writePos and leaves an empty
 * header after the new entry. flush follows the next offsets from _readPos to _writePos, rotates
 * the older files, writes the text and resets the buffer. Each logger's _mutex guards its buffer
 * and positions, while s_loggersMutex guards the shared map of loggers; code that needs both takes
 * the map's first. The private helpers, makeSpace and rotateFiles take no lock themselves.
 */
#include "loggers/PocoRamLogger.h"

#include <time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "platform/AppendFile.h"
#include "platform/Folder.h"

namespace {

// Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays 16.
std::uint32_t align8(std::uint32_t value) {
    return (value + 7u) & ~7u;
}

// Wall-clock time, which can jump when the system clock is set; the order of entries comes from
// their links, not from these times.
std::int64_t nowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

// Holds one reference to each registered logger, which keeps it alive until removeLogger even if
// nobody else uses it.
std::map<std::string, Poco::AutoPtr<PocoRamLogger>> PocoRamLogger::s_loggers;
std::mutex PocoRamLogger::s_loggersMutex;

// The smallest capacity, 48 bytes, holds one entry without text and the empty header after it. The
// header written at 0 gives the first log call the valid empty header it looks for.
PocoRamLogger::PocoRamLogger(const std::string& path, unsigned capacity, unsigned fileCount)
    : _path(getAbsolutePath(path)), _capacity(capacity), _fileCount(fileCount) {
    if (capacity < kMinCapacity) {
        throw std::runtime_error("Buffer size too small");
    }
    _buffer.assign(capacity, 0);
    writeHeader(0, Header{kMagic, 0, 0, 8, 0});
}

// Writes out what is still stored when the last reference goes.
PocoRamLogger::~PocoRamLogger() {
    try {
        flush();
    } catch (...) {
        // Nothing may escape a destructor; the buffer is lost with the process anyway.
    }
}

// Copies field by field, so the buffer layout depends neither on struct padding nor on alignment.
// The caller must make sure that position + 24 lies within the buffer; writeHeader relies on the
// same.
PocoRamLogger::Header PocoRamLogger::readHeader(std::uint32_t position) const {
    Header h{};
    const unsigned char* p = _buffer.data() + position;
    std::memcpy(&h.magic, p, 4);
    std::memcpy(&h.length, p + 4, 4);
    std::memcpy(&h.next, p + 8, 4);
    std::memcpy(&h.priority, p + 12, 4);
    std::memcpy(&h.timeNs, p + 16, 8);
    return h;
}

void PocoRamLogger::writeHeader(std::uint32_t position, const Header& h) {
    unsigned char* p = _buffer.data() + position;
    std::memcpy(p, &h.magic, 4);
    std::memcpy(p + 4, &h.length, 4);
    std::memcpy(p + 8, &h.next, 4);
    std::memcpy(p + 12, &h.priority, 4);
    std::memcpy(p + 16, &h.timeNs, 8);
}

// The sum is taken in 64 bits: in 32 bits, position 0xFFFFFFF0 plus 24 would wrap to 8 and pass.
bool PocoRamLogger::positionValid(std::uint32_t position) const {
    if (static_cast<std::uint64_t>(position) + kHeaderSize > _capacity) {
        std::cerr << "Error: Invalid buffer position access attempt at " << position << "\n";
        return false;
    }
    return true;
}

// Only the bounds are checked, so an offset inside a message yields bytes of its text as header
// fields; magic helps to tell them apart.
PocoRamLogger::Header PocoRamLogger::getEntryAtPosition(std::uint32_t position) const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!positionValid(position)) {
        return Header{};
    }
    return readHeader(position);
}

// Space for the entry's header, its padded text and the empty header that follows. A text of 5
// bytes needs 8 + 48 = 56.
std::uint32_t PocoRamLogger::need(std::uint32_t length) {
    return align8(length) + 2 * kHeaderSize;
}

std::uint64_t PocoRamLogger::dropped() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _dropped;
}

// Tells whether n bytes are free without giving up an entry. It is not a pure query: when the tail
// is too short but the front has room, it moves _writePos to 0, where log then writes the new
// entry. With _writePos behind _readPos, the free space is just the gap between them, and n
// includes the trailing header so that the oldest entry stays whole.
bool PocoRamLogger::roomWithoutEviction(std::uint32_t n) {
    if (n > _capacity) {
        return false;
    }
    if (_writePos < _readPos) {
        return _readPos - _writePos >= n;
    }
    if (_capacity - _writePos >= n) {
        return true;
    }
    if (_readPos >= n) {
        // The stretch at the end is skipped; the empty header left there links on to 0.
        _writePos = 0;
        return true;
    }
    return false;
}

bool PocoRamLogger::canFitEntry(unsigned length) {
    std::lock_guard<std::mutex> lock(_mutex);
    return !_full && roomWithoutEviction(need(length));
}

// Drops the oldest entries until the new one fits, under the lock log already holds. With capacity
// 128 and texts of 5 bytes, three entries lie at 0, 32 and 64 and _writePos is 96. A fourth needs
// 56 but finds 32 at the end, so _readPos moves to 32, then 64; now the front has room and
// _writePos becomes 0. The links then run 64, 96, 0, 32.
void PocoRamLogger::makeSpace(unsigned length) {
    const std::uint32_t n = need(length);
    while (true) {
        if (!_full) {
            if (roomWithoutEviction(n)) {
                return;
            }
            // Nothing is left to drop; log then restarts at the front if the tail is too short.
            if (_readPos == _writePos) {
                return;
            }
        }
        if (!positionValid(_readPos)) {
            _readPos = _writePos;
            _full = false;
            return;
        }
        _readPos = readHeader(_readPos).next;
        _full = false;
    }
}

void PocoRamLogger::log(const Poco::Message& msg) {
    // Every message the logger lets through is kept: a RAM-routed logger writes nowhere else.
    const std::string& text = msg.getText();
    // The plain size is compared first, so that a length beyond 32 bits is rejected before the
    // cast could cut it down to a small number.
    if (text.size() > _capacity || need(static_cast<std::uint32_t>(text.size())) > _capacity) {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_dropped;
        return;
    }
    const auto length = static_cast<std::uint32_t>(text.size());
    std::lock_guard<std::mutex> lock(_mutex);
    makeSpace(length);
    // With capacity 128 and both positions at 96, a text of 56 bytes needs 104: neither the 32
    // bytes behind nor the 96 in front suffice, but the whole buffer does.
    if (_readPos == _writePos && !_full && static_cast<std::uint64_t>(_capacity) - _writePos < need(length)) {
        // Emptied, but the tail is too short for this entry: start again at the front.
        _readPos = 0;
        _writePos = 0;
    }
    // An empty header should already be here. If its magic is gone, the damage is reported and the
    // header rebuilt, and the message is still stored.
    Header h = readHeader(_writePos);
    if (h.magic != kMagic) {
        std::cerr << "Error: Invalid empty header at position " << _writePos << "\n";
        h = Header{kMagic, 0, 0, h.priority, h.timeNs};
    }
    h.length = length;
    const std::uint32_t end = align8(_writePos + kHeaderSize + length);
    std::uint32_t following = end;
    if (static_cast<std::uint64_t>(end) + kHeaderSize > _capacity) {
        following = 0;
    }
    h.next = following;
    h.priority = static_cast<std::int32_t>(msg.getPriority());
    h.timeNs = nowNs();
    writeHeader(_writePos, h);
    if (length != 0) {
        std::memcpy(_buffer.data() + _writePos + kHeaderSize, text.data(), length);
    }
    _writePos = following;
    // Marks the new end for flush and for the next log call. Priority and time keep whatever bytes
    // were there, which does no harm because flush prints nothing for a zero length.
    Header empty = readHeader(_writePos);
    empty.magic = kMagic;
    empty.length = 0;
    empty.next = 0;
    writeHeader(_writePos, empty);
    if (_writePos == _readPos) {
        _full = true;
    }
}

// A value outside 1 to 8, as a damaged header may hold, gives "Unknown" instead of an index
// outside the table.
std::string PocoRamLogger::priorityToString(int priority) {
    static const char* const names[] = {"Fatal",  "Critical", "Error", "Warning",
                                        "Notice", "Info",     "Debug", "Trace"};
    if (priority >= 1 && priority <= 8) {
        return names[priority - 1];
    }
    return "Unknown";
}

// Shifts the numbered files up by one to free the name of the current file. With _fileCount 3,
// number 3 is deleted, 2 becomes 3, 1 becomes 2 and the current file becomes 1. With 0 the current
// file stays in place. A failed step is reported and the remaining ones still run.
void PocoRamLogger::rotateFiles() {
    if (_fileCount == 0 || !Poco::File(_path).exists()) {
        return;
    }
    auto numbered = [this](std::uint32_t i) { return _path + "." + std::to_string(i) + ".log"; };
    try {
        Poco::File oldest(numbered(_fileCount));
        if (oldest.exists()) {
            oldest.remove();
        }
    } catch (const Poco::Exception& e) {
        std::cout << "Warning: Failed to delete oldest log file " << numbered(_fileCount) << ": "
                  << e.displayText() << "\n";
    }
    // Runs from the highest number down, so each target has been moved away before it is needed.
    // With _fileCount 1 the loop does not run.
    for (std::uint32_t i = _fileCount - 1; i >= 1; --i) {
        try {
            Poco::File from(numbered(i));
            if (from.exists()) {
                Poco::File to(numbered(i + 1));
                if (to.exists()) {
                    to.remove();
                }
                from.renameTo(numbered(i + 1));
            }
        } catch (const Poco::Exception& e) {
            std::cout << "Warning: Failed to rotate log file " << i << ": " << e.displayText() << "\n";
        }
    }
    try {
        // Normally gone by now; one left by a failed step above gives way to the current file.
        Poco::File first(numbered(1));
        if (first.exists()) {
            first.remove();
        }
        Poco::File(_path).renameTo(numbered(1));
    } catch (const Poco::Exception& e) {
        std::cout << "Error: Failed to rename current log file: " << e.displayText() << "\n";
    }
}

void PocoRamLogger::flush() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Equal positions mean empty unless _full is set. Returning here also skips the rotation, so
    // repeated flushes without new messages do not push older files out.
    if (_readPos == _writePos && !_full) {
        return;
    }
    if (const platform::MadeFolder folder = platform::makeFolder(platform::folderOf(_path), 0755);
        !folder.line.empty()) {
        std::cerr << folder.line << "\n";
    }
    rotateFiles();
    // Flushed at a stop too: a FIFO or a link at the name is set aside, never waited on (which would
    // hold the stop) nor written through.
    const platform::AppendFile file = platform::openAppendFile(_path, 0644);
    if (!file.line.empty()) {
        std::cerr << file.line << "\n";
    }
    // The buffer is left as it was, so a later flush can still write these entries.
    if (file.fd < 0) {
        std::cerr << "Error: Failed to open log file " << _path << "\n";
        return;
    }
    std::ostringstream out;
    std::uint32_t p = _readPos;
    int corrupt = 0;
    while (positionValid(p)) {
        const Header h = readHeader(p);
        if (h.magic != kMagic) {
            std::cerr << "Error: Invalid log entry header at position " << p << " (corrupted cookie value)\n";
            if (++corrupt > 3) {
                std::cerr << "Critical: Multiple invalid entries detected, possible buffer corruption\n";
                break;
            }
            // Steps over one header's size to the next multiple of 8, from 32 to 56 for instance,
            // in search of a valid header. The fourth bad header ends the walk.
            p = (p + 31) & ~7u;
            if (p >= _capacity) {
                break;
            }
            continue;
        }
        if (h.length > 0) {
            // The subtraction cannot wrap, since positionValid has shown that a whole header fits
            // at p.
            if (h.length > _capacity - kHeaderSize - p) {
                std::cerr << "Error: Invalid message length " << h.length << " at position " << p << "\n";
                break;
            }
            const std::time_t seconds = static_cast<std::time_t>(h.timeNs / 1000000000LL);
            std::tm local{};
            localtime_r(&seconds, &local);
            out << fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} [{}] ", local.tm_year + 1900,
                               local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                               (h.timeNs / 1000000) % 1000, priorityToString(h.priority));
            out.write(reinterpret_cast<const char*>(_buffer.data() + p + kHeaderSize), h.length);
            out << '\n';
        }
        // The empty header at _writePos ends the walk; following its next offset of 0 would start
        // again at the front.
        if (p == _writePos && !(_full && h.next != 0)) {
            break;
        }
        if (h.next >= _capacity) {
            std::cerr << "Error: Invalid next header offset " << h.next << " at position " << p << "\n";
            break;
        }
        p = h.next;
    }
    platform::writeAll(file.fd, std::move(out).str());
    ::close(file.fd);
    _readPos = 0;
    _writePos = 0;
    _full = false;
    // Old bytes may remain elsewhere in the buffer, but log needs a valid header only where it
    // writes next.
    writeHeader(0, Header{kMagic, 0, 0, 8, 0});
}

// Returns the logger already registered under the name, in which case path, capacity and fileCount
// are ignored. An empty path with the name "net" gives ~/log/ramlogs/net.log. If the constructor
// throws for a small capacity, nothing is registered.
Poco::AutoPtr<PocoRamLogger> PocoRamLogger::getCreatePocoRamLoggerInstance(const std::string& name,
                                                                           const std::string& path,
                                                                           unsigned capacity,
                                                                           unsigned fileCount) {
    std::lock_guard<std::mutex> lock(s_loggersMutex);
    auto it = s_loggers.find(name);
    if (it != s_loggers.end()) {
        return it->second;
    }
    const std::string file = path.empty() ? "~/log/ramlogs/" + name + ".log" : path;
    Poco::AutoPtr<PocoRamLogger> logger(new PocoRamLogger(file, capacity, fileCount));
    s_loggers.emplace(name, logger);
    return logger;
}

// Gives a null pointer for an unknown name and never creates a logger.
Poco::AutoPtr<PocoRamLogger> PocoRamLogger::getPocoRamLoggerInstance(const std::string& name) {
    std::lock_guard<std::mutex> lock(s_loggersMutex);
    auto it = s_loggers.find(name);
    return it == s_loggers.end() ? Poco::AutoPtr<PocoRamLogger>() : it->second;
}

bool PocoRamLogger::hasLogger(const std::string& name) {
    std::lock_guard<std::mutex> lock(s_loggersMutex);
    return s_loggers.count(name) != 0;
}

void PocoRamLogger::removeLogger(const std::string& name) {
    std::lock_guard<std::mutex> lock(s_loggersMutex);
    auto it = s_loggers.find(name);
    if (it == s_loggers.end()) {
        return;
    }
    // Flushed explicitly because another holder may keep the channel alive after the erase, which
    // would delay the destructor's flush.
    it->second->flush();
    s_loggers.erase(it);
}

std::size_t PocoRamLogger::getLoggerCount() {
    std::lock_guard<std::mutex> lock(s_loggersMutex);
    return s_loggers.size();
}

// Holds the map's lock during all the file writing, so lookups and registrations in other threads
// wait until it ends.
void PocoRamLogger::flushAll() {
    std::lock_guard<std::mutex> lock(s_loggersMutex);
    for (auto& [name, logger] : s_loggers) {
        logger->flush();
    }
}
