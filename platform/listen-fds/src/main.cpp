// listen-fds: the stand-in for the board's service manager's socket activation, for a port that a
// peer which cannot check who holds it dials (the module's corrections input). `hold` binds the
// listening sockets and keeps them while it runs; `run` takes copies of them from the holder and
// runs a command with them as descriptors 3, 4, ... and LISTEN_FDS, LISTEN_FDNAMES and LISTEN_PID
// set as sd_listen_fds reads them. The port then stays bound while the command is started again,
// however often: no other account can take it in between.
//
//   listen-fds hold --control PATH --tcp NAME=ADDRESS:PORT [--tcp ...]
//   listen-fds run --control PATH -- COMMAND [ARGUMENT...]
//   listen-fds listening --control PATH NAME      (status 0 once NAME listens)
//
// A port another program holds when the holder starts is handed on unbound: the command binds
// that very socket once it can, and from then on the holder, which shares it, holds the port too.
// The control socket lies in a folder only our account may enter; only our account is served.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFirstFd = 3;  // SD_LISTEN_FDS_START
constexpr std::size_t kMostSockets = 16;

struct Held {
    std::string name;
    std::string address;
    int port = 0;
    int fd = -1;
};

volatile std::sig_atomic_t stopRequested = 0;
void onStop(int) {
    stopRequested = 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: listen-fds hold --control PATH --tcp NAME=ADDRESS:PORT [--tcp ...]\n"
                 "       listen-fds run --control PATH -- COMMAND [ARGUMENT...]\n"
                 "       listen-fds listening --control PATH NAME\n");
    return 2;
}

bool controlAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The folder of the control socket must be ours and closed to others: whoever reaches the
// socket gets the port.
bool privateFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        std::fprintf(stderr, "listen-fds: %s is no folder of our own closed to others\n", folder.c_str());
        return false;
    }
    return true;
}

bool parseTcp(const std::string& text, Held& held) {
    const auto equals = text.find('=');
    const auto colon = text.rfind(':');
    if (equals == std::string::npos || colon == std::string::npos || colon < equals || equals == 0)
        return false;
    held.name = text.substr(0, equals);
    held.address = text.substr(equals + 1, colon - equals - 1);
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        held.name.find(':') != std::string::npos)
        return false;
    held.port = std::atoi(port.c_str());
    return held.port > 0 && held.port < 65536;
}

void bindOne(Held& held) {
    held.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (held.fd < 0) {
        std::fprintf(stderr, "listen-fds: no socket for %s: %s\n", held.name.c_str(), std::strerror(errno));
        return;
    }
    const int on = 1;
    ::setsockopt(held.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(held.port));
    if (::inet_pton(AF_INET, held.address.c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "listen-fds: %s is no IPv4 address\n", held.address.c_str());
        return;
    }
    if (::bind(held.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(held.fd, 64) != 0) {
        std::fprintf(stderr,
                     "listen-fds: %s %s:%d cannot be had (%s): handed on unbound, for the program to bind "
                     "once it is free\n",
                     held.name.c_str(), held.address.c_str(), held.port, std::strerror(errno));
        return;
    }
    std::fprintf(stdout, "listen-fds: %s %s:%d held\n", held.name.c_str(), held.address.c_str(), held.port);
}

bool listening(int fd) {
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &length) == 0 && on != 0;
}

// One request line, read within a few seconds.
std::string readRequest(int fd) {
    std::string line;
    char c = 0;
    while (line.size() < 256) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    return line;
}

void serve(int client, const std::vector<Held>& sockets) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid())
        return;
    const std::string request = readRequest(client);
    if (request == "fds") {
        std::string names;
        std::vector<int> fds;
        for (const Held& held : sockets) {
            if (held.fd < 0)
                continue;
            names += (names.empty() ? "" : ":") + held.name;
            fds.push_back(held.fd);
        }
        if (names.empty())
            names = "-";
        std::vector<char> control(CMSG_SPACE(sizeof(int) * kMostSockets), 0);
        iovec data{names.data(), names.size()};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        if (!fds.empty()) {
            message.msg_control = control.data();
            message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
        }
        [[maybe_unused]] const ssize_t sent = ::sendmsg(client, &message, MSG_NOSIGNAL);
    } else if (request.rfind("listening ", 0) == 0) {
        const std::string name = request.substr(10);
        bool yes = false;
        for (const Held& held : sockets)
            yes = yes || (held.name == name && held.fd >= 0 && listening(held.fd));
        [[maybe_unused]] const ssize_t sent =
            ::send(client, yes ? "yes\n" : "no\n", yes ? 4 : 3, MSG_NOSIGNAL);
    }
}

int hold(const std::string& path, std::vector<Held>& sockets) {
    sockaddr_un address{};
    if (!controlAddress(path, address) || !privateFolder(path))
        return 2;
    for (Held& held : sockets)
        bindOne(held);
    const int control = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket left by a holder that was killed is ours: the folder is.
    ::unlink(path.c_str());
    if (control < 0 || ::bind(control, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(control, 16) != 0) {
        std::fprintf(stderr, "listen-fds: cannot serve at %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    struct sigaction stop {};
    stop.sa_handler = onStop;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGHUP, &stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    std::fprintf(stdout, "listen-fds: ready at %s\n", path.c_str());
    std::fflush(stdout);
    while (stopRequested == 0) {
        pollfd p{control, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        const int client = ::accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        serve(client, sockets);
        ::close(client);
    }
    ::unlink(path.c_str());
    return 0;
}

int connectTo(const std::string& path) {
    sockaddr_un address{};
    if (!controlAddress(path, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Takes the holder's sockets and becomes the command; without a holder the command runs without
// them and binds its ports itself.
int run(const std::string& path, char** command) {
    std::vector<int> fds;
    std::string names;
    const int holder = connectTo(path);
    if (holder >= 0 && ::send(holder, "fds\n", 4, MSG_NOSIGNAL) == 4) {
        char text[512] = {};
        std::vector<char> control(CMSG_SPACE(sizeof(int) * kMostSockets), 0);
        iovec data{text, sizeof text - 1};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        pollfd p{holder, POLLIN, 0};
        const ssize_t got = ::poll(&p, 1, 10000) > 0 ? ::recvmsg(holder, &message, MSG_CMSG_CLOEXEC) : -1;
        if (got > 0) {
            names.assign(text, static_cast<std::size_t>(got));
            for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
                if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS)
                    continue;
                const std::size_t n = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < n; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(h) + i * sizeof(int), sizeof fd);
                    fds.push_back(fd);
                }
            }
        }
    }
    if (holder >= 0)
        ::close(holder);
    if (fds.empty()) {
        std::fprintf(stderr, "listen-fds: no sockets from %s: %s runs without them\n", path.c_str(),
                     command[0]);
    } else {
        // Out of the way first, then down to 3, 4, ...: a received number may be a target's.
        for (int& fd : fds) {
            const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
            ::close(fd);
            fd = high;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            const int target = kFirstFd + static_cast<int>(i);
            if (fds[i] < 0 || ::dup2(fds[i], target) != target) {
                std::fprintf(stderr, "listen-fds: cannot place the sockets: %s\n", std::strerror(errno));
                return 1;
            }
            ::close(fds[i]);
        }
        ::setenv("LISTEN_FDS", std::to_string(fds.size()).c_str(), 1);
        ::setenv("LISTEN_FDNAMES", names.c_str(), 1);
        ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    }
    ::execvp(command[0], command);
    std::fprintf(stderr, "listen-fds: cannot run %s: %s\n", command[0], std::strerror(errno));
    return 127;
}

int askListening(const std::string& path, const std::string& name) {
    const int holder = connectTo(path);
    if (holder < 0)
        return 1;
    const std::string request = "listening " + name + "\n";
    char answer[8] = {};
    bool yes = false;
    if (::send(holder, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        pollfd p{holder, POLLIN, 0};
        yes = ::poll(&p, 1, 10000) > 0 && ::read(holder, answer, sizeof answer - 1) > 0 &&
              std::strcmp(answer, "yes\n") == 0;
    }
    ::close(holder);
    return yes ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    std::string control;
    std::vector<Held> sockets;
    int i = 2;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--control" && i + 1 < argc) {
            control = argv[++i];
        } else if (arg == "--tcp" && i + 1 < argc && mode == "hold") {
            Held held;
            if (!parseTcp(argv[++i], held) || sockets.size() >= kMostSockets)
                return usage();
            sockets.push_back(held);
        } else if (arg == "--") {
            ++i;
            break;
        } else if (mode == "listening" && arg.rfind("--", 0) != 0) {
            break;
        } else {
            return usage();
        }
    }
    if (control.empty())
        return usage();
    if (mode == "hold")
        return sockets.empty() ? usage() : hold(control, sockets);
    if (mode == "run")
        return i < argc ? run(control, argv + i) : usage();
    if (mode == "listening")
        return i + 1 == argc ? askListening(control, argv[i]) : usage();
    return usage();
}
