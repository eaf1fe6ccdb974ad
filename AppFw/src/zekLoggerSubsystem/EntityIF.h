#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "zekLoggerSubsystem/LogFileWriter.h"

namespace zeklog {

// One log file as the collection, the resource controller and the loggers see it.
class EntityIF {
  public:
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

    virtual ~EntityIF() = default;
    virtual WriteResult writeMessage(std::string_view data) = 0;
    // Several non-empty records as one: the result is that of writeMessage on them joined (bytes
    // taken of the whole). A file that can gather them writes them in one go.
    virtual WriteResult writeMessages(const std::string_view* records, std::size_t count) {
        std::uint32_t taken = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const WriteResult r = writeMessage(records[i]);
            taken += r.bytes;
            if (!r.success || r.bytes != records[i].size()) return {r.success, taken, r.error};
        }
        return WriteResult::ok(taken);
    }
    virtual WriteResult initialize() = 0;
    virtual bool deinitialize() = 0;
    virtual std::uint64_t getSize() const = 0;
    // Bytes taken but not yet on the disk.
    virtual std::uint32_t bufferedBytes() const { return 0; }
    virtual bool isOpen() const = 0;
    // The file is open and was removed meanwhile (its last link went): what is written goes nowhere.
    virtual bool removedWhileOpen() const { return false; }
    virtual std::filesystem::path getPath() const = 0;
    virtual void createActiveFile(const std::string& name) = 0;
    // (done, closed by this call)
    virtual std::pair<bool, bool> isDone() = 0;
    virtual TimePoint getEntityCreationTime() const = 0;
    virtual TimePoint getEntityLastWriteTime() const = 0;
    virtual void setCreationTimes(TimePoint creation, TimePoint lastWrite) = 0;
    virtual bool isInitialized() const = 0;
    virtual bool close() = 0;
    virtual bool isCustomFilename() const = 0;
    virtual int renameFile(const std::string& path) = 0;
    // On the logger's time scale.
    virtual TimePoint getRotationPoint() = 0;
    virtual void updateRotationPoint() = 0;
};

}  // namespace zeklog
