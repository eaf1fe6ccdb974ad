/*
 * Downloads a caster's source table and hands it back line by line. The reply is gathered whole
 * first; then its status line is checked, its header skipped and its body split.
 */
#include "gnsssim/Ntrip.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "gnsssim/Tcp.h"

namespace gnsssim {

bool fetchSourceTable(const std::string& address, int port, std::vector<std::string>& lines, int timeoutMs) {
    lines.clear();
    // The module gives up on a caster after timeoutMs, its connect included.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = connectTo(address, port, timeoutMs);
    if (fd < 0) return false;
    const std::string request = "GET / HTTP/1.0\r\nUser-Agent: NTRIP gnss-module-sim\r\nAccept: */*\r\n\r\n";
    std::string reply;
    if (writeAll(fd, request.data(), request.size())) {
        char buf[4096];
        // The search covers the whole reply, so a terminator split over two reads is still found.
        // The size cap ends the loop for a peer that sends without end.
        while (reply.find("ENDSOURCETABLE") == std::string::npos && reply.size() < (1 << 20)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (reply.rfind("SOURCETABLE 200", 0) != 0 && reply.rfind("HTTP/1.", 0) != 0) return false;
    // The table follows the header's empty line.
    std::size_t body = reply.find("\r\n\r\n");
    if (body == std::string::npos) return false;
    std::size_t pos = body + 4;
    while (pos < reply.size()) {
        std::size_t end = reply.find('\n', pos);
        // A last line with no line feed runs to the end of the reply.
        if (end == std::string::npos) end = reply.size();
        std::string line = reply.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        pos = end + 1;
        if (line == "ENDSOURCETABLE") break;
    }
    // A header with nothing after it counts as failure; a table cut short by the deadline is
    // returned as far as it came.
    return !lines.empty();
}

}  // namespace gnsssim
