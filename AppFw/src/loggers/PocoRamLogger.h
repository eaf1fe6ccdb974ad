#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Message.h>

// A log channel that keeps the newest messages in a fixed ring buffer in memory and writes them to
// a text file only when flushed. Storing a message allocates nothing.
//
// Buffer entries (host byte order, memory only): magic 0x12345678 (4), text length (4), offset of
// the next header (4, 0 = continue at 0), priority (4), time in ns since 1970 (8), text. Entries
// start at multiples of 8; the header at the write position is always an empty header.
class PocoRamLogger : public Poco::Channel {
  public:
    static constexpr std::uint32_t kMagic = 0x12345678;
    static constexpr std::uint32_t kHeaderSize = 24;
    static constexpr std::uint32_t kMinCapacity = 2 * kHeaderSize;

    PocoRamLogger(const std::string& path, unsigned capacity, unsigned fileCount);

    void log(const Poco::Message& msg) override;
    // Writes the stored entries to the file (rotating older files first) and empties the buffer.
    void flush();
    void rotateFiles();
    bool canFitEntry(unsigned length);
    void makeSpace(unsigned length);
    static std::string priorityToString(int priority);

    struct Header {
        std::uint32_t magic;
        std::uint32_t length;
        std::uint32_t next;
        std::int32_t priority;
        std::int64_t timeNs;
    };
    // A copy of the header at a buffer offset; an all-zero header (and a report on standard error)
    // for an offset whose header would not fit in the buffer.
    Header getEntryAtPosition(std::uint32_t position) const;

    const std::string& path() const { return _path; }
    unsigned capacity() const { return _capacity; }
    unsigned fileCount() const { return _fileCount; }
    // Messages too large for the whole buffer, which are not stored.
    std::uint64_t dropped() const;

    static Poco::AutoPtr<PocoRamLogger> getCreatePocoRamLoggerInstance(const std::string& name,
                                                                       const std::string& path,
                                                                       unsigned capacity, unsigned fileCount);
    static Poco::AutoPtr<PocoRamLogger> getPocoRamLoggerInstance(const std::string& name);
    static bool hasLogger(const std::string& name);
    static void removeLogger(const std::string& name);
    static std::size_t getLoggerCount();
    static void flushAll();

  protected:
    ~PocoRamLogger() override;

  private:
    Header readHeader(std::uint32_t position) const;
    void writeHeader(std::uint32_t position, const Header& header);
    bool positionValid(std::uint32_t position) const;
    static std::uint32_t need(std::uint32_t length);
    bool roomWithoutEviction(std::uint32_t need);

    std::string _path;
    std::uint32_t _capacity;
    std::uint32_t _fileCount;
    std::vector<unsigned char> _buffer;
    mutable std::mutex _mutex;
    std::uint32_t _writePos = 0;
    std::uint32_t _readPos = 0;
    bool _full = false;
    std::uint64_t _dropped = 0;

    static std::map<std::string, Poco::AutoPtr<PocoRamLogger>> s_loggers;
    static std::mutex s_loggersMutex;
};
