#pragma once

#include <functional>
#include <string>
#include <vector>

// How the NTRIP roles reach the module link, the resolver and the port forwarder when no test
// gives them their own.
namespace ntrip {

using ModuleSender = std::function<int(const std::string&, std::vector<std::string>&, bool)>;
using HostResolver = std::function<std::string(const std::string&)>;
using Forward =
    std::function<void(const std::string& iface, int port, const std::string& address, int targetPort)>;

// The application's MosaicControllerIF.
ModuleSender moduleSender();
// zek::net::getIpAddrByName.
HostResolver hostResolver();
// MosaicForwarder::forwardOut and forwardIn.
Forward outgoingForward();
Forward incomingForward();

// Stores value; true when it differs from what was stored.
template <class T>
bool update(T& stored, const T& value) {
    if (stored == value)
        return false;
    stored = value;
    return true;
}

}  // namespace ntrip
