// status-daemons [--values FILE] [--seriald-socket @NAME]
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "daemons/Seriald.h"
#include "platform/RootPath.h"
#include "statusdaemons/StatusDaemons.h"

namespace {
StatusDaemons* running = nullptr;
void onSignal(int) {
    if (running)
        running->stop();
}
}  // namespace

int main(int argc, char** argv) {
    std::string values = platform::rooted("/etc/status-daemons.conf");
    std::string socket = cSerialdClient::kServerName;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--values") == 0)
            values = argv[i + 1];
        else if (std::strcmp(argv[i], "--seriald-socket") == 0)
            socket = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: status-daemons [--values FILE] [--seriald-socket @NAME]\n");
            return 2;
        }
    }
    StatusDaemons daemons(values, socket);
    std::string problem;
    if (!daemons.open(problem)) {
        std::fprintf(stderr, "status-daemons: %s\n", problem.c_str());
        return 1;
    }
    running = &daemons;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::fprintf(stderr, "status-daemons: serving\n");
    daemons.run();
    return 0;
}
