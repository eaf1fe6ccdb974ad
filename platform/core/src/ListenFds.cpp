#include "platform/ListenFds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {

// SD_LISTEN_FDS_START, and a bound on their count.
constexpr int kFirst = 3;
constexpr long kMost = 64;

std::string take(const char* name) {
    const char* value = std::getenv(name);
    std::string text = value == nullptr ? std::string() : std::string(value);
    ::unsetenv(name);
    return text;
}

// Nine digits fit a 32-bit long; anything else is no number.
bool number(const std::string& text, long& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

std::vector<ListenFd> takeListenFds() {
    std::vector<ListenFd> handed;
    const std::string pid = take("LISTEN_PID");
    const std::string count = take("LISTEN_FDS");
    const std::string names = take("LISTEN_FDNAMES");
    long owner = 0;
    long n = 0;
    // Meant for this process only: a program it starts never takes these as its own.
    if (!number(pid, owner) || owner != static_cast<long>(::getpid()) || !number(count, n))
        return handed;
    std::size_t at = 0;
    for (long i = 0; i < n && i < kMost; ++i) {
        const std::size_t end = names.find(':', at);
        const std::string named = at > names.size() ? std::string() : names.substr(at, end - at);
        at = end == std::string::npos ? names.size() + 1 : end + 1;
        const int fd = kFirst + static_cast<int>(i);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        handed.push_back({fd, named});
    }
    return handed;
}

}  // namespace platform
