#pragma once

#include <string>

namespace zek::net {

// Why a connection this receiver makes to host:port would come back to one of the board's own
// doors (a port of /etc/zek/ports on a loopback, wildcard or own address): what it sends there
// would come back as input, and a stream on it loops. Empty when it may be dialled. With
// `resolve` false a host name other than localhost is not looked up (it is checked when dialled).
std::string ownDoorRefusal(const std::string& host, long long port, bool resolve);

}  // namespace zek::net
