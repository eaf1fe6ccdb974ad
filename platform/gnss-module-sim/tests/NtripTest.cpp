// The module's NTRIP client, server and caster, against RTKLIB's str2str and against each other.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "Forward.h"
#include "ModuleClient.h"
#include "TestSupport.h"
#include "gnsssim/Ntrip.h"
#include "gnsssim/NtripRoles.h"
#include "gnsssim/Rtcm.h"
#include "gnsssim/Simulator.h"
#include "gnsssim/Tcp.h"
#include "sbf/Sbf.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class Link {
public:
    explicit Link(int port) : _fd(gnsssim::connectTo("127.0.0.1", port)) {}
    ~Link() {
        if (_fd >= 0) ::close(_fd);
    }
    int fd() const { return _fd; }
    void send(const std::string& s) { gnsssim::writeAll(_fd, s.data(), s.size()); }
    void send(const std::vector<std::uint8_t>& b) { gnsssim::writeAll(_fd, b.data(), b.size()); }
    // Reads until `done` holds for what came, the peer closes or the time is up.
    std::string readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done(out)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[8192];
            ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    std::string read(std::chrono::milliseconds d) {
        return readUntil([](const std::string&) { return false; }, d);
    }
    // A command's reply, up to and including its prompt.
    std::vector<ModuleMessage> reply(const std::string& c) {
        send(c + "\r\n");
        return splitModuleOutput(readUntil(
            [](const std::string& b) {
                auto m = splitModuleOutput(b);
                return !m.empty() && m.back().prompt;
            },
            10s));
    }
    void command(const std::string& c) {
        auto reply = this->reply(c);
        ASSERT_FALSE(reply.empty()) << c;
        ASSERT_EQ(reply[0].text.rfind("$R: ", 0), 0u) << c << ": " << reply[0].text;
    }

private:
    int _fd;
};

gnsssim::SimSettings settings() {
    gnsssim::SimSettings s;
    s.commandPort = s.sbfPort = s.nmeaPort = 0;
    s.login.password1 = "a";
    s.login.password2 = "b";
    s.ntripRetry = 200ms;
    return s;
}

void login(Link& cmd) {
    cmd.send("login, admin, a, RxAdmin, b\r\r\n");
    const auto text = cmd.readUntil([](const std::string& b) { return splitModuleOutput(b).size() >= 4; }, 10s);
    ASSERT_EQ(splitModuleOutput(text).size(), 4u) << text;
}

// Waits until something listens on the loopback port.
bool listening(int port, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int fd = gnsssim::connectTo("127.0.0.1", port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::vector<std::vector<std::uint8_t>> sbfBlocks(const std::string& bytes) {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto& p : sbf::splitStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
        if (p.isBlock) out.push_back(std::move(p.bytes));
    }
    return out;
}

// Status entries of an NTRIP status block: connection index -> status, error.
using NtripStatus = std::map<int, std::pair<int, int>>;

// Reads NTRIP status blocks of that number until the newest one satisfies `done` or the time is
// up; the newest one seen, nullopt when none came.
std::optional<NtripStatus> waitStatus(Link& sbfOut, std::uint16_t number,
                                      const std::function<bool(const NtripStatus&)>& done,
                                      std::chrono::milliseconds limit = 10s) {
    std::optional<NtripStatus> newest;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!(newest && done(*newest)) && std::chrono::steady_clock::now() < end) {
        for (const auto& b : sbfBlocks(sbfOut.read(100ms))) {
            sbf::BlockView v(b);
            if (v.number() != number) continue;
            NtripStatus status;
            const int n = *v.u1(14), len = *v.u1(15);
            for (int i = 0; i < n; ++i) {
                const std::size_t off = 16 + static_cast<std::size_t>(i * len);
                status[*v.u1(off)] = {*v.u1(off + 1), *v.u1(off + 2)};
            }
            newest = status;
        }
    }
    return newest;
}

// The entry of one connection; (-1, -1) when absent.
std::pair<int, int> entry(const std::optional<NtripStatus>& status, int connection) {
    if (!status || !status->count(connection)) return {-1, -1};
    return status->at(connection);
}

std::vector<std::vector<std::uint8_t>> rtcmFrames(const std::string& bytes) {
    std::vector<std::uint8_t> buffer(bytes.begin(), bytes.end());
    return gnsssim::takeRtcm3Frames(buffer);
}

int messageNumber(const std::vector<std::uint8_t>& frame) { return frame[3] << 4 | frame[4] >> 4; }

TEST(NtripClient, FetchesFromStr2strCasterAndEchoesAsDiffCorrIn) {
    PROGRAM_OR_SKIP(str2strPath, "str2str");
    testsupport::TempDir tmp("ntrip-client");
    const int input = testsupport::freeLoopbackPort(), caster = testsupport::freeLoopbackPort();
    testsupport::ChildProcess str2str({str2strPath, "-in", "tcpsvr://:" + std::to_string(input), "-out",
                                       "ntripc://rover:secret@:" + std::to_string(caster) + "/MNT"},
                                      {}, tmp.path());
    ASSERT_TRUE(listening(input) && listening(caster)) << "str2str did not start";

    gnsssim::Simulator sim(settings());
    sim.start();
    Link cmd(sim.commandPort()), sbfOut(sim.sbfPort());
    login(cmd);
    cmd.command("sso,Stream1,IPS1,DiffCorrIn+NTRIPClientStatus,msec100");
    // The receiver points the module at its own address and forwards that port to the caster.
    const int forward = testsupport::freeLoopbackPort();
    ASSERT_EQ(runForward(tmp.path(), {"add", "gps0", std::to_string(forward), "127.0.0.1", std::to_string(caster)}), 0);
    cmd.command("setNTRIPSettings,NTR1,Client,127.0.0.1," + std::to_string(forward) + ",rover,secret,MNT,v1,off");

    const auto connected = waitStatus(sbfOut, sbf::block::NTRIPClientStatus,
                                      [](const NtripStatus& s) { return entry(s, 1).first == 2; });
    ASSERT_EQ(entry(connected, 1), std::make_pair(2, 0)) << "client never connected";

    Link feed(input);
    const auto frame = gnsssim::rtcm1005(7, -3817681.121, 3562839.431, 3650159.159);
    for (int i = 0; i < 3; ++i) {
        feed.send(frame);
        std::this_thread::sleep_for(100ms);
    }
    int echoed = 0;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (echoed < 3 && std::chrono::steady_clock::now() < end) {
        for (const auto& b : sbfBlocks(sbfOut.read(100ms))) {
            sbf::BlockView v(b);
            if (v.number() != sbf::block::DiffCorrIn) continue;
            EXPECT_EQ(v.u1(14), 2);
            EXPECT_TRUE(std::equal(frame.begin(), frame.end(), b.begin() + 16));
            ++echoed;
        }
    }
    // None beyond the three sent.
    for (const auto& b : sbfBlocks(sbfOut.read(300ms))) echoed += sbf::BlockView(b).number() == sbf::block::DiffCorrIn;
    EXPECT_EQ(echoed, 3);

    // Switched off: the status blocks go on without the entry.
    cmd.command("setNTRIPSettings,NTR1,off");
    const auto off = waitStatus(sbfOut, sbf::block::NTRIPClientStatus, [](const NtripStatus& s) { return s.empty(); });
    ASSERT_TRUE(off.has_value()) << "no status blocks";
    EXPECT_TRUE(off->empty());
    str2str.signal(SIGINT);
    str2str.wait(5s);
    runForward(tmp.path(), {"clean"});
}

TEST(NtripCaster, ServesTheModulesOwnUploadToStr2strAndToItsOwnClient) {
    PROGRAM_OR_SKIP(str2strPath, "str2str");
    testsupport::TempDir tmp("ntrip-caster");
    const int caster = testsupport::freeLoopbackPort();
    gnsssim::Simulator sim(settings());
    sim.start();
    Link cmd(sim.commandPort()), sbfOut(sim.sbfPort());
    login(cmd);
    const std::string port = std::to_string(caster);
    cmd.command("setNtripCasterSettings,on," + port + ",SimCaster," + port);
    cmd.command("setNtripCasterUsers,User1,rover,rpw,all,10");
    cmd.command("setNtripCasterMountPoints,MP1,on,BASE,No,src,spw,basic");
    cmd.command("setNtripCasterMountPoints,MP2,on,OPEN,No,src2,spw2,none");
    cmd.command("setRTCMv3Output,NTR2,+RTCM1005");
    cmd.command("setRTCMv3Output,NTR3,+RTCM1006");
    // Two uploads through the module's server role: version 2 (POST) and version 1 (SOURCE).
    cmd.command("setNTRIPSettings,NTR2,Server,localhost," + port + ",src,spw,BASE,v2");
    cmd.command("setNTRIPSettings,NTR3,Server,localhost," + port + ",src2,spw2,OPEN,v1");
    cmd.command("sso,Stream1,IPS1,NTRIPServerStatus+NTRIPClientStatus+DiffCorrIn,msec100");
    const auto status = waitStatus(sbfOut, sbf::block::NTRIPServerStatus, [](const NtripStatus& s) {
        return entry(s, 2).first == 2 && entry(s, 3).first == 2;
    });
    ASSERT_EQ(entry(status, 2), std::make_pair(2, 0));
    ASSERT_EQ(entry(status, 3), std::make_pair(2, 0));

    // str2str (NTRIP v1) as a client of the caster.
    const std::string out = tmp / "base.rtcm3";
    testsupport::ChildProcess str2str({str2strPath, "-in", "ntrip://rover:rpw@127.0.0.1:" + port + "/BASE", "-out",
                                       "file://" + out},
                                      {}, tmp.path());
    // The module's own client (version 1) with a wrong password on the protected mount point.
    cmd.command("setNTRIPSettings,NTR1,Client,127.0.0.1," + port + ",rover,wrong,BASE,v1,off");
    const auto refused = waitStatus(sbfOut, sbf::block::NTRIPClientStatus,
                                    [](const NtripStatus& s) { return entry(s, 1).first == 3; });
    EXPECT_EQ(entry(refused, 1), std::make_pair(3, 2));
    // str2str writes what it fetched as it comes; two uploads are enough.
    const auto end = std::chrono::steady_clock::now() + 15s;
    auto fetched = [&] {
        std::ifstream in(out, std::ios::binary);
        return rtcmFrames(testsupport::readRest(in)).size();
    };
    while (fetched() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    str2str.signal(SIGINT);
    str2str.wait(5s);
    auto frames = rtcmFrames(testsupport::readFile(out));
    ASSERT_GE(frames.size(), 2u);
    for (const auto& f : frames) EXPECT_EQ(messageNumber(f), 1005);
    double x, y, z;
    const auto& sc = gnsssim::SimSettings().scenario;
    gnsssim::geodeticToEcef(sc.latitudeDeg, sc.longitudeDeg, sc.heightM, x, y, z);
    EXPECT_EQ(frames[0], gnsssim::rtcm1005(0, x, y, z));

    // The open mount point needs no password; the module's client (version 2) gets 1006.
    cmd.command("setNTRIPSettings,NTR1,Client,127.0.0.1," + port + ",,,OPEN,v2,off");
    int echoed = 0;
    for (int i = 0; i < 100 && echoed == 0; ++i) {
        for (const auto& b : sbfBlocks(sbfOut.read(100ms))) {
            sbf::BlockView v(b);
            if (v.number() == sbf::block::DiffCorrIn) {
                std::vector<std::uint8_t> msg(b.begin() + 16, b.end());
                auto inner = gnsssim::takeRtcm3Frames(msg);
                ASSERT_FALSE(inner.empty());
                EXPECT_EQ(messageNumber(inner[0]), 1006);
                ++echoed;
            }
        }
    }
    EXPECT_GE(echoed, 1);

    // The source table lists both mount points, also through the module's list command.
    std::vector<std::string> table;
    ASSERT_TRUE(gnsssim::fetchSourceTable("127.0.0.1", caster, table));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].rfind("STR;BASE;", 0), 0u);
    EXPECT_EQ(table[1].rfind("STR;OPEN;", 0), 0u);
    auto reply = cmd.reply("lstNTRIPSourceTable,127.0.0.1," + port);
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(reply[1].text, "---->");
    EXPECT_EQ(reply[2].text.rfind("$-- BLOCK ", 0), 0u);
    EXPECT_EQ(reply[3].text, table[0]);
}

TEST(NtripCaster, RefusesWrongSourcesAndUsers) {
    gnsssim::Simulator sim(settings());
    sim.start();
    Link cmd(sim.commandPort());
    login(cmd);
    const int caster = testsupport::freeLoopbackPort();
    const std::string port = std::to_string(caster);
    cmd.command("setNtripCasterSettings,on," + port + ",SimCaster," + port);
    cmd.command("setNtripCasterUsers,User1,rover,rpw,all,10");
    cmd.command("setNtripCasterMountPoints,MP1,on,BASE,No,src,spw,basic");
    ASSERT_TRUE(listening(caster));
    struct Case {
        std::string request;
        std::string replyStart;
    };
    const Case cases[] = {
        {"SOURCE wrong /BASE\r\nSource-Agent: t\r\n\r\n", "ERROR - Bad Password"},
        {"SOURCE spw /NOPE\r\nSource-Agent: t\r\n\r\n", "ERROR - Bad Password"},
        {"POST /BASE HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\nAuthorization: Basic " + gnsssim::base64("src:x") +
             "\r\n\r\n",
         "HTTP/1.1 401"},
        {"GET /BASE HTTP/1.0\r\nAuthorization: Basic " + gnsssim::base64("rover:x") + "\r\n\r\n", "HTTP/1.0 401"},
        {"GET /BASE HTTP/1.0\r\n\r\n", "HTTP/1.0 401"},
        {"GET /BASE HTTP/1.0\r\nAuthorization: Basic " + gnsssim::base64("rover:rpw") + "\r\n\r\n", "ICY 200 OK"},
        {"GET /BASE HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\nAuthorization: Basic " + gnsssim::base64("rover:rpw") +
             "\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"GET / HTTP/1.0\r\n\r\n", "SOURCETABLE 200 OK"},
        {"HELLO\r\n\r\n", "HTTP/1.0 400"},
    };
    for (const auto& c : cases) {
        Link l(caster);
        l.send(c.request);
        const auto got = l.readUntil([&](const std::string& b) { return b.size() >= c.replyStart.size(); }, 10s);
        EXPECT_EQ(got.rfind(c.replyStart, 0), 0u) << c.request;
    }
}

}  // namespace
