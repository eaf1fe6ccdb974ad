#include "TolkSession.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "ConnectionAdapter.h"
#include "StretchLog.h"
#include "logger/log.h"
#include "platform/LocalPeer.h"

namespace zek::rweb {

namespace {

class Socket {
  public:
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    // The first address of host whose socket is ours (or elsewhere): the login sends the
    // terminal's password. `refused` says why the last one that answered was not taken.
    bool connect(const std::string& host, const std::string& port, std::string& refused) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
        for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
            fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                ::close(fd);
                fd = -1;
            } else if (fd >= 0) {
                if (const platform::PeerHolder holder = platform::whoHoldsPeer(fd); !holder.maySend()) {
                    refused = holder.text();
                    ::close(fd);
                    fd = -1;
                }
            }
        }
        ::freeaddrinfo(found);
        return fd >= 0;
    }
    bool send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const auto n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Some bytes, an empty text after `wait` without any, nullopt at the end of the connection.
    std::optional<std::string> receive(std::chrono::milliseconds wait) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, wait.count())));
        if (ready < 0) return std::nullopt;
        if (ready == 0) return std::string();
        char buffer[4096];
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }
    int fd = -1;
};

}  // namespace

std::optional<std::string> tolkSession(const std::string& host, const std::string& port, const std::string& password,
                                       const std::vector<std::string>& lines, std::chrono::milliseconds quiet,
                                       std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + limit;
    const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()); };
    Socket socket;
    std::string refused;
    if (!socket.connect(host, port, refused)) {
        if (!refused.empty()) {
            CALDER_STRETCH_LOG(error_l, "The receiver's terminal {}:{} is refused, {}: nothing is sent to it",
                               host, port, refused);
        } else {
            zek::log::warn(ZEK_LOG_LOC, "No connection to the receiver's terminal {}:{}", host, port);
        }
        return std::nullopt;
    }
    ConnectionAdapter login;
    login.setPassword(password);
    std::string output;
    bool loggedIn = false;
    // A terminal that asks for no login (the receiver's noauth) sends no prompt: one that has said
    // nothing this long takes the lines as they are.
    constexpr std::chrono::milliseconds kPromptWait(2000);
    bool heard = false;
    bool promptless = false;
    while (!loggedIn) {
        if (left().count() <= 0) return std::nullopt;
        const auto received = socket.receive(heard ? left() : std::min(left(), kPromptWait));
        if (!received) return std::nullopt;
        if (received->empty() && !heard && left().count() > 0) {
            loggedIn = promptless = true;
            break;
        }
        heard = true;
        std::string input = *received;
        for (;;) {
            const auto action = login.loginInput(input, output);
            input.clear();
            if (action == ConnectionAdapter::LoginAction::NeedMore) break;
            if (action == ConnectionAdapter::LoginAction::SendName) {
                socket.send("\r\n");
            } else if (action == ConnectionAdapter::LoginAction::SendPassword) {
                socket.send(password + "\r\n");
            } else if (action == ConnectionAdapter::LoginAction::LoggedIn) {
                loggedIn = true;
                break;
            } else {
                zek::log::warn(ZEK_LOG_LOC, "The receiver's terminal {}:{} refused the session", host, port);
                return std::nullopt;
            }
        }
    }
    for (const auto& line : lines) {
        if (!socket.send(line)) return output;
    }
    // A slow receiver may take longer than `quiet` to begin its answer: the first bytes are
    // waited for until the limit, the quiet time counts between them.
    bool answered = false;
    while (left().count() > 0) {
        const auto received = socket.receive(answered ? std::min(quiet, left()) : left());
        if (!received || received->empty()) break;
        output += *received;
        answered = true;
    }
    if (promptless && output.find("Login: ") != std::string::npos) {
        zek::log::warn(ZEK_LOG_LOC, "The receiver's terminal {}:{} asked for a login after all", host, port);
        return std::nullopt;
    }
    return output;
}

}  // namespace zek::rweb
