#include "util/Utils.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <regex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <json/json.h>

#include "framework/Json.h"
#include "framework/Log.h"
#include "framework/Settings.h"
#include "platform/AppendFile.h"
#include "platform/CommandRunner.h"
#include "platform/DurableFile.h"
#include "platform/Folder.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "platform/UpdateLock.h"
#include "util/Spc.h"
#include "zek_util/System.h"

extern char** environ;

namespace orvelle::util {

const char* const kFlagFolder = "/var/run/orvelle";
const char* const kRebootFlagFile = "orvelle_reboot_flag";
const char* const kForceReloadFlagFile = "orvelle_freload_flag";
const char* const kFirmwareUpgradeFlagFile = "orvelle_fwsugd_flag";
const char* const kFwToolStatusFile = "/tmp/fwtool_status.txt";
const char* const kFwToolLockFile = "/tmp/fwtool_6v1Znb.lock";
const char* const kVolumeStartScript = "/etc/init.d/rcS";

namespace {

const char* const kModule = "orvelle";

void logError(const std::string& text) {
    framework::log::error(kModule, text);
}
void logInfo(const std::string& text) {
    framework::log::info(kModule, text);
}

// What another account put at a name of the board's shared folders is met at every poll of a page:
// each such line is said once a minute at most, with the number held back since.
void warnOnceAStretch(const std::string& key, const std::string& text) {
    struct Said {
        std::chrono::steady_clock::time_point last;
        std::size_t held = 0;
    };
    static std::mutex mutex;
    static std::map<std::string, Said> said;
    std::size_t held = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto now = std::chrono::steady_clock::now();
        auto at = said.find(key);
        if (at != said.end() && now - at->second.last < std::chrono::minutes(1)) {
            ++at->second.held;
            return;
        }
        // The keys are the board's fixed names: a handful.
        if (at == said.end()) {
            if (said.size() >= 64)
                said.clear();
            at = said.emplace(key, Said{}).first;
        }
        held = at->second.held;
        at->second = Said{now, 0};
    }
    framework::log::warning(kModule,
                            held == 0 ? text : text + " (" + std::to_string(held) + " more since the last)");
}

// The refusal of a board file at its name, said once a stretch; a missing file says nothing.
void sayRefused(const std::string& path, int error) {
    if (error != ENOENT && error != ENOTDIR)
        warnOnceAStretch(path, path + " " + platform::openRefusal(error) + ": not read");
}

// /dev/null for a child's standard streams, opened before the fork (the child only dups it), above
// the descriptor that a child hands on as kHandedFd. -1 when it cannot be had.
int openNullForChild() {
    const int fd = platform::openDevice("/dev/null", O_RDWR);
    if (fd < 0 || fd > platform::kHandedFd)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, platform::kHandedFd + 1);
    ::close(fd);
    return moved;
}

// In a forked child another thread may have held the logger's lock: go to syslog directly.
void childLog(int priority, const char* text) {
    openlog("web", LOG_PID, LOG_DAEMON);
    syslog(priority, "%s: %s", kModule, text);
}

std::string cutOutput(std::string output, std::size_t limit) {
    if (output.size() > limit) {
        output.resize(limit);
        if (output.size() > 3)
            output.replace(output.size() - 3, 3, "...");
    }
    return output;
}

std::string flagPath(const char* name) {
    const std::string folder = FlagFolder();
    return folder.empty() ? std::string() : folder + "/" + name;
}

void setFlag(const char* name, bool set) {
    const std::string path = flagPath(name);
    if (path.empty())
        return;
    if (set) {
        // A FIFO at the name is set aside, never waited on; a link is not followed.
        const platform::AppendFile flag = platform::openAppendFile(path, 0600);
        if (!flag.line.empty())
            logError(flag.line);
        if (flag.fd >= 0)
            ::close(flag.fd);
    } else {
        ::unlink(path.c_str());
    }
}

bool flagSet(const char* name) {
    const std::string path = flagPath(name);
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// Puts the three standard descriptors on `null` (from openNullForChild) and closes every other
// one. `keep`, unless -1, stays open as descriptor kHandedFd, still close-on-exec.
void closeDescriptorsToDevNull(int null, int keep = -1) {
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    unsigned firstClosed = 3;
    if (keep >= 0) {
        if (keep != platform::kHandedFd && ::dup3(keep, platform::kHandedFd, O_CLOEXEC) < 0)
            ::_exit(1);
        firstClosed = platform::kHandedFd + 1;
    }
    ::close_range(firstClosed, ~0U, 0);
}

// Forks twice so that the grandchild runs detached (reparented to init) and this process's
// child-termination handling is never touched. The grandchild runs `body`, which does not
// return. The result is the grandchild's id, or -1.
template <typename Body>
pid_t forkDetached(Body body) {
    int ids[2];
    if (::pipe2(ids, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child < 0) {
        const int saved = errno;
        ::close(ids[0]);
        ::close(ids[1]);
        errno = saved;
        return -1;
    }
    if (child == 0) {
        ::close(ids[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ssize_t ignored = ::write(ids[1], &grandchild, sizeof grandchild);
            (void)ignored;
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        ::close(ids[1]);
        body();
        ::_exit(1);
    }
    ::close(ids[1]);
    pid_t grandchild = -1;
    ssize_t got;
    do
        got = ::read(ids[0], &grandchild, sizeof grandchild);
    while (got < 0 && errno == EINTR);
    ::close(ids[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof grandchild))
        return -1;
    if (grandchild < 0)
        errno = EAGAIN;
    return grandchild;
}

bool fileReadable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string FlagFolder() {
    const std::string folder = platform::rooted(kFlagFolder);
    platform::makeFolder(folder, 0700);
    // Looked at and narrowed on its own descriptor, never through a link at its name.
    const int fd = platform::openFolder(folder, O_NOFOLLOW);
    struct stat st {};
    const bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                      ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    if (fd >= 0)
        ::close(fd);
    return ours ? folder : std::string();
}

void MarkRebootRequired() {
    setFlag(kRebootFlagFile, true);
}
void MarkForceReload(bool set) {
    setFlag(kForceReloadFlagFile, set);
}
void MarkFirmwareUpgrade(bool set) {
    setFlag(kFirmwareUpgradeFlagFile, set);
}
bool IsForceReloadFlagged() {
    return flagSet(kForceReloadFlagFile);
}
bool IsFirmwareUpgradeFlagged() {
    return flagSet(kFirmwareUpgradeFlagFile);
}

bool ReadFwToolStatusLine(std::string& line, std::size_t limit, bool locked) {
    // Any local user may put something else at the tool's path in /tmp: a FIFO or a device would
    // hold the page's worker in its open or read, a link would show another file's first line.
    const std::string path = platform::rooted(kFwToolStatusFile);
    const int fd = platform::openRegularFile(path, O_NOFOLLOW);
    if (fd < 0) {
        sayRefused(path, errno);
        return false;
    }
    if (locked) {
        // Tried for a while, not waited for: whoever holds a write lock on it could hold it forever.
        struct flock shared {};
        shared.l_type = F_RDLCK;
        shared.l_whence = SEEK_SET;
        for (int tries = 0; tries < 25 && ::fcntl(fd, F_SETLK, &shared) != 0; ++tries) {
            if (errno != EACCES && errno != EAGAIN && errno != EINTR)
                break;
            ::usleep(10000);
        }
    }
    std::string head;
    const bool read = platform::readHead(fd, head, limit);
    ::close(fd);
    if (!read)
        return false;
    const auto feed = head.find('\n');
    line = feed == std::string::npos ? head : head.substr(0, feed + 1);
    return true;
}

bool IsRebootRequired() {
    if (flagSet(kRebootFlagFile))
        return true;
    std::string line;
    return ReadFwToolStatusLine(line, 4096, false) && line.find("'done'") != std::string::npos;
}

bool IsFirmareUpgradeInProgress() {
    const std::string path = platform::rooted(kFwToolLockFile);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    // The tool's lock is a regular file of that one name, its own (root's): anything else at the
    // name in /tmp was put there by another account and holds no upgrade. A device node is never
    // opened, nor is a link followed or a FIFO waited on.
    const bool shared = platform::sharedFolderOf(path);
    const int refusal = !S_ISREG(st.st_mode)                                   ? EINVAL
                        : st.st_nlink != 1                                     ? EMLINK
                        : shared && st.st_uid != ::geteuid() && st.st_uid != 0 ? EPERM
                                                                               : 0;
    if (refusal != 0) {
        warnOnceAStretch(path, path + " " + platform::openRefusal(S_ISLNK(st.st_mode) ? ELOOP : refusal) +
                                   ": no upgrade holds it");
        return false;
    }
    const int fd = platform::openOwnFile(path, O_RDWR);
    if (fd < 0)
        return errno != ENOENT;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;
    query.l_pid = ::getpid();
    const bool running = ::fcntl(fd, F_GETLK, &query) != 0 || query.l_type != F_UNLCK;
    ::close(fd);
    // The tool runs as root: a lock another account's process holds (on a file an older tool left
    // open to others) holds no upgrade.
    struct stat holder {};
    if (running && query.l_type != F_UNLCK && query.l_pid > 0 &&
        ::stat(("/proc/" + std::to_string(query.l_pid)).c_str(), &holder) == 0 &&
        holder.st_uid != ::geteuid() && holder.st_uid != 0) {
        warnOnceAStretch(path, path + " is locked by process " + std::to_string(query.l_pid) +
                                   " of another account: no upgrade holds it");
        return false;
    }
    return running;
}

std::string& FirmwareUpgradeFile() {
    static std::string file;
    return file;
}

int& FirmwareUpgradePid() {
    static int pid = -1;
    return pid;
}

platform::UpdateLock& FirmwareUpgradeLock() {
    static platform::UpdateLock lock;
    return lock;
}

void ForkReboot() {
    const std::string reboot = platform::rooted("/sbin/reboot");
    const int null = openNullForChild();
    const pid_t pid = forkDetached([&reboot, null] {
        closeDescriptorsToDevNull(null);
        ::execl(reboot.c_str(), reboot.c_str(), "-d", "5", static_cast<char*>(nullptr));
        ::_exit(1);
    });
    if (null >= 0)
        ::close(null);
    if (pid < 0)
        logError("ForkReboot failed");
    else
        logInfo("Forked a reboot");
}

pid_t ForkFirmwareUpgrade(const std::string& file, const std::string& mountDirectory, bool fwboot,
                          int lockFd) {
    const std::string fwtool = platform::rooted("/usr/bin/fwtool");
    // The tool's environment is made before the fork: the child of a threaded process should not
    // allocate.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (!fwboot || std::strncmp(*e, "FWBOOT=", 7) != 0)
            environment.emplace_back(*e);
    if (fwboot)
        environment.emplace_back("FWBOOT=1");
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char* const toolArgs[] = {const_cast<char*>(fwtool.c_str()),
                              const_cast<char*>("--upgrade"),
                              const_cast<char*>(file.c_str()),
                              const_cast<char*>("--delete"),
                              const_cast<char*>("--create-ubi-volume"),
                              const_cast<char*>("--unmount-ubi-volume"),
                              nullptr};
    const int null = openNullForChild();
    const pid_t pid = forkDetached([&] {
        if (::chdir("/") != 0) {
            childLog(LOG_ERR, "FWupgrade: failed to change dir");
            ::_exit(1);
        }
        // The detached child's own mask, before its exec: the tool makes its files under it.
        ::umask(022);
        closeDescriptorsToDevNull(null, lockFd);
        for (const std::string& volume : FindFiles(mountDirectory, kDirectories, ".*")) {
            const std::string script = mountDirectory + "/" + volume + kVolumeStartScript;
            if (!fileReadable(script))
                continue;
            pid_t stopper = -1;
            char* args[] = {const_cast<char*>(script.c_str()), const_cast<char*>("stop"), nullptr};
            int status = -1;
            if (::posix_spawn(&stopper, script.c_str(), nullptr, nullptr, args, environ) == 0) {
                while (::waitpid(stopper, &status, 0) < 0 && errno == EINTR) {
                }
            }
            const std::string line = "\"" + script + " stop\" returned: " + std::to_string(status);
            childLog(LOG_INFO, line.c_str());
        }
        // The tool, and only the tool, keeps the update lock across its exec: the stop scripts
        // above must not hold it after their end.
        if (lockFd >= 0 && ::fcntl(platform::kHandedFd, F_SETFD, 0) != 0) {
            childLog(LOG_ERR, "FWupgrade: cannot hand the update lock to the tool");
            ::_exit(1);
        }
        ::execve(fwtool.c_str(), toolArgs, envp.data());
        ::_exit(0);
    });
    if (null >= 0)
        ::close(null);
    if (pid < 0)
        logError(std::string("FWupgrade: failed to fork, ") + std::strerror(errno));
    return pid;
}

std::string ShellCommand(const std::string& command, std::size_t limit) {
    platform::CommandResult result = platform::commandRunner().captureShell(command);
    return cutOutput(std::move(result.output), limit);
}

int ShellCommand(const std::string& command, std::string& output) {
    return zek_util::system::exec(command, output);
}

std::string ProgramPath(const std::string& name) {
    if (name.empty())
        return {};
    if (name.front() == '/')
        return platform::rooted(name);
    if (name.find('/') != std::string::npos)
        return name;
    std::vector<std::string> folders{platform::rooted("/usr/sbin"), platform::rooted("/usr/bin")};
    std::stringstream path(GetEnv("PATH"));
    for (std::string folder; std::getline(path, folder, ':');)
        if (!folder.empty())
            folders.push_back(folder);
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string RunProgram(const std::vector<std::string>& argv, const std::string& input, std::size_t limit,
                       int* exitStatus) {
    if (exitStatus)
        *exitStatus = -1;
    if (argv.empty())
        return {};
    const std::string program = ProgramPath(argv[0]);
    if (program.empty())
        return {};
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return {};
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return {};
    }
    const int null = platform::openDevice("/dev/null", O_WRONLY);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    if (null >= 0)
        posix_spawn_file_actions_adddup2(&actions, null, 2);
    else
        posix_spawn_file_actions_addclose(&actions, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args[0] = const_cast<char*>(program.c_str());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (null >= 0)
        ::close(null);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    std::string output;
    if (spawned == 0) {
        // The input is small (a pass phrase): it fits in the pipe, so writing it first cannot block.
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(toChild[1], input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(toChild[1]);
    if (spawned == 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fromChild[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // Read on past the limit so that the program never blocks on a full pipe.
            if (output.size() <= limit)
                output.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        pid_t waited;
        while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (exitStatus && waited == pid)
            *exitStatus = WIFEXITED(status)     ? WEXITSTATUS(status)
                          : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                : -1;
    }
    ::close(fromChild[0]);
    return cutOutput(std::move(output), limit);
}

std::string GetEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

std::string EnvOrSettings(const std::string& variable, const std::string& key,
                          const framework::Settings& settings) {
    const std::string value = GetEnv(variable);
    if (!value.empty())
        return value;
    return settings.getString(key, "");
}

bool FileExists(const std::string& path) {
    return fileReadable(path);
}

off_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

namespace {

bool syncFolderOf(const std::string& path) {
    const int fd = platform::openFolder(platform::folderOf(path));
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Copies `from` into a fresh temporary in `to`'s folder and syncs it; the temporary's path, or ""
// with errno set (the temporary is gone then).
std::string copyBeside(const std::string& from, const std::string& to) {
    const int in = platform::openRegularFile(from, O_NOFOLLOW);
    if (in < 0)
        return {};
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        const int e = errno;
        ::close(in);
        errno = e;
        return {};
    }
    const std::filesystem::path target(to);
    std::string temporary =
        (target.parent_path() / (kMoveTemporaryPrefix + target.filename().string() + ".XXXXXX")).string();
    const int out = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        errno = e;
        return {};
    }
    bool ok = ::fchmod(out, st.st_mode & 07777) == 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w > 0)
                done += w;
            else
                ok = w < 0 && errno == EINTR;
        }
    }
    ok = ok && ::fsync(out) == 0;
    const int e = errno;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = e != 0 ? e : EIO;
        return {};
    }
    return temporary;
}

}  // namespace

bool MoveFile(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        syncFolderOf(to);
        return true;
    }
    if (errno != EXDEV)
        return false;
    // Across file systems: the new bytes are whole on the destination's disk before one rename
    // puts them in place, so a full disk or a power cut leaves the old file as it was.
    const std::string temporary = copyBeside(from, to);
    if (temporary.empty())
        return false;
    if (std::rename(temporary.c_str(), to.c_str()) != 0) {
        const int e = errno;
        ::unlink(temporary.c_str());
        errno = e;
        return false;
    }
    syncFolderOf(to);
    ::unlink(from.c_str());
    return true;
}

std::size_t RemoveLeftovers(const std::string& folder, const std::vector<std::string>& patterns,
                            std::vector<std::string>& removed) {
    std::size_t count = 0;
    for (const std::string& pattern : patterns)
        for (const std::string& name : FindFiles(folder, kFiles, pattern))
            if (::unlink((folder + "/" + name).c_str()) == 0) {
                removed.push_back(folder + "/" + name);
                ++count;
            }
    return count;
}

std::string (*SpoolNameForTesting)(const std::string& prefix) = nullptr;

int OpenSpoolFile(const std::string& folder, const std::string& prefix, std::string& path) {
    path.clear();
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name;
        if (attempt == 0 && SpoolNameForTesting)
            name = SpoolNameForTesting(prefix);
        if (name.empty()) {
            unsigned char bytes[8];
            if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
                return -1;
            name = folder + "/" + prefix;
            for (unsigned char b : bytes) {
                static const char* hex = "0123456789abcdef";
                name += hex[b >> 4];
                name += hex[b & 15];
            }
        }
        // Made afresh: whatever stands at the name (a link, a FIFO, a second name of a file
        // elsewhere) is never opened, and another name is drawn.
        const int fd = platform::openFreshFile(name, 0600);
        if (fd >= 0) {
            path = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        logError(name + " is taken: another name drawn");
    }
    return -1;
}

std::string ReserveSpoolFile(const std::string& folder, const std::string& prefix) {
    std::string path;
    const int fd = OpenSpoolFile(folder, prefix, path);
    if (fd < 0)
        return {};
    ::close(fd);
    return path;
}

bool ReadBoardFile(const std::string& path, std::string& text, std::size_t limit, bool fromEnd) {
    const int fd = platform::openRegularFile(path);
    if (fd < 0) {
        sayRefused(path, errno);
        return false;
    }
    struct stat st {};
    if (fromEnd && ::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) > limit)
        ::lseek(fd, st.st_size - static_cast<off_t>(limit), SEEK_SET);
    const bool read = platform::readHead(fd, text, limit);
    ::close(fd);
    return read;
}

std::string BoardFileText(const std::string& path, std::size_t limit) {
    std::string text;
    // One byte past the limit tells a longer file, which is cut as ShellCommand cuts.
    return ReadBoardFile(path, text, limit + 1, false) ? cutOutput(std::move(text), limit) : std::string();
}

std::string BoardFileTail(const std::string& path, std::size_t lines, std::size_t limit) {
    // The lines are a log's, so the file's last 64 KB hold them.
    std::string text;
    if (!ReadBoardFile(path, text, 64 * 1024, true))
        return {};
    // As tail counts them: the last line feed ends the last line.
    std::size_t at = !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
    std::size_t first = 0;
    for (std::size_t count = 0; at > 0; --at)
        if (text[at - 1] == '\n' && ++count == lines) {
            first = at;
            break;
        }
    return cutOutput(text.substr(first), limit);
}

std::vector<std::string> FindFiles(const std::string& directory, int type, const std::string& pattern) {
    std::vector<std::string> names;
    regex_t re;
    if (::regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        logError("FindFiles: Bad regex pattern: " + pattern);
        return names;
    }
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            bool isDirectory = entry->d_type == DT_DIR;
            bool isFile = entry->d_type == DT_REG;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::lstat((directory + "/" + name).c_str(), &st) == 0) {
                    isDirectory = S_ISDIR(st.st_mode);
                    isFile = S_ISREG(st.st_mode);
                }
            }
            if (type == kFiles && !isFile)
                continue;
            if (type == kDirectories && (!isDirectory || name == "." || name == ".."))
                continue;
            if (::regexec(&re, name.c_str(), 0, nullptr, 0) == 0)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    ::regfree(&re);
    return names;
}

std::vector<int> RunProcessIds(std::size_t limit) {
    // Parent of every process, from /proc/<pid>/stat (the field after the command's closing ")").
    std::map<int, std::vector<int>> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || pid <= 0)
                continue;
            // A stat line is a few hundred bytes; the process may have gone meanwhile.
            const int folder = platform::openFolder(std::string("/proc/") + entry->d_name);
            const int fd = folder < 0 ? -1 : platform::openRegularFileAt(folder, "stat");
            std::string stat;
            if (fd < 0 || !platform::readHead(fd, stat, 4096))
                stat.clear();
            if (fd >= 0)
                ::close(fd);
            if (folder >= 0)
                ::close(folder);
            stat = stat.substr(0, stat.find('\n'));
            const auto close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(close + 1));
            std::string state;
            long parent = 0;
            if (fields >> state >> parent)
                children[static_cast<int>(parent)].push_back(static_cast<int>(pid));
        }
        ::closedir(proc);
    }
    const int parent = static_cast<int>(::getppid());
    const int self = static_cast<int>(::getpid());
    std::vector<int> found = {parent > 1 ? parent : self};
    for (std::size_t next = 0; next < found.size(); ++next) {
        const auto below = children.find(found[next]);
        if (below != children.end())
            found.insert(found.end(), below->second.begin(), below->second.end());
    }
    // Nearest first, so that a run with more processes than the limit keeps its parent and orvelle
    // itself: then the rest as they hang below, and only the kept ones in order of their number.
    if (const auto at = std::find(found.begin() + 1, found.end(), self); at != found.end()) {
        found.erase(at);
        found.insert(found.begin() + 1, self);
    }
    if (found.size() > limit)
        found.resize(limit);
    std::sort(found.begin(), found.end());
    return found;
}

std::string SystemAssemblySN() {
    return zek_util::system::GetBarcodeASN();
}

std::string SystemDeviceID() {
    return "(not supported)";
}

std::string DeviceName() {
    static const std::string name = "stellanquor_" + SystemAssemblySN();
    return name;
}

std::string ChooseCurrentIPAddress(const std::vector<std::pair<std::string, std::string>>& addresses) {
    for (const char* wanted : {"br1", "eth0", "eth1"}) {
        std::string chosen;
        for (const auto& [interface, address] : addresses)
            if (interface == wanted)
                chosen = address;
        if (!chosen.empty())
            return chosen;
    }
    return {};
}

std::string GetCurrentIPAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    std::vector<std::pair<std::string, std::string>> addresses;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            addresses.emplace_back(a->ifa_name, text);
    }
    ::freeifaddrs(list);
    return ChooseCurrentIPAddress(addresses);
}

std::string getPsk(const std::string& ssid, const std::string& passphrase) {
    if (!passphrase.empty() && (passphrase.size() < 8 || passphrase.size() > 63))
        return {};
    // The phrase goes on standard input, never in the arguments that every local user can read;
    // wpa_passphrase reads one line there, so a phrase with a line break has no key.
    if (passphrase.find_first_of("\r\n") != std::string::npos)
        return {};
    const std::string output = RunProgram({"wpa_passphrase", ssid}, passphrase + "\n", 1024);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("#psk=") != std::string::npos)
            continue;
        const auto at = line.find("psk=");
        if (at != std::string::npos)
            return line.substr(at + 4);
    }
    return {};
}

bool containsChars(char c, const std::string& characters) {
    return characters.find(c) != std::string::npos;
}

std::string StripChars(const std::string& text, const std::string& characters) {
    std::string out;
    for (char c : text)
        if (!containsChars(c, characters))
            out += c;
    return out;
}

std::string ValueAfterKey(const std::string& text, const std::string& key, const std::string& delimiters) {
    const auto at = text.find(key);
    if (at == std::string::npos)
        return {};
    const std::string rest = text.substr(at + key.size());
    const auto end = rest.find_first_of(delimiters);
    if (end == std::string::npos || end == 0)
        return rest;
    return rest.substr(0, end);
}

std::string getRegulatoryFriendlyName(const std::string& code) {
    static const std::map<std::string, std::string> names{{"AU", "AU,NZ"},
                                                          {"WW", "WW (World Mode)"},
                                                          {"ETSI", "ETSI (Europe)"},
                                                          {"EN440", "EN440 (Europe)"},
                                                          {"WW440", "WW440 (World Mode)"}};
    const auto it = names.find(code);
    return it == names.end() ? code : it->second;
}

CountryChannels getCountryChannels() {
    // Read again whenever the module's vendor, its region or the file changes (a region change
    // from the regulatory page, a new database), and kept as long as none does.
    struct Source {
        std::string vendor, region, path;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        std::int64_t mtime = 0;
        bool operator==(const Source&) const = default;
    };
    static CountryChannels table;
    static Source loaded;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    Source source;
    source.vendor = Spc::GetString("net/wifi/vendor");
    source.region = Spc::GetString("net/wifi/region_code");
    source.path =
        platform::rooted(source.vendor == "laird" ? "/etc/countryChannelsLaird" : "/etc/countryChannels");
    struct stat st {};
    if (::stat(source.path.c_str(), &st) == 0) {
        source.device = st.st_dev;
        source.inode = st.st_ino;
        source.size = st.st_size;
        source.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    if (!table.empty() && source == loaded)
        return table;
    table.clear();
    loaded = source;
    // The database is some tens of KB; one of more than 4 MB is not read.
    std::string text;
    if (!platform::readRegularFile(source.path, text, 0, 4 << 20)) {
        logError("Error: Cannot open countryChannels database for reading");
        return table;
    }
    std::istringstream in(text);
    const Json::CharReaderBuilder builder = framework::boundedJsonReader();
    Json::Value document;
    std::string errors;
    if (!framework::parseBoundedJson(builder, in, document, errors)) {
        logError("Error: " + errors);
        return table;
    }
    Json::Value interest = document;
    if (!source.region.empty())
        interest =
            document.isObject() && document.isMember(source.region) ? document[source.region] : Json::Value();
    if (!interest.isObject())
        return table;
    for (const std::string& country : interest.getMemberNames()) {
        const Json::Value& entry = interest[country];
        const Json::Value band = entry.isObject() ? entry["band1"] : Json::Value();
        std::string channels;
        if (band.isArray())
            for (const Json::Value& channel : band)
                if (channel.isNumeric())
                    channels += static_cast<char>(channel.asInt());
        table[country] = channels;
    }
    return table;
}

}  // namespace orvelle::util
