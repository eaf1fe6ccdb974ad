#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Timer.h>
#include <Poco/Util/AbstractConfiguration.h>

#include "config/TermNames.h"
#include "notification/MsgType.h"
#include "notification/NotificationCenter.h"
#include "platform/DurableFile.h"
#include "util/LogStretch.h"

namespace Poco {
class Logger;
namespace Util {
class XMLConfiguration;
}
}  // namespace Poco

// A leading "~" becomes the home folder, environment variables are substituted, board paths are
// moved under the root folder, and an existing folder is resolved to its real path; the file's own
// name is kept as it is, a link at it never followed.
std::string getAbsolutePath(const std::string& path);

// A configured file name as the file system sees it: "~" is the receiver's home, any other name
// has its environment variables substituted and lies under the root folder.
std::string configuredPath(const std::string& path);

// Writes to standard output and appends a time-stamped line to the start-up log, which the
// configuration store replays into its logger once logging is up.
void writeInitLog(const std::string& text);

// The process-wide configuration store over the application, TOLK and TOLK persistent files.
class ConfigUtil {
  public:
    struct ConfigBasics {
        bool loaded = false;
        std::string path;
        Poco::AutoPtr<Poco::Util::AbstractConfiguration> xmlConfig;
        std::vector<std::string> defaults;
        std::vector<std::string> backups;
        // Changes not yet written; read by the flush timer's thread.
        std::atomic<bool> dirty{false};
        // Texts taken for saving (under `mutex`) and the newest one on disk (under `saveMutex`):
        // a save that was overtaken by a newer one writes nothing.
        std::atomic<std::uint64_t> snapshots{0};
        std::uint64_t written = 0;
        // The last save failed: the file lacks changes that are in memory. Cleared by a save that
        // succeeds.
        std::atomic<bool> saveFailed{false};
        // Failed saves, said once a stretch (under `saveStateMutex`).
        LogStretch failedSaves;
        // Readers that found values in the file they could not read (under `mutex`): while any
        // holds it, a save leaves the backup as it was, the copy to restore those values from.
        std::set<std::string> backupHolders;
    };

    // The largest settings file a start reads, and so the largest a save writes: about 16 times
    // the TOLK file's size.
    static constexpr std::size_t kMaxFileBytes = 2 * 1024 * 1024;
    // Reads a settings file as a start does, under its configured name (configuredPath, never
    // resolved through a link: a damaged one is set aside as the link itself). Throws Poco::FileNotFoundException when it is not
    // there, Poco::DataFormatException when it was set aside as damaged (no regular file, too large,
    // nested too deep; the message says so), and the parser's exception when it does not parse.
    static Poco::AutoPtr<Poco::Util::XMLConfiguration> loadFile(const std::string& path);

    static const std::string AppEtcBrandel_DefTolkPersistConfig_xml_Path;
    static const std::string Config_TolkPersistConfig_xml_Path;
    static const std::string Config_TolkConfig_xml_Path;

    static ConfigUtil& getInstance();
    virtual ~ConfigUtil();
    ConfigUtil(const ConfigUtil&) = delete;
    ConfigUtil& operator=(const ConfigUtil&) = delete;

    // Loading, saving and shutdown.
    int ConfigInitialize(const std::string& path);
    int TolkInitialize(const std::string& path);
    int TolkPersistInitialize(const std::string& path);
    int Initialize(ConfigBasics& record, const std::string& path);
    void initLogger();
    void logError(const std::string& text);
    int WriteToConfigFile(ConfigBasics& record);
    void configChanged();
    void configChanged(ConfigBasics& record);
    // The TOLK settings (the TOLK and persistent files) hold changes that their last save could
    // not write: the next start would not find them.
    bool settingsUnsaved() const;
    // A save of the TOLK settings may fail: the last one did, or their file system is all but full.
    bool settingsAtRisk();
    // Saves the TOLK settings now, outside the store's lock: the TOLK file, and the persistent file
    // when its last save failed. 0 when both are on disk.
    int saveSettingsNow();
    // Where the TOLK settings file lives (empty before it is loaded).
    const std::string& tolkFilePath() const { return tolkFile.path; }
    // The first of the TOLK file's default copies that loads; null when none does.
    Poco::AutoPtr<Poco::Util::XMLConfiguration> tolkDefaults();
    void onTimerCallback(Poco::Timer& timer);
    void stop();
    void UnInitialize();
    // The copy taken, empty when none was.
    std::string copyBackupConfig(const std::vector<std::string>& list, const std::string& target);

    // While `holder` holds it (on), saves of the file that holds `key` keep its backup as it is.
    void holdBackup(const std::string& key, const std::string& holder, bool on);

    // Keys and typed access; the key's first characters select the file.
    bool has(const std::string& key);
    int getString(const std::string& key, std::string& value);
    int getInt(const std::string& key, int& value);
    int getUInt(const std::string& key, unsigned int& value);
    int getUInt64(const std::string& key, std::uint64_t& value);
    int getDouble(const std::string& key, double& value);
    int getBool(const std::string& key, bool& value);
    // What setString and addString answer for a value the file cannot carry (a NUL, a control
    // character, invalid UTF-8, more than kMaxTextBytes): nothing is stored.
    static constexpr int kTextRefused = 8;
    static constexpr std::size_t kMaxTextBytes = 64 * 1024;
    int setString(const std::string& key, const std::string& value, bool save);
    int setInt(const std::string& key, const int& value, bool save);
    int setUInt(const std::string& key, const unsigned int& value, bool save);
    int setUInt64(const std::string& key, const std::uint64_t& value, bool save);
    int setDouble(const std::string& key, const double& value, bool save);
    int setBool(const std::string& key, const bool& value, bool save);
    int addInt(const std::string& key, int value);
    int addString(const std::string& key, const std::string& value);
    int remove(const std::string& key);
    int enumerate(const std::string& key, std::vector<std::string>& names);
    int incSemaphore(std::string key, bool save);
    int decSemaphore(std::string key, bool save);
    int tryOperation(const std::function<void()>& operation, const std::string& name);
    void SetCurrentConfig(const std::string& key);

    // A value that a converter reads (or writes) on every block. The store goes to its files again
    // only when a setting changed since the last good access, or when its logger shows accesses;
    // so the value is as fresh as the plain accessor's and a failure logs the same lines.
    template <typename T>
    struct Cached {
        std::uint64_t generation = 0;
        T value{};
    };
    int getInt(const std::string& key, int& value, Cached<int>& cache);
    int getString(const std::string& key, std::string& value, Cached<std::string>& cache);
    bool has(const std::string& key, Cached<bool>& cache);
    // Writes only when the store does not hold the value already.
    int setInt(const std::string& key, const int& value, bool save, Cached<int>& cache);
    // Moves with every change of a loaded configuration, whoever makes it.
    std::uint64_t generation() const { return settingsGeneration.load(std::memory_order_acquire); }

    // Notification-centre registry.
    int setNotificationCenter(const eMsgType& type, const std::shared_ptr<zek::NotificationCenter>& center);
    int getNotificationCenter(const eMsgType& type, std::shared_ptr<zek::NotificationCenter>& center);
    void requestReinitialize(const std::string& key);
    // Posted at once, also while a DeferredReinit is open: for a read whose value an observer
    // computes on the notice, before the read goes on.
    void requestReinitializeNow(const std::string& key);

    // While one is open on a thread, that thread's re-initialisation requests wait and are posted
    // by `post` (or when the outermost one ends), in order: a caller that runs commands under a
    // lock of its own posts them once it has released it, so no notice is delivered under it.
    class DeferredReinit {
      public:
        DeferredReinit();
        ~DeferredReinit();
        DeferredReinit(const DeferredReinit&) = delete;
        DeferredReinit& operator=(const DeferredReinit&) = delete;
        // Posts what waits (outermost only); exceptions of the receivers reach the caller.
        void post();
        // Requests are waiting on this thread.
        static bool pending();
        // Posts `notification` on `centre` once this thread's open one is released (in order with
        // the requests), or at once when none is open: for notices that a command posts while its
        // port holds its lock.
        static void postAfterRelease(const std::shared_ptr<zek::NotificationCenter>& centre,
                                     Poco::Notification::Ptr notification);
    };

    // Product description file.
    void InitProductToml();
    void setupDevelopUserId();
    bool importProductTables(const std::string& document, const std::string& path);

    // Persistent values, subtree replacement, factory reset and uptime.
    void CopyPersistentValues();
    void gatherKeys(std::vector<std::pair<std::string, std::string>>& out, const std::string& key);
    void copyConfigValues(const Poco::Util::AbstractConfiguration& source,
                          Poco::Util::AbstractConfiguration& dest, const std::string& key,
                          const std::vector<std::string>& attributes);
    int recursiveReplace(const std::string& sourcePath, const std::string& key,
                         const std::vector<std::string>& attributes);
    int RemoveConfigFiles();
    int RemovePersistConfigFile();
    std::uint64_t uptime() const;
    std::string uptimeString() const;
    static std::int64_t getLinuxKernelUptime();
    // An uptime as years, days, hours, minutes and seconds ("1d02h03m04s").
    static std::string formatUptime(std::uint64_t seconds);

    // True when a key's value must never appear in a log.
    bool isSecretKey(const std::string& key);

    TermNames termNames;
    std::atomic<int> userId{0};

  protected:
    // Tests make stores of their own; the program uses getInstance().
    ConfigUtil();

    // The identifier that names the product file; the board's identity unless a test says otherwise.
    virtual std::string receiverIdForToml();

    // Writes one file's text; tests put a failing writer in its place.
    virtual void serialise(Poco::Util::XMLConfiguration& xml, std::ostream& out);
    // Replaces the file with the text, through a side file made afresh; runs outside `mutex`.
    virtual platform::FileWrite writeDurably(const std::string& side, const std::string& target,
                                             const std::string& text, const std::string& keep);
    // Whether a saved text loads back as a whole configuration.
    static bool parsesWhole(const std::string& text);
    static bool fileParses(const std::string& path);
    void removeKeptBackup(ConfigBasics& record);
    // Free bytes on the file system of a file, as this process may use them; -1 when unknown.
    virtual long long roomFor(const std::string& path);

    ConfigBasics appFile;
    ConfigBasics tolkFile;
    ConfigBasics tolkPersistFile;

  private:
    ConfigBasics& route(const std::string& key);
    bool allLoaded() const;
    void afterAllLoaded();
    void copyPersistentOnce();
    void traceAccess(const char* operation, const std::string& key);
    void debugValue(const char* operation, const std::string& key, const std::string& value);
    void logInfo(const std::string& text);
    bool loggerAt(int priority) const;
    template <typename T, typename Read, typename Missing>
    int typedGet(const char* operation, const std::string& key, T& out, Read read,
                 const Missing& missingText);
    bool refusedText(const char* operation, const std::string& key, const std::string& value);
    template <typename Write>
    int typedSet(const char* operation, const std::string& key, const std::string& text, Write write,
                 bool save, const std::string& missingText);
    int semaphore(const char* operation, const std::string& key, bool save, int step);
    int guardedOperation(const std::function<void()>& operation, const std::string& name, bool secret);
    template <typename Op, typename Name>
    int guarded(const Op& operation, const Name& name, bool secret);
    void stopTimer();
    // The ends of a save: a failure keeps the record dirty and is said once a stretch; a success
    // after failures says that the file is saved again.
    int saveFailure(ConfigBasics& record, int result, const std::string& text);
    void saveSuccess(ConfigBasics& record);
    std::string persistFolderForToml();
    bool accessesQuiet() const;
    template <typename T, typename Read>
    int cachedRead(Cached<T>& cache, T& value, const Read& read);
    void watch(ConfigBasics& record);
    void unwatch(ConfigBasics& record);
    void onSettingChanged(const void*, const Poco::Util::AbstractConfiguration::KeyValue&);
    void onSettingRemoved(const void*, const std::string&);

    Poco::Util::AbstractConfiguration* currentConfig = nullptr;
    std::int64_t startUptime = 0;
    std::map<eMsgType, std::shared_ptr<zek::NotificationCenter>> centers;
    std::mutex centersMutex;
    std::atomic<Poco::Logger*> logger{nullptr};
    std::unique_ptr<Poco::Timer> flushTimer;
    std::recursive_mutex mutex;
    // Orders the file writes, which run outside `mutex`.
    std::mutex saveMutex;
    // Guards the records' failed-save stretches; nothing is locked or logged under it.
    std::mutex saveStateMutex;
    // The last refused value said, and those refused since (under `saveStateMutex`).
    std::chrono::steady_clock::time_point refusalSaid;
    std::uint64_t refusalsHeld = 0;
    // When the last save of saveSettingsNow failed (steady clock ticks; 0: none did).
    std::atomic<std::int64_t> lastFailedNow{0};
    std::set<std::string> persistentKeys;
    std::map<std::string, int> semaphores;
    bool persistentCopied = false;
    std::atomic<bool> timerThreadNamed{false};
    // 0 is never a generation, so an empty cache always reads.
    std::atomic<std::uint64_t> settingsGeneration{1};
};
