#pragma once

#include <sys/time.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include "zekLoggerSubsystem/EntityIF.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/LogFileWriter.h"
#include "zekLoggerSubsystem/LoggerParams.h"

namespace zeklog {

class LogFileException : public std::runtime_error {
  public:
    template <typename T>
    explicit LogFileException(const T& what) : std::runtime_error(streamedText(what)) {}
};

class LogFilePathTooLongException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

void convertMicrosToTimeval(std::int64_t micros, timeval& tv);

// One log file of one logger: the file being written, or a finished one found on disk.
// Every operation holds the manager's own lock, the innermost one: the watcher thread and
// command threads close the file while the writer thread writes into it under other locks.
class LogFileManager : public EntityIF {
  public:
    // Longest path the manager keeps, counted on the board (without the root folder).
    static constexpr std::size_t kMaxPath = 127;

    explicit LogFileManager(LoggerParamsBase& parameters);
    ~LogFileManager() override;
    LogFileManager(const LogFileManager&) = delete;
    LogFileManager& operator=(const LogFileManager&) = delete;

    // Unique name of a new file made at t: directory, log path and template joined; it must
    // lie below the logger's directory.
    static std::string createFilename(TimePoint t, LoggerParamsBase& parameters);

    void createActiveFilename(const std::string& name);
    void create();
    void manageFile(const std::string& path);
    void updateLastFileAccessTime();
    void print(const char* label);

    WriteResult writeMessage(std::string_view data) override;
    WriteResult writeMessages(const std::string_view* records, std::size_t count) override;
    WriteResult initialize() override;
    bool deinitialize() override;
    std::uint64_t getSize() const override;
    std::uint32_t bufferedBytes() const override;
    bool isOpen() const override;
    bool removedWhileOpen() const override;
    std::filesystem::path getPath() const override;
    void createActiveFile(const std::string& name) override;
    std::pair<bool, bool> isDone() override;
    TimePoint getEntityCreationTime() const override;
    TimePoint getEntityLastWriteTime() const override;
    void setCreationTimes(TimePoint creation, TimePoint lastWrite) override;
    bool isInitialized() const override;
    bool close() override;
    bool isCustomFilename() const override;
    int renameFile(const std::string& path) override;
    TimePoint getRotationPoint() override;
    void updateRotationPoint() override;

  private:
    // False (with the critical line) for a finished file; throws when no file is open.
    bool takesWrites() const;
    void setRotationPoint();
    // Reads the file's status into times, span and size; the errno value on failure.
    int readStatus(bool setTimes);
    // Times, span and size of a file just opened or found; zeros and a message on failure.
    void readStartStatus(const std::string& operation);
    void closeWriter(const char* priority);
    std::string givenPath(const std::string& name) const;

    RealFileSystem _fs;
    std::uint32_t _timeSpan = 0;
    std::int64_t _creationTime = 0;
    std::int64_t _lastWriteTime = 0;
    std::string _path;
    bool _done = false;
    bool _initialized = false;
    LoggerParamsBase& _params;
    Poco::Logger& _logger;
    mutable std::recursive_mutex _mutex;
    mutable LogFileWriter<RealFileSystem> _writer;
    std::int64_t _rotationPoint = 0;
    std::uint64_t _size = 0;
    bool _customFilename = false;
};

}  // namespace zeklog
