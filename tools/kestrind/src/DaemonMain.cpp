#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kestrind/Control.h"
#include "kestrind/Monitor.h"
#include "platform/RootPath.h"
#include "zek_util/Daemon.h"

namespace kestrin {
namespace {

volatile sig_atomic_t g_running = 1;
bool g_debug = false;
// The crash report's path, made before any crash: the handler may not allocate.
char g_crashPath[4096];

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

// Only async-signal-safe calls: the report is written while the daemon is broken. The file is a
// fixed name in a world-writable folder, so a link planted there is not followed.
void crashReport(int sig) {
    void* frames[10];
    const int count = ::backtrace(frames, 10);
    const int fd = ::open(g_crashPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd >= 0) {
        writeText(fd, sig == SIGBUS ? "SIGBUS\n" : sig == SIGSEGV ? "SIGSEGV\n" : "SIGTRAP\n");
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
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

    std::snprintf(g_crashPath, sizeof g_crashPath, "%s", platform::rooted("/tmp/kestrind_segv.txt").c_str());
    void* warm[1];
    ::backtrace(warm, 1);  // loads what backtrace needs now, not inside the handler
    installSignals();

    zek_util::Daemon daemon(argc, argv);
    daemon.pidfile(base.c_str());
    daemon.setDebugFlag(g_debug);
    daemon.OpenLog(base.c_str(), 0, LOG_DAEMON);
    daemon.foreground(init || g_debug);
    daemon.daemonize();
    daemon.runningOk(g_debug);

    const std::string lockPath = platform::rooted("/var/run/kestrin_nSAp1OWmm0.lock");
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (lock < 0 || ::fcntl(lock, F_SETLK, &whole) != 0) {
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
