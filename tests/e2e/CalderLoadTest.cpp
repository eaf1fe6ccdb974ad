// The web side under the load of clients without a login, through nginx as run.sh starts it:
// large bodies, refused uploads beside an administrator's writes, half-sent heads, slow bodies and
// quiet WebSockets from many addresses, uploads refused at their head, and the logs that all of
// them leave.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "CalderWebHarness.h"

// Named: the sources of this program are compiled together in batches.
namespace calder_load {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A TCP connection to 127.0.0.1:port, from `from` (another loopback address is another client).
int connectTo(int port, const char* from = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval deadline{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
    if (from != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Everything the server sends until it closes (or the receive time-out).
std::string readToEnd(int fd) {
    std::string out;
    char bytes[65536];
    while (true) {
        const auto n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(bytes, static_cast<std::size_t>(n));
    }
}

// One answer: its head and the Content-Length bytes after it (what came until the server closed or
// the receive time-out, without a whole one).
std::string readAnswer(int fd) {
    std::string out;
    char bytes[4096];
    while (true) {
        const auto end = out.find("\r\n\r\n");
        if (end != std::string::npos) {
            const auto at = out.find("Content-Length: ");
            const std::size_t length = at < end ? std::stoul(out.substr(at + 16)) : 0;
            if (out.size() >= end + 4 + length)
                return out;
        }
        const auto n = ::recv(fd, bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return out;
        out.append(bytes, static_cast<std::size_t>(n));
    }
}

// The status of the first answer, 0 without one.
int statusOf(const std::string& answer) {
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

// One request on a connection of its own: the status of the answer (0: none). The body is sent
// beside the reading, as a client that does not wait for a refusal sends it.
int exchange(int port, const std::string& head, const std::string& body = {}) {
    const int fd = connectTo(port);
    if (fd < 0) return 0;
    std::thread sender([&] { sendAll(fd, head) && sendAll(fd, body); });
    const std::string answer = readToEnd(fd);
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
    return statusOf(answer);
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// On each of `connections` connections, 500 requests taken in turn from `requests` and a last one
// that closes, pipelined; the answers whose status line begins with `status`.
int pipelined(int port, const std::vector<std::string>& requests, int connections,
              const std::string& status) {
    int answers = 0;
    for (int c = 0; c < connections; ++c) {
        std::string batch;
        for (std::size_t i = 0; i < 500; ++i)
            batch += requests[i % requests.size()];
        batch +=
            "GET /api/v2/openparams/config/connectionstatus HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Connection: close\r\n\r\n";
        const int fd = connectTo(port);
        if (fd < 0)
            continue;
        std::thread sender([&] { sendAll(fd, batch); });
        answers += static_cast<int>(count(readToEnd(fd), status));
        sender.join();
        ::close(fd);
    }
    return answers;
}

// calder's resident and peak memory, bytes (VmRSS, VmHWM).
struct Memory {
    std::size_t resident = 0, peak = 0;
};
Memory memoryOf(int pid) {
    Memory m;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    std::size_t kb = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> kb) m.resident = kb * 1024;
        if (key == "VmHWM:" && status >> kb) m.peak = kb * 1024;
    }
    return m;
}

class CalderLoad : public ::testing::Test {
  protected:
    // All of calder's log files: the current one and those it rotated away.
    std::string allLogs() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(stack.root() + "/home/root/log/calder")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("calder", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".log")
                all += testsupport::readFile(entry.path().string());
        }
        return all;
    }
    void SetUp() override {
        // The sanitizer's quarantine of freed memory would grow with any traffic: small, so that
        // what calder holds is what it keeps.
        stack.calderEnv["ASAN_OPTIONS"] = "detect_leaks=0:quarantine_size_mb=4";
        CALDER_WEB_START_OR_SKIP(stack);
    }
    e2e::CalderWebStack stack;
};

constexpr std::size_t kMiB = 1024 * 1024;

TEST_F(CalderLoad, LargeBodiesWithoutASessionLeaveCalderMemoryAsItWas) {
    // Bodies below nginx's upload limit but far above any JSON request, to the login route that
    // takes requests without a session: through nginx and to calder's own port, with a length and
    // chunked.
    const std::string body = "{\"user\":\"" + std::string(9 * kMiB, 'a') + "\"}";
    const std::string login = "POST /api/v2/openparams/doLogin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Connection: close\r\nContent-Type: application/json\r\n";
    std::string chunked;
    for (std::size_t at = 0; at < body.size(); at += 65536) {
        const std::string piece = body.substr(at, 65536);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const Memory before = memoryOf(stack.calder().pid());
    ASSERT_GT(before.resident, 0u);

    for (const int port : {stack.webPort(), stack.httpPort()}) {
        for (const bool isChunked : {false, true}) {
            std::vector<std::thread> clients;
            std::atomic<int> answered{0}, refused{0};
            for (int i = 0; i < 40; ++i) {
                clients.emplace_back([&] {
                    const int status =
                        isChunked ? exchange(port, login + "Transfer-Encoding: chunked\r\n\r\n", chunked)
                                  : exchange(port, login + "Content-Length: " + std::to_string(body.size()) +
                                                       "\r\n\r\n",
                                             body);
                    if (status != 0) ++answered;
                    if (status == 413) ++refused;
                });
            }
            for (auto& c : clients) c.join();
            // Each is refused, or its connection ends (a body that goes on after the refusal).
            EXPECT_EQ(refused.load(), answered.load()) << "port " << port << " chunked " << isChunked;
            const Memory now = memoryOf(stack.calder().pid());
            std::printf("port %d chunked %d: %d refused, peak %zu resident %zu MiB\n", port, isChunked ? 1 : 0,
                        refused.load(), now.peak / kMiB, now.resident / kMiB);
        }
    }
    // calder still answers, and held no copy of the bodies on the way.
    EXPECT_EQ(stack.request("GET", "/api/v2/openparams/config/connectionstatus", "", {}, false).status, 200);
    const Memory after = memoryOf(stack.calder().pid());
    EXPECT_LT(after.peak, before.peak + 100 * kMiB) << "peak " << before.peak / kMiB << " -> " << after.peak / kMiB
                                                    << " MiB";
    EXPECT_LT(after.resident, before.resident + 50 * kMiB)
        << "resident " << before.resident / kMiB << " -> " << after.resident / kMiB << " MiB";
}

TEST_F(CalderLoad, RefusedUploadsBesideAnAdministratorsWritesCostNoneOfThem) {
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const std::string cookie = stack.cookie();
    const std::string part = "--x\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nabc\r\n--x--\r\n";
    const std::string upload = "POST /upload/default/x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                               "Content-Type: multipart/form-data; "
                               "boundary=x\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part;
    std::atomic<bool> writing{true};
    std::atomic<int> uploads{0};
    std::vector<std::thread> strangers;
    for (int i = 0; i < 4; ++i) {
        strangers.emplace_back([&] {
            while (writing) {
                exchange(stack.webPort(), upload);
                ++uploads;
            }
        });
    }
    // The administrator's writes; nginx sends them to calder on the connections it keeps open.
    // A setting written back with the value it holds.
    const auto position = stack.request("GET", "/api/v2/par/position");
    ASSERT_EQ(position.status, 200) << position.body;
    const auto at = position.body.find("\"sbasCorrections\":");
    ASSERT_NE(at, std::string::npos) << position.body;
    const std::string member = position.body.substr(at, position.body.find_first_of(",}", at) - at);
    const std::string body = "{" + member + "}";
    ASSERT_EQ(stack.request("POST", "/api/v2/par/position", body).status, 200) << body;
    const std::string write = "POST /api/v2/par/position HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " +
                              cookie + "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    std::atomic<int> statuses[600] = {};
    std::vector<std::thread> admins;
    for (int a = 0; a < 2; ++a) {
        admins.emplace_back([&, a] {
            for (int i = a; i < 600; i += 2) statuses[i] = exchange(stack.webPort(), write);
        });
    }
    for (auto& t : admins) t.join();
    writing = false;
    for (auto& t : strangers) t.join();
    EXPECT_GT(uploads.load(), 100);
    int failed = 0, first = 0;
    for (const auto& s : statuses) {
        if (s != 200 && failed++ == 0) first = s;
    }
    EXPECT_EQ(failed, 0) << "of 600 writes, the first such answered " << first;
}

TEST_F(CalderLoad, HalfSentHeadsFromOneClientLeaveTheApiAnsweringOthers) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 1400) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    ASSERT_GE(files.rlim_cur, 1400u) << "too few descriptors for the test";
    // One client (127.0.0.2) holds 1100 connections, each with a head begun and a header line
    // more every 5 s, and opens another for each that the server ends.
    constexpr int kHeld = 1100;
    const std::string begun = "GET /api/v2/openparams/config/connectionstatus HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::vector<int> held;
    for (int i = 0; i < kHeld; ++i) {
        const int fd = connectTo(stack.webPort(), "127.0.0.2");
        ASSERT_GE(fd, 0) << "connection " << i << ": " << std::strerror(errno);
        sendAll(fd, begun);
        held.push_back(fd);
    }
    std::atomic<bool> holding{true};
    std::atomic<int> ended{0};
    std::thread stranger([&] {
        auto lastLine = std::chrono::steady_clock::now();
        std::vector<pollfd> polls(held.size());
        while (holding) {
            for (std::size_t i = 0; i < held.size(); ++i) polls[i] = {held[i], POLLIN, 0};
            ::poll(polls.data(), polls.size(), 200);
            for (std::size_t i = 0; i < held.size(); ++i) {
                if (polls[i].revents == 0) continue;
                ::close(held[i]);
                ++ended;
                held[i] = connectTo(stack.webPort(), "127.0.0.2");
                if (held[i] >= 0) sendAll(held[i], begun);
            }
            if (std::chrono::steady_clock::now() - lastLine > 5s) {
                for (const int fd : held) sendAll(fd, "X-Line: 1\r\n");
                lastLine = std::chrono::steady_clock::now();
            }
        }
        for (const int fd : held) ::close(fd);
    });
    // Another client is served meanwhile, for longer than the server gives a head.
    const auto start = std::chrono::steady_clock::now();
    int asked = 0, served = 0;
    while (std::chrono::steady_clock::now() - start < 15s) {
        ++asked;
        const int status = exchange(stack.webPort(),
                                    "GET /api/v2/openparams/config/connectionstatus HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Connection: close\r\n\r\n");
        if (status == 200) ++served;
        std::this_thread::sleep_for(1s);
    }
    holding = false;
    stranger.join();
    EXPECT_EQ(served, asked);
    // The server ended the held heads after its time for a head, not when the client let go.
    EXPECT_GE(ended.load(), kHeld);
}

// Strangers on many loopback addresses that try to hold connections of the front server: slow
// bodies (a complete head, then a body byte every 2 s) and WebSockets with a made-up cookie that
// would then stay quiet. Each that the server answers, refuses or ends is opened again five
// seconds later, as long as run() runs.
class Strangers {
  public:
    Strangers(int port, int addresses, int bodiesEach, int socketsEach) : _port(port) {
        const std::string body =
            "POST /api/v2/openparams/doLogin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json\r\nContent-Length: 2000\r\n\r\n{";
        const std::string socket =
            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
            "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Cookie: User=token:000000000000000000000000\r\n\r\n";
        for (int a = 0; a < addresses; ++a) {
            const std::string from = "127.0.0." + std::to_string(2 + a);
            for (int i = 0; i < socketsEach + bodiesEach; ++i)
                _all.push_back({from, i < socketsEach ? socket : body, i >= socketsEach});
        }
    }
    ~Strangers() {
        for (auto& c : _all)
            if (c.fd >= 0)
                ::close(c.fd);
    }
    // Holds until `holding` is false.
    void run(const std::atomic<bool>& holding) {
        auto lastByte = std::chrono::steady_clock::now();
        std::vector<pollfd> polls;
        while (holding) {
            const auto now = std::chrono::steady_clock::now();
            polls.clear();
            // A few at a time, each head sent before the next ones come, as a client that means to
            // hold them opens them.
            int fresh = 0;
            std::size_t tried = 0;
            for (auto& c : _all) {
                if (c.fd < 0 && now >= c.again && fresh < 16) {
                    open(c);
                    c.tried = true;
                    ++fresh;
                }
                tried += c.tried ? 1 : 0;
                polls.push_back({c.fd, static_cast<short>(c.connected ? POLLIN : POLLOUT), 0});
            }
            ::poll(polls.data(), polls.size(), fresh > 0 ? 5 : 100);
            int bodies = 0;
            for (std::size_t i = 0; i < _all.size(); ++i) {
                auto& c = _all[i];
                if (c.fd >= 0 && polls[i].revents != 0)
                    serve(c);
                if (c.fd >= 0 && c.body && c.connected)
                    ++bodies;
            }
            heldBodies = bodies;
            mostBodies = std::max(mostBodies.load(), bodies);
            opened = tried == _all.size();
            if (now - lastByte > 2s) {
                for (auto& c : _all)
                    if (c.fd >= 0 && c.body && c.connected)
                        ::send(c.fd, "a", 1, MSG_NOSIGNAL);
                lastByte = now;
            }
        }
    }
    std::atomic<bool> opened{false};
    std::atomic<int> heldBodies{0}, mostBodies{0}, refused{0}, unauthorized{0}, upgraded{0}, socketsEnded{0};

  private:
    struct Connection {
        std::string from, head;
        bool body = false;
        int fd = -1;
        bool connected = false, isUpgraded = false, tried = false;
        std::chrono::steady_clock::time_point again{};
    };
    void open(Connection& c) {
        c.connected = c.isUpgraded = false;
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, c.from.c_str(), &local.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (c.fd < 0 || ::bind(c.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            (::connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
             errno != EINPROGRESS)) {
            end(c);
        }
    }
    void end(Connection& c) {
        if (c.fd >= 0)
            ::close(c.fd);
        c.fd = -1;
        c.again = std::chrono::steady_clock::now() + 5s;
    }
    void serve(Connection& c) {
        if (!c.connected) {
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
            if (error != 0 || ::send(c.fd, c.head.data(), c.head.size(), MSG_NOSIGNAL) !=
                                  static_cast<ssize_t>(c.head.size())) {
                end(c);
                return;
            }
            c.connected = true;
            return;
        }
        char bytes[4096];
        const auto n = ::recv(c.fd, bytes, sizeof bytes, 0);
        if (n > 0 && !c.isUpgraded &&
            std::string(bytes, static_cast<std::size_t>(n)).rfind("HTTP/1.1 101", 0) == 0) {
            c.isUpgraded = true;
            ++upgraded;
            return;
        }
        if (n > 0 && std::string(bytes, static_cast<std::size_t>(n)).rfind("HTTP/1.1 503", 0) == 0)
            ++refused;
        if (n > 0 && !c.body && std::string(bytes, static_cast<std::size_t>(n)).rfind("HTTP/1.1 401", 0) == 0)
            ++unauthorized;
        if (n > 0 && c.isUpgraded)
            return;  // frames of an upgraded connection
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (c.isUpgraded)
            ++socketsEnded;
        end(c);
    }
    int _port;
    std::vector<Connection> _all;
};

TEST_F(CalderLoad, SlowBodiesAndQuietWebSocketsFromManyAddressesLeaveTheAdministratorAnswered) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ASSERT_GE(files.rlim_cur, 4000u) << "too few descriptors for the test";
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const std::string ask =
        "GET /api/v2/config/basicFields HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " +
        stack.cookie() + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    ASSERT_EQ(exchange(stack.webPort(), ask), 200);

    // 32 addresses, each trying more than the front server lets one address hold.
    Strangers strangers(stack.webPort(), 32, 100, 20);
    std::atomic<bool> holding{true};
    std::thread load([&] { strangers.run(holding); });
    ASSERT_TRUE(e2e::eventually([&] { return strangers.opened.load() && strangers.mostBodies >= 1500; }, 60s))
        << strangers.mostBodies.load() << " slow bodies held";
    // The administrator meanwhile, for longer than a quiet WebSocket is kept.
    const auto start = std::chrono::steady_clock::now();
    int asked = 0, served = 0;
    while (std::chrono::steady_clock::now() - start < 15s) {
        ++asked;
        if (exchange(stack.webPort(), ask) == 200)
            ++served;
        std::this_thread::sleep_for(1s);
    }
    const int held = strangers.heldBodies;
    holding = false;
    load.join();
    std::printf("slow bodies held %d (at most %d), refused %d, WebSockets refused 401 %d, upgraded %d\n",
                held, strangers.mostBodies.load(), strangers.refused.load(), strangers.unauthorized.load(),
                strangers.upgraded.load());
    EXPECT_EQ(served, asked);
    // The slow bodies stayed held to the end; the WebSockets were refused before their upgrade.
    EXPECT_GE(held, 1500);
    EXPECT_GT(strangers.unauthorized.load(), 0);
    EXPECT_EQ(strangers.upgraded.load(), 0);
}

// Strangers on 16 addresses x 64 WebSockets with made-up cookies, each trying to send 250 000 bytes
// every 3 s, while calder's soft descriptor limit is down at 1024 (set by hand): calder holds
// neither their memory nor their descriptors, and the administrator still logs in.
TEST_F(CalderLoad, StrangersWebSocketsHoldNothingOfCalder) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    ASSERT_GE(files.rlim_max, 1200u) << "too few descriptors for the test";
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const std::string out = stack.root() + "/ws-flood";
    fs::create_directories(out);
    testsupport::ChildProcess flood(
        {"/usr/bin/python3", testsupport::sourceDir() + "/scripts/bench/ws-flood.py",
         "--port",           std::to_string(stack.webPort()),
         "--calder-pid",     std::to_string(stack.calder().pid()),
         "--password",       "e2e-web-pw",
         "--addresses",      "16",
         "--each",           "64",
         "--bytes",          "250000",
         "--every",          "3",
         "--seconds",        "20",
         // 0.03 s alone on two cores; beside fifteen other tests there, more than 10 s.
         "--login-limit",    "30",
         "--calder-nofile",  "1024"},
        {}, out);
    ASSERT_EQ(flood.wait(300s), std::optional<int>(0)) << flood.out() << flood.err();
    const std::string text = flood.out();
    std::printf("%s", text.c_str());
    rapidjson::Document seen;
    // The summary is the last line.
    seen.Parse(text.substr(text.rfind("\n{") + 1).c_str());
    ASSERT_TRUE(seen.IsObject()) << text;
    // A look every 5 s; a loaded machine may take fewer, but more than one shows the flood lasted.
    EXPECT_GE(seen["looks"].GetInt(), 2) << text;
    EXPECT_LE(seen["most_kib"].GetInt(), 32 * 1024) << text;
    EXPECT_LE(seen["most_fds"].GetInt(), 128) << text;
    EXPECT_EQ(seen["answered"].GetInt(), seen["logins"].GetInt()) << text;
    // The strangers came and were refused before their upgrade, not ended after it.
    EXPECT_GE(seen["opened"].GetInt(), 1024) << text;
    EXPECT_EQ(seen["upgraded"].GetInt(), 0) << text;
    ASSERT_TRUE(seen["refused"].HasMember("401")) << text;
    EXPECT_GT(seen["refused"]["401"].GetInt(), 0) << text;
}

TEST_F(CalderLoad, AStrangersBodyIsRefusedAtItsHeadWithCaldersAnswer) {
    // Heads without their body: refused at once, nothing of the body is waited for.
    const std::string undefined =
        R"([{"message":"Request not authorized","details":"Token undefined","code":"401"}])";
    const std::string unknown =
        R"([{"message":"Request not authorized","details":"Token not recognized","code":"401"}])";
    // The JSON routes and the download requests too: a body is read only for a live session.
    for (const char* path : {"/upload/default/x", "/update", "/updatessl", "/updateMCF", "/api/v2/par/position",
                             "/api/v2/openparams/config/cleanCache", "/download/0123456789abcdef"}) {
        for (const auto& [cookie, refusal] : {std::pair<std::string, std::string>{"", undefined},
                                              {"Cookie: User=token:0000000000\r\n", unknown}}) {
            const int fd = connectTo(stack.webPort(), "127.0.0.2");
            ASSERT_GE(fd, 0);
            sendAll(fd,
                    std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                        cookie +
                        "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 200000\r\n\r\n");
            const std::string answer = readAnswer(fd);
            ::close(fd);
            ASSERT_EQ(statusOf(answer), 401) << path << " " << cookie << answer;
            EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), refusal) << path << " " << cookie << answer;
            EXPECT_NE(answer.find("Content-Type: application/json\r\n"), std::string::npos) << answer;
        }
    }
}

TEST_F(CalderLoad, NginxLogsStayBoundedPrivateAndFreeOfOneTimeUrls) {
    // Requests without a session, many of which nginx refuses or cannot serve itself (404 with an
    // error line each before), and one-time download URLs with query strings.
    const std::vector<std::string> targets = {"/api/v2/par/position", "/nothing/here", "/download/0123456789abcdef?k=v",
                                              "/api/v2/openparams/config/connectionstatus?secret=1"};
    std::atomic<int> answers{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            for (int round = 0; round < 10; ++round) {
                std::string batch;
                for (int i = 0; i < 500; ++i) {
                    batch += "GET " + targets[static_cast<std::size_t>(i + c) % targets.size()] +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (i == 499 ? "Connection: close\r\n" : "") + "\r\n";
                }
                const int fd = connectTo(stack.webPort());
                if (fd < 0) continue;
                std::thread sender([&] { sendAll(fd, batch); });
                answers += static_cast<int>(count(readToEnd(fd), "HTTP/1.1 "));
                sender.join();
                ::close(fd);
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_GT(answers.load(), 15000);

    std::uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(stack.root() + "/var/log/nginx")) {
        if (entry.path().filename().string().rfind("web.", 0) != 0) continue;  // the harness's own
        total += entry.file_size();
        struct stat st {};
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u) << entry.path() << " is readable by others";
        const std::string text = testsupport::readFile(entry.path().string());
        EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("secret=1"), std::string::npos) << entry.path();
    }
    EXPECT_LT(total, 64u * 1024) << "nginx's logs after " << answers.load() << " requests";
}

TEST_F(CalderLoad, JunkFromClientsIsCountedNotLoggedLineByLine) {
    // Bodies that are no JSON, without a session, pipelined on a few connections.
    const std::string junk = "POST /api/v2/openparams/doLogin HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nContent-Length: 9\r\n\r\n{not json";
    EXPECT_EQ(pipelined(stack.webPort(), {junk}, 6, "HTTP/1.1 400 "), 3000);

    // With a session: one write naming thousands of keys the template lacks (curl takes the body
    // as one argument: below 128 KiB).
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    std::string body = "{";
    for (int i = 0; i < 6000; ++i) body += (i ? ",\"nokey" : "\"nokey") + std::to_string(i) + "\":1";
    body += "}";
    const auto written = stack.request("POST", "/api/v2/par/position", body);
    EXPECT_EQ(written.status, 400);
    EXPECT_LT(written.body.size(), 1024u) << written.body.substr(0, 300);
    EXPECT_NE(written.body.find("Invalid key for: /nokey0 and 5999 more unknown keys"), std::string::npos)
        << written.body.substr(0, 300);

    const std::string log = stack.calderLog();
    EXPECT_LE(count(log, "Invalid JSON request"), 2u);
    EXPECT_LE(count(log, "Invalid key for: /nokey"), 2u);

    // Requests without a session on routes that each wrote a line per request: a logout, a cookie
    // without a session token, a radio channel file upload and a login by GET.
    const std::size_t before = count(allLogs(), "\n");
    const std::vector<std::string> strangers = {
        "POST /api/v2/openparams/doLogout HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n",
        "GET /api/v2/par/position HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: foo=bar\r\n\r\n",
        "POST /updateMCF HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
        "Content-Length: 0\r\n\r\n",
        "GET /api/v2/openparams/doLogin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"};
    EXPECT_EQ(pipelined(stack.webPort(), strangers, 8, "HTTP/1.1 "), 8 * 501);
    std::string logs = allLogs();
    EXPECT_LT(count(logs, "\n") - before, 50u) << stack.calderLog().substr(0, 2000);
    for (const char* line :
         {"User Logout", "User token not found", "Failed authentication at start upload MCF file",
          "Invalid permission for: [type_permission] /doLogin"}) {
        EXPECT_LE(count(logs, line), 2u) << line;
    }
    // Which cookie came is not told.
    EXPECT_EQ(logs.find("foo=bar"), std::string::npos);

    // A WebSocket with a made-up cookie is refused at its upgrade, without a line of its own.
    const std::string wsUrl = "ws://127.0.0.1:" + std::to_string(stack.webPort()) + "/ws";
    testsupport::ChildProcess stranger(
        {"/usr/bin/python3", testsupport::sourceDir() + "/tests/e2e/ws_client.py", "--url", wsUrl, "--cookie",
         "User=none", "--answers", "1", "--send", "{}"},
        {}, stack.root());
    EXPECT_EQ(stranger.wait(180s), std::optional<int>(3)) << stranger.out() << stranger.err();
    EXPECT_NE(stranger.out().find("refused 401"), std::string::npos) << stranger.out();
    // A session's messages of 20000 keys before "request": the keys are ignored without a line.
    std::string message = "{";
    for (int i = 0; i < 20000; ++i)
        message += "\"k" + std::to_string(i) + "\":1,";
    message += R"("request":"GET","url":"/api/v2/par/position","body":{}})";
    const std::string file = stack.root() + "/ws-message.json";
    testsupport::writeFile(file, message);
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     testsupport::sourceDir() + "/tests/e2e/ws_client.py",
                                     "--url",
                                     wsUrl,
                                     "--cookie",
                                     stack.cookie(),
                                     "--answers",
                                     "5",
                                     "--timeout",
                                     "90"};
    for (int i = 0; i < 5; ++i)
        argv.insert(argv.end(), {"--send-file", file});
    testsupport::ChildProcess client(argv, {}, stack.root());
    EXPECT_EQ(client.wait(180s), std::optional<int>(0)) << client.out() << client.err();
    EXPECT_EQ(count(client.out(), "{\"url\":\"/api/v2/par/position\",\"success\":true"), 5u)
        << client.out().substr(0, 300);

    logs = allLogs();
    EXPECT_LT(count(logs, "\n") - before, 100u) << stack.calderLog().substr(0, 2000);
    EXPECT_LE(count(logs, "Unhandled request type"), 2u);
}

// A login from `from` on a connection of its own: the whole answer.
std::string loginFrom(int port, const char* from, const std::string& password) {
    const std::string body = R"({"user":"admin","password":")" + password + "\"}";
    const int fd = connectTo(port, from);
    if (fd < 0)
        return std::string();
    sendAll(fd,
            "POST /api/v2/openparams/doLogin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            "Content-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string answer = readToEnd(fd);
    ::close(fd);
    return answer;
}

// Wrong passwords from 300 addresses in turn (127.0.1.2 ...), each twice, from eight clients:
// below any address's own limit, so only a budget they share can hold them back. `look(k)` runs
// `looks` times on this thread, spread over the guesses.
struct Guesses {
    int checked = 0, refused = 0, other = 0;
    std::string odd;
    std::chrono::seconds took{0};
};
Guesses guessWhile(int port, int looks, const std::function<void(int)>& look) {
    constexpr int kAddresses = 300, kTries = 2 * kAddresses;
    std::vector<std::string> addresses;
    for (int i = 0; i < kAddresses; ++i) {
        addresses.push_back("127.0." + std::to_string(1 + (i + 2) / 256) + "." +
                            std::to_string((i + 2) % 256));
    }
    std::atomic<int> next{0}, checked{0}, refused{0}, other{0};
    Guesses seen;
    std::mutex oddLock;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&] {
            for (int i = next++; i < kTries; i = next++) {
                const std::string answer =
                    loginFrom(port, addresses[static_cast<std::size_t>(i % kAddresses)].c_str(), "wrong");
                if (answer.find("\"Invalid credentials\"") != std::string::npos) {
                    ++checked;
                } else if (answer.find("\"Too many failed logins\"") != std::string::npos) {
                    ++refused;
                } else if (other++ == 0) {
                    std::lock_guard<std::mutex> guard(oddLock);
                    seen.odd = answer;
                }
            }
        });
    }
    for (int k = 0; k < looks; ++k) {
        while (next.load() < (k + 1) * kTries / (looks + 2))
            std::this_thread::sleep_for(1ms);
        look(k);
    }
    for (auto& t : clients)
        t.join();
    seen.took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    seen.checked = checked.load();
    seen.refused = refused.load();
    seen.other = other.load();
    EXPECT_EQ(seen.other, 0) << seen.odd;
    EXPECT_EQ(seen.checked + seen.refused, kTries);
    // The shared budget as shipped: ten failed checks, then one a second, however many addresses.
    EXPECT_GT(seen.checked, 0);
    EXPECT_LE(seen.checked, 10 + static_cast<int>(seen.took.count()) + 1)
        << seen.refused << " refused in " << seen.took.count() << " s";
    return seen;
}

TEST_F(CalderLoad, GuessesOverManyAddressesShareOneBudgetWhileAKnownAddressLogsIn) {
    // 127.0.0.1 logs in before the guessing starts.
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    // Meanwhile the address that logged in before logs in with its password, every time.
    int known = 0;
    const Guesses seen = guessWhile(stack.webPort(), 10, [&](int k) {
        const std::string answer = loginFrom(stack.webPort(), "127.0.0.1", "e2e-web-pw");
        if (statusOf(answer) == 200 && answer.find("Set-Cookie: User=token:") != std::string::npos) {
            ++known;
        } else {
            ADD_FAILURE() << "login " << k << " of the known address: " << answer;
        }
    });
    std::printf("%d checked, %d refused in %lld s; the known address logged in %d of 10\n", seen.checked,
                seen.refused, static_cast<long long>(seen.took.count()), known);
    EXPECT_EQ(known, 10);
}

TEST_F(CalderLoad, ABrowserThatLoggedInGetsInThroughAFloodAfterAKillAndFromAnotherAddress) {
    std::string problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    const std::string device = stack.cookie("Device");
    ASSERT_FALSE(device.empty()) << testsupport::readFile(stack.root() + "/../cookies.txt");
    struct stat key {};
    ASSERT_EQ(::stat((stack.root() + "/home/root/config/calder/device.key").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    // A crash: nothing of calder's memory is left, the known addresses included.
    ASSERT_TRUE(stack.restartCalder(problem, {}, SIGKILL)) << problem;

    // The same cookie jar, each time from an address that never logged in, gets in every time; a
    // login with the password but without the jar waits with the strangers.
    int in = 0, strangerIn = 0;
    const Guesses seen = guessWhile(stack.webPort(), 6, [&](int k) {
        const auto reply =
            stack.request("POST", "/api/v2/openparams/doLogin", R"({"user":"admin","password":"e2e-web-pw"})",
                          {"--interface", "127.0.4." + std::to_string(10 + k)});
        if (reply.status == 200 && reply.headers.find("Set-Cookie: Device=") != std::string::npos) {
            ++in;
        } else {
            ADD_FAILURE() << "login " << k << " with the jar: " << reply.status << " " << reply.body;
        }
        const std::string fresh = "127.0.3." + std::to_string(10 + k);
        strangerIn += statusOf(loginFrom(stack.webPort(), fresh.c_str(), "e2e-web-pw")) == 200;
    });
    std::printf("%d checked, %d refused in %lld s; the jar got in %d of 6, the password alone %d of 6\n",
                seen.checked, seen.refused, static_cast<long long>(seen.took.count()), in, strangerIn);
    EXPECT_EQ(in, 6);
    EXPECT_LT(strangerIn, 6);
    // Renewed for the same device.
    EXPECT_EQ(stack.cookie("Device").substr(0, 45), device.substr(0, 45));
}

TEST_F(CalderLoad, AFifoAtTheDeviceKeysPathIsReplacedAtTheStartAndCalderAnswers) {
    // An ordinary open of a FIFO waits for a writer that never comes: calder would never serve.
    const std::string key = stack.root() + "/home/root/config/calder/device.key";
    std::string problem;
    ASSERT_TRUE(stack.restartCalder(problem, [&] {
        ::unlink(key.c_str());
        ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
    })) << problem;
    ASSERT_TRUE(stack.login(problem)) << problem;
    EXPECT_FALSE(stack.cookie("Device").empty());
    struct stat st {};
    ASSERT_EQ(::lstat(key.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 65);
}

}  // namespace calder_load
