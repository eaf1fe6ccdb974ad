// A program for the monitor to watch.
//   --say TEXT         print TEXT on standard output and error first
//   --exit N           end at once with status N
//   --ignore-term      SIGTERM does nothing
//   --daemon PIDFILE   go to the background and write the pid to PIDFILE (a board path)
//   --tag X            nothing; makes one command differ from another
//   --listen-report F  append to F (a full path) what was handed down: LISTEN_FDS, LISTEN_FDNAMES,
//                      whether LISTEN_PID is our own, and the port and listening state of fd 3
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
void reportListening(const char* path) {
    const char* fds = std::getenv("LISTEN_FDS");
    const char* names = std::getenv("LISTEN_FDNAMES");
    const char* pid = std::getenv("LISTEN_PID");
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int listening = 0;
    socklen_t size = sizeof listening;
    const bool bound = ::getsockname(3, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                       address.sin_family == AF_INET &&
                       ::getsockopt(3, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %s %s %d %d\n", fds ? fds : "-", names ? names : "-",
                     pid && std::atol(pid) == static_cast<long>(getpid()) ? "own" : "other",
                     bound ? ntohs(address.sin_port) : 0, listening);
        std::fclose(f);
    }
}
}  // namespace

int main(int argc, char** argv) {
    const char* pidFile = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--say") {
            std::printf("%s\n", value);
            std::fprintf(stderr, "%s\n", value);
            std::fflush(stdout);
            ++i;
        } else if (arg == "--exit") {
            return std::atoi(value);
        } else if (arg == "--ignore-term") {
            signal(SIGTERM, SIG_IGN);
        } else if (arg == "--daemon") {
            pidFile = value;
            ++i;
        } else if (arg == "--tag") {
            ++i;
        } else if (arg == "--listen-report") {
            reportListening(value);
            ++i;
        }
    }
    if (pidFile != nullptr) {
        if (fork() != 0) {
            return 0;
        }
        setsid();
        const char* root = std::getenv("ZEK_ROOT");
        const std::string path = std::string(root ? root : "") + pidFile;
        if (FILE* f = std::fopen(path.c_str(), "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
        }
    }
    for (;;) {
        pause();
    }
}
