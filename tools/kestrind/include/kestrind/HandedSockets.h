// The listening sockets the service manager hands kestrind (socket activation: LISTEN_FDS,
// LISTEN_PID and LISTEN_FDNAMES, as sd_listen_fds reads them), each named "<program>.<name>".
// kestrind keeps them for its whole run, so that their ports are never free, and hands each to
// every start of that program as <name>: a port that a peer dials without a way to ask who holds
// it (the module's corrections input of the receiver) stays the program's across its restarts.
#pragma once

#include <string>
#include <vector>

namespace kestrind {

struct HandedSocket {
    int fd = -1;
    std::string program;
    std::string name;
};

// Takes them once, at the start, before any other descriptor is opened: the variables are removed
// and the descriptors made close-on-exec (a start hands on only the program's own).
void takeHandedSockets();
const std::vector<HandedSocket>& handedSockets();

}  // namespace kestrind
