#pragma once

#include <string>
#include <vector>

// The ports the board's own programs listen on (nginx's web, HTTPS and pages ports, calder's, the
// receiver's terminals, its transfer server, the store server, ...). A setting that makes the board
// listen on a port (a forward of its outer interfaces to the module) must not take one of them: the
// door it took would lead elsewhere, or its owner could not start. One file lists them, written
// where the ports are configured (scripts/make-root.sh here, the board's image there):
// /etc/zek/ports, a port a line, "tcp 8080 nginx: web API" (protocol, port, who listens), "#"
// comments.
namespace platform {

struct BoardPort {
    std::string protocol;  // "tcp" or "udp"
    int port = 0;
    std::string holder;  // who listens there, as the file says ("nginx: web API")
};

// The file's path under the root folder.
std::string boardPortsFile();

// The ports the file lists, read afresh (it is small, and the next start may move them); lines that
// are not "PROTOCOL PORT WHO" with a port of 1 to 65535 are passed over. None when the file is
// missing or is no regular file (it is never waited on).
std::vector<BoardPort> boardPorts();

// Why a port setting that makes the board listen on TCP `port` cannot take it: "port 8080 is one
// of the board's own (nginx: web API)", "port 0 is outside 1 to 65535"; empty when it can.
std::string listenPortRefusal(long long port);

// One forward of the outer interfaces a port: a second would silently replace the first. The
// settings that forward (named by their command paths) hold their ports here while they stand.
// The setting other than `setting` that holds `port`; empty when none does.
std::string forwardHolder(long long port, const std::string& setting);
// `setting` now holds `port` (0: none) and gives up the one it held, and the answer is empty; when
// another setting holds it, nothing changes and the answer names that setting.
std::string holdForward(const std::string& setting, long long port);

}  // namespace platform
