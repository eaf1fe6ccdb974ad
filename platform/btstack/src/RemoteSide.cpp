#include "btstack/RemoteSide.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace platform::bt {

namespace {

using Address = std::array<std::uint8_t, 6>;

// Reads of a command's words; each throws std::invalid_argument with the reason.
struct Words {
    std::vector<std::string> items;
    std::size_t next = 1;

    const std::string& word(const char* what) {
        if (next >= items.size()) {
            throw std::invalid_argument(std::string("missing ") + what);
        }
        return items[next++];
    }
    bool more() const { return next < items.size(); }
    long long number(const char* what, long long min, long long max) {
        const std::string& w = word(what);
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(w.c_str(), &end, 0);
        if (w.empty() || *end != '\0' || errno != 0 || v < min || v > max) {
            throw std::invalid_argument(fmt::format("bad {} '{}'", what, w));
        }
        return v;
    }
    Address address() {
        const std::string& w = word("address");
        Address a{};
        unsigned v[6];
        char tail = 0;
        if (std::sscanf(w.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                        &tail) != 6) {
            throw std::invalid_argument("bad address '" + w + "'");
        }
        for (int i = 0; i < 6; ++i) a[i] = static_cast<std::uint8_t>(v[i]);
        return a;
    }
    std::vector<std::uint8_t> bytes(const char* what) {
        const std::string w = more() ? word(what) : std::string();
        if (w.size() % 2 != 0) {
            throw std::invalid_argument(std::string("odd hex length in ") + what);
        }
        std::vector<std::uint8_t> out;
        out.reserve(w.size() / 2);
        for (std::size_t i = 0; i < w.size(); i += 2) {
            const auto digit = [&](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                throw std::invalid_argument(std::string("bad hex in ") + what);
            };
            out.push_back(static_cast<std::uint8_t>(digit(w[i]) << 4 | digit(w[i + 1])));
        }
        return out;
    }
};

// A cid never opened, or gone with the remote's disconnect: an OK would pass a test that sends
// into nothing.
std::string noChannel(std::uint16_t cid) {
    return fmt::format("ERR no channel {}", cid);
}

std::string hexText(const std::vector<std::uint8_t>& bytes, std::size_t from = 0) {
    std::string text;
    text.reserve((bytes.size() - std::min(from, bytes.size())) * 2);
    for (std::size_t i = from; i < bytes.size(); ++i) {
        fmt::format_to(std::back_inserter(text), "{:02X}", bytes[i]);
    }
    return text;
}

std::uint16_t u16(Words& w, const char* what) {
    return static_cast<std::uint16_t>(w.number(what, 0, 0xFFFF));
}
std::uint8_t u8(Words& w, const char* what) {
    return static_cast<std::uint8_t>(w.number(what, 0, 0xFF));
}
std::int8_t i8(Words& w, const char* what) {
    return static_cast<std::int8_t>(w.number(what, -128, 127));
}

}  // namespace

RemoteSide::RemoteSide(StandInStack& stack) : _stack(stack) {}

RemoteSide::~RemoteSide() {
    stop();
}

int RemoteSide::listenAt(std::uint16_t port, std::string& why) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Loopback only: whoever reaches this port plays every device in range.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        const int error = errno;
        why = fmt::format("the remote side cannot listen on 127.0.0.1:{}: {}{}", port, std::strerror(error),
                          error == EADDRINUSE ? " (another program holds it)" : "");
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t RemoteSide::start(std::uint16_t port, bool retry, std::string* why) {
    if (_thread.joinable()) {
        throw std::runtime_error("the remote side already listens");
    }
    std::string problem;
    const int fd = listenAt(port, problem);
    if (fd < 0 && !retry) {
        throw std::runtime_error(problem);
    }
    if (fd < 0 && why != nullptr) {
        *why = problem;
    }
    if (::pipe2(_wake, O_CLOEXEC) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    _wanted = port;
    _listen = fd;
    if (fd >= 0) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        _bound = ntohs(address.sin_port);
    }
    _stop = false;
    _thread = std::thread([this] { serve(); });
    return _bound.load();
}

void RemoteSide::stop() {
    if (!_thread.joinable()) {
        return;
    }
    _stop = true;
    const char c = 0;
    [[maybe_unused]] const auto written = ::write(_wake[1], &c, 1);
    _thread.join();
    if (_listen >= 0)
        ::close(_listen);
    ::close(_wake[0]);
    ::close(_wake[1]);
    _listen = -1;
    _bound = 0;
    _wake[0] = _wake[1] = -1;
}

void RemoteSide::serve() {
    std::map<int, std::string> clients;
    const auto sendAll = [](int fd, const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    // A port another program held at the start is the door's alone: tried again every second
    // until it is had, as every door of the board is.
    while (_listen < 0 && !_stop.load()) {
        pollfd wake{_wake[0], POLLIN, 0};
        if (::poll(&wake, 1, 1000) > 0)
            return;
        std::string why;
        _listen = listenAt(_wanted, why);
        if (_listen >= 0)
            _bound = _wanted;
    }
    while (!_stop.load()) {
        std::vector<pollfd> fds{{_wake[0], POLLIN, 0}, {_listen, POLLIN, 0}};
        for (const auto& [fd, buffer] : clients) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients[fd];
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            const int fd = fds[i].fd;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            bool keep = n > 0;
            if (keep) {
                std::string& buffer = clients[fd];
                buffer.append(chunk, static_cast<std::size_t>(n));
                for (std::size_t end; keep && (end = buffer.find('\n')) != std::string::npos;) {
                    std::string line = buffer.substr(0, end);
                    buffer.erase(0, end + 1);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    keep = sendAll(fd, execute(line) + "\n");
                }
                // A line that never ends is no command.
                if (buffer.size() > (1u << 20)) keep = false;
            }
            if (!keep) {
                ::close(fd);
                clients.erase(fd);
            }
        }
    }
    for (const auto& [fd, buffer] : clients) {
        ::close(fd);
    }
}

std::string RemoteSide::execute(const std::string& line) {
    Words w;
    std::istringstream in(line);
    for (std::string item; in >> item;) w.items.push_back(item);
    if (w.items.empty()) {
        return "ERR empty command";
    }
    const std::string& command = w.items[0];
    try {
        if (command == "connect") {
            const Address a = w.address();
            const std::uint8_t channel = u8(w, "channel");
            const std::string pin = w.more() ? w.word("pin") : std::string();
            const std::uint16_t cid = _stack.remoteConnect(a, channel, pin);
            if (cid == 0) {
                return "ERR no service on that channel";
            }
            // Bytes sent before the receiver accepted would be lost: answer once the link is open.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            for (;;) {
                const auto open = _stack.openChannels();
                if (std::find(open.begin(), open.end(), cid) != open.end()) {
                    return fmt::format("OK {}", cid);
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    return "ERR the link was not opened (refused, or the pairing failed)";
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (command == "server") {
            const Address a = w.address();
            const std::uint8_t channel = u8(w, "channel");
            _stack.addRemoteServer(a, channel, w.more() ? w.word("pin") : std::string());
            return "OK";
        }
        if (command == "send") {
            const std::uint16_t cid = u16(w, "cid");
            const std::vector<std::uint8_t> data = w.bytes("data");
            if (!_stack.hasChannel(cid)) {
                return noChannel(cid);
            }
            _stack.remoteSend(cid, data);
            return "OK";
        }
        if (command == "modem") {
            const std::uint16_t cid = u16(w, "cid");
            _stack.remoteModemStatus(cid, u8(w, "signals"));
            return "OK";
        }
        if (command == "disconnect") {
            _stack.remoteDisconnect(u16(w, "cid"));
            return "OK";
        }
        if (command == "read") {
            const std::uint16_t cid = u16(w, "cid");
            if (!_stack.hasChannel(cid)) {
                return noChannel(cid);
            }
            const std::vector<std::uint8_t> sent = _stack.sentOn(cid);
            std::lock_guard<std::mutex> g(_mutex);
            std::size_t& offset = _readOffsets[cid];
            // A channel id used again starts from its own beginning.
            if (offset > sent.size()) offset = 0;
            const std::string text = hexText(sent, offset);
            offset = sent.size();
            return text.empty() ? "OK" : "OK " + text;
        }
        if (command == "rfcomm-stall") {
            // Phones that take nothing sent on RFCOMM until they are told "off".
            _stack.setRfcommCredits(w.word("on|off") == "on" ? 0 : -1);
            return "OK";
        }
        if (command == "rfcomm-credits") {
            // Phones that take so many more frames, then stall until given more.
            _stack.setRfcommCredits(w.number("frames", 0, 1000000000));
            return "OK";
        }
        if (command == "modems") {
            const std::string text = hexText(_stack.modemStatusesOn(u16(w, "cid")));
            return text.empty() ? "OK" : "OK " + text;
        }
        if (command == "channels") {
            std::string text = "OK";
            for (std::uint16_t cid : _stack.openChannels()) text += fmt::format(" {}", cid);
            return text;
        }
        if (command == "pairings") {
            return fmt::format("OK {}", _stack.failedPairings());
        }
        if (command == "responder") {
            const Address a = w.address();
            const auto cod = static_cast<std::uint32_t>(w.number("class of device", 0, 0xFFFFFF));
            const std::int8_t rssi = i8(w, "rssi");
            std::vector<std::uint8_t> eir = w.bytes("eir");
            if (eir.size() > 240) throw std::invalid_argument("an EIR holds at most 240 bytes");
            _stack.addInquiryResponder(a, cod, rssi, eir);
            return "OK";
        }
        if (command == "eir") {
            const std::string text = hexText(_stack.extendedInquiryResponse());
            return text.empty() ? "OK" : "OK " + text;
        }
        if (command == "att-connect") {
            const Address a = w.address();
            // A BLE app connects to what it has found advertising.
            if (!_stack.advertisesConnectable()) {
                return "ERR not advertising";
            }
            return fmt::format("OK {}", _stack.remoteAttConnect(a));
        }
        if (command == "advertising") {
            const StandInStack::Advertising now = _stack.advertising();
            std::string text = "OK";
            if (now.legacy) {
                text += fmt::format(" legacy:{}:{}:{}", now.legacyType, hexText(now.legacyData),
                                    hexText(now.scanResponse));
            }
            for (const auto& [handle, set] : now.sets) {
                if (set.started) {
                    text += fmt::format(" ext:{}:{:04X}:{}", handle, set.eventProperties, hexText(set.data));
                }
                if (set.periodicStarted) {
                    text += fmt::format(" periodic:{}:{}", handle, hexText(set.periodicData));
                }
            }
            return text;
        }
        if (command == "scanning") {
            return _stack.leScanning() ? "OK on" : "OK off";
        }
        if (command == "att-mtu") {
            const std::uint16_t h = u16(w, "handle");
            _stack.remoteAttMtu(h, u16(w, "mtu"));
            return "OK";
        }
        if (command == "att-write") {
            const std::uint16_t h = u16(w, "handle");
            const std::uint16_t attribute = u16(w, "attribute");
            _stack.remoteAttWrite(h, attribute, w.bytes("data"));
            return "OK";
        }
        if (command == "att-read") {
            const std::uint16_t h = u16(w, "handle");
            const std::uint16_t attribute = u16(w, "attribute");
            const std::uint16_t offset = u16(w, "offset");
            const std::string text = hexText(_stack.remoteAttRead(h, attribute, offset, u16(w, "size")));
            return text.empty() ? "OK" : "OK " + text;
        }
        if (command == "att-stall") {
            // A peer that takes no notification until it is told "off".
            _stack.setAttCanSend(w.word("on|off") != "on");
            return "OK";
        }
        if (command == "att-disconnect") {
            _stack.remoteAttDisconnect(u16(w, "handle"));
            return "OK";
        }
        if (command == "notifications") {
            const std::uint16_t h = u16(w, "handle");
            const std::uint16_t value = u16(w, "value handle");
            const auto all = _stack.notificationsOn(h, value);
            std::lock_guard<std::mutex> g(_mutex);
            std::size_t& offset = _notificationOffsets[{h, value}];
            if (offset > all.size()) offset = 0;
            std::string text = "OK";
            for (std::size_t i = offset; i < all.size(); ++i) text += " " + hexText(all[i]);
            offset = all.size();
            return text;
        }
        if (command == "adv") {
            const Address a = w.address();
            const std::uint8_t sid = u8(w, "sid");
            const std::uint16_t interval = u16(w, "interval");
            const std::int8_t rssi = i8(w, "rssi");
            _stack.remoteExtendedAdvertising(a, sid, interval, rssi, w.bytes("data"));
            return "OK";
        }
        if (command == "sync") {
            const std::uint8_t status = u8(w, "status");
            const std::uint16_t handle = u16(w, "sync handle");
            const std::uint8_t sid = u8(w, "sid");
            _stack.remoteSyncEstablished(status, handle, sid, w.address());
            return "OK";
        }
        if (command == "pa-report") {
            const std::uint16_t handle = u16(w, "sync handle");
            const std::int8_t rssi = i8(w, "rssi");
            _stack.remotePeriodicReport(handle, rssi, w.bytes("data"));
            return "OK";
        }
        if (command == "sync-lost") {
            _stack.remoteSyncLost(u16(w, "sync handle"));
            return "OK";
        }
        if (command == "le-pair") {
            const std::uint16_t h = u16(w, "handle");
            _stack.remoteLePair(h, static_cast<std::uint32_t>(w.number("passkey", 0, 999999)));
            return "OK";
        }
        if (command == "le-update") {
            const std::uint16_t h = u16(w, "handle");
            _stack.remoteLeConnectionUpdate(h, u16(w, "interval"));
            return "OK";
        }
        if (command == "le-interval") {
            _stack.setLeConnectionInterval(u16(w, "interval"));
            return "OK";
        }
        if (command == "le-phy") {
            const std::uint8_t tx = u8(w, "tx phy");
            _stack.setLePhy(tx, u8(w, "rx phy"));
            return "OK";
        }
        if (command == "vendor-status") {
            const std::uint16_t opcode = u16(w, "opcode");
            _stack.setVendorCommandStatus(opcode, u8(w, "status"));
            return "OK";
        }
        if (command == "le-disconnect") {
            const std::uint16_t h = u16(w, "handle");
            _stack.remoteLeDisconnect(h, w.more() ? u8(w, "reason") : std::uint8_t{0x13});
            return "OK";
        }
        if (command == "gatt-peer") {
            const Address a = w.address();
            const std::uint16_t mtu = u16(w, "mtu");
            std::vector<StandInStack::RemoteService> services;
            while (w.more()) {
                // START:END:UUID, the UUID as 32 hexadecimal digits.
                const std::string item = w.word("service");
                StandInStack::RemoteService service;
                const auto first = item.find(':');
                const auto second = item.find(':', first == std::string::npos ? first : first + 1);
                if (first == std::string::npos || second == std::string::npos) {
                    throw std::invalid_argument("bad service '" + item + "'");
                }
                Words parts;
                parts.items = {"", item.substr(0, first), item.substr(first + 1, second - first - 1),
                               item.substr(second + 1)};
                service.start = u16(parts, "service start");
                service.end = u16(parts, "service end");
                const std::vector<std::uint8_t> uuid = parts.bytes("service uuid");
                if (uuid.size() != 16) {
                    throw std::invalid_argument("a service UUID has 16 bytes");
                }
                std::copy(uuid.begin(), uuid.end(), service.uuid128.begin());
                services.push_back(service);
            }
            _stack.addGattPeer(a, std::move(services), mtu);
            return "OK";
        }
        if (command == "gatt-connection") {
            return fmt::format("OK {}", _stack.gattConnectionTo(w.address()));
        }
        if (command == "gatt-notify") {
            const std::uint16_t h = u16(w, "handle");
            const std::uint16_t value = u16(w, "value handle");
            _stack.remoteGattNotify(h, value, w.bytes("data"));
            return "OK";
        }
        if (command == "gatt-stall") {
            // A peer that grants our client no write until it is told "off".
            _stack.setGattCanWrite(w.word("on|off") != "on");
            return "OK";
        }
        if (command == "gatt-config") {
            const std::uint16_t h = u16(w, "handle");
            return fmt::format("OK {}", _stack.gattConfigurationOf(h, u16(w, "value handle")));
        }
        if (command == "gatt-writes") {
            const std::uint16_t h = u16(w, "handle");
            const std::uint16_t value = u16(w, "value handle");
            const auto all = _stack.gattWritesOn(h, value);
            std::lock_guard<std::mutex> g(_mutex);
            std::size_t& offset = _gattWriteOffsets[{h, value}];
            if (offset > all.size()) offset = 0;
            std::string text = "OK";
            for (std::size_t i = offset; i < all.size(); ++i) text += " " + hexText(all[i]);
            offset = all.size();
            return text;
        }
        if (command == "bnep-connect") {
            return fmt::format("OK {}", _stack.remoteBnepConnect(w.address()));
        }
        if (command == "bnep-disconnect") {
            _stack.remoteBnepDisconnect(u16(w, "cid"));
            return "OK";
        }
        if (command == "net-packet") {
            _stack.networkPacketOut(w.bytes("packet"));
            return "OK";
        }
        if (command == "bnep-sent") {
            std::string text = "OK";
            for (const auto& packet : _stack.bnepSentOn(u16(w, "cid"))) text += " " + hexText(packet);
            return text;
        }
        if (command == "network") {
            return _stack.networkUp() ? "OK up" : "OK down";
        }
        if (command == "rssi") {
            _stack.setRemoteRssi(i8(w, "rssi"));
            return "OK";
        }
        if (command == "frame-size") {
            _stack.setRemoteFrameSize(u16(w, "frame size"));
            return "OK";
        }
        if (command == "hci") {
            _stack.injectHciEvent(w.bytes("event"));
            return "OK";
        }
        if (command == "calls") {
            const std::string prefix = w.more() ? w.word("prefix") : std::string();
            const auto calls = _stack.callsStartingWith(prefix);
            std::string text = fmt::format("OK {}", calls.size());
            for (const std::string& call : calls) text += "\n" + call;
            return text;
        }
        if (command == "clear-calls") {
            _stack.clearCalls();
            return "OK";
        }
        return "ERR unknown command '" + command + "'";
    } catch (const std::invalid_argument& e) {
        return std::string("ERR ") + e.what();
    }
}

std::uint16_t startProcessRemoteSide(std::uint16_t port, std::string& why) {
    // The stack first, so that it outlives the server at exit.
    StandInStack& stack = standInStack();
    static std::mutex mutex;
    static std::unique_ptr<RemoteSide> side;
    std::lock_guard<std::mutex> g(mutex);
    if (!side) {
        auto made = std::make_unique<RemoteSide>(stack);
        made->start(port, true, &why);
        side = std::move(made);
    }
    return side->port();
}

}  // namespace platform::bt
