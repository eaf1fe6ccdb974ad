#include "kestrind/HandedSockets.h"

#include "platform/ListenFds.h"

namespace kestrind {

namespace {

std::vector<HandedSocket>& table() {
    static auto* sockets = new std::vector<HandedSocket>();
    return *sockets;
}

}  // namespace

void takeHandedSockets() {
    static bool taken = false;
    if (taken)
        return;
    taken = true;
    for (const platform::ListenFd& handed : platform::takeListenFds()) {
        const std::string& named = handed.name;
        const auto dot = named.find('.');
        // One that names no program is kept all the same: its port stays held.
        if (dot == std::string::npos || dot == 0 || dot + 1 == named.size())
            table().push_back({handed.fd, std::string(), named});
        else
            table().push_back({handed.fd, named.substr(0, dot), named.substr(dot + 1)});
    }
}

const std::vector<HandedSocket>& handedSockets() {
    return table();
}

}  // namespace kestrind
