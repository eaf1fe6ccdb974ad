#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEK_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZEK_TEST_ASAN 1
#endif
#if defined(ZEK_TEST_ASAN)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testsupport {
namespace fs = std::filesystem;

namespace {

// A process that holds the number of a leader already reaped is a newcomer: the number is free for
// another only once no process has it as its group, so the leader's own group has ended.
bool numberPassedOn(pid_t reapedLeader) {
    return ::kill(reapedLeader, 0) == 0 || errno == EPERM;
}

// A process of its own that outlives the test program: when the program ends in any way (a crash,
// an abort, ctest's kill at a time-out), the pipe to it closes and it ends every process group the
// program started and had not ended itself, so that no nginx, module simulator or Brandel is left.
class Reaper {
  public:
    static Reaper& instance() {
        static Reaper reaper;
        return reaper;
    }
    void add(pid_t group) { send(group); }
    void remove(pid_t group) { send(-group); }
    // Its leader was reaped: once the group is empty, its number may pass to a program of another test.
    void reaped(pid_t group) { send(group | kReaped); }

  private:
    Reaper() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0)
            run(fds[0]);
        ::close(fds[0]);
        if (pid < 0) {
            ::close(fds[1]);
            return;
        }
        _fd = fds[1];
    }
    void send(std::int32_t value) {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_fd >= 0)
            [[maybe_unused]] const ssize_t n = ::write(_fd, &value, sizeof value);  // atomic: below PIPE_BUF
    }
    // In the forked child of a program that may have threads: system calls only, no allocation.
    [[noreturn]] static void run(int in) {
        // Out of the program's group and session, which a time-out kill may take whole; holding
        // none of the program's descriptors (a listening socket would stay bound).
        ::setsid();
        if (in > 3)
            ::close_range(3, static_cast<unsigned>(in) - 1, 0);
        ::close_range(static_cast<unsigned>(in) + 1, ~0U, 0);
        static pid_t groups[8192];
        static bool leaderReaped[8192];
        std::size_t count = 0;
        std::int32_t value = 0;
        const auto find = [&](pid_t group) {
            std::size_t i = 0;
            while (i < count && groups[i] != group)
                ++i;
            return i;
        };
        while (::read(in, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
            if (value > 0 && (value & kReaped) != 0) {
                const std::size_t i = find(value & ~kReaped);
                if (i < count)
                    leaderReaped[i] = true;
            } else if (value > 0 && count < sizeof groups / sizeof groups[0]) {
                leaderReaped[count] = false;
                groups[count++] = value;
            } else if (value < 0) {
                const std::size_t i = find(-value);
                if (i < count) {
                    --count;
                    groups[i] = groups[count];
                    leaderReaped[i] = leaderReaped[count];
                }
            }
        }
        for (std::size_t i = 0; i < count; ++i)
            if (!(leaderReaped[i] && numberPassedOn(groups[i])))
                ::kill(-groups[i], SIGKILL);
        ::_exit(0);
    }

    static constexpr std::int32_t kReaped = 1 << 30;  // above any pid

    std::mutex _mutex;
    int _fd = -1;
};

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    _path = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(_path, ec);
}

std::string sourceDir() { return ZEK_SOURCE_DIR; }

std::optional<std::string> sharedDataDir() {
    const char* env = std::getenv("ZEK_SHARED_DATA");
    if (env == nullptr || *env == '\0' || !fs::is_directory(env)) {
        return std::nullopt;
    }
    return std::string(env);
}

bool runningInCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        const std::string dir = dirs.substr(start, end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) {
            return fs::absolute(candidate).string();
        }
        start = end + 1;
    }
    return {};
}

namespace {

// Whether a listener could take the port on loopback now.
bool loopbackPortBindable(int port, bool share = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    const int on = 1;
    if (share) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool portShareable(int port) {
    return loopbackPortBindable(port, true);
}

int freeLoopbackPort() {
    // A port the kernel handed out and we closed again is free for anyone until our program
    // listens on it: another test's listener or any outgoing connection could take it first. So
    // take ports below the kernel's ephemeral range (it never gives those to outgoing
    // connections), each claimed through a lock file held until this process ends, so test
    // processes running side by side never get the same one.
    constexpr int kFirst = 20000;
    constexpr int kCount = 12000;
    static std::mutex mutex;
    static std::vector<int> claimed;  // lock descriptors, open for the life of the process
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::lock_guard<std::mutex> lock(mutex);
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path() / ("zek-test-ports-" + std::to_string(::getuid()));
    fs::create_directories(folder, ec);
    for (int attempt = 0; attempt < 4 * kCount; ++attempt) {
        const int port = kFirst + static_cast<int>(pick() % kCount);
        const std::string file = (folder / std::to_string(port)).string();
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            break;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !loopbackPortBindable(port)) {
            ::close(fd);
            continue;
        }
        claimed.push_back(fd);
        return port;
    }
    throw std::runtime_error("no free loopback port could be claimed below the ephemeral range");
}

void makeRoot(const std::string& root, const std::vector<std::string>& options) {
    std::vector<std::string> all = options;
    // Programs started side by side must not fight over the TCP terminal ports or the port the
    // module's corrections input connects to, nor read another module's correction output, nor
    // forward the module's NTRIP connections on the same ports, nor reach another receiver's
    // data-transfer server, nor bind the web back end's or its front web server's ports, nor the
    // debug shell's, which no second program may share.
    for (const char* option : {"--tcp-port", "--tcp-loop-port", "--shell-port", "--corrections-port",
                               "--corr-output-port", "--ntrip-fwd-port", "--dtp-port", "--web-port", "--http-port",
                               "--ws-port", "--tls-port"}) {
        if (std::find(all.begin(), all.end(), option) == all.end()) {
            all.push_back(option);
            all.push_back(std::to_string(freeLoopbackPort()));
        }
    }
    // An RSA key made for every root costs more CPU than the rest of the root: one pair per build
    // tree serves the roots of all tests, none of which checks that a root's pair is its own.
    if (std::find(all.begin(), all.end(), "--key-pair-from") == all.end()) {
        all.push_back("--key-pair-from");
        all.push_back(ZEK_TEST_KEY_PAIR_DIR);
    }
    std::string cmd = "'" + sourceDir() + "/scripts/make-root.sh' '" + root + "'";
    for (const auto& o : all) {
        cmd += " '" + o + "'";
    }
    if (std::system(cmd.c_str()) != 0) {
        throw std::runtime_error("make-root.sh failed: " + cmd);
    }
}

std::size_t liveHeapBytes() {
#if defined(ZEK_TEST_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); !part.empty() && at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long residentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

std::string readRest(std::istream& in) {
    std::string text;
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        text.append(block, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

void writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::string& outputDir) {
    static int counter = 0;
    ++counter;
    _outPath = outputDir + "/child" + std::to_string(counter) + ".out";
    _errPath = outputDir + "/child" + std::to_string(counter) + ".err";

    std::map<std::string, std::string> fullEnv;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) {
            fullEnv[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [k, v] : env) {
        fullEnv[k] = v;
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : fullEnv) {
        envStrings.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    // The child runs in the output folder, so what it leaves behind (core files of deliberate
    // aborts) goes away with the test's scratch folder.
    if (!args.empty() && !args[0].empty() && args[0][0] != '/') {
        args[0] = std::filesystem::absolute(args[0]).string();
    }
    std::vector<char*> argp;
    for (auto& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, _outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, _errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, outputDir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    // A process group of its own: what it starts (nginx's workers, a script's programs) ends with it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    Reaper& reaper = Reaper::instance();
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        throw std::runtime_error("posix_spawn failed for " + argv[0]);
    }
    _pid = pid;
    reaper.add(pid);
}

ChildProcess::~ChildProcess() {
    if (_pid <= 0) {
        return;
    }
    if (!_status) {
        // What it started goes with it, before the leader is reaped: until then the number is the
        // group's, whatever became of its other members.
        ::kill(-_pid, SIGKILL);
        ::kill(_pid, SIGKILL);
        int status = 0;
        ::waitpid(_pid, &status, 0);
    } else if (!numberPassedOn(_pid) && ::kill(-_pid, 0) == 0) {
        // It ended and left programs running on purpose (a relay that a script started): they
        // end with the test program.
        return;
    }
    Reaper::instance().remove(_pid);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (_status) {
        return _status;
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(_pid, &status, WNOHANG);
        if (r == _pid) {
            _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            Reaper::instance().reaped(_pid);
            return _status;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ChildProcess::signal(int sig) {
    if (!_status && _pid > 0) {
        ::kill(_pid, sig);
    }
}

std::string ChildProcess::out() const { return readFile(_outPath); }
std::string ChildProcess::err() const { return readFile(_errPath); }

std::string ChildProcess::errFrom(std::size_t offset) const {
    std::ifstream in(_errPath, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(offset))) {
        return {};
    }
    return readRest(in);
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (out().find(text) != std::string::npos) {
            return true;
        }
        if (wait(std::chrono::milliseconds(0))) {
            return out().find(text) != std::string::npos;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace testsupport
