// A program for the monitor to watch.
//   --say TEXT         print TEXT on standard output and error first
//   --exit N           end at once with status N
//   --ignore-term      SIGTERM does nothing
//   --daemon PIDFILE   go to the background and write the pid to PIDFILE (a board path)
//   --tag X            nothing; makes one command differ from another
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
