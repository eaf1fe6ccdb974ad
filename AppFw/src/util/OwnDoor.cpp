/*
 * Decides whether dialling a host and port would lead back to a listening port of this machine.
 * The port is matched against the board's TCP ports first, and one that is not listed ends the
 * check before any name lookup. The host is then turned into addresses, from a literal, a
 * localhost name or DNS, and a single address that is loopback, wildcard or on a local interface
 * is enough for a refusal text.
 */
#include "util/OwnDoor.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <vector>

#include <Poco/Net/DNS.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <fmt/format.h>

#include "platform/BoardPorts.h"

namespace zek::net {
namespace {

bool sameAddress(const Poco::Net::IPAddress& a, const Poco::Net::IPAddress& b) {
    return a.family() == b.family() && a.toString() == b.toString();
}

// An IPv4 address written as IPv6 (::ffff:127.0.0.1) is that IPv4 address.
Poco::Net::IPAddress unmapped(const Poco::Net::IPAddress& ip) {
    if (ip.family() == Poco::Net::IPAddress::IPv6 && ip.isIPv4Mapped()) {
        const std::string text = ip.toString();
        Poco::Net::IPAddress v4;
        if (Poco::Net::IPAddress::tryParse(text.substr(text.rfind(':') + 1), v4))
            return v4;
    }
    return ip;
}

bool isOwnInterfaceAddress(const Poco::Net::IPAddress& ip) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool own = false;
    for (const ifaddrs* it = list; it != nullptr && !own; it = it->ifa_next) {
        // getifaddrs also lists interfaces that have no address.
        if (it->ifa_addr == nullptr)
            continue;
        if (it->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            own = sameAddress(ip, Poco::Net::IPAddress(&in->sin_addr, sizeof in->sin_addr));
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            own = sameAddress(
                ip, Poco::Net::IPAddress(&in6->sin6_addr, sizeof in6->sin6_addr, in6->sin6_scope_id));
        }
    }
    ::freeifaddrs(list);
    return own;
}

bool isThisMachine(const Poco::Net::IPAddress& address) {
    const Poco::Net::IPAddress ip = unmapped(address);
    return ip.isLoopback() || ip.isWildcard() || isOwnInterfaceAddress(ip);
}

std::string lowercase(std::string text) {
    // Changes ASCII letters only, independent of the locale.
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

}  // namespace

std::string ownDoorRefusal(const std::string& host, long long port, bool resolve) {
    std::string holder;
    bool boardPort = false;
    for (const auto& door : platform::boardPorts()) {
        if (door.protocol == "tcp" && door.port == port) {
            holder = door.holder;
            boardPort = true;
            break;
        }
    }
    if (!boardPort)
        return "";
    std::vector<Poco::Net::IPAddress> addresses;
    Poco::Net::IPAddress literal;
    const std::string name = lowercase(host);
    if (Poco::Net::IPAddress::tryParse(host, literal)) {
        addresses.push_back(literal);
    } else if (name == "localhost" ||
               (name.size() > 10 && name.compare(name.size() - 10, 10, ".localhost") == 0)) {
        // Names such as "printer.localhost" count as loopback without a lookup, so they are caught
        // with `resolve` false too. The suffix ".localhost" has 10 characters, and the name must
        // be longer than that.
        addresses.push_back(Poco::Net::IPAddress("127.0.0.1"));
    } else if (resolve) {
        try {
            // All addresses are kept, as one of the machine's own may stand anywhere in the
            // answer.
            for (const auto& ip : Poco::Net::DNS::hostByName(host).addresses())
                addresses.push_back(ip);
        } catch (const Poco::Exception&) {
            // A name that does not resolve is dialled nowhere: the connect says so.
        }
    }
    for (const auto& ip : addresses) {
        if (isThisMachine(ip))
            return fmt::format("{}:{} is this receiver's own port ({})", host, port, holder);
    }
    return "";
}

}  // namespace zek::net
