#include "dtpserver/dtpserver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "connections/PortServices.h"
#include "dtpserver/DtpCommand.h"
#include "loggers/DebugLogger.h"
#include "platform/DurableFile.h"
#include "platform/Folder.h"
#include "platform/OpenFile.h"
#include "util/ClientThread.h"
#include "util/DiskReserve.h"
#include "util/HeldPort.h"
#include "util/NetUtils.h"
#include "util/OpenFiles.h"
#include "util/RealPlace.h"
#include "util/SharedLogStretch.h"
#include "util/StringUtils.h"

namespace fs = std::filesystem;

namespace dtp {
namespace {

constexpr std::size_t kMaxLine = 4096;
constexpr int kLineWaitMs = 10000;
// Connections still waiting for their command line, and all connections: each holds a thread.
constexpr std::size_t kMaxWaiting = 16;
constexpr std::size_t kMaxConnections = 32;
constexpr int kPollStepMs = 200;

// The error lines a client can meet (docs/receiver.md lists them).
const char* const kBadCommand = "ERROR: bad transfer command\r\n";
const char* const kKindZero = "ERROR: transfer kind 0 is not supported\r\n";
const char* const kNameRefused = "ERROR: file name refused\r\n";
const char* const kCannotOpen = "ERROR: cannot open file\r\n";
const char* const kCannotWrite = "ERROR: cannot write file\r\n";
const char* const kCannotRead = "ERROR: cannot read file\r\n";
const char* const kBeingWritten = "ERROR: the file is being written by another transfer\r\n";
const char* const kBeingLogged = "ERROR: the file is being written by the receiver\r\n";
const char* const kPastEnd = "ERROR: the offset lies past the end of the file\r\n";
const char* const kTooMany = "ERROR: too many transfers\r\n";
const char* const kNoThread = "ERROR: the receiver cannot start a transfer now; try again\r\n";
const char* const kNoRoom = "ERROR: not enough room on the disk\r\n";
// What a put's temporary beside its file ends in; a leftover of a transfer that a power cut or a
// kill ended is removed when the server starts and by the next put of that name.
const char* const kPartSuffix = ".dtp-part";
// How long a refused put waits for its client to take the error line and end, so that the line is
// not lost to a reset of a connection that still has client bytes queued.
constexpr int kLingerMs = 2000;
// Room the socket keeps for a transfer at least, so that small blocks still stream at speed.
constexpr std::uint32_t kMinSendBuffer = 64u * 1024u;

template <typename T>
bool unsignedField(const std::string& text, T& value) {
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool realField(const std::string& text) {
    if (text.empty())
        return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// Waits until the socket is readable (true), the time passes or the server stops (false).
bool waitReadable(int fd, long long timeoutMs, const std::atomic<bool>& stopping) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (stopping.load())
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kPollStepMs)));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

bool sendAll(int fd, const char* data, std::size_t size, const std::atomic<bool>& stopping) {
    while (size > 0) {
        if (stopping.load())
            return false;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, kPollStepMs);
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void sendText(int fd, const char* text, const std::atomic<bool>& stopping) {
    sendAll(fd, text, std::strlen(text), stopping);
}

// The command line up to CR LF (or LF); empty optional when none came in time or it is too long.
std::optional<std::string> readLine(int fd, const std::atomic<bool>& stopping) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineWaitMs);
    while (line.size() < kMaxLine) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0 || !waitReadable(fd, left, stopping))
            return std::nullopt;
        // One byte at a time: what follows the line belongs to the file.
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n == 0)
            return std::nullopt;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return std::nullopt;
        }
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        line.push_back(c);
    }
    return std::nullopt;
}

using util::placeOf;
using util::within;

// The folder a name resolves under, links followed; empty when it does not exist.
std::string realBase(const std::string& name) {
    return util::realPlace(util::filePathResolver(name.rfind("/log", 0) == 0 ? "/log/" : "/"));
}

// Why a get is refused, for the log; empty when the file may be sent.
std::string sendRefusal(int file, const std::string& base) {
    struct stat st {};
    if (::fstat(file, &st) != 0)
        return std::strerror(errno);
    // Another name of the file may lie anywhere: it is sent by none.
    if (st.st_nlink != 1)
        return platform::openRefusal(EMLINK);
    if (!within(placeOf(file), base))
        return "leads out of its folder";
    return {};
}

void sendFile(int fd, const TransferCommand& command, const std::string& path, const std::string& base,
              const std::atomic<bool>& stopping, Poco::Logger& logger) {
    // Never waits: what is no regular file (a FIFO, a device, or a link to one) is not opened.
    const int file = platform::openRegularFile(path);
    const int error = errno;
    const std::string refusal = file >= 0 ? sendRefusal(file, base) : platform::openRefusal(error);
    if (file < 0 || !refusal.empty()) {
        if (file >= 0)
            ::close(file);
        // What stands at the name and is no file of the folder is refused as a name; a missing file
        // cannot be opened.
        const bool named = file >= 0 || error == EINVAL || error == ENXIO || error == ELOOP ||
                           error == EMLINK || error == EPERM;
        logger.warning(
            fmt::format("dtpserver: cannot send {}: {}", util::sanitize(command.fileName), refusal));
        sendText(fd, named ? kNameRefused : kCannotOpen, stopping);
        return;
    }
    // The file is read as the client takes it: a few blocks wait in the socket, no more, and a
    // send that waits for a slow client still sees a stop of the server.
    const int sendBuffer = static_cast<int>(std::max<std::uint32_t>(4 * command.blockSize, kMinSendBuffer));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    const timeval step{0, kPollStepMs * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &step, sizeof step);
    std::vector<char> block(command.blockSize);
    auto offset = static_cast<off_t>(command.offset);
    std::uint64_t sent = 0;
    for (;;) {
        const ssize_t n = ::pread(file, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The client is told why the file ends early.
            logger.error(fmt::format("dtpserver: cannot read {}: {}", util::sanitize(command.fileName),
                                     std::strerror(errno)));
            sendText(fd, kCannotRead, stopping);
            break;
        }
        if (n == 0)
            break;
        if (!sendAll(fd, block.data(), static_cast<std::size_t>(n), stopping))
            break;
        offset += n;
        sent += static_cast<std::uint64_t>(n);
    }
    ::close(file);
    if (logger.information()) {
        logger.information(
            fmt::format("dtpserver: sent {} bytes of {}", sent, util::sanitize(command.fileName)));
    }
}

// Ends a put with an error line once the client's bytes stop: the server's side is shut first, so
// the relay ends the transfer, and what the client still sends is read and dropped meanwhile.
void refuseAndLinger(int fd, const char* text, const std::atomic<bool>& stopping) {
    sendText(fd, text, stopping);
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0 || !waitReadable(fd, left, stopping))
            return;
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return;
    }
}

// Holds a name of a folder in the server's writers for as long as it lives.
class Claim {
  public:
    Claim(Writers& writers, const struct stat& folder, std::string leaf)
        : _writers(writers),
          _device(static_cast<std::uint64_t>(folder.st_dev)),
          _inode(static_cast<std::uint64_t>(folder.st_ino)),
          _leaf(std::move(leaf)),
          _held(_writers.claim(_device, _inode, _leaf)) {}
    ~Claim() {
        if (_held)
            _writers.release(_device, _inode, _leaf);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    explicit operator bool() const { return _held; }

  private:
    Writers& _writers;
    std::uint64_t _device;
    std::uint64_t _inode;
    std::string _leaf;
    bool _held;
};

// The start of every temporary of leaf: ".<leaf>.", the leaf cut so that a name of the longest
// leaf with its suffix still fits the file system's limit.
std::string temporaryStem(const std::string& leaf) {
    constexpr std::size_t kNameMax = 255;
    constexpr std::size_t kTail = 1 + 16 + 9;  // ".", the random part, ".dtp-part"
    return "." + leaf.substr(0, kNameMax - 1 - kTail) + ".";
}

bool isTemporaryOf(const std::string& stem, const std::string& name) {
    const std::size_t suffix = std::strlen(kPartSuffix);
    return name.size() == stem.size() + 16 + suffix && name.compare(0, stem.size(), stem) == 0 &&
           name.compare(name.size() - suffix, suffix, kPartSuffix) == 0;
}

// Whether name is the temporary of some leaf: ".<leaf>.<16 hex digits>.dtp-part".
bool isTemporary(const std::string& name) {
    const std::size_t suffix = std::strlen(kPartSuffix);
    if (name.size() < 3 + 16 + 1 + suffix || name.front() != '.' ||
        name.compare(name.size() - suffix, suffix, kPartSuffix) != 0) {
        return false;
    }
    const std::size_t random = name.size() - suffix - 16;
    if (name[random - 1] != '.')
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(random),
                       name.begin() + static_cast<std::ptrdiff_t>(random + 16),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes the temporary name of folder when no writer holds it locked.
void removeUnlocked(int folder, const std::string& name) {
    const int file = platform::openRegularFileAt(folder, name);
    if (file < 0)
        return;
    if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
        ::unlinkat(folder, name.c_str(), 0);
    }
    ::close(file);
}

// A fresh temporary of its own beside the file, its name claimed before it is made (a put of that
// name is refused as one of a file being written) and the file locked while it is written: two
// writers of one name never share bytes, even one that no registry of ours knows.
int createTemporary(int folder, const struct stat& folderStat, const std::string& leaf, Writers& writers,
                    std::string& name, std::optional<Claim>& claim) {
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint64_t random = 0;
        if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
            random = (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1) ^
                     static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        name = temporaryStem(leaf) + fmt::format("{:016x}", random) + kPartSuffix;
        claim.emplace(writers, folderStat, name);
        if (!*claim) {
            claim.reset();
            continue;
        }
        // Owner and group only: a user's files are not for every account on the board.
        const int file = platform::openFreshFileAt(folder, name, 0640);
        if (file >= 0) {
            ::flock(file, LOCK_EX | LOCK_NB);
            return file;
        }
        claim.reset();
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Temporaries of leaf that no writer holds: what transfers that a crash or power cut ended left.
// Only called with the leaf claimed, so none of this server's transfers is writing one.
void removeLeftovers(int folder, const std::string& leaf) {
    const int listing = platform::openFolderAt(folder, ".");
    if (listing < 0)
        return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    const std::string stem = temporaryStem(leaf);
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (isTemporaryOf(stem, entry->d_name))
            stale.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const auto& name : stale)
        removeUnlocked(folder, name);
}

// Whether n more bytes leave at least the reserve free on the file's file system.
bool roomFor(int file, std::uint64_t n, std::uint64_t reserve) {
    const auto available = util::freeBytes(file);
    return available && *available >= reserve && *available - reserve >= n;
}

// The lines a client can cause at will, said once a stretch.
SharedLogStretch& noRoomLines() {
    static SharedLogStretch& stretch = *new SharedLogStretch("puts stopped for want of room");
    return stretch;
}
SharedLogStretch& busyLines() {
    static SharedLogStretch& stretch = *new SharedLogStretch("puts refused on a file being written");
    return stretch;
}

// Whether the name leaf of folder is a file the receiver's own loggers are writing; with the
// registry's lock held, so that no logger opens it between this look and what the caller does.
bool loggedByTheReceiver(int folder, const std::string& leaf, const std::unique_lock<std::mutex>& held) {
    struct stat st {};
    return ::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           util::OpenFiles::instance().holds(st, held);
}

// What a put ended with: nothing for a stored file, else the line the client gets (after the
// name's claim is gone, so a refusal's drain does not keep others off the name).
struct PutEnd {
    const char* line = nullptr;
    bool drain = true;
};

PutEnd storeFile(int fd, const TransferCommand& command, const std::string& path, const std::string& base,
                 unsigned timeoutSeconds, const Settings& settings, Writers& writers,
                 const std::atomic<bool>& stopping, Poco::Logger& logger) {
    const fs::path target(path);
    const std::string leaf = target.filename().string();
    const int folder = platform::openFolder(target.parent_path().string());
    struct stat folderStat {};
    if (leaf.empty() || leaf == "." || leaf == ".." || folder < 0 || ::fstat(folder, &folderStat) != 0 ||
        !within(placeOf(folder), base)) {
        if (folder >= 0)
            ::close(folder);
        return {folder >= 0 || leaf.empty() ? kNameRefused : kCannotOpen, false};
    }
    const auto refuseBusy = [&](const char* line, const char* who) {
        ::close(folder);
        if (busyLines().occurs(logger)) {
            logger.warning(fmt::format("dtpserver: refused a put of {}: {} is writing it",
                                       util::sanitize(command.fileName), who));
        }
        return PutEnd{line};
    };
    // One writer a file: a second put (or a resume) of it, or of a live put's temporary, is
    // refused at once.
    const Claim claim(writers, folderStat, leaf);
    if (!claim)
        return refuseBusy(kBeingWritten, "another transfer");
    // A fresh file is written beside its place and renamed at the end, so a broken transfer leaves
    // the old one; a transfer that resumes at an offset writes into the file itself and, when it
    // fails, cuts the file back to the size it had.
    const bool resume = command.offset > 0;
    std::string temporary;
    std::optional<Claim> temporaryClaim;
    int file = -1;
    if (resume) {
        const auto held = util::OpenFiles::instance().lock();
        // The registry's lock is held while the name is looked at and opened: no logger takes it
        // between, and a logger's file is refused by any of its names.
        struct stat at {};
        if (::fstatat(folder, leaf.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0) {
            // A resume continues a file: onto no file it would start past the end.
            if (errno == ENOENT) {
                ::close(folder);
                return {kPastEnd};
            }
        } else if (S_ISREG(at.st_mode) && util::OpenFiles::instance().holds(at, held)) {
            return refuseBusy(kBeingLogged, "the receiver");
        }
        // Written in place only when it is a regular file of this one name: never through a link, a
        // second name of a file elsewhere, or a device; never waiting on a FIFO.
        if (S_ISREG(at.st_mode)) {
            file = platform::openOwnFileAt(folder, leaf, O_WRONLY);
        } else {
            errno = EINVAL;
        }
        if (file < 0 && errno == ENOENT) {
            ::close(folder);
            return {kPastEnd};
        }
    } else {
        if (loggedByTheReceiver(folder, leaf, util::OpenFiles::instance().lock())) {
            return refuseBusy(kBeingLogged, "the receiver");
        }
        removeLeftovers(folder, leaf);
        file = createTemporary(folder, folderStat, leaf, writers, temporary, temporaryClaim);
    }
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (file >= 0)
            ::close(file);
        ::close(folder);
        return {kCannotOpen, false};
    }
    const off_t startSize = st.st_size;
    // A file no larger than the bytes its clients sent: a gap would be counted whole by a
    // logger's quota although it takes no room.
    if (resume && command.offset > static_cast<std::uint64_t>(startSize)) {
        ::close(file);
        ::close(folder);
        return {kPastEnd};
    }
    std::vector<char> block(command.blockSize);
    auto offset = static_cast<off_t>(command.offset);
    std::uint64_t received = 0;
    bool failed = false;
    bool noRoom = false;
    // A link reset rather than closed (a terminal whose transfer was ended, a broken link): what
    // came may be only a part.
    bool reset = false;
    const long long timeoutMs = static_cast<long long>(timeoutSeconds) * 1000;
    while (!failed && waitReadable(fd, timeoutMs, stopping)) {
        const ssize_t n = ::recv(fd, block.data(), block.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            reset = true;
        if (n <= 0)
            break;
        // Checked before every write: others (the loggers) take room meanwhile too.
        if (!roomFor(file, static_cast<std::uint64_t>(n), settings.reserveBytes)) {
            noRoom = true;
            break;
        }
        for (ssize_t done = 0; done < n && !failed;) {
            const ssize_t w = ::pwrite(file, block.data() + done, static_cast<std::size_t>(n - done), offset);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                noRoom = w < 0 && (errno == ENOSPC || errno == EDQUOT);
                failed = true;
                break;
            }
            done += w;
            offset += w;
        }
        if (!failed)
            received += static_cast<std::uint64_t>(n);
    }
    // A stop of the server ends the wait before the client has ended its put: what came may be
    // only a part, so it is not stored.
    const bool cut = !failed && !noRoom && (stopping.load() || reset);
    failed = failed || noRoom || cut;
    // What a failed resume wrote beyond the file's size goes again.
    if (failed && resume && ::ftruncate(file, startSize) != 0) {
        logger.error(fmt::format("dtpserver: cannot cut {} back to {} bytes: {}",
                                 util::sanitize(command.fileName), static_cast<long long>(startSize),
                                 std::strerror(errno)));
    }
    failed = ::fsync(file) != 0 || failed;
    failed = ::close(file) != 0 || failed;
    bool logged = false;
    if (!resume) {
        if (!failed) {
            // A logger may have opened the name meanwhile: it keeps its file.
            const auto held = util::OpenFiles::instance().lock();
            logged = loggedByTheReceiver(folder, leaf, held);
            failed = logged || ::renameat(folder, temporary.c_str(), folder, leaf.c_str()) != 0;
        }
        if (failed)
            ::unlinkat(folder, temporary.c_str(), 0);
    }
    ::close(folder);
    if (logged)
        return refuseBusy(kBeingLogged, "the receiver");
    if (cut) {
        logger.warning(fmt::format(
            "dtpserver: a put of {} was cut by {} after {} bytes; the file is as before",
            util::sanitize(command.fileName), reset ? "a reset of its link" : "the stop", received));
        return {kCannotWrite};
    }
    if (failed) {
        if (!noRoom) {
            logger.error(fmt::format("dtpserver: cannot write {}", util::sanitize(command.fileName)));
        } else if (noRoomLines().occurs(logger)) {
            logger.error(fmt::format("dtpserver: stopped a put of {}: the disk keeps {} bytes free",
                                     util::sanitize(command.fileName), settings.reserveBytes));
        }
        return {noRoom ? kNoRoom : kCannotWrite};
    }
    if (logger.information()) {
        logger.information(
            fmt::format("dtpserver: received {} bytes into {}", received, util::sanitize(command.fileName)));
    }
    return {};
}

void receiveFile(int fd, const TransferCommand& command, const std::string& path, const std::string& base,
                 unsigned timeoutSeconds, const Settings& settings, Writers& writers,
                 const std::atomic<bool>& stopping, Poco::Logger& logger) {
    const PutEnd end =
        storeFile(fd, command, path, base, timeoutSeconds, settings, writers, stopping, logger);
    if (end.line == nullptr)
        return;
    if (end.drain) {
        refuseAndLinger(fd, end.line, stopping);
    } else {
        sendText(fd, end.line, stopping);
    }
}

// Every temporary below folder that no writer holds, links not followed: at start no transfer
// of this server is writing one.
void removeAllLeftovers(const std::string& folder, Poco::Logger& logger) {
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code entry;
        if (isTemporary(it->path().filename().string()) && it->is_regular_file(entry) &&
            !it->is_symlink(entry)) {
            stale.push_back(it->path());
        }
    }
    for (const auto& p : stale) {
        const int dir = platform::openFolder(p.parent_path().string());
        if (dir < 0)
            continue;
        removeUnlocked(dir, p.filename().string());
        ::close(dir);
    }
    if (!stale.empty() && logger.information()) {
        logger.information(fmt::format("dtpserver: removed {} temporaries of ended transfers below {}",
                                       stale.size(), util::sanitize(folder)));
    }
}

}  // namespace

std::optional<TransferCommand> parseCommand(const std::string& line, std::string& error) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const auto colon = line.find(':', start);
        fields.push_back(line.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    error = kBadCommand;
    if (fields.size() < 7)
        return std::nullopt;
    // The name may hold ':' itself: the kind is the first field, the five numbers the last ones.
    const std::size_t last = fields.size();
    std::string name = fields[1];
    for (std::size_t i = 2; i + 5 < last; ++i)
        name += ":" + fields[i];
    TransferCommand command;
    if (!unsignedField(fields[0], command.kind) || command.kind > 2 || name.empty() ||
        !unsignedField(fields[last - 5], command.blockSize) ||
        !unsignedField(fields[last - 4], command.timeoutSeconds) ||
        !unsignedField(fields[last - 3], command.offset) || !realField(fields[last - 2]) ||
        !realField(fields[last - 1]) || command.blockSize == 0 || command.blockSize > kMaxTransferBlockSize) {
        return std::nullopt;
    }
    if (command.kind == 0) {
        error = kKindZero;
        return std::nullopt;
    }
    command.fileName = name;
    error.clear();
    return command;
}

bool Writers::claim(std::uint64_t device, std::uint64_t inode, const std::string& leaf) {
    std::lock_guard<std::mutex> lock(_mutex);
    return _files.emplace(device, inode, leaf).second;
}

void Writers::release(std::uint64_t device, std::uint64_t inode, const std::string& leaf) {
    std::lock_guard<std::mutex> lock(_mutex);
    _files.erase({device, inode, leaf});
}

bool Slots::take() {
    unsigned used = _used.load();
    while (used < _limit) {
        if (_used.compare_exchange_weak(used, used + 1))
            return true;
    }
    return false;
}

void Slots::give() {
    _used.fetch_sub(1);
}

void serveConnection(int fd, const Settings& settings, Writers& writers, Slots& slots,
                     const std::atomic<bool>& stopping, Poco::Logger& logger, std::atomic<int>* phase) {
    const auto line = readLine(fd, stopping);
    // A connection that the server dropped for waiting too long has nothing more to say.
    int waiting = kWaiting;
    if (phase != nullptr && !phase->compare_exchange_strong(waiting, kStarted))
        return;
    if (!line) {
        sendText(fd, kBadCommand, stopping);
        return;
    }
    std::string error;
    const auto command = parseCommand(*line, error);
    if (!command) {
        logger.warning("dtpserver: refused the line " + util::sanitize(*line));
        sendText(fd, error.c_str(), stopping);
        return;
    }
    // A handful of transfers at once is plenty: the ports relay one each.
    if (!slots.take()) {
        if (command->kind == 1) {
            refuseAndLinger(fd, kTooMany, stopping);
        } else {
            sendText(fd, kTooMany, stopping);
        }
        return;
    }
    struct Given {
        Slots& slots;
        ~Given() { slots.give(); }
    } given{slots};
    const std::string path = util::filePathResolver(command->fileName);
    const std::string base = realBase(command->fileName);
    if (path.empty() || path.back() == '/' || base.empty()) {
        logger.warning("dtpserver: refused the name " + util::sanitize(command->fileName));
        sendText(fd, base.empty() && !path.empty() ? kCannotOpen : kNameRefused, stopping);
        return;
    }
    const unsigned timeout =
        command->timeoutSeconds == 0 ? settings.fastTimeoutSeconds : command->timeoutSeconds;
    if (command->kind == 2) {
        sendFile(fd, *command, path, base, stopping, logger);
    } else {
        receiveFile(fd, *command, path, base, timeout, settings, writers, stopping, logger);
    }
}

}  // namespace dtp

dtpserver::dtpserver() : _logger(DebugLogger::getInstance().getLogger("dtpserver")) {}

const char* dtpserver::name() const {
    return "dtpserver";
}

void dtpserver::initialize(Poco::Util::Application&) {
    ConfigUtil& config = ConfigUtil::getInstance();
    unsigned port = 6001;
    if (config.getUInt("velcor_config.dtp_port", port) != 0 || port == 0 || port > 65535) {
        _logger.error("dtpserver: no valid velcor_config.dtp_port; no data-transfer server");
        return;
    }
    unsigned fast = 0;
    if (config.getUInt("velcor_config.dtp_fast_timeout", fast) == 0 && fast > 0)
        _settings.fastTimeoutSeconds = fast;
    _settings.reserveBytes = util::diskReserveBytes(_logger);
    // The transfer folder, so that a put has somewhere to land.
    const std::string folder = util::filePathResolver("/");
    if (!folder.empty()) {
        const platform::MadeFolder made = platform::makeFolder(folder, 0755);
        if (!made.line.empty())
            _logger.warning(made.line);
    }
    // What puts that a kill or a power cut ended left; the web file list would show them.
    for (const std::string& below : {folder, util::filePathResolver("/log/")}) {
        if (!below.empty())
            dtp::removeAllLeftovers(below, _logger);
    }

    // A port another program holds keeps only the transfers closed: the relay of every port
    // refuses them meanwhile (it asks held()), and the accept loop binds again until it is ours.
    util::HeldPort::Spec spec;
    spec.door = fmt::format("the data-transfer server port 127.0.0.1:{}", port);
    spec.host = "127.0.0.1";
    spec.port = static_cast<std::uint16_t>(port);
    spec.backlog = 4;
    _port = std::make_shared<util::HeldPort>(spec, _logger);
    const bool listening = _port->hold();
    connections::PortServices::instance().dtpServerHolds = [port = _port] { return port->held(); };
    _stopping = false;
    if (_wakeFd < 0)
        _wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    try {
        _acceptThread = std::thread([this] { acceptLoop(); });
    } catch (const std::system_error& e) {
        _logger.error(std::string("dtpserver: no thread for the server: ") + e.what());
        return;
    }
    if (listening && _logger.information())
        _logger.information(fmt::format("dtpserver: listening on 127.0.0.1:{}", port));
}

bool dtpserver::waitForPort() {
    while (!_stopping.load()) {
        if (_port->hold()) {
            _listener = _port->socket();
            _listenFd = _listener.impl()->sockfd();
            return true;
        }
        pollfd p{_wakeFd, POLLIN, 0};
        const auto wait = _wakeFd >= 0 ? _port->retryInterval() : std::chrono::milliseconds(dtp::kPollStepMs);
        if (::poll(&p, _wakeFd >= 0 ? 1 : 0, static_cast<int>(wait.count())) > 0 &&
            (p.revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(_wakeFd, &count, sizeof count);
        }
    }
    return false;
}

void dtpserver::acceptLoop() {
    if (!waitForPort())
        return;
    while (!_stopping.load()) {
        pollfd p[2] = {{_listenFd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
        // Without a wake descriptor, finished transfers and a stop are seen at the next step.
        const int ready = ::poll(p, _wakeFd >= 0 ? 2 : 1, _wakeFd >= 0 ? -1 : dtp::kPollStepMs);
        if (ready > 0 && (p[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(_wakeFd, &count, sizeof count);
        }
        if (ready <= 0 || (p[0].revents & POLLIN) == 0) {
            reapFinished();
            continue;
        }
        const int fd = ::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        reapFinished();
        std::lock_guard<std::mutex> lock(_connectionsMutex);
        // Connections that have not sent their line are bounded apart from the transfers: when too
        // many wait, the one that has waited longest goes, so that idle ones cannot keep a port's
        // relay (which sends its line at once) out.
        std::size_t waiting = 0;
        for (const auto& c : _connections)
            waiting += c->phase.load() == dtp::kWaiting;
        for (auto it = _connections.begin(); waiting >= dtp::kMaxWaiting && it != _connections.end(); ++it) {
            int expected = dtp::kWaiting;
            if ((*it)->phase.compare_exchange_strong(expected, dtp::kDropped)) {
                ::shutdown((*it)->fd, SHUT_RDWR);
                --waiting;
            }
        }
        // Those dropped are ending already.
        const auto live = std::count_if(_connections.begin(), _connections.end(),
                                        [](const auto& c) { return c->phase.load() != dtp::kDropped; });
        if (static_cast<std::size_t>(live) >= dtp::kMaxConnections) {
            dtp::sendText(fd, dtp::kTooMany, _stopping);
            ::close(fd);
            continue;
        }
        // One that cannot be had (no memory, no thread) is refused alone; the server goes on.
        if (!startTransfer(fd)) {
            zek::net::refuseConnection(fd, dtp::kNoThread);
            ::close(fd);
        }
    }
}

bool dtpserver::startTransfer(int fd) {
    std::unique_ptr<Connection> connection;
    try {
        connection = std::make_unique<Connection>();
        // Its place in the list first: once its thread runs, nothing may fail to keep it.
        _connections.emplace_back();
    } catch (const std::bad_alloc&) {
        return false;
    }
    Connection* c = connection.get();
    c->fd = fd;
    const auto serve = [this, c] {
        try {
            dtp::serveConnection(c->fd, _settings, _writers, _slots, _stopping, _logger, &c->phase);
        } catch (const std::exception& e) {
            _logger.error(std::string("dtpserver: transfer failed: ") + e.what());
        }
        ::shutdown(c->fd, SHUT_RDWR);
        ::close(c->fd);
        c->done = true;
        wake();
    };
    if (!util::startClientThread(c->thread, serve, _logger, "a transfer")) {
        _connections.pop_back();
        return false;
    }
    _connections.back() = std::move(connection);
    return true;
}

void dtpserver::reapFinished() {
    std::lock_guard<std::mutex> lock(_connectionsMutex);
    for (auto it = _connections.begin(); it != _connections.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = _connections.erase(it);
        } else {
            ++it;
        }
    }
}

void dtpserver::wake() {
    if (_wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(_wakeFd, &one, sizeof one);
}

void dtpserver::uninitialize() {
    _stopping = true;
    wake();
    if (_acceptThread.joinable())
        _acceptThread.join();
    {
        std::lock_guard<std::mutex> lock(_connectionsMutex);
        for (auto& c : _connections)
            c->thread.join();
        _connections.clear();
    }
    connections::PortServices::instance().dtpServerHolds = nullptr;
    _listener = Poco::Net::ServerSocket();
    _port.reset();
    _listenFd = -1;
    if (_wakeFd >= 0)
        ::close(_wakeFd);
    _wakeFd = -1;
}
