#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "Forward.h"
#include "StrangerPort.h"
#include "gnsssim/Relay.h"
#include "gnsssim/Tcp.h"

using namespace std::chrono_literals;

namespace {

// A server that answers every connection with one fixed text.
gnsssim::TcpServer answering(const std::string& text) {
    return gnsssim::TcpServer("answer", "127.0.0.1", 0, 8, [text](int fd, int) {
        gnsssim::writeAll(fd, text.data(), text.size());
        char c[64];
        ::recv(fd, c, sizeof c, 0);
    });
}

std::string through(int port) {
    int fd = gnsssim::connectTo("127.0.0.1", port);
    if (fd < 0) return "refused";
    std::string got;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) got.assign(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
}

// The relay dials a port of this machine that another account holds (its owner down, or a caster
// name that led here): the module's login must not reach it, and the module's side is closed.
TEST(Relay, SendsNothingToAPortAnotherAccountHolds) {
    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        if (testsupport::runningInCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    testsupport::StrangerPort stranger;
    std::string problem;
    ASSERT_TRUE(stranger.start("127.0.0.1", 0, problem)) << problem;
    gnsssim::Relay relay("127.0.0.1", 0, "127.0.0.1", stranger.port());
    const int fd = gnsssim::connectTo("127.0.0.1", relay.port());
    ASSERT_GE(fd, 0);
    const std::string login = "GET /MP1 HTTP/1.0\r\nAuthorization: Basic dTpzM2NyZXQ=\r\n\r\n";
    ASSERT_TRUE(gnsssim::writeAll(fd, login.data(), login.size()));
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c = 0;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "the relay kept the connection to another account's port";
    ::close(fd);
    EXPECT_EQ(stranger.count().bytes, 0u);
}

// Two casters answering "caster A" and "caster B", and a free port for a rule; the numbers as words.
struct TwoCasters {
    TwoCasters() {
        a.start();
        b.start();
    }
    gnsssim::TcpServer a = answering("caster A"), b = answering("caster B");
    int port = testsupport::freeLoopbackPort();
    std::string p = std::to_string(port), pa = std::to_string(a.port()), pb = std::to_string(b.port());
};

class ForwardScript : public ::testing::Test {
protected:
    void TearDown() override { runForward(root.path(), {"clean"}); }
    testsupport::TempDir root{"forward"};
};

TEST_F(ForwardScript, RelaysReplacesAndRemovesRules) {
    const TwoCasters casters;
    const int port = casters.port;
    const std::string &p = casters.p, &pa = casters.pa, &pb = casters.pb;

    ASSERT_EQ(runForward(root.path(), {"add", "gps0", p, "127.0.0.1", pa}), 0);
    EXPECT_EQ(through(port), "caster A");
    // A new target on the same port replaces the rule.
    ASSERT_EQ(runForward(root.path(), {"add", "gps0", p, "127.0.0.1", pb}), 0);
    EXPECT_EQ(through(port), "caster B");
    // delin does not touch an outbound rule; delout removes it.
    EXPECT_EQ(runForward(root.path(), {"delin", "gps0", p, "127.0.0.1", pb}), 0);
    EXPECT_EQ(through(port), "caster B");
    EXPECT_EQ(runForward(root.path(), {"delout", "gps0", p, "127.0.0.1", pb}), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(through(port), "refused");

    // Port 0 adds nothing; clean removes every rule.
    EXPECT_EQ(runForward(root.path(), {"add", "br1", "0", "127.0.0.1", pa}), 0);
    const int inbound = testsupport::freeLoopbackPort();
    ASSERT_EQ(runForward(root.path(), {"add", "br1", std::to_string(inbound), "127.0.0.1", pa}), 0);
    EXPECT_EQ(through(inbound), "caster A");
    EXPECT_EQ(runForward(root.path(), {"clean"}), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(through(inbound), "refused");
}

// The rules' pid files live in the board's own folder: what stands at its name that is no folder
// of ours alone (a link to a folder elsewhere, a folder open to others, a file) is set aside, and
// nothing is written where it led.
TEST_F(ForwardScript, TheRulesLiveInAFolderOfTheirOwn) {
    auto a = answering("caster A");
    a.start();
    const std::string own = root.path() + "/var/run/zek", elsewhere = root.path() + "/elsewhere";
    struct Shape {
        const char* name;
        std::function<void()> put;
    };
    const Shape shapes[] = {
        {"a link to a folder elsewhere", [&] { std::filesystem::create_directory_symlink(elsewhere, own); }},
        {"a folder open to others",
         [&] {
             std::filesystem::create_directory(own);
             ::chmod(own.c_str(), 0777);
         }},
        {"a file", [&] { testsupport::writeFile(own, "x"); }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        runForward(root.path(), {"clean"});
        std::filesystem::remove_all(own);
        std::filesystem::remove_all(own + ".damaged");
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directories(elsewhere);
        std::filesystem::create_directories(root.path() + "/var/run");
        shape.put();
        const int port = testsupport::freeLoopbackPort();
        ASSERT_EQ(runForward(root.path(),
                             {"add", "gps0", std::to_string(port), "127.0.0.1", std::to_string(a.port())}),
                  0);
        EXPECT_EQ(through(port), "caster A");
        struct stat st {};
        ASSERT_EQ(::lstat(own.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(own + ".damaged")));
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing is written where a link led";
        EXPECT_EQ(std::filesystem::is_empty(own + "/mosaic-forward"), false);
    }
}

// A receiver that restarts itself, crashes or is killed must not leave its relays on their ports.
TEST_F(ForwardScript, ARelayEndsWithTheProcessThatAddedItsRule) {
    auto a = answering("caster A");
    a.start();
    const int port = testsupport::freeLoopbackPort();
    auto owner = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{"/bin/sleep", "120"},
                                                             std::map<std::string, std::string>{}, root.path());
    ASSERT_EQ(runForward(root.path(), {"add", "gps0", std::to_string(port), "127.0.0.1", std::to_string(a.port())},
                         {{"ZEK_FORWARD_OWNER_PID", std::to_string(owner->pid())}}),
              0);
    EXPECT_EQ(through(port), "caster A");
    owner->signal(SIGKILL);
    owner->wait(std::chrono::seconds(10));
    owner.reset();
    std::string got;
    for (int i = 0; i < 300 && (got = through(port)) != "refused"; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(got, "refused");
    bool pidFiles = true;
    for (int i = 0; i < 100 && pidFiles; ++i) {
        pidFiles = false;
        for (const auto& e : std::filesystem::directory_iterator(root.path() + "/var/run/zek/mosaic-forward"))
            pidFiles = pidFiles || e.path().extension() == ".pid";
        if (pidFiles) std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(pidFiles);
}

TEST_F(ForwardScript, PidFilesGoWithTheirRelaysAndAStaleNumberIsNeverSignalled) {
    auto a = answering("caster A");
    a.start();
    const std::string state = root.path() + "/var/run/zek/mosaic-forward";
    const auto pidFiles = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(state)) names.push_back(e.path().filename());
        return names;
    };
    const int port = testsupport::freeLoopbackPort();
    const std::string p = std::to_string(port), pa = std::to_string(a.port());
    ASSERT_EQ(runForward(root.path(), {"add", "gps0", p, "127.0.0.1", pa}), 0);
    const std::string rule = state + "/out-gps0-" + p + "-127.0.0.1-" + pa + ".pid";
    const int relay = std::stoi(testsupport::readFile(rule));
    // A relay that ends for any reason takes its pid file with it.
    ::kill(relay, SIGTERM);
    for (int i = 0; i < 100 && std::filesystem::exists(rule); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(std::filesystem::exists(rule));

    // A file left from an earlier run whose number now belongs to an unrelated process.
    testsupport::ChildProcess bystander({"/bin/sleep", "30"}, {}, root.path());
    testsupport::writeFile(rule, std::to_string(bystander.pid()) + "\n");
    ASSERT_EQ(runForward(root.path(), {"add", "gps0", p, "127.0.0.1", pa}), 0);
    EXPECT_EQ(through(port), "caster A");
    testsupport::writeFile(state + "/in-br1-" + p + "-127.0.0.1-1.pid", std::to_string(bystander.pid()) + "\n");
    EXPECT_EQ(runForward(root.path(), {"clean"}), 0);
    EXPECT_FALSE(bystander.wait(300ms).has_value()) << "an unrelated process was signalled";
    EXPECT_EQ(pidFiles(), std::vector<std::string>{});
    EXPECT_EQ(through(port), "refused");
    bystander.signal(SIGKILL);
}

// The rule's port is held across every end of its relay: the relay is started again at once and
// the port is never free in between, for another account to take.
TEST_F(ForwardScript, ThePortOutlivesEveryEndOfItsRelay) {
    auto a = answering("caster A");
    a.start();
    const int port = testsupport::freeLoopbackPort();
    const std::string p = std::to_string(port), pa = std::to_string(a.port());
    ASSERT_EQ(runForward(root.path(), {"add", "gps0", p, "127.0.0.1", pa}), 0);
    const std::string rule =
        root.path() + "/var/run/zek/mosaic-forward/out-gps0-" + p + "-127.0.0.1-" + pa + ".pid";
    const int holder = std::stoi(testsupport::readFile(rule));
    const auto relayOf = [&] {
        std::string children;
        for (int i = 0; i < 1000 && children.empty(); ++i) {
            children = testsupport::readFile("/proc/" + std::to_string(holder) + "/task/" +
                                             std::to_string(holder) + "/children");
            if (children.empty())
                std::this_thread::sleep_for(10ms);
        }
        return children.empty() ? -1 : std::stoi(children);
    };
    const auto bindable = [&] {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<std::uint16_t>(port));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
        ::close(s);
        return bound;
    };
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int relay = relayOf();
        ASSERT_GT(relay, 0);
        ASSERT_EQ(::kill(relay, SIGKILL), 0);
        // Until a new relay serves, the port stays bound.
        std::string got;
        for (int i = 0; i < 1000 && got != "caster A"; ++i) {
            ASSERT_FALSE(bindable()) << "the port was free after the relay's end";
            got = through(port);
        }
        EXPECT_EQ(got, "caster A");
    }
    // Its rule's removal still ends it and lets the port go.
    EXPECT_EQ(runForward(root.path(), {"delout", "gps0", p, "127.0.0.1", pa}), 0);
    EXPECT_TRUE(bindable());
}

// A rule with the target port 0 holds its port and passes nothing (a caster whose name does not
// resolve), and every new target of a port goes through the relay that holds it: another account
// binding the port a millisecond apart throughout never has it, and what connects to the held port
// is closed unread. Only the rule's removal lets the port go.
TEST_F(ForwardScript, AHeldPortPassesNothingAndIsNeverFreeBetweenTargets) {
    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        if (testsupport::runningInCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    const TwoCasters casters;
    const int port = casters.port;
    const std::string &p = casters.p, &pa = casters.pa, &pb = casters.pb;
    const std::string state = root.path() + "/var/run/zek/mosaic-forward";
    ASSERT_EQ(runForward(root.path(), {"add", "gps0", p, "0.0.0.0", "0"}), 0);
    const int holder = std::stoi(testsupport::readFile(state + "/out-gps0-" + p + "-0.0.0.0-0.pid"));

    std::string problem;
    bool squatted = false;
    std::thread squat([&] {
        testsupport::StrangerPort stranger;
        squatted = stranger.start("127.0.0.1", port, problem, "Login: ", 6s);
    });
    const std::vector<std::pair<std::vector<std::string>, std::string>> steps = {
        {{"0.0.0.0", "0"}, ""}, {{"127.0.0.1", pa}, "caster A"}, {{"127.0.0.1", pb}, "caster B"},
        {{"0.0.0.0", "0"}, ""}, {{"127.0.0.1", pa}, "caster A"},
    };
    for (const auto& [target, answer] : steps) {
        SCOPED_TRACE(target[0] + ":" + target[1]);
        ASSERT_EQ(runForward(root.path(), {"add", "gps0", p, target[0], target[1]}), 0);
        EXPECT_EQ(through(port), answer);
        EXPECT_EQ(std::stoi(testsupport::readFile(state + "/out-gps0-" + p + "-" + target[0] + "-" +
                                                  target[1] + ".pid")),
                  holder)
            << "the port changed hands";
    }
    ASSERT_EQ(runForward(root.path(), {"add", "gps0", p, "0.0.0.0", "0"}), 0);
    squat.join();
    EXPECT_FALSE(squatted) << "another account bound the forward port";
    // Closed unread: a login sent there reaches nobody.
    const int fd = gnsssim::connectTo("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    const std::string login = "GET /MP1 HTTP/1.0\r\nAuthorization: Basic dTpzM2NyZXQ=\r\n\r\n";
    gnsssim::writeAll(fd, login.data(), login.size());
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c = 0;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0) << "the held port answered";
    ::close(fd);

    EXPECT_EQ(runForward(root.path(), {"delout", "gps0", p, "0.0.0.0", "0"}), 0);
    EXPECT_EQ(through(port), "refused");
    EXPECT_TRUE(std::filesystem::is_empty(state)) << "a rule's file outlived it";
}

// A relay that a loaded machine keeps from ending at once still holds its port: the removal waits
// for it, so that the rule added next can take the port, and says it failed when the relay stays.
TEST_F(ForwardScript, ARemovalWaitsForItsRelayToEnd) {
    auto a = answering("caster A");
    a.start();
    const int port = testsupport::freeLoopbackPort();
    const std::string p = std::to_string(port), pa = std::to_string(a.port());
    const std::vector<std::string> add = {"add", "gps0", p, "127.0.0.1", pa},
                                   del = {"delout", "gps0", p, "127.0.0.1", pa};
    const std::string rule =
        root.path() + "/var/run/zek/mosaic-forward/out-gps0-" + p + "-127.0.0.1-" + pa + ".pid";
    ASSERT_EQ(runForward(root.path(), add), 0);
    int relay = std::stoi(testsupport::readFile(rule));
    ::kill(relay, SIGSTOP);
    std::thread resume([relay] {
        std::this_thread::sleep_for(4s);
        ::kill(relay, SIGCONT);
    });
    EXPECT_EQ(runForward(root.path(), del), 0);
    ASSERT_EQ(runForward(root.path(), add), 0);
    resume.join();
    EXPECT_EQ(through(port), "caster A");

    relay = std::stoi(testsupport::readFile(rule));
    ::kill(relay, SIGSTOP);
    EXPECT_EQ(runForward(root.path(), del, {{"ZEK_FORWARD_STOP_WAIT", "1"}}), 1);
    EXPECT_TRUE(std::filesystem::exists(rule)) << "the rule of a relay that still runs was forgotten";
    ::kill(relay, SIGCONT);
}

TEST_F(ForwardScript, RefusesWordsThatCouldChangeWhatRuns) {
    const std::vector<std::vector<std::string>> bad = {
        {"add", "gps0", "18000;touch x", "127.0.0.1", "2101"},
        {"add", "gps0", "18000", "127.0.0.1 --listen", "2101"},
        {"add", "gps0", "18000", "../../etc", "2101"},
        {"add", "gps0", "18000", "127.0.0.1", "99999"},
        {"add", "gps 0", "18000", "127.0.0.1", "2101"},
        {"add", "gps0", "18000", "127.0.0.1"},
        {"remove", "gps0", "18000", "127.0.0.1", "2101"},
        {},
    };
    for (const auto& words : bad) EXPECT_EQ(runForward(root.path(), words), 2) << (words.empty() ? "" : words[0]);
    // A port that is taken cannot be forwarded.
    auto a = answering("x");
    a.start();
    EXPECT_EQ(runForward(root.path(), {"add", "gps0", std::to_string(a.port()), "127.0.0.1", "1"}), 1);
}

}  // namespace
