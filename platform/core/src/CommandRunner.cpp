#include "platform/CommandRunner.h"

#include "platform/AppendFile.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {
namespace {

std::atomic<CommandRunner*> g_runner{nullptr};

std::string joinArgv(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& arg : argv) {
        if (!line.empty()) {
            line += ' ';
        }
        line += shellQuote(arg);
    }
    return line;
}

void logCommand(const std::string& line) {
    const char* path = std::getenv("ZEK_COMMAND_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    static std::mutex logMutex;
    static std::string lastSaid;
    std::lock_guard<std::mutex> lock(logMutex);
    const AppendFile log = openAppendFile(path, 0644);
    if (log.fd >= 0 && !log.line.empty()) {
        writeAll(STDERR_FILENO, "command log " + log.line + "\n");
    }
    // A log that cannot be had (a device node stays at its name) is said once, not at every command.
    const std::string failure = log.fd >= 0         ? ""
                                : !log.line.empty() ? log.line
                                                    : path + std::string(": ") + log.error;
    if (!failure.empty() && failure != lastSaid) {
        writeAll(STDERR_FILENO, "command log " + failure + "\n");
    }
    lastSaid = failure;
    if (log.fd >= 0) {
        // One write: lines of processes that share the log stay whole.
        writeAll(log.fd, line + '\n');
        ::close(log.fd);
    }
}

bool dryRun() {
    const char* value = std::getenv("ZEK_COMMAND_DRY_RUN");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

int decodeWaitStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// An empty signal mask and default dispositions for the signals the receiver handles itself. A
// program handed a descriptor of ours keeps our SIGPIPE disposition (see startDetached).
void initSpawnAttributes(posix_spawnattr_t& attr, short extraFlags, bool handed = false) {
    posix_spawnattr_init(&attr);
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGHUP}) {
        if (sig != SIGPIPE || !handed) {
            sigaddset(&defaults, sig);
        }
    }
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr,
                             static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
}

// argv as exec wants it; the texts stay owned by argv.
std::vector<char*> argumentVector(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

// Ours, less what the given NAME=value entries replace, then theirs; the texts stay owned by
// environ and `environment`.
std::vector<char*> mergedEnvironment(const std::vector<std::string>& environment) {
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const bool replaced =
            std::any_of(environment.begin(), environment.end(), [&](const std::string& mine) {
                const auto eq = mine.find('=');
                return eq != std::string::npos &&
                       entry.substr(0, eq + 1) == std::string_view(mine).substr(0, eq + 1);
            });
        if (!replaced) {
            env.push_back(*e);
        }
    }
    for (const auto& entry : environment) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);
    return env;
}

// The child's descriptors beyond its standard streams: none, or `handedFd` as kHandedFd. A
// descriptor already at that number is copied away first, so that the copy in the child is a
// fresh one without close-on-exec. The copy, when one was made, is for the caller to close after
// the spawn (`spare`).
void keepOnlyHanded(posix_spawn_file_actions_t& actions, int handedFd, int& spare) {
    spare = -1;
    if (handedFd < 0) {
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        return;
    }
    int source = handedFd;
    if (source == kHandedFd) {
        spare = ::fcntl(source, F_DUPFD_CLOEXEC, kHandedFd + 1);
        source = spare;
    }
    posix_spawn_file_actions_adddup2(&actions, source, kHandedFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kHandedFd + 1);
}

void closeSpare(int spare) {
    if (spare >= 0) {
        ::close(spare);
    }
}

// Spawns argv with the file actions given (destroyed here), what it is handed kept (all else of
// ours closed in the child), the attributes of initSpawnAttributes plus `flags` (a group of its
// own for POSIX_SPAWN_SETPGROUP) and the environment `env`; PATH is searched when `usePath`.
// Returns the spawn's error, 0 when it started.
int spawnWith(pid_t& pid, const std::vector<std::string>& argv, char* const* env, bool usePath,
              posix_spawn_file_actions_t& actions, short flags, int handedFd) {
    int spare = -1;
    keepOnlyHanded(actions, handedFd, spare);
    posix_spawnattr_t attr;
    initSpawnAttributes(attr, flags, handedFd >= 0);
    if ((flags & POSIX_SPAWN_SETPGROUP) != 0) {
        posix_spawnattr_setpgroup(&attr, 0);
    }
    std::vector<char*> args = argumentVector(argv);
    const int rc = usePath ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env)
                           : posix_spawn(&pid, args[0], &actions, &attr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    closeSpare(spare);
    return rc;
}

// How a child's standard output (and error) is handled.
enum class Output { Inherit, Capture, Merge };

// Spawns argv with an empty signal mask and default dispositions for the signals the receiver
// handles itself. Capture collects standard output; Merge sends output and error to the sink.
CommandResult spawnAndWait(const std::vector<std::string>& argv, bool usePath, Output mode,
                           const OutputSink* sink = nullptr, int handedFd = -1) {
    CommandResult result;
    const bool piped = mode != Output::Inherit;
    int pipeFds[2] = {-1, -1};
    if (piped && pipe2(pipeFds, O_CLOEXEC) != 0) {
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (piped) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }
    if (mode == Output::Merge) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    }
    // The child gets standard input, output and error only (and what it is handed): listening
    // sockets and open files must not outlive the receiver in a relay or daemon it started.
    pid_t pid = 0;
    const int rc = spawnWith(pid, argv, environ, usePath, actions, 0, handedFd);
    if (piped) {
        close(pipeFds[1]);
    }
    if (rc != 0) {
        if (piped) {
            close(pipeFds[0]);
        }
        // Like the shell: "not found" is 127.
        result.status = (rc == ENOENT) ? 127 : -1;
        return result;
    }
    if (piped) {
        char buffer[4096];
        for (;;) {
            ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0) {
                if (mode == Output::Capture) {
                    result.output.append(buffer, static_cast<size_t>(n));
                } else if (sink != nullptr && *sink) {
                    (*sink)(std::string_view(buffer, static_cast<size_t>(n)));
                }
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        close(pipeFds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return result;
        }
    }
    result.status = decodeWaitStatus(status);
    return result;
}

class SpawnedPipe : public PipedProcess {
  public:
    SpawnedPipe(pid_t pid, int fd) : _pid(pid), _fd(fd) {}
    ~SpawnedPipe() override { end(std::chrono::milliseconds(0)); }
    int outputFd() const override { return _fd; }

    int end(std::chrono::milliseconds grace) override {
        if (_pid > 0) {
            // The leader is reaped last: until then its number cannot name another group.
            if (!exitedWithin(grace)) {
                ::kill(-_pid, SIGTERM);
                exitedWithin(std::chrono::milliseconds(500));
            }
            // Whatever is left in its group goes with it.
            ::kill(-_pid, SIGKILL);
            int status = 0;
            pid_t done;
            while ((done = ::waitpid(_pid, &status, 0)) < 0 && errno == EINTR) {
            }
            if (done == _pid) {
                _status = decodeWaitStatus(status);
            }
            _pid = -1;
        }
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
        return _status;
    }

  private:
    // True once the program has ended (not yet reaped) within `limit`.
    bool exitedWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            siginfo_t info{};
            const int rc = ::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (rc == 0 && info.si_pid == _pid) {
                return true;
            }
            if (rc < 0 && errno != EINTR) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    pid_t _pid;
    int _fd;
    int _status = -1;
};

// A pipe already holding everything the program will say, and a status.
class RecordedPipe : public PipedProcess {
  public:
    RecordedPipe(int fd, int status) : _fd(fd), _status(status) {}
    ~RecordedPipe() override { end(std::chrono::milliseconds(0)); }
    int outputFd() const override { return _fd; }
    int end(std::chrono::milliseconds) override {
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
        return _status;
    }

  private:
    int _fd;
    int _status;
};

}  // namespace

std::unique_ptr<PipedProcess> CommandRunner::startPiped(const std::vector<std::string>&, int) {
    return nullptr;
}

std::unique_ptr<PipedProcess> SystemCommandRunner::startPiped(const std::vector<std::string>& argv,
                                                              int handedFd) {
    if (argv.empty()) {
        return nullptr;
    }
    logCommand(joinArgv(argv));
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return nullptr;
    }
    if (dryRun()) {
        // Nothing starts: the pipe ends at once and the program counts as succeeded.
        ::close(pipeFds[1]);
        return std::make_unique<RecordedPipe>(pipeFds[0], 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // A group of its own, so that ending it reaches what it started.
    pid_t pid = 0;
    const int rc = spawnWith(pid, argv, environ, true, actions, POSIX_SPAWN_SETPGROUP, handedFd);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return nullptr;
    }
    return std::make_unique<SpawnedPipe>(pid, pipeFds[0]);
}

std::unique_ptr<PipedProcess> RecordingCommandRunner::startPiped(const std::vector<std::string>& argv,
                                                                 int handedFd) {
    CommandResult answer;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _commands.push_back("piped " + joinArgv(argv));
        _handed.push_back(handedFd);
        _argvs.push_back(argv);
        answer = answerFor(argv.empty() ? std::string() : argv[0]);
    }
    if (answer.status == -1) {
        errno = ENOEXEC;
        return nullptr;
    }
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return nullptr;
    }
    // A pipe holds 64 KiB; recorded answers are smaller.
    std::size_t done = 0;
    while (done < answer.output.size()) {
        const ssize_t n = ::write(pipeFds[1], answer.output.data() + done, answer.output.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(pipeFds[1]);
    return std::make_unique<RecordedPipe>(pipeFds[0], answer.status);
}

std::shared_ptr<const std::atomic<bool>> CommandRunner::startDetachedWatched(
    const std::vector<std::string>& argv, const std::vector<std::string>& environment, int handedFd,
    std::function<void(int)>) {
    return startDetached(argv, environment, handedFd);
}

std::shared_ptr<const std::atomic<bool>> SystemCommandRunner::startDetached(
    const std::vector<std::string>& argv, const std::vector<std::string>& environment, int handedFd) {
    return startDetachedWatched(argv, environment, handedFd, {});
}

std::shared_ptr<const std::atomic<bool>> SystemCommandRunner::startDetachedWatched(
    const std::vector<std::string>& argv, const std::vector<std::string>& environment, int handedFd,
    std::function<void(int)> ended) {
    if (argv.empty()) {
        return nullptr;
    }
    logCommand(joinArgv(argv));
    if (dryRun()) {
        return std::make_shared<std::atomic<bool>>(false);
    }
    // The thread that reaps the program is had before the program starts: without it the start
    // would leave a zombie, or a program running that the caller was told had not started.
    struct Handoff {
        std::mutex mutex;
        std::condition_variable given;
        bool ready = false;
        pid_t pid = -1;
    };
    std::shared_ptr<Handoff> handoff;
    std::shared_ptr<std::atomic<bool>> running;
    try {
        handoff = std::make_shared<Handoff>();
        running = std::make_shared<std::atomic<bool>>(false);
        std::thread([handoff, running, ended = std::move(ended)] {
            pid_t pid = -1;
            {
                std::unique_lock<std::mutex> lock(handoff->mutex);
                handoff->given.wait(lock, [&] { return handoff->ready; });
                pid = handoff->pid;
            }
            if (pid <= 0) {
                return;
            }
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (ended) {
                ended(WIFEXITED(status)     ? WEXITSTATUS(status)
                      : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                            : -1);
            }
            running->store(false);
        }).detach();
    } catch (const std::system_error& e) {
        errno = e.code().value() != 0 ? e.code().value() : EAGAIN;
        return nullptr;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return nullptr;
    }
    // The reaper is told the program, or that there is none, whatever happens on the way.
    struct Hand {
        Handoff& handoff;
        pid_t pid = -1;
        ~Hand() {
            const int saved = errno;
            {
                std::lock_guard<std::mutex> lock(handoff.mutex);
                handoff.pid = pid;
                handoff.ready = true;
            }
            handoff.given.notify_one();
            errno = saved;
        }
    } hand{*handoff};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                         0);
    }
    // Sockets and files of ours that lack close-on-exec stay ours. Its own session: it outlives
    // us and our terminal.
    std::vector<char*> env = mergedEnvironment(environment);
    pid_t pid = 0;
    const int rc = spawnWith(pid, argv, env.data(), false, actions, POSIX_SPAWN_SETSID, handedFd);
    if (rc != 0) {
        errno = rc;
        return nullptr;
    }
    // Running before its reaper can say it ended.
    running->store(true);
    hand.pid = pid;
    return running;
}

int CommandRunner::runProgramHanding(const std::vector<std::string>& argv, int) {
    return runProgram(argv);
}

namespace {

class SpawnedProgram : public StartedProgram {
  public:
    explicit SpawnedProgram(pid_t pid) : _pid(pid) {}
    ~SpawnedProgram() override { wait(); }
    int wait() override {
        if (_pid > 0) {
            int status = 0;
            pid_t done;
            while ((done = ::waitpid(_pid, &status, 0)) < 0 && errno == EINTR) {
            }
            _status = done == _pid ? decodeWaitStatus(status) : -1;
            _pid = -1;
        }
        return _status;
    }

  private:
    pid_t _pid;
    int _status = -1;
};

// A status known already.
class EndedProgram : public StartedProgram {
  public:
    explicit EndedProgram(int status) : _status(status) {}
    int wait() override { return _status; }

  private:
    int _status;
};

// Run by a runner of its own at the wait (a runner that only knows how to run programs whole).
class DeferredProgram : public StartedProgram {
  public:
    DeferredProgram(CommandRunner& runner, std::vector<std::string> argv, int fd)
        : _runner(runner), _argv(std::move(argv)), _fd(fd) {}
    int wait() override {
        if (!_ran) {
            _status = _fd >= 0 ? _runner.runProgramHanding(_argv, _fd) : _runner.runProgram(_argv);
            _ran = true;
        }
        return _status;
    }

  private:
    CommandRunner& _runner;
    std::vector<std::string> _argv;
    int _fd;
    bool _ran = false;
    int _status = -1;
};

}  // namespace

std::unique_ptr<StartedProgram> CommandRunner::startProgram(const std::vector<std::string>& argv,
                                                            const std::vector<std::string>&, int handedFd) {
    return std::make_unique<DeferredProgram>(*this, argv, handedFd);
}

std::unique_ptr<StartedProgram> SystemCommandRunner::startProgram(const std::vector<std::string>& argv,
                                                                  const std::vector<std::string>& environment,
                                                                  int handedFd) {
    if (argv.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    logCommand(joinArgv(argv));
    if (dryRun()) {
        return std::make_unique<EndedProgram>(0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<char*> env = mergedEnvironment(environment);
    pid_t pid = 0;
    const int rc = spawnWith(pid, argv, env.data(), true, actions, 0, handedFd);
    if (rc != 0) {
        errno = rc;
        return nullptr;
    }
    return std::make_unique<SpawnedProgram>(pid);
}

std::unique_ptr<StartedProgram> RecordingCommandRunner::startProgram(
    const std::vector<std::string>& argv, const std::vector<std::string>& environment, int handedFd) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> words = environment;
    words.insert(words.end(), argv.begin(), argv.end());
    _commands.push_back(joinArgv(words));
    _handed.push_back(handedFd);
    _argvs.push_back(words);
    const int status = answerFor(argv.empty() ? std::string() : argv[0]).status;
    if (status == -1) {
        errno = ENOEXEC;
        return nullptr;
    }
    return std::make_unique<EndedProgram>(status);
}

int SystemCommandRunner::runProgramHanding(const std::vector<std::string>& argv, int fd) {
    if (argv.empty()) {
        return -1;
    }
    logCommand(joinArgv(argv));
    if (dryRun()) {
        return 0;
    }
    return spawnAndWait(argv, true, Output::Inherit, nullptr, fd).status;
}

int SystemCommandRunner::runShell(const std::string& line) {
    logCommand(line);
    if (dryRun()) {
        return 0;
    }
    return spawnAndWait({"/bin/sh", "-c", line}, false, Output::Inherit).status;
}

int SystemCommandRunner::runProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return -1;
    }
    logCommand(joinArgv(argv));
    if (dryRun()) {
        return 0;
    }
    return spawnAndWait(argv, true, Output::Inherit).status;
}

CommandResult SystemCommandRunner::captureShell(const std::string& line) {
    logCommand(line);
    if (dryRun()) {
        return CommandResult{0, {}};
    }
    return spawnAndWait({"/bin/sh", "-c", line}, false, Output::Capture);
}

int CommandRunner::runProgramWithin(const std::vector<std::string>& argv, std::chrono::milliseconds) {
    return runProgram(argv);
}

int SystemCommandRunner::runProgramWithin(const std::vector<std::string>& argv,
                                          std::chrono::milliseconds limit) {
    if (argv.empty()) {
        return -1;
    }
    logCommand(joinArgv(argv));
    if (dryRun()) {
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the caller's process group: what the program leaves running (a relay it started) ends
    // with the caller's group as it did with runProgram.
    pid_t pid = 0;
    const int rc = spawnWith(pid, argv, environ, true, actions, 0, -1);
    if (rc != 0) {
        return rc == ENOENT ? 127 : -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return decodeWaitStatus(status);
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return kTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int CommandRunner::runProgramOutput(const std::vector<std::string>& argv, const OutputSink&, int handedFd) {
    return handedFd >= 0 ? runProgramHanding(argv, handedFd) : runProgram(argv);
}

CommandResult CommandRunner::captureProgram(const std::vector<std::string>& argv) {
    return CommandResult{runProgram(argv), {}};
}

int SystemCommandRunner::runProgramOutput(const std::vector<std::string>& argv, const OutputSink& sink,
                                          int handedFd) {
    if (argv.empty()) {
        return -1;
    }
    logCommand(joinArgv(argv));
    if (dryRun()) {
        return 0;
    }
    return spawnAndWait(argv, true, Output::Merge, &sink, handedFd).status;
}

CommandResult SystemCommandRunner::captureProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return CommandResult{};
    }
    logCommand(joinArgv(argv));
    if (dryRun()) {
        return CommandResult{0, {}};
    }
    return spawnAndWait(argv, true, Output::Capture);
}

CommandResult RecordingCommandRunner::answerFor(const std::string& program) const {
    auto it = _answers.find(program);
    return it != _answers.end() ? it->second : CommandResult{_status, _output};
}

int RecordingCommandRunner::runShell(const std::string& line) {
    std::lock_guard<std::mutex> lock(_mutex);
    _commands.push_back(line);
    _handed.push_back(-1);
    return answerFor(line.substr(0, line.find(' '))).status;
}

int RecordingCommandRunner::runProgram(const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> lock(_mutex);
    _commands.push_back(joinArgv(argv));
    _handed.push_back(-1);
    _argvs.push_back(argv);
    return answerFor(argv.empty() ? std::string() : argv[0]).status;
}

CommandResult RecordingCommandRunner::captureShell(const std::string& line) {
    std::lock_guard<std::mutex> lock(_mutex);
    _commands.push_back(line);
    _handed.push_back(-1);
    return answerFor(line.substr(0, line.find(' ')));
}

int RecordingCommandRunner::runProgramOutput(const std::vector<std::string>& argv, const OutputSink& sink,
                                             int handedFd) {
    CommandResult answer;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _commands.push_back(joinArgv(argv));
        _handed.push_back(handedFd);
        _argvs.push_back(argv);
        answer = answerFor(argv.empty() ? std::string() : argv[0]);
    }
    if (sink && !answer.output.empty()) {
        sink(answer.output);
    }
    return answer.status;
}

CommandResult RecordingCommandRunner::captureProgram(const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> lock(_mutex);
    _commands.push_back(joinArgv(argv));
    _handed.push_back(-1);
    _argvs.push_back(argv);
    return answerFor(argv.empty() ? std::string() : argv[0]);
}

std::vector<std::vector<std::string>> RecordingCommandRunner::argumentVectors() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _argvs;
}

void RecordingCommandRunner::setAnswer(const std::string& program, int status, std::string output) {
    std::lock_guard<std::mutex> lock(_mutex);
    _answers[program] = CommandResult{status, std::move(output)};
}

std::shared_ptr<const std::atomic<bool>> RecordingCommandRunner::startDetachedWatched(
    const std::vector<std::string>& argv, const std::vector<std::string>& environment, int handedFd,
    std::function<void(int)> ended) {
    auto running = startDetached(argv, environment, handedFd);
    if (running) {
        std::lock_guard<std::mutex> lock(_mutex);
        detachedEnded = std::move(ended);
    }
    return running;
}

std::shared_ptr<const std::atomic<bool>> RecordingCommandRunner::startDetached(
    const std::vector<std::string>& argv, const std::vector<std::string>& environment, int handedFd) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::string line = "detached ";
        for (const auto& entry : environment) {
            line += entry + " ";
        }
        _commands.push_back(line + joinArgv(argv));
        _handed.push_back(handedFd);
        if (_status != 0) {
            errno = ENOEXEC;
            return nullptr;
        }
    }
    if (onDetached) {
        onDetached();
    }
    return detachedRunning;
}

std::vector<std::string> RecordingCommandRunner::commands() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _commands;
}

std::vector<int> RecordingCommandRunner::handedFds() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _handed;
}

void RecordingCommandRunner::setStatus(int status) {
    std::lock_guard<std::mutex> lock(_mutex);
    _status = status;
}

void RecordingCommandRunner::setOutput(std::string output) {
    std::lock_guard<std::mutex> lock(_mutex);
    _output = std::move(output);
}

CommandRunner& commandRunner() {
    static SystemCommandRunner systemRunner;
    CommandRunner* runner = g_runner.load();
    return runner ? *runner : systemRunner;
}

void setCommandRunner(CommandRunner* runner) {
    g_runner.store(runner);
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace platform
