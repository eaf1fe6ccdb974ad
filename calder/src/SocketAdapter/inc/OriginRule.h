// Which web pages may send state-changing requests and open WebSocket connections: the receiver's
// own pages (the origin's host and port are the request's Host) and the configured others.
// Requests without an Origin header (curl, field software) pass.
#pragma once

#include <string>
#include <vector>

namespace socketadapter {
// An empty origin passes. Otherwise the origin ("scheme://host[:port]") must name the host and port
// of the Host header ("host[:port]") or of an allowed entry (an origin, or host[:port]); a missing
// port is the scheme's default (80 for http and ws, 443 for https and wss). Hosts compare without
// regard to case. Anything else, "null" and a malformed origin included, is refused.
bool originAllowed(const std::string& origin, const std::string& host, const std::vector<std::string>& allowed);
// service.allowed_origins: a comma-separated list, blanks around the entries ignored.
std::vector<std::string> allowedOrigins();
}  // namespace socketadapter
