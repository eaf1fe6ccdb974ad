/*
 * Carries SPI-style transfers between socket clients and a simulated board from a single poll
 * loop. Each pass of run() moves the board's clock to the elapsed real time, accepts a connection,
 * turns writes to the watched GPIO value files into board resets, answers clients that have sent
 * something and announces waiting frames. The state of a read (body, readUnderWay, reader) is
 * shared by all clients, not kept per client. start() fixes the clock's origin before launching
 * the loop, and stop() wakes the loop through a pipe and joins it.
 */
#include "imusim/ImuSimServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/SimulatorWire.h"

namespace imusim {
namespace {

// The limit given to takeFrames(), well below the 4095 that the 12 length bits of header() can
// carry. A single longer frame still comes out, alone.
constexpr std::size_t kMaxBody = 1024;

struct Client {
    // True from a sent notice until the client's next request, so a client that is slow to react
    // gets one notice and not one per loop pass.
    bool noticeOutstanding = false;
};

// Runs one text command on the board and returns the reply. An unknown command or fault name
// throws, and the Control case in run() sends the message back as a refusal.
std::string controlAnswer(SimulatedLiraImu& board, const std::string& command) {
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    if (verb == "status") {
        std::ostringstream out;
        out << "output " << (board.outputOn() ? "on" : "off") << ", measurements " << board.measurementsSent()
            << ", requests " << board.requests().size() << ", bad frames " << board.badFramesReceived();
        return out.str();
    }
    if (verb == "fault") {
        std::string name;
        // With no number after the name the extraction leaves this at -1, which means every
        // occasion.
        int times = -1;
        in >> name >> times;
        static const std::map<std::string, Fault> kFaults{
            {"bad-crc", Fault::BadCrc}, {"garbage", Fault::Garbage},      {"over-long", Fault::OverLong},
            {"short", Fault::ShortPacket}, {"drop", Fault::DropAnswer}, {"silent", Fault::Silent},
            {"busy", Fault::Busy}};
        auto it = kFaults.find(name);
        if (it == kFaults.end()) {
            throw std::runtime_error("unknown fault '" + name + "'");
        }
        // No request type is passed, so "fault drop 2" drops the next two answers whatever they
        // answer.
        board.injectFault(it->second, times);
        return "ok";
    }
    if (verb == "clear") {
        board.clearFaults();
        return "ok";
    }
    if (verb == "reset") {
        board.reset();
        return "ok";
    }
    throw std::runtime_error("unknown command '" + verb + "' (status, fault NAME [TIMES], clear, reset)");
}

// As the kernel shows its GPIO files: 0644, the folders 0755, whatever the mask.
void writeText(const std::filesystem::path& p, const char* text) {
    {
        // The inner scope closes the stream, and so flushes the text, before the mode is set.
        std::ofstream out(p);
        out << text;
    }
    std::error_code ec;
    std::filesystem::permissions(p, std::filesystem::perms(0644), ec);
}

void makeFolder(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    std::filesystem::permissions(p, std::filesystem::perms(0755), ec);
}

}  // namespace

// Only the low 12 bits of the length are sent. Examples: 7 has three bits set, so parity 1 and B0
// 07; 300 (0x12C) has four, so parity 0 and A1 2C; 0 gives A0 00.
std::array<std::uint8_t, 2> ImuSimServer::header(std::size_t length) {
    const unsigned bits = static_cast<unsigned>(length) & 0x0FFF;
    const unsigned parity = static_cast<unsigned>(__builtin_popcount(bits)) & 1u;
    return {static_cast<std::uint8_t>(0xA0 | (parity << 4) | (bits >> 8)), static_cast<std::uint8_t>(bits & 0xFF)};
}

ImuSimServer::ImuSimServer(SimulatedLiraImu& board, const std::string& spiPath, const std::string& gpioFolder)
    : _board(board), _spiPath(spiPath), _gpioFolder(gpioFolder) {
    // Non-blocking, so the write in stop() cannot hang on a full pipe.
    if (::pipe2(_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("imu simulator: pipe failed");
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(spiPath).parent_path(), ec);
    ::unlink(spiPath.c_str());
    _listen = platform::wire::listenUnix(spiPath);
    if (_listen < 0) {
        throw std::runtime_error("imu simulator: cannot listen on " + spiPath + ": " + std::strerror(errno));
    }
    // Without a folder _inotify stays -1, and run() leaves out its GPIO part.
    if (!gpioFolder.empty()) {
        _inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        const std::filesystem::path folder(gpioFolder);
        makeFolder(folder);
        if (!std::filesystem::exists(folder / "export")) {
            writeText(folder / "export", "");
        }
        for (const char* line : {"gpio164", "gpio167"}) {
            makeFolder(folder / line);
            writeText(folder / line / "direction", "out\n");
            // Written before the watch is added, so this set-up write raises no event that could
            // count towards a reset.
            writeText(folder / line / "value", "1\n");
            if (_inotify >= 0) {
                // Fires when a writer closes the file. The value written is not looked at, only
                // which line was written and in what order.
                const int wd = ::inotify_add_watch(_inotify, (folder / line / "value").c_str(), IN_CLOSE_WRITE);
                (std::string(line) == "gpio164" ? _wd164 : _wd167) = wd;
            }
        }
    }
}

ImuSimServer::~ImuSimServer() {
    // The thread must have ended before the descriptors it polls are closed.
    stop();
    for (int fd : {_listen, _inotify, _wake[0], _wake[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ::unlink(_spiPath.c_str());
}

std::int64_t ImuSimServer::start() {
    // Anchored here rather than when the thread first runs: a loaded machine may start it tens of
    // milliseconds later, and a scripted motion would then lag the time its caller gave it.
    _clockStart = std::chrono::steady_clock::now();
    const std::int64_t unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    _thread = std::thread([this] { run(); });
    return unixMs;
}

// May be called repeatedly. Neither the flag nor the pipe byte is cleared, so a later run() ends
// at once.
void ImuSimServer::stop() {
    _stop.store(true);
    if (_wake[1] >= 0) {
        char c = 1;
        [[maybe_unused]] auto n = ::write(_wake[1], &c, 1);
    }
    // A thread cannot join itself, so a call from the loop's own thread only asks it to end.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) {
        _thread.join();
    }
}

void ImuSimServer::run() {
    using namespace platform::wire;
    std::map<int, Client> clients;
    std::vector<std::uint8_t> body;
    // True while a non-empty body has been announced but not collected; notices are held back
    // meanwhile.
    bool readUnderWay = false;
    int reader = -1;
    std::vector<int> gpioEvents;  // 164 or 167, in the order written
    const auto started = _clockStart.value_or(std::chrono::steady_clock::now());
    // A board whose clock has already moved goes on from there: entered at 500 ms, it is advanced
    // to 520 after 20 ms.
    const std::uint64_t boardStart = _board.now();

    auto notify = [&] {
        if (readUnderWay || !_board.hasOutput()) {
            return;
        }
        for (auto& [fd, c] : clients) {
            if (!c.noticeOutstanding) {
                // Keeps the result of the send, so a notice that failed is tried again at the next
                // call.
                c.noticeOutstanding = sendFrame(fd, kReadyNotice, {});
            }
        }
    };
    // Handles one request. False means no frame could be received, and the loop then drops the
    // client.
    auto serve = [&](int fd) -> bool {
        std::uint8_t op = 0;
        std::vector<std::uint8_t> p;
        if (!receiveFrame(fd, op, p)) {
            return false;
        }
        clients[fd].noticeOutstanding = false;
        switch (op) {
            case SetSetting:
            case Lock:
            case Unlock:
                sendFrame(fd, kOk, {});
                break;
            case GetSetting:
                sendFrame(fd, kOk, {0, 0, 0, 0});
                break;
            case Transfer: {
                const bool reading = std::all_of(p.begin(), p.end(), [](std::uint8_t b) { return b == 0; });
                if (!reading) {
                    _board.receive(p.data(), p.size());
                    sendFrame(fd, kOk, std::vector<std::uint8_t>(p.size(), 0));
                } else if (readUnderWay && reader == fd) {
                    // The reply has the length the client asked for: a 65-byte body read with 80
                    // bytes gets 15 zeros appended.
                    body.resize(p.size(), 0);
                    sendFrame(fd, kOk, body);
                    readUnderWay = false;
                    body.clear();
                } else if (p.size() == 2) {
                    // The frames leave the board's queue here, at the header; until the second
                    // transfer, body holds them.
                    body = _board.takeFrames(kMaxBody);
                    const auto h = header(body.size());
                    // An empty answer (a notice that a reset made stale) needs no body transfer:
                    // waiting for one would hold every later notice back.
                    readUnderWay = !body.empty();
                    reader = fd;
                    sendFrame(fd, kOk, {h[0], h[1]});
                } else {
                    // Reached, for example, by a body transfer whose read was cancelled by a
                    // reset: it gets zeros.
                    sendFrame(fd, kOk, std::vector<std::uint8_t>(p.size(), 0));
                }
                break;
            }
            case Control:
                try {
                    const std::string a = controlAnswer(_board, std::string(p.begin(), p.end()));
                    sendFrame(fd, kOk, std::vector<std::uint8_t>(a.begin(), a.end()));
                } catch (const std::exception& e) {
                    const std::string w = e.what();
                    sendFrame(fd, kRefused, std::vector<std::uint8_t>(w.begin(), w.end()));
                }
                break;
            default:
                sendFrame(fd, kRefused, {});
                break;
        }
        notify();
        return true;
    };

    while (!_stop.load()) {
        // Fixed order: wake pipe, listening socket, inotify if present, then clients from
        // firstClient on. The indexes below rely on it.
        std::vector<pollfd> fds{{_wake[0], POLLIN, 0}, {_listen, POLLIN, 0}};
        if (_inotify >= 0) {
            fds.push_back({_inotify, POLLIN, 0});
        }
        const std::size_t firstClient = fds.size();
        for (auto& [fd, c] : clients) {
            fds.push_back({fd, POLLIN, 0});
        }
        // The 1 ms timeout keeps the board's clock moving when no client sends anything.
        if (::poll(fds.data(), fds.size(), 1) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        _board.advanceTo(boardStart + static_cast<std::uint64_t>(elapsed.count()));
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients[fd];
            }
        }
        if (_inotify >= 0 && (fds[2].revents & POLLIN)) {
            alignas(inotify_event) char buf[4096];
            const ssize_t n = ::read(_inotify, buf, sizeof buf);
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                // The kernel merges an unread event with an identical next one, so the two writes
                // of line 164 may come as one: repeats are dropped here too, whatever the timing.
                const int line = ev->wd == _wd164 ? 164 : 167;
                if ((ev->wd == _wd164 || ev->wd == _wd167) && (gpioEvents.empty() || gpioEvents.back() != line)) {
                    gpioEvents.push_back(line);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
            // Three entries stand for the four writes 167, 164, 164, 167, because the repeated 164
            // is dropped above. Only the newest entries are compared, so earlier writes do not
            // matter.
            const std::vector<int> resetOrder{167, 164, 167};
            if (gpioEvents.size() >= 3 && std::equal(resetOrder.begin(), resetOrder.end(), gpioEvents.end() - 3)) {
                _board.reset();
                readUnderWay = false;
                body.clear();
                ++_resets;
                // Otherwise the closing 167 could open another match, and a further 164, 167 would
                // reset the board again.
                gpioEvents.clear();
            }
            if (gpioEvents.size() > 16) {
                // A match needs at most two earlier entries, so keeping four loses no sequence in
                // progress.
                gpioEvents.erase(gpioEvents.begin(), gpioEvents.end() - 4);
            }
        }
        std::vector<int> dropped;
        for (std::size_t i = firstClient; i < fds.size(); ++i) {
            // Any event counts, so a hang-up also leads to a receive, whose failure drops the
            // client.
            if (fds[i].revents != 0 && !serve(fds[i].fd)) {
                dropped.push_back(fds[i].fd);
            }
        }
        for (int fd : dropped) {
            clients.erase(fd);
            // If the reader leaves before collecting its body, readUnderWay would otherwise stay
            // set and silence notices for the others.
            if (reader == fd) {
                readUnderWay = false;
                body.clear();
                reader = -1;
            }
            ::close(fd);
        }
        // Announces frames that fell due in this pass even if no client sent a request.
        notify();
    }
    for (auto& [fd, c] : clients) {
        ::close(fd);
    }
}

}  // namespace imusim
