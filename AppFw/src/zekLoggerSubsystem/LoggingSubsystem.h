#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "framework/BrandelSubsystem.h"

namespace zeklog {

// Data loggers of receiver messages, SBF, RTCM, CMR and IMU streams.
class LoggingSubsystem : public BrandelSubsystem {
public:
    LoggingSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    // Stops every data logger at once and closes its file; used on the way out of the process.
    static void EmergencyStopAllLogging();

    // Base folder of the data loggers' files.
    static std::string _zekLoggerBaseDir;

    // The file operations of the TOLK verbs. No receiver-message logger runs yet, so these work
    // on the files below the base folder alone.
    // Removes a file or folder named relative to the base folder (never following a link): 0,
    // 26 when the name leaves the folder or the removal fails, 37 when nothing has that name.
    static int removeLogFile(const std::string& name);
    // Remove every file below the base folder (folders and links to elsewhere are kept or
    // unlinked, never followed).
    static void clearUserLogFiles();
    static void clearAllLogFiles();
    // The logger is chosen by the last character of id ("a" or "b"): 14 at the file limit when
    // old files may not be removed, else 27 (no logger of that id runs).
    static int CreateLogFile(const std::string& id, const std::string& name);
    // Loggers re-read their configuration; 0 while none runs.
    static int updateLoggersUsingMessageSet(const std::string& set);
    static int updateZekLoggers();
    // The limit of files below the base folder (8000), asked by the log file engine before each
    // new file. cannotCreateNewFile: the limit is reached and old files may not be removed.
    bool cannotCreateNewFile();
    bool isMaxFilesCount() const;
    // The files above the limit.
    std::uint64_t countToRemove() const;
    // Regular files below the base folder, at most 10 folder levels deep.
    static std::size_t countLogFiles();

    // The base folder under the root folder, "~" and variables expanded; empty when no base
    // folder is configured (never the root folder itself).
    static std::string baseDir();

    // The TOLK-controlled message loggers ("a", "b", ... in order). None is created yet.
    int GetNumZekLoggers() const;
    // The file the logger of id (chosen by its last character) writes now; empty when it has
    // none or no logger has that id.
    static std::string getCurrentFullLogFilePath(const std::string& id);
    // The same from the logger's own folder onward ("a/F"), or the bare file name.
    static std::string getCurrentLogFileName(const std::string& id);

    struct FileSystemSpace {
        std::uint64_t capacity = 0;
        std::uint64_t free = 0;
        std::uint64_t available = 0;
    };
    // Of the file system holding the base folder; all zero when that folder does not exist.
    static FileSystemSpace getZekFileSystemSpace();

    // Stands in for the message loggers until they exist: their number and each one's active
    // file (by index).
    static void setZekLoggersForTesting(int count, std::function<std::string(int)> activeFile);

private:
    static std::atomic<bool> s_anyLoggerInitialised;
};

}  // namespace zeklog
