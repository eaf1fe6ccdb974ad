#pragma once

#include <sys/types.h>

#include <functional>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "kestrind/Messages.h"
#include "mxipc/MXIPC.h"
#include "zek_util/Daemon.h"

// One monitored program: what it was added with and how it is doing.
struct cMonitoredApp {
    std::string name;
    std::string command;      // executable and arguments, split at spaces and tabs, no quoting
    std::string pidFile;      // empty for a program in the foreground
    std::string environment;  // KEY=VALUE words; the program gets these and nothing else
    std::string scheduler;    // "", "other", "fifo" or "rr"
    int priority = -1;
    bool restartOnly = false;
    int delay = 1;  // loop passes to wait before a program that is down is (re)started

    int currentDelay = 1;
    unsigned tickCount = 1;
    pid_t pid = -1;
    bool notRunning = false;
    bool stop = false;
    bool wasStarted = false;
    unsigned restartCount = 0;
    unsigned stopAttempts = 0;
    int lastSignal = -1;
    unsigned fastRestartLimit = 8;

    // Sets the run-time fields to their values for a record just made.
    void resetRuntime();
    KestrinEntry entry() const;
};

namespace kestrin {

// The longest strings a record may hold. Names also go into file names: [A-Za-z0-9_.-], not "."
// or "..". No string may hold a control character but tab, which would forge list-file records.
struct Limits {
    static constexpr std::size_t name = 64;
    static constexpr std::size_t command = 1024;
    static constexpr std::size_t pidFile = 256;
    static constexpr std::size_t environment = 4096;
    static constexpr std::size_t scheduler = 16;
};

// Empty when the entry may be monitored; else why not.
std::string entryProblem(const KestrinEntry& entry);
// Only the lengths, which the messages must carry.
bool withinLengthLimits(const KestrinEntry& entry);

// Spaces and tabs separate words.
std::vector<std::string> splitWords(const std::string& text);
std::string trimBlanks(const std::string& text);

// The list file's text of one record, ended by its empty line.
std::string formatListRecord(const cMonitoredApp& app);
// Reads a list file. Records that may not be monitored are left out and passed to `skipped` with
// the reason.
std::vector<cMonitoredApp> readListFile(
    std::istream& in, const std::function<void(const cMonitoredApp&, const std::string&)>& skipped);

// The application table and the operations on it. Files are board paths under the root folder.
class AppMonitor {
  public:
    explicit AppMonitor(zek_util::Daemon& log);

    static std::string listPath();

    // Reads the list file into the table (at start-up).
    void load();
    int add(const KestrinEntry& entry);
    int remove(const std::string& name);
    int removeAll();
    int suspend(const std::string& name);
    int resume(const std::string& name);
    void listPage(int page, cMXIPCMsgKestrinListing& out) const;

    // Collects every exited child.
    void reap();
    // One pass over the table; true when anything is pending.
    bool checkPass();
    // On the way out: every program with a pid is killed.
    void stopAll();

    const std::vector<cMonitoredApp>& apps() const { return _apps; }

  private:
    int check(cMonitoredApp& app);
    void start(cMonitoredApp& app);
    void kill(cMonitoredApp& app);
    // The pid in the foreground pid file of a new record.
    void readForegroundPid(cMonitoredApp& app);
    // A live program named by that pid file is one we started before and lost: kill it, so that it
    // is started afresh. A pid now used by another program is left alone.
    void stopLeftover(cMonitoredApp& app);
    int rewriteList();
    cMonitoredApp* find(const std::string& name);
    // Suspend and resume start the stop afresh; null when no record has the name.
    cMonitoredApp* markStopped(const std::string& name, bool stop);

    zek_util::Daemon& _log;
    std::vector<cMonitoredApp> _apps;
    std::map<pid_t, int> _reaped;
};

// The daemon's request handler: add, remove, remove all, suspend, resume and listing pages, for
// requests from root or the daemon's own user only.
class cKestrin_MXIPC_Handler : public cMXIPC_Handler {
  public:
    cKestrin_MXIPC_Handler(AppMonitor& apps, zek_util::Daemon& log) : _apps(apps), _log(log) {}
    int HandleMessage(cMXIPCMsg* message, char const* sender, cMXIPC& endpoint) override;

  private:
    AppMonitor& _apps;
    zek_util::Daemon& _log;
};

// The daemon role: kestrind [--init] [--debug].
int runDaemon(int argc, char** argv);

}  // namespace kestrin
