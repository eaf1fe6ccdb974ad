#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>

#include "framework/BrandelSubsystem.h"

class ConfigUtil;
class NotificationCacheSubsystem;
class TimeChangeNotifier;
class SysShutdownReasonNotification;
namespace Poco {
class Logger;
}

namespace zeklog {

class HollisFileDeletionMonitor;
class LoggerBase;
class ZekMessageLogger;
class ZekLoggerParams;
class LoggerParams;

// Handed to cleanupExistingFiles; carries nothing.
struct LogFileScavenger {};

// Stream names of the loggers' sections (their "message_stream").
struct LoggingConst {
    static constexpr const char* kZekMessageStream = "zek";
    static constexpr const char* kSbfMessageStream = "sbf";
    static constexpr const char* kBlackBoxMessageStream = "blkbox";
    static constexpr const char* kRtcmMessageStream = "rtcm";
    static constexpr const char* kRtcmCmrMessageStream = "rtcm_cmr";
    static constexpr const char* kImuMessageStream = "imu";
};

// Owns every data logger: the receiver-message loggers "a" and "b" that TOLK controls, and the
// internal stream loggers (raw SBF, black box, RTCM 3, corrections, IMU). Creates them from the
// sections zek_loggers.logger_<name>, starts them by the power-up policy, stops all logging on a
// shutdown or a signal, and carries the TOLK control operations.
//
// The TOLK callers reach the running instance through the static entry points; without one
// (before construction, after destruction) those answer as for a missing logger.
class LoggingSubsystem : public BrandelSubsystem {
  public:
    enum LoggerType { ZekLoggers = 0, InternalLoggers = 1 };
    enum FileSystemOperation : int { MountInternalFileSystem = 0, UnmountInternalFileSystem = 1 };
    using ZekVisitor = std::function<void(ZekMessageLogger&)>;
    using LoggerVisitor = std::function<void(LoggerBase&)>;

    LoggingSubsystem();
    ~LoggingSubsystem() override;
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void start() override;
    void stop() override;

    // Creates the internal loggers and enables those configured to run.
    void initialize();
    void createLoggers(LoggerType type);
    // Throws LoggerParamsException for a stream no logger class takes.
    void createLogger(const std::string& loggerName, const std::string& configPath, const std::string& streamType);
    void startZekLoggers();
    void createInternalLoggers();
    void enableInternalLoggers();
    // The record LED shows its delete pattern while files below the base folder are deleted.
    void establishDefaultHollisLedBehavior();
    HollisFileDeletionMonitor& fileDeletionMonitor() { return *_fileDeletionMonitor; }

    // Registry.
    int GetNumZekLoggers() const;
    std::unique_ptr<ZekMessageLogger>& getZekLogger(const std::string& id);
    const std::unique_ptr<ZekMessageLogger>& getZekLogger(const std::string& id) const;
    void visitZekLoggers(const ZekVisitor& fn, bool lock);
    void visitZekLoggersWithSuspend(const ZekVisitor& fn, bool lock);
    bool visitZekLoggersIsAnyTrue(const std::function<unsigned(ZekMessageLogger&)>& fn, bool lock);
    void visitInternalLoggers(const LoggerVisitor& fn, bool lock);
    void visitAllLoggers(const LoggerVisitor& fn, bool lock);

    // Status for the power button and the logging LED: any logger logging; 1 logging, 2 a logger
    // stopped by a full disk, else 0.
    bool isThereZekLoggerActivity();
    int getZekLoggingStatus();

    // System events.
    void onShutdown(const Poco::AutoPtr<SysShutdownReasonNotification>& notification);
    // Disables every logger and writes what each had accepted to its file.
    void StopAllLogging();
    static void EmergencyStopAllLogging();
    void onTimeSetCallback(std::chrono::nanoseconds jump);
    static std::string jumpText(std::chrono::nanoseconds jump);

    // The storage's format and last-check stamps: the creation time, moved with every jump of the
    // system time.
    std::chrono::system_clock::time_point formatTime() const;
    std::chrono::system_clock::time_point lastCheckTime() const;

    // File limit and storage space: the cap on the files below the user loggers' base folder
    // (`zek_loggers.user_folder_file_cap`, 8000 as shipped), which only the loggers writing there
    // are held to.
    static constexpr std::uint64_t kDefaultUserFolderFileCap = 8000;
    static std::uint64_t userFolderFileCap() { return _userFolderFileCap.load(); }
    // The folder lies in the user loggers' base folder (by its name or where its links lead).
    static bool inUserFolder(const std::filesystem::path& folder);
    // par.log.rot.rmold: the user loggers may remove their oldest files at the cap.
    bool removesOldFiles() const;
    std::uint64_t getZEKLoggerFileCount(int maxDepth) const;
    std::uint64_t countToRemove() const;
    bool isMaxFilesCount() const;
    bool cannotCreateNewFile();
    void analyzeAndAdjustInternalLoggersForAvailableDiskSpace();
    // Regular files below the base folder, at most 10 folder levels deep.
    static std::size_t countLogFiles();
    struct FileSystemSpace {
        std::uint64_t capacity = 0;
        std::uint64_t free = 0;
        std::uint64_t available = 0;
    };
    // Of the file system holding the base folder; all zero when that folder does not exist.
    static FileSystemSpace getZekFileSystemSpace();
    // The base folder under the root folder, "~" and variables expanded; empty when no base
    // folder is configured (never the root folder itself).
    static std::string baseDir();

    // Control operations of the TOLK commands, parameters and the power button (instance forms).
    int updateZekLoggersNow();
    int updateLoggersUsingMessageSetNow(const std::string& set);
    int AfrmForceRotate();
    int PowerButtonStartLogging();
    int DisableMessages();
    unsigned AfrmGetTotalRemaingCount();
    int AfrmSetRotMode(bool on);
    int AfrmSetRmold(bool on);
    int AfrmSetRotScPeriodSeconds(unsigned seconds);
    int AfrmSetRotScCount(unsigned count);
    int AfrmSetRotCount(const std::string& id, unsigned count);
    int AfrmSetScPeriodSeconds(const std::string& id, double seconds);
    int AfrmSetQuotaSize(const std::string& id, unsigned megabytes);
    int setImp(const std::string& id, bool on);
    int setPrefix(const std::string& id, const std::string& prefix);
    int setPath(const std::string& id, const std::string& path);
    int EnableMessages(const std::string& id);
    int EnableMessages(const std::string& id, unsigned periodMs, const std::string& set);
    int DisableMessages(const std::string& id);
    int CreateLogFileNow(const std::string& id, const std::string& fileName);
    int updateZekLogger(const std::string& id);
    int updateZekLogger(const std::string& id, const std::shared_ptr<ZekLoggerParams>& params);
    std::string currentFullLogFilePath(const std::string& id);
    std::string getCurrentMessageSet(const std::string& id) const;
    int getMessageLoggingPeriodmSec(const std::string& id);
    std::size_t getZekLoggerFileCount(const std::string& id);
    // What a receiver-message logger does now: switched on (started, by a command or at start-up)
    // and whether it records (not stopped for want of a file, room or at a limit).
    struct ZekLoggerState {
        bool on = false;
        bool recording = false;
    };
    ZekLoggerState zekLoggerState(const std::string& id);
    std::string getPrefix(const std::string& id) const;

    // The same for callers without a reference to the subsystem.
    static int updateLoggersUsingMessageSet(const std::string& set);
    static int updateZekLoggers();
    static int CreateLogFile(const std::string& id, const std::string& name);
    static std::string getCurrentFullLogFilePath(const std::string& id);
    // The active file from the logger's own folder onward ("a/F"), or the bare file name.
    static std::string getCurrentLogFileName(const std::string& id);
    // The running instance, or null.
    static LoggingSubsystem* instance();

    // Log storage. Every configured folder lies under the root folder; nothing outside the
    // configured folders is ever removed, and no link is followed while removing.
    static const std::string InternalFileSystemTmpMountScriptPath;
    static const std::string InternalFileSystemSizePath;
    static const std::string InternalFileSystemMountPoint;
    static const std::string InternalFileSystemImagePath;
    // Mounts the internal image, creates the user loggers' folder and links the base folder to it.
    static void setupFileSystem();
    static void manageInternalLoggerFileSystems(FileSystemOperation op);
    static void mountInternalLoggerFileSystems() { manageInternalLoggerFileSystems(MountInternalFileSystem); }
    static void unmountInternalLoggerFileSystems() { manageInternalLoggerFileSystems(UnmountInternalFileSystem); }
    static void handleSymlinkSetup(const std::string& path);
    static void createNewSymlink(const std::string& path);
    static void removeExistingSymlink(const std::string& path);
    static void removeExistingDirectory(const std::string& path);
    static void createDirectoryIfNotExists(const std::string& path);
    // After the data partition was emptied: the folders and files that other programs write to
    // there (`zek_loggers.data_partition_layout`), made again as a fresh partition has them.
    static void restoreDataPartitionLayout();
    // Removes a logger's folder before the logger is built when it is to start clean.
    void checkLoggerDirCleanup(const LoggerParams& params);
    void cleanupExistingFiles(LogFileScavenger& scavenger);
    // Removes a file, or a folder named with a trailing "/", below the base folder: 0, 26 when the
    // name leaves the folder or the removal fails, 37 when nothing has that name.
    static int removeLogFile(const std::string& name);
    // Every user log file goes; the loggers are disabled first.
    static void clearUserLogFiles();
    // Empties the whole data partition and the internal image, then sets the storage up again.
    static void clearAllLogFiles();
    // A configured folder under the root folder: "~" is the receiver's home there, an absolute
    // name is rooted, variables are expanded; empty stays empty.
    static std::string boardPath(const std::string& configured);
    // Whether a folder may be emptied or removed: not empty, absolute, not "/" nor the root
    // folder, no ".." element. A refusal is logged with `what`.
    static bool removableFolder(const std::filesystem::path& folder, const char* what);

    // Stands in for the message loggers in the print tree's tests: their number and each one's
    // active file (by index).
    static void setZekLoggersForTesting(int count, std::function<std::string(int)> activeFile);
    // The notification cache the receiver-message loggers subscribe through; null: the application's.
    static void setNotificationCacheForTesting(NotificationCacheSubsystem* cache);

    // These three under the root folder (boardPath).
    static std::filesystem::path _dataPartitionMountPoint;
    // As read (a leading "~" kept); rooted where it is used (baseDir).
    static std::string _zekLoggerBaseDir;
    static std::string _blk_d_destination;
    static std::string _loggersBaseDir;
    static std::string _internalLoggerBaseDir;
    static std::atomic<bool> _zekLoggersInitialized;
    static std::atomic<std::uint64_t> _userFolderFileCap;
    static std::atomic<bool> _internalLoggersInitialized;
    static const std::string LoggersBaseDirCfgPath;

  private:
    // Sets a logging-wide switch and applies it to the ZEK loggers; `failure` on either error.
    int setSwitchAndUpdate(const char* operation, const char* key, bool on, int failure);
    class EmDmAdapter;
    template <typename R>
    R visitZekLogger(const char* family, const std::string& id, bool lock, R missing,
                     const std::function<R(ZekMessageLogger&)>& work);
    void _uninitialize();
    void readDirectories();
    int changeLogger(const char* family, const std::string& id, int missing,
                     const std::function<int(ZekMessageLogger&, ZekLoggerParams&)>& step3, bool apply);

    ConfigUtil* _config;
    Poco::Logger& _logger;
    mutable std::recursive_mutex _mutex;
    std::unique_ptr<HollisFileDeletionMonitor> _fileDeletionMonitor;
    std::unique_ptr<TimeChangeNotifier> _timeChangeNotifier;
    std::chrono::system_clock::time_point _lastInitTime;
    std::chrono::system_clock::time_point _lastCheckTime;
    std::array<std::unique_ptr<ZekMessageLogger>, 3> _zekLoggers;
    std::uint32_t _numZekLoggers = 0;
    std::vector<std::unique_ptr<LoggerBase>> _internalLoggers;
    std::unique_ptr<EmDmAdapter> _emDm;
    bool _shutdownObserved = false;
};

// "Mount", "Unmount" or "Unknown".
std::string to_string(LoggingSubsystem::FileSystemOperation op);

// Every element below `key` that carries `attribute` takes the attribute's value as its own
// (saved); the walk goes no deeper below such an element.
void restoreValue(ConfigUtil& config, const std::string& attribute, const std::string& key);

}  // namespace zeklog
