#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Every outside program and shell line is started through here, so that tests can see what
// would run and the signal mask of the receiver never leaks into its children.
namespace platform {

// The descriptor that a program started with one of ours handed to it finds it as (the first after
// the standard streams, as a service manager hands its sockets).
inline constexpr int kHandedFd = 3;

struct CommandResult {
    int status = -1;     // exit status; 128 + N when the child died by signal N; -1 when it could not start
    std::string output;  // standard output, when captured
};

// Receives a program's output piece by piece as it comes.
using OutputSink = std::function<void(std::string_view piece)>;

// A program running with its standard output and error on one pipe that the caller reads; the
// pipe ends when the program (and whatever it started with the pipe) exits.
class PipedProcess {
public:
    virtual ~PipedProcess() = default;
    // The read end, close-on-exec; -1 once closed.
    virtual int outputFd() const = 0;
    // Waits up to `grace` for the program to end by itself, then ends its process group (SIGTERM,
    // then SIGKILL) and reaps it; the exit status. Later calls return the same status.
    virtual int end(std::chrono::milliseconds grace) = 0;
};

// A program started by startProgram and not yet waited for.
class StartedProgram {
  public:
    // One not waited for is waited for as it goes, so that no zombie stays.
    virtual ~StartedProgram() = default;
    // Waits for the program's end and reaps it; its exit status as runProgram gives it. Later calls
    // give the same status.
    virtual int wait() = 0;
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs a line through /bin/sh -c, as system(3) does; returns the exit status.
    virtual int runShell(const std::string& line) = 0;
    // Runs a program without a shell; argv[0] is looked up on PATH.
    virtual int runProgram(const std::vector<std::string>& argv) = 0;
    // Runs a shell line and collects its standard output.
    virtual CommandResult captureShell(const std::string& line) = 0;
    // Starts a program without a shell and does not wait for it: a new session, the standard
    // streams on /dev/null, no descriptor of ours inherited; it is reaped when it ends. The flag
    // is true while it runs; null when it could not start. `environment` holds NAME=value entries
    // that it gets beside (or in place of) ours. `handedFd`, unless -1, is the one descriptor of
    // ours it gets, as its descriptor kHandedFd; such a program (a writer that holds a lock for us)
    // also keeps our SIGPIPE disposition, so that where we ignore it a write to an output whose
    // reader has gone (we were killed) cannot end it halfway. A start either happened (the program
    // runs, and will be reaped) or did not: null with errno set when the program, its process or
    // the thread that reaps it could not be had; it never throws.
    virtual std::shared_ptr<const std::atomic<bool>> startDetached(
        const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
        int handedFd = -1) = 0;
    // startDetached, and `ended` is called with the program's exit status (as runProgram gives it:
    // 128 + N after signal N) on the thread that reaps it, before the flag turns false, so that what
    // follows a run's end is done before the caller sees it over. This base form never calls it.
    virtual std::shared_ptr<const std::atomic<bool>> startDetachedWatched(
        const std::vector<std::string>& argv, const std::vector<std::string>& environment, int handedFd,
        std::function<void(int status)> ended);
    // runProgram, handing `fd` to the program as its descriptor kHandedFd (a lock it holds on for us).
    virtual int runProgramHanding(const std::vector<std::string>& argv, int fd);
    // runProgramHanding in two steps, so that the caller knows the program runs before it waits for
    // it: started in the caller's process group with its standard streams, `environment` (NAME=value)
    // beside ours, `handedFd` (unless -1) as its descriptor kHandedFd. Null with errno set when it
    // could not start. This base form runs the program with runProgramHanding at the wait.
    virtual std::unique_ptr<StartedProgram> startProgram(const std::vector<std::string>& argv,
                                                         const std::vector<std::string>& environment = {},
                                                         int handedFd = -1);
    // Runs a program without a shell, its standard output and error merged into one stream that
    // goes to the sink as it comes (a null sink drops it); returns the exit status. `handedFd` as
    // for startDetached.
    virtual int runProgramOutput(const std::vector<std::string>& argv, const OutputSink& sink,
                                 int handedFd = -1);
    // Runs a program without a shell and collects its standard output.
    virtual CommandResult captureProgram(const std::vector<std::string>& argv);
    // Starts a program without a shell, its standard input on /dev/null and its output and error on
    // a pipe, in a process group of its own; null when it could not start. `handedFd` as for
    // startDetached.
    virtual std::unique_ptr<PipedProcess> startPiped(const std::vector<std::string>& argv, int handedFd = -1);
    // runProgram, but a program still running after the limit is killed, and the result is
    // kTimedOut.
    virtual int runProgramWithin(const std::vector<std::string>& argv, std::chrono::milliseconds limit);
    static constexpr int kTimedOut = 124;  // as timeout(1) reports it
};

// Starts real processes. When ZEK_COMMAND_LOG names a file, each command is appended to it as one
// line first; when ZEK_COMMAND_DRY_RUN is set, nothing is started and every command succeeds.
class SystemCommandRunner : public CommandRunner {
public:
    int runShell(const std::string& line) override;
    int runProgram(const std::vector<std::string>& argv) override;
    CommandResult captureShell(const std::string& line) override;
    std::shared_ptr<const std::atomic<bool>> startDetached(const std::vector<std::string>& argv,
                                                           const std::vector<std::string>& environment = {},
                                                           int handedFd = -1) override;
    std::shared_ptr<const std::atomic<bool>> startDetachedWatched(
        const std::vector<std::string>& argv, const std::vector<std::string>& environment, int handedFd,
        std::function<void(int status)> ended) override;
    int runProgramHanding(const std::vector<std::string>& argv, int fd) override;
    std::unique_ptr<StartedProgram> startProgram(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& environment = {},
                                                 int handedFd = -1) override;
    int runProgramOutput(const std::vector<std::string>& argv, const OutputSink& sink,
                         int handedFd = -1) override;
    CommandResult captureProgram(const std::vector<std::string>& argv) override;
    std::unique_ptr<PipedProcess> startPiped(const std::vector<std::string>& argv,
                                             int handedFd = -1) override;
    int runProgramWithin(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override;
};

// Records every command and answers with preset results; for unit tests.
class RecordingCommandRunner : public CommandRunner {
public:
    int runShell(const std::string& line) override;
    int runProgram(const std::vector<std::string>& argv) override;
    CommandResult captureShell(const std::string& line) override;
    // Detached starts succeed unless the status is non-zero (then errno is ENOEXEC); their flag is
    // `detachedRunning`. The environment's entries are recorded before the argument vector.
    std::shared_ptr<const std::atomic<bool>> startDetached(const std::vector<std::string>& argv,
                                                           const std::vector<std::string>& environment = {},
                                                           int handedFd = -1) override;
    // startDetached; `ended` is kept in detachedEnded for the test to play the program's end.
    std::shared_ptr<const std::atomic<bool>> startDetachedWatched(
        const std::vector<std::string>& argv, const std::vector<std::string>& environment, int handedFd,
        std::function<void(int status)> ended) override;
    // Recorded with the environment's entries ahead of the argument vector (as env(1) would take
    // them); a preset status of -1 fails the start (errno ENOEXEC), any other is the wait's.
    std::unique_ptr<StartedProgram> startProgram(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& environment = {},
                                                 int handedFd = -1) override;
    // Both hand the preset output over; the argument vector is recorded as quoted words.
    int runProgramOutput(const std::vector<std::string>& argv, const OutputSink& sink,
                         int handedFd = -1) override;
    CommandResult captureProgram(const std::vector<std::string>& argv) override;
    // The preset output waits in the pipe, which then ends; the preset status is the exit status
    // (a status of -1 fails the start).
    std::unique_ptr<PipedProcess> startPiped(const std::vector<std::string>& argv,
                                             int handedFd = -1) override;
    // The descriptor each recorded program was handed (-1: none), in the order of commands().
    std::vector<int> handedFds() const;

    std::vector<std::string> commands() const;
    std::vector<std::vector<std::string>> argumentVectors() const;
    // Answers per program: the first word of a command (argv[0] or the shell line's first word)
    // picks its status and output before the general ones.
    void setAnswer(const std::string& program, int status, std::string output = {});
    // Set and clear it to play a detached program that runs on or ends.
    std::shared_ptr<std::atomic<bool>> detachedRunning = std::make_shared<std::atomic<bool>>(false);
    // Played by a detached start that succeeds, as what the program does first (set before use).
    std::function<void()> onDetached;
    // What the last watched detached start is to be told when its program ends.
    std::function<void(int status)> detachedEnded;
    void setStatus(int status);
    void setOutput(std::string output);

private:
    CommandResult answerFor(const std::string& program) const;

    mutable std::mutex _mutex;
    std::vector<std::string> _commands;
    std::vector<std::vector<std::string>> _argvs;
    std::vector<int> _handed;
    std::map<std::string, CommandResult> _answers;
    int _status = 0;
    std::string _output;
};

// The process-wide runner; a SystemCommandRunner unless a test installed another one.
CommandRunner& commandRunner();
// Installs a runner (not owned) for the rest of the process, or the system runner again for null.
void setCommandRunner(CommandRunner* runner);

// Quotes a text for /bin/sh so that it stays one word whatever it holds.
std::string shellQuote(const std::string& text);

}  // namespace platform
