// Listening sockets a supervisor hands a program at its start (socket activation: LISTEN_PID,
// LISTEN_FDS and LISTEN_FDNAMES, read as sd_listen_fds reads them), so that a port a peer dials
// without a way to ask who holds it is never free across the program's restarts.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ListenFd {
    int fd = -1;
    // Its name in LISTEN_FDNAMES; empty when none was given.
    std::string name;
};

// Takes the sockets handed to this process (LISTEN_PID names it) from descriptor 3 on, at most 64:
// the variables are removed, so that no program it starts takes them as its own, and each socket
// is made close-on-exec; a descriptor that is no socket is left out. Empty when none were handed
// down. Call it once, before any other descriptor is opened.
std::vector<ListenFd> takeListenFds();

}  // namespace platform
