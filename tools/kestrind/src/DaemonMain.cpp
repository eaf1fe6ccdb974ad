#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "kestrind/Control.h"
#include "kestrind/HandedSockets.h"
#include "kestrind/Monitor.h"
#include "platform/AppendFile.h"
#include "platform/OpenFile.h"
#include "platform/RecordLock.h"
#include "platform/RootPath.h"
#include "zek_util/Daemon.h"

namespace kestrin {
namespace {

volatile sig_atomic_t g_running = 1;
bool g_debug = false;

// The crash report has a name the board fixes, in a folder every account can write. The handler
// makes a fresh file beside it in that folder (open since the start, so no name is looked up
// through a link) and renames it over the name: nothing that stands there, a FIFO, a link or a
// file linked elsewhere, is opened or written through. All of it is made before any crash: the
// handler may not allocate.
constexpr const char* kCrashName = "kestrind_segv.txt";
constexpr const char* kCrashAside = "kestrind_segv.txt.damaged";
char g_crashPath[4096];
int g_crashFolder = -1;
std::string g_crashSide;

void stopRunning(int) {
    g_running = 0;
}
void childExited(int) {}

void writeText(int fd, const char* text) {
    const std::size_t n = std::strlen(text);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, text + done, n - done);
        if (w <= 0) {
            return;
        }
        done += static_cast<std::size_t>(w);
    }
}

// The side file's name for this process (a daemon's fork has a pid of its own).
void nameCrashSide() {
    g_crashSide.reserve(64);
    g_crashSide.assign(std::string(kCrashName) + "." + std::to_string(::getpid()));
}

void prepareCrashReport() {
    const std::string folder = platform::rooted("/tmp");
    std::snprintf(g_crashPath, sizeof g_crashPath, "%s/%s", folder.c_str(), kCrashName);
    g_crashFolder = platform::openFolder(folder);
    nameCrashSide();
    void* warm[1];
    ::backtrace(warm, 1);  // loads what backtrace needs now, not inside the handler
}

// Only async-signal-safe calls: the report is written while the daemon is broken (openFreshFileAt
// is an openat, an fchmod and an fcntl on what it made).
void crashReport(int sig) {
    void* frames[10];
    const int count = ::backtrace(frames, 10);
    int fd = -1;
    if (g_crashFolder >= 0) {
        fd = platform::openFreshFileAt(g_crashFolder, g_crashSide, 0660);
        if (fd < 0 && errno == EEXIST) {
            // Someone's thing at the side file's name: the name itself goes, never what it leads to.
            ::unlinkat(g_crashFolder, g_crashSide.c_str(), 0);
            fd = platform::openFreshFileAt(g_crashFolder, g_crashSide, 0660);
        }
    }
    if (fd >= 0) {
        writeText(fd, sig == SIGBUS ? "SIGBUS\n" : sig == SIGSEGV ? "SIGSEGV\n" : "SIGTRAP\n");
        ::backtrace_symbols_fd(frames, count, fd);
        ::fsync(fd);
        ::close(fd);
        struct stat st {};
        if (::fstatat(g_crashFolder, kCrashName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !(S_ISREG(st.st_mode) && st.st_nlink == 1)) {
            writeText(STDERR_FILENO, g_crashPath);
            writeText(STDERR_FILENO, S_ISDIR(st.st_mode) ? " is a folder: set aside as "
                                                         : " is no file of its own: replaced\n");
            if (S_ISDIR(st.st_mode)) {
                writeText(STDERR_FILENO, kCrashAside);
                writeText(STDERR_FILENO, "\n");
                ::renameat(g_crashFolder, kCrashName, g_crashFolder, kCrashAside);
            }
        }
        if (::renameat(g_crashFolder, g_crashSide.c_str(), g_crashFolder, kCrashName) != 0) {
            writeText(STDERR_FILENO, "Unable to put the crash report at ");
            writeText(STDERR_FILENO, g_crashPath);
            writeText(STDERR_FILENO, "\n");
            ::unlinkat(g_crashFolder, g_crashSide.c_str(), 0);
        }
    }
    writeText(STDERR_FILENO, "Segmentation Fault\n");
    ::_exit(1);
}

void installSignals() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &sa, nullptr);
    ::sigaction(SIGPIPE, &sa, nullptr);
    sa.sa_handler = stopRunning;
    for (int sig : {SIGINT, SIGQUIT, SIGABRT, SIGTERM}) {
        ::sigaction(sig, &sa, nullptr);
    }
    sa.sa_handler = childExited;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, nullptr);
    sa.sa_flags = 0;
    sa.sa_handler = crashReport;
    for (int sig : {SIGSEGV, SIGBUS, SIGTRAP}) {
        ::sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

int runDaemon(int argc, char** argv) {
    bool init = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--init") {
            init = true;
        } else if (arg == "--debug" || arg == "-d") {
            g_debug = true;
        } else {
            std::fputs(kDaemonUsage, stdout);
            return 0;
        }
    }
    const std::string program = argc > 0 ? argv[0] : "kestrind";
    const std::string base =
        program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);

    // Before anything opens a descriptor: the service manager's sockets are 3, 4, ...
    kestrind::takeHandedSockets();
    prepareCrashReport();
    installSignals();

    zek_util::Daemon daemon(argc, argv);
    daemon.pidfile(base.c_str());
    daemon.setDebugFlag(g_debug);
    daemon.OpenLog(base.c_str(), 0, LOG_DAEMON);
    daemon.foreground(init || g_debug);
    daemon.daemonize();
    nameCrashSide();
    daemon.runningOk(g_debug);

    // The single-instance lock, ours alone: what else stands at its name, or another account's
    // hold on it, is set aside with a line rather than keeping the monitor from starting.
    const platform::RecordLock lock =
        platform::takeRecordLock(platform::rooted("/var/run/kestrin_nSAp1OWmm0.lock"), true);
    if (!lock.line.empty()) {
        daemon.SysLog(LOG_INFO, "%s", lock.line.c_str());
    }
    if (lock.fd < 0) {
        daemon.debug("Exit. Already running");
        return -16;
    }

    daemon.debug("Meshtra Daemon Monitor Started");
    AppMonitor apps(daemon);
    apps.load();
    daemon.debug("Meshtra Daemon Monitor loaded app");

    registerKestrinMessages();
    cKestrin_MXIPC_Handler handler(apps, daemon);
    cMXIPC endpoint("kestrind", &handler);
    if (endpoint.GetFd() < 0) {
        daemon.SysLog(LOG_INFO, "Cannot open the endpoint 'kestrind': %s", std::strerror(errno));
    }

    using std::chrono::milliseconds;
    int timeout = static_cast<int>(zek_util::helperWait(milliseconds(1000)).count());
    unsigned pass = 0;
    while (g_running) {
        pollfd fd{endpoint.GetFd(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, timeout);
        if (ready < 0) {
            continue;
        }
        if (ready > 0 && (fd.revents & POLLIN) != 0) {
            endpoint.Process();
        }
        apps.reap();
        const bool pending = apps.checkPass();
        timeout = static_cast<int>(zek_util::helperWait(milliseconds(pending ? 1000 : 3000)).count());
        daemon.debug("Pass %u done, %s", ++pass, pending ? "pending" : "idle");
    }
    apps.stopAll();
    endpoint.Close();
    return 0;
}

}  // namespace kestrin
