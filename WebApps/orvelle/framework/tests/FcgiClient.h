/*
 * Sends one FastCGI request over a Unix socket and returns what the service wrote to its standard
 * output. The request is put together in memory as a row of records, sent in full, and only then
 * is the answer read until the peer closes. The answer is cut back into records and the output
 * ones are joined.
 */
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

// The least FastCGI client that speaks to the service the way the front web server does: one
// request per connection; the answer is the service's standard output, or "" on a broken link.
namespace orvelletest {

// A listening Unix socket, as spawn-fcgi would hand it over; -1 on failure.
inline int listenUnix(const std::string& path) {
    // The caller owns the descriptor returned and has to close it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed struct and the size less one keep the closing NUL in place; a longer path would
    // be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The header is eight bytes: version, type, request id, content length, padding length and a
// reserved byte. The length has 16 bits, high byte first, so 300 is written as 1, 44 and content
// may not exceed 65535 bytes.
inline std::string fcgiRecord(int type, const std::string& content) {
    std::string r;
    r += char(1);
    r += char(type);
    r += char(0);
    r += char(1);  // request id 1
    r += char((content.size() >> 8) & 0xff);
    r += char(content.size() & 0xff);
    r += char(0);
    r += char(0);
    return r + content;
}

// Lengths below 128 take one byte. Longer ones take four with the top bit set as the mark: 200
// becomes 0x80, 0, 0, 200.
inline std::string fcgiLength(std::size_t n) {
    if (n < 128)
        return std::string(1, char(n));
    std::string s(4, 0);
    s[0] = char(((n >> 24) & 0x7f) | 0x80);
    s[1] = char((n >> 16) & 0xff);
    s[2] = char((n >> 8) & 0xff);
    s[3] = char(n & 0xff);
    return s;
}

inline std::string fcgiRequest(const std::string& socketPath,
                               const std::map<std::string, std::string>& params,
                               const std::string& body = {}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    // Asks for the responder role without the keep-connection flag, so the service closes
    // afterwards, which is what ends the read loop below. The explicit 8 is needed because the
    // literal contains NULs.
    std::string out = fcgiRecord(1, std::string("\0\1\0\0\0\0\0\0", 8));
    std::string pairs;
    for (const auto& [name, value] : params)
        pairs += fcgiLength(name.size()) + fcgiLength(value.size()) + name + value;
    // An empty record ends a stream, here the parameters and further down the body.
    out += fcgiRecord(4, pairs) + fcgiRecord(4, "");
    // Pieces of 60000 stay below the record limit: 130000 bytes go out as 60000, 60000 and 10000.
    for (std::size_t at = 0; at < body.size(); at += 60000)
        out += fcgiRecord(5, body.substr(at, 60000));
    out += fcgiRecord(5, "");
    for (std::size_t sent = 0; sent < out.size();) {
        // A service may answer and close before taking the whole body. MSG_NOSIGNAL turns that
        // into an error instead of a fatal signal, and the answer is still read.
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    std::string in;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        in.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::string stdoutText;
    for (std::size_t at = 0; at + 8 <= in.size();) {
        const int type = static_cast<unsigned char>(in[at + 1]);
        const std::size_t length =
            (static_cast<unsigned char>(in[at + 4]) << 8) | static_cast<unsigned char>(in[at + 5]);
        const std::size_t padding = static_cast<unsigned char>(in[at + 6]);
        // Type 6 is standard output; other records, such as the one ending the request, are
        // stepped over.
        if (type == 6)
            stdoutText += in.substr(at + 8, length);
        at += 8 + length + padding;
    }
    return stdoutText;
}

}  // namespace orvelletest
