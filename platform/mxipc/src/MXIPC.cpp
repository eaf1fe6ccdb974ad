#include "mxipc/MXIPC.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "mxipc/Wire.h"
#include "platform/Folder.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"

namespace {

std::map<std::int32_t, cMXIPC::Decoder>& decoders() {
    static std::map<std::int32_t, cMXIPC::Decoder> table;
    return table;
}

// The endpoint folder, made on first use; a descriptor of it, or -1.
int openFolder() {
    const std::string folder = cMXIPC::Folder();
    // Something else in its place is the open's to refuse.
    platform::makeMissingFolder(folder, 0700);
    return platform::openFolder(folder, O_PATH);
}

// The address of an endpoint in the folder. A path longer than sun_path goes through the folder's
// descriptor, which the caller keeps open while it uses the address.
bool endpointAddress(int dirFd, const std::string& name, sockaddr_un& addr, socklen_t& len) {
    std::string path = cMXIPC::Folder() + "/" + name;
    if (path.size() >= sizeof addr.sun_path) {
        path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
        if (path.size() >= sizeof addr.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

class FolderFd {
  public:
    FolderFd() : fd(openFolder()) {}
    ~FolderFd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    int fd;
};

// The folder held open and an endpoint's address in it.
struct Address {
    bool make(const std::string& name) {
        return folder.fd >= 0 && endpointAddress(folder.fd, name, addr, len);
    }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&addr); }
    FolderFd folder;
    sockaddr_un addr{};
    socklen_t len = 0;
};

// The base name of a sender's socket path; empty for an unnamed socket.
std::string senderName(const sockaddr_un& addr, socklen_t len) {
    if (len <= offsetof(sockaddr_un, sun_path)) {
        return {};
    }
    std::size_t n = len - offsetof(sockaddr_un, sun_path);
    n = ::strnlen(addr.sun_path, std::min(n, sizeof addr.sun_path));
    std::string path(addr.sun_path, n);
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int cMXIPCMsg::Pack(char* buffer, unsigned int size) {
    const int head = mxipc::packHead(buffer, size, m_type, 4);
    if (head != 0) {
        return head;
    }
    mxipc::PackWriter(buffer, size).putI32(m_type);
    return 4;
}

cMXIPC::cMXIPC(const char* name, cMXIPC_Handler* handler) : m_name(name ? name : ""), m_handler(handler) {}

cMXIPC::~cMXIPC() {
    Close();
}

bool cMXIPC::RegisterDecoder(std::int32_t type, Decoder decoder) {
    auto [it, added] = decoders().emplace(type, decoder);
    return added || it->second == decoder;
}

bool cMXIPC::ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '.' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string cMXIPC::Folder() {
    return platform::rooted("/var/run/mxipc");
}

int cMXIPC::open() {
    if (m_fd >= 0) {
        return m_fd;
    }
    if (!ValidName(m_name)) {
        errno = EINVAL;
        return -1;
    }
    Address own;
    if (!own.make(m_name)) {
        return -1;
    }
    const int dir = own.folder.fd;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // A socket of our name left behind by a process that ended is ours to replace; the daemon holds
    // its lock and a control endpoint carries its pid, so no live owner shares the name.
    struct stat st {};
    if (::fstatat(dir, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode)) {
        ::unlinkat(dir, m_name.c_str(), 0);
    }
    if (::bind(fd, own.get(), own.len) != 0 || ::fchmodat(dir, m_name.c_str(), 0600, 0) != 0 ||
        ::fstatat(dir, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    m_ino = st.st_ino;
    m_fd = fd;
    return m_fd;
}

int cMXIPC::GetFd() {
    return open();
}

int cMXIPC::Send(const char* destination, cMXIPCMsg* message) {
    if (message == nullptr || destination == nullptr || !ValidName(destination)) {
        errno = EINVAL;
        return -1;
    }
    if (open() < 0) {
        return -1;
    }
    std::vector<char> buffer(kMaxMessage);
    const int length = message->Pack(buffer.data(), static_cast<unsigned int>(buffer.size()));
    if (length < 4) {
        errno = EMSGSIZE;
        return -1;
    }
    Address to;
    if (!to.make(destination)) {
        return -1;
    }
    ssize_t sent;
    do {
        sent =
            ::sendto(m_fd, buffer.data(), static_cast<std::size_t>(length), MSG_DONTWAIT, to.get(), to.len);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int cMXIPC::Deliver(const unsigned char* data, std::size_t size, const char* sender, uid_t uid) {
    std::int32_t type = 0;
    mxipc::UnpackReader head(data, size);
    if (!head.getI32(type)) {
        return 0;
    }
    auto it = decoders().find(type);
    if (it == decoders().end()) {
        return 0;
    }
    std::unique_ptr<cMXIPCMsg> message = it->second(data, size);
    if (!message || m_handler == nullptr) {
        return 0;
    }
    m_senderUid = uid;
    m_handler->HandleMessage(message.get(), sender, *this);
    m_senderUid = static_cast<uid_t>(-1);
    return 1;
}

int cMXIPC::Process() {
    if (m_fd < 0) {
        return -1;
    }
    std::vector<unsigned char> buffer(kMaxMessage + 1);
    int handled = 0;
    for (;;) {
        sockaddr_un from{};
        iovec iov{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        uid_t uid = static_cast<uid_t>(-1);
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred cred{};
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                uid = cred.uid;
            }
        }
        const std::string sender = senderName(from, msg.msg_namelen);
        // A truncated datagram or one without a sender to answer is not a message.
        if ((msg.msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(n) > kMaxMessage ||
            !ValidName(sender)) {
            continue;
        }
        handled += Deliver(buffer.data(), static_cast<std::size_t>(n), sender.c_str(), uid);
        if (m_fd < 0) {
            break;  // the handler closed us
        }
    }
    return handled;
}

void cMXIPC::Close() {
    if (m_fd < 0) {
        return;
    }
    ::close(m_fd);
    m_fd = -1;
    FolderFd folder;
    struct stat st {};
    // Only our own socket: a newer endpoint of the same name may have replaced it.
    if (folder.fd >= 0 && ::fstatat(folder.fd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(st.st_mode) && st.st_ino == m_ino) {
        ::unlinkat(folder.fd, m_name.c_str(), 0);
    }
}
