#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UpdateRecord.h"

// How far an update is, told to the web back end through one small file, and the run's log.
namespace quor {

inline constexpr const char* kProgressPath = platform::kUpdateProgressPath;

// The log sink shared by the sequence and the step installers.
class AbstractReporter {
  public:
    virtual ~AbstractReporter() = default;
    virtual void report(const std::string& line) = 0;
};

// One file per run, made afresh at start (whatever stood at its name, a link, a FIFO or a folder, is
// replaced or set aside, never written through; the temporaries beside it that killed runs left
// are removed); each line is "<local time> | <line>". Without
// the file the lines go to the standard error stream, after one that says why, so that a run that
// ends before its log is open still says why.
class FileReporter : public AbstractReporter {
  public:
    explicit FileReporter(const std::string& path);
    ~FileReporter() override;
    void report(const std::string& line) override;
    // Why the file could not be made; empty when the lines go to it.
    const std::string& error() const { return _error; }

  private:
    std::mutex _mutex;
    int _fd = -1;
    std::string _error;
};

// The progress file: one compact JSON line {"state","size","received","module"}, written whole
// (a temporary beside it, synced, renamed into place), so its reader never sees half a record and
// a write that fails leaves the last whole one. Writes from the sequence and the status monitor are
// serialised. Within a run "received" never goes back and never exceeds "size": the highest value
// so far is kept, capped at the size. A failed write is said once in the reporter's log (until a
// write succeeds again); `stale` tells whether the file lacks the last record.
class ProgressFile {
  public:
    explicit ProgressFile(std::string path, AbstractReporter* reporter = nullptr);
    // False when the record could not be written (the file keeps the one before).
    bool write(std::uint32_t received, std::uint32_t size, const std::string& module,
               const std::string& state);
    const std::string& path() const { return _path; }
    // The last write failed: the file does not say what the run said last. Its error text, or empty.
    std::string stale();
    // A new count for the step of the last record (its module kept), so that a writer of counts
    // alone (the installer's monitor) never names another step than the one that runs.
    bool count(std::uint32_t received, std::uint32_t size, const std::string& state);
    // The last record again with `module` in place of its own: how the run ends ("Rebooting",
    // "Receiver resumed"), so that whoever reads the file after a kill knows what is left to do.
    // False before any record or when it could not be written.
    bool endWith(const std::string& module);

  private:
    bool writeLocked(std::uint32_t size, const std::string& module, const std::string& state);

    std::string _path;
    AbstractReporter* _reporter;
    std::mutex _mutex;
    std::uint32_t _highest = 0;
    std::uint32_t _size = 0;
    std::string _state;
    std::string _module;
    std::string _failure;
};

// The modules of a run's last record that say how it ended: the reboot was called, or the
// receiver was resumed. calder concludes every other end (a killed run) itself.
inline constexpr const char* kEndRebooting = platform::kEndRebooting;
inline constexpr const char* kEndResumed = platform::kEndResumed;
// A package refused at its check: nothing was stopped, nothing is left to do.
inline constexpr const char* kEndRefused = platform::kEndRefused;

// The line `ProgressFile` writes, line feed included.
std::string progressLine(std::uint32_t received, std::uint32_t size, const std::string& module,
                         const std::string& state);

// Waits and time budgets of the updater are multiplied by QUOR_UPDATE_TIME_SCALE (default 1), so
// process tests need not sit through them.
double timeScale();
std::chrono::milliseconds scaled(std::chrono::milliseconds budget);
void sleepScaled(std::chrono::milliseconds budget);

// Runs a program (no shell) with its standard output and error merged into the log, in pieces of
// at most 4095 bytes that end at a line feed; 0 when it ran with status 0, else 1 ("LaunchApp: "
// `display` " error"). `display` is how the command is named in the log; without `logOutput` the
// output is dropped.
int LaunchApp(const std::vector<std::string>& argv, const std::string& display, AbstractReporter& reporter,
              bool logOutput = true);
// LaunchApp's run with the program's exit status as the command runner gives it (-1, or 127 for a
// program not found: it could not be started). `handedFd` goes to the program as for the runner.
int LaunchStatus(const std::vector<std::string>& argv, const std::string& display, AbstractReporter& reporter,
                 bool logOutput = true, int handedFd = -1);
// LaunchApp for a program that writes firmware (an installer, a programmer, a loader): it is handed
// the update lock this run holds (writerLock), so that no route sees the run over while it still
// writes, even once the updater is gone; once a stop was asked for it is not started (1).
int LaunchWriter(const std::vector<std::string>& argv, const std::string& display,
                 AbstractReporter& reporter);

// The descriptor of the update lock that this run holds; -1 outside a run.
void setWriterLock(int fd);
int writerLock();

// A stop asked for by a signal (TERM, INT, HUP): the run starts no further step and no further
// writer, and ends once the one that runs has ended. stopSignal() is 0 while none came.
void requestStop(int signal);
int stopSignal();
void clearStopForTesting();
// The sleep of sleepScaled, cut short by a stop.
void sleepUnlessStopped(std::chrono::milliseconds budget);

// The installer's byte count in its status line ({"received": N}, single quotes allowed); 0 for
// anything else.
std::uint32_t fwtoolCount(const std::string& firstLine);

// Where the installer keeps its status: "fwtool_status.txt" in the temporary folder.
std::string fwtoolStatusPath();

// What the status-monitor thread shares with the sequence.
struct StatusMonitor {
    ProgressFile& progress;
    const std::atomic<std::uint32_t>& received;
    std::uint32_t total;
    const std::atomic<bool>& stop;
};

// Every 500 ms until stopped: progress "upgrading" with the step of the last record, received plus
// the installer's count.
void monitorFwtoolStatus(StatusMonitor monitor);

// What the finish does to the machine beyond running programs; tests record it.
class BoardActions {
  public:
    virtual ~BoardActions() = default;
    // mount(2) with MS_REMOUNT | MS_RDONLY; empty on success, else the system's error text.
    virtual std::string remountReadOnly(const std::string& source, const std::string& target,
                                        const std::string& fileSystem) = 0;
};

// The real mount call; the process-wide actions are these unless a test installed others.
BoardActions& boardActions();
void setBoardActions(BoardActions* actions);

// The finish of a run: wait, stop the web server, remount the application partition read-only,
// `beforeReboot` (when given), reboot; the reboot's status.
int finishAndReboot(int waitSeconds, AbstractReporter& reporter,
                    const std::function<void()>& beforeReboot = {});

}  // namespace quor
