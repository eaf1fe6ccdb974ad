#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "framework/BrandelSubsystem.h"

namespace zek {
class NotificationCenter;
}  // namespace zek
namespace Poco {
class Logger;
}  // namespace Poco
class ConfigUtil;
class MsgReportWatchdog;

// Watches the application processor: every `cpu.util_period` seconds it restarts the program when
// a port's message writer is stuck, samples the processor and process times from /proc into the
// "CL" message, and keeps the system log below its size limit.
class SystemStatusSubsystem : public BrandelSubsystem, public Poco::Runnable {
  public:
    // Clock-tick counters as read; within a cycle the same record carries the percentages (busy
    // then holds the load and total is 0).
    struct SysCpuUtil {
        std::uint64_t user = 0;
        std::uint64_t nice = 0;
        std::uint64_t system = 0;
        std::uint64_t iowait = 0;
        std::uint64_t idle = 0;
        std::uint64_t busy = 0;
        std::uint64_t total = 0;
    };
    using Busiest = std::array<std::pair<std::string, double>, 3>;

    // What the monitor reads and calls; tests replace them.
    struct Seams {
        // The process file system; fixture trees stand in for it. Not rooted: /proc/<pid> is real.
        std::string procDir = "/proc";
        // Default: the process-wide record of the message writers.
        MsgReportWatchdog* watchdog = nullptr;
        // Default: zek::os::performBrandelRestart.
        std::function<void()> restart;
        // Default: the module's load from its last receiver-status block.
        std::function<int()> moduleLoad;
    };

    SystemStatusSubsystem();
    explicit SystemStatusSubsystem(Seams seams);
    ~SystemStatusSubsystem() override;

    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    void start() override;
    void run() override;

    // One status cycle (watchdog, sample, "CL" posted, log bounded); returns the framed message.
    std::string cycle();

    bool readProcStatData(SysCpuUtil& sample);
    // (name without parentheses, utime + stime + cutime + cstime); ("", 0) when unreadable.
    std::pair<std::string, std::uint64_t> readProcPidStat(const std::string& pid);
    void readProcDirPidValues(std::vector<std::string>& pids);
    // "10M" -> 10485760, "8192K" -> 8388608; 0 for anything else.
    std::uint32_t convertStrToUint32(const std::string& text);
    static std::string generateMessageCL(int moduleLoad, unsigned char ownLoad, const SysCpuUtil& percentages,
                                         const Busiest& busiest);
    void truncateLogFile(const std::string& path, unsigned keepBytes, unsigned maxBytes);

    // Percentages of the deltas between two samples; all zero when no time passed.
    static SysCpuUtil percentages(const SysCpuUtil& current, const SysCpuUtil& previous);
    // The delta the percentages divide by (the whole total on the first sample).
    static std::uint64_t totalDelta(const SysCpuUtil& current, const SysCpuUtil& previous);

    const std::string& messagesFileName() const { return _messagesFileName; }
    std::uint32_t maxMessagesSizeBytes() const { return _maxMessagesSizeBytes; }
    std::uint32_t nomMessagesSizeBytes() const { return _nomMessagesSizeBytes; }
    // For tests that drive cycle() without the framework.
    void setNotificationCenter(std::shared_ptr<zek::NotificationCenter> centre) {
        _zekNotifCenter = std::move(centre);
    }

    static constexpr std::uint32_t kDefaultMaxSize = 10485760;
    static constexpr std::uint32_t kDefaultNomSize = 8388608;

    // The debug_config.messages_* keys, as initialize reads them.
    void readSizeSettings();

  private:
    bool checkWatchdog();
    // The CPU time of each process by id, in id order.
    using ProcTimes = std::vector<std::pair<std::string, std::uint64_t>>;
    Busiest busiestProcesses(std::uint64_t delta, unsigned char ownLoad, ProcTimes& seen);
    void pause(int seconds);

    const std::string _defaultMessagesFileName = "~/log/messages";
    Poco::Logger& _logger;
    ConfigUtil& _config;
    Seams _seams;
    std::shared_ptr<zek::NotificationCenter> _zekNotifCenter;
    Poco::Thread _thread;
    std::atomic<bool> _running{false};
    std::atomic<bool> _stopping{false};
    std::mutex _sleepMutex;
    std::condition_variable _sleepCv;
    bool _restartRequested = false;
    std::uint64_t _ownPid = 0;
    std::uint64_t _prevOwnCpuTime = 0;
    SysCpuUtil _prevSample;
    // Every process is read at each cycle: its path, text, the list of ids and the times keep
    // their room from cycle to cycle.
    ProcTimes _prevProcTimes;
    ProcTimes _procTimes;
    std::vector<std::string> _pids;
    std::string _statPath;
    std::string _statText;
    int _procFolder = -1;  // the process folder, opened at the first read
    std::string _messagesFileName;
    std::uint32_t _maxMessagesSizeBytes = kDefaultMaxSize;
    std::uint32_t _nomMessagesSizeBytes = kDefaultNomSize;
    std::vector<char> _tail;  // allocated at the first cut, reused after
};
