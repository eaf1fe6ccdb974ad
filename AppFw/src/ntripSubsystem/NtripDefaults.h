#pragma once

#include <functional>
#include <string>
#include <vector>

// How the NTRIP roles reach the module link, the resolver and the port forwarder when no test
// gives them their own.
namespace ntrip {

using ModuleSender = std::function<int(const std::string&, std::vector<std::string>&, bool)>;
using HostResolver = std::function<std::string(const std::string&)>;
// True when a step of the forwarding failed.
using Forward =
    std::function<bool(const std::string& iface, int port, const std::string& address, int targetPort)>;

// The application's MosaicControllerIF.
ModuleSender moduleSender();
// zek::net::getIpAddrByName.
HostResolver hostResolver();
// MosaicForwarder::forwardOut and forwardIn.
Forward outgoingForward();
Forward incomingForward();
// MosaicForwarder::unforwardOut.
Forward outgoingUnforward();

// A caster is named: an address other than the unset "0.0.0.0" and a port. Only then is a name
// looked up and a forward made.
bool namesCaster(const std::string& address, int port);
// What the client's own lookup last found for its caster's name, for the source table print,
// which must not wait on a name server under a terminal: empty when that name is not the one
// looked up, or did not resolve.
void noteCasterAddress(const std::string& host, const std::string& address);
std::string casterAddress(const std::string& host);

// Where the module's NTRIP connections are pointed: the receiver's address on the module link
// (mosaic_config.ntrip_fwd_addr) and the first of the four forwarded ports, the client's; the three
// servers take the next ones (mosaic_config.ntrip_fwd_port).
std::string forwardAddress();
int forwardPort();

// Stores value; true when it differs from what was stored.
template <class T>
bool update(T& stored, const T& value) {
    if (stored == value)
        return false;
    stored = value;
    return true;
}

}  // namespace ntrip
